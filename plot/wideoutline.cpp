#include "wideoutline.h"

#include <cmath>

namespace ostrel {

namespace {

// Below this share of the vectors' size the quick join test is not trusted and the
// angle is computed as the stroker does.
const double QuickTestMargin = 1.0e-6;
const double RightAngle = 90.0;

// The stroker's test "shortCut.angleTo(prevLine) > 90 and not fuzzily 90", where
// angleTo is the counter-clockwise angle in [0, 360) with y pointing up.
bool turnsPastRightAngle(const QLineF &shortCut, const QLineF &prevLine)
{
    const double ax = shortCut.dx();
    const double ay = -shortCut.dy();
    const double bx = prevLine.dx();
    const double by = -prevLine.dy();
    const double cross = ax * by - ay * bx;
    const double dot = ax * bx + ay * by;
    const double scale = std::fabs(ax) + std::fabs(ay) + std::fabs(bx) + std::fabs(by);
    const double margin = QuickTestMargin * scale * scale;
    if (std::fabs(cross) > margin && std::fabs(dot) > margin)
        return !(cross > 0.0 && dot > 0.0);
    // Near 0 or 90 degrees the answer depends on the stroker's rounding: ask Qt.
    const double angle = shortCut.angleTo(prevLine);
    return angle > RightAngle && !qFuzzyCompare(angle, RightAngle);
}

} // namespace

void WideOutline::build(const QPointF *points, int count, double width)
{
    _polygon.resize(0);
    _back1 = QPointF();
    _back2 = QPointF();
    const double offset = width / 2.0;
    QLineF forwardStart;
    QLineF backwardStart;
    addSide([points](int i) { return points[i]; }, count, offset, false, &forwardStart);
    addSide([points, count](int i) { return points[count - 1 - i]; }, count, offset, true, &backwardStart);
    if (!forwardStart.isNull())
        join(points[0], forwardStart);
}

const QPolygonF &WideOutline::polygon() const
{
    return _polygon;
}

// One side of the outline: each segment moved by half the width to its left, joined
// to the previous one; joinFirst joins the first one to what is already there (the
// flat cap at the far end).
template <class Vertex>
void WideOutline::addSide(Vertex vertex, int count, double offset, bool joinFirst, QLineF *startTangent)
{
    QPointF previous = vertex(0);
    bool first = true;
    for (int i = 1; i < count; ++i) {
        const QPointF current = vertex(i);
        QLineF line(previous, current);
        if (line.p1() == line.p2())
            continue;
        QLineF normal = line.normalVector();
        normal.setLength(offset);
        line.translate(normal.dx(), normal.dy());
        if (first) {
            if (joinFirst)
                join(previous, line);
            else
                emitPoint(line.p1());
            *startTangent = line;
            first = false;
        } else {
            join(previous, line);
        }
        emitPoint(line.p2());
        previous = current;
    }
}

// A bevel (and a flat cap) goes straight to the next segment's start, or through the
// vertex itself where the segments cross or turn back sharply.
void WideOutline::join(const QPointF &focal, const QLineF &next)
{
    if (qFuzzyCompare(_back1.x(), next.x1()) && qFuzzyCompare(_back1.y(), next.y1()))
        return;
    const QLineF prevLine(_back2, _back1);
    QPointF crossing;
    if (prevLine.intersects(next, &crossing) == QLineF::BoundedIntersection
        || turnsPastRightAngle(QLineF(prevLine.p2(), next.p1()), prevLine)) {
        emitPoint(focal);
        emitPoint(next.p1());
        return;
    }
    emitPoint(next.p1());
}

void WideOutline::emitPoint(const QPointF &point)
{
    _back2 = _back1;
    _back1 = point;
    _polygon.append(point);
}

} // namespace ostrel
