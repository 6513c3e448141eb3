#include "plot/raster/wideoutline.h"

#include "plot/raster/strokegeometry.h"

#include <QLineF>

#include <cmath>

namespace ostrel {

namespace {

// Points one side can emit per segment: the vertex, the next start, the end.
const int PointsPerSegment = 3;
// The closing join at the start: the vertex and the first point again.
const int ClosingPoints = 2;
// A square cap adds three points where a flat end adds one or two.
const int SquareCapPoints = 3;

} // namespace

void WideOutline::build(const QPointF *points, int count, double width, bool squareStart, bool squareEnd)
{
    _polygon.resize(count > 1 ? 2 * PointsPerSegment * (count - 1) + ClosingPoints + 2 * SquareCapPoints : 0);
    _out = _polygon.data();
    _back1 = QPointF();
    _back2 = QPointF();
    const double offset = width / 2.0;
    // Null until a segment sets them, as QLineF().
    Side forwardStart{};
    Side backwardStart{};
    if (count > 1) {
        // Every segment moved both ways before any join is decided.
        if (_forward.size() < size_t(count))
            _forward.resize(size_t(count));
        if (_backward.size() < size_t(count))
            _backward.resize(size_t(count));
        for (int i = 1; i < count; ++i)
            stroke::movedBothWays(points[i - 1], points[i], offset, &_forward[size_t(i)], &_backward[size_t(i)]);
        addSide<1>(points, count, offset, false, false, &forwardStart);
        addSide<-1>(points + count - 1, count, offset, true, squareEnd, &backwardStart);
    }
    // The stroker closes the outline with a join back to where it started: the start's cap.
    if (!QLineF(forwardStart.p1, forwardStart.p2).isNull()) {
        if (squareStart)
            squareCap(forwardStart, offset);
        else
            join(points[0], forwardStart);
    }
    _polygon.resize(int(_out - _polygon.data()));
}

const QPolygonF &WideOutline::polygon() const
{
    return _polygon;
}

// One side of the outline: each segment moved by half the width to its left, joined
// to the previous one; joinFirst joins the first one to what is already there (the
// flat cap at the far end). The vertices are points[0], points[Step], ...
template <int Step>
void WideOutline::addSide(const QPointF *points, int count, double offset, bool joinFirst, bool squareFirst,
                          Side *startTangent)
{
    // Segment i of the moved ones joins points i - 1 and i (in the points' own order).
    const Side *moved = Step == 1 ? _forward.data() : _backward.data();
    QPointF previous = points[0];
    int previousIndex = 0;
    bool first = true;
    for (int i = 1; i < count; ++i) {
        const QPointF current = points[i * Step];
        // QPointF's comparison is fuzzy, as the stroker's null test.
        if (previous == current)
            continue;
        // After a skipped point the segment spans more than neighbours: moved here.
        const Side line = previousIndex == i - 1 ? moved[Step == 1 ? i : count - i]
                                                 : stroke::movedSideways(previous, current, offset);
        if (first) {
            if (joinFirst && squareFirst) {
                squareCap(line, offset);
            } else if (joinFirst) {
                join(previous, line);
            } else {
                _back2 = _back1;
                _back1 = line.p1;
                *_out++ = line.p1;
            }
            *startTangent = line;
            first = false;
        } else {
            join(previous, line);
        }
        _back2 = _back1;
        _back1 = line.p2;
        *_out++ = line.p2;
        previous = current;
        previousIndex = i;
    }
}

// A bevel (and a flat cap) goes straight to the next segment's start, or through the
// vertex itself where the segments cross or turn back sharply.
void WideOutline::join(const QPointF &focal, const Side &next)
{
    if (stroke::joinsByNothing(_back1, next))
        return;
    if (stroke::joinsThroughVertex(_back2, _back1, next)) {
        // Through the vertex, then to the next start.
        _back2 = focal;
        _back1 = next.p1;
        *_out++ = focal;
        *_out++ = next.p1;
        return;
    }
    _back2 = _back1;
    _back1 = next.p1;
    *_out++ = next.p1;
}

// QLineF(from, to) moved by its own vector, then setLength(length): the same operations.
WideOutline::Side WideOutline::movedOnAndCut(const QPointF &from, const QPointF &to, double length)
{
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    const QPointF start(from.x() + dx, from.y() + dy);
    double ex = to.x() + dx;
    double ey = to.y() + dy;
    const double lx = ex - start.x();
    const double ly = ey - start.y();
    const double old = exactHypot(lx, ly);
    if (old > 0) {
        ex = start.x() + length * (lx / old);
        ey = start.y() + length * (ly / old);
    }
    return {start, QPointF(ex, ey)};
}

void WideOutline::addPoint(double x, double y)
{
    _back2 = _back1;
    _back1 = QPointF(x, y);
    *_out++ = _back1;
}

// The stroker's square join, its square cap: the last segment (from _back2 to _back1)
// moved on by its own length and cut to half the width, then the next segment turned
// round the same way, and its start. QLineF's translate and setLength written out.
void WideOutline::squareCap(const Side &next, double offset)
{
    if (stroke::joinsByNothing(_back1, next))
        return;
    const Side first = movedOnAndCut(_back2, _back1, offset);
    // From the next segment's end back to its start, moved on by that vector.
    const Side second = movedOnAndCut(next.p2, next.p1, offset);
    addPoint(first.p2.x(), first.p2.y());
    addPoint(second.p2.x(), second.p2.y());
    addPoint(second.p1.x(), second.p1.y());
}

} // namespace ostrel
