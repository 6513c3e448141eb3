#include "wideoutline.h"

#include "exacthypot.h"

#include <QLineF>

#include <cmath>

namespace ostrel {

namespace {

// Below this share of the vectors' size the quick join test is not trusted and the
// angle is computed as the stroker does.
const double QuickTestMargin = 1.0e-6;
const double RightAngle = 90.0;
// Quotients the intersection test can judge without dividing (see crossesWithin).
const double QuotientFloor = 1.0e-250;
const double QuotientCeiling = 1.0e250;
const double QuotientAboveOne = 1.0 + 1.0e-12;
// Points one side can emit per segment: the vertex, the next start, the end.
const int PointsPerSegment = 3;
// The closing join at the start: the vertex and the first point again.
const int ClosingPoints = 2;
// A square cap adds three points where a flat end adds one or two.
const int SquareCapPoints = 3;

// The stroker's test "shortCut.angleTo(prevLine) > 90 and not fuzzily 90", where
// angleTo is the counter-clockwise angle in [0, 360) with y pointing up.
bool turnsPastRightAngle(const QPointF &a1, const QPointF &a2, const QPointF &b1, const QPointF &b2)
{
    const double ax = a2.x() - a1.x();
    const double ay = -(a2.y() - a1.y());
    const double bx = b2.x() - b1.x();
    const double by = -(b2.y() - b1.y());
    const double cross = ax * by - ay * bx;
    const double dot = ax * bx + ay * by;
    const double scale = std::fabs(ax) + std::fabs(ay) + std::fabs(bx) + std::fabs(by);
    const double margin = QuickTestMargin * scale * scale;
    if (std::fabs(cross) > margin && std::fabs(dot) > margin)
        return !(cross > 0.0 && dot > 0.0);
    // Near 0 or 90 degrees the answer depends on the stroker's rounding: ask Qt.
    const double angle = QLineF(a1, a2).angleTo(QLineF(b1, b2));
    return angle > RightAngle && !qFuzzyCompare(angle, RightAngle);
}

// QLineF(a1, a2).intersects(QLineF(b1, b2)) == BoundedIntersection, the same operations.
bool crossesWithin(const QPointF &a1, const QPointF &a2, const QPointF &b1, const QPointF &b2)
{
    const double ax = a2.x() - a1.x();
    const double ay = a2.y() - a1.y();
    const double bx = b1.x() - b2.x();
    const double by = b1.y() - b2.y();
    const double denominator = ay * bx - ax * by;
    if (denominator == 0.0 || !std::isfinite(denominator))
        return false;
    const double cx = a1.x() - b1.x();
    const double cy = a1.y() - b1.y();
    const double numerator = by * cx - bx * cy;
    // Most joins are told apart here without the division: a quotient that is surely
    // negative or surely above 1 whatever the rounding of numerator * (1 / denominator)
    // (a few units of the last place), and never close to underflow or overflow.
    const double absNumerator = std::fabs(numerator);
    const double absDenominator = std::fabs(denominator);
    if (absDenominator >= QuotientFloor && absDenominator <= QuotientCeiling
        && absNumerator > absDenominator * QuotientFloor) {
        if ((numerator < 0.0) != (denominator < 0.0))
            return false;
        if (absNumerator > absDenominator * QuotientAboveOne)
            return false;
    }
    const double reciprocal = 1.0 / denominator;
    const double na = numerator * reciprocal;
    if (na < 0.0 || na > 1.0)
        return false;
    const double nb = (ax * cy - ay * cx) * reciprocal;
    // A NaN here counts as within, as in Qt.
    return !(nb < 0.0 || nb > 1.0);
}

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
// The arithmetic is QLineF's: normalVector, setLength (through hypot) and translate.
template <int Step>
void WideOutline::addSide(const QPointF *points, int count, double offset, bool joinFirst, bool squareFirst,
                          Side *startTangent)
{
    if (Step == 1 && _normals.size() < size_t(count))
        _normals.resize(size_t(count));
    Normal *normals = _normals.data();
    QPointF previous = points[0];
    int previousIndex = Step == 1 ? 0 : count - 1;
    bool first = true;
    for (int i = 1; i < count; ++i) {
        const QPointF current = points[i * Step];
        // QPointF's comparison is fuzzy, as the stroker's null test.
        if (previous == current)
            continue;
        const int index = Step == 1 ? i : count - 1 - i;
        const double dx = current.x() - previous.x();
        const double dy = current.y() - previous.y();
        // normalVector(): from previous to previous + (dy, -dx).
        double nx = previous.x() + dy;
        double ny = previous.y() + -dx;
        // setLength(offset).
        const double ndx = nx - previous.x();
        const double ndy = ny - previous.y();
        if (Step == 1) {
            Normal &normal = normals[index];
            normal.from = previousIndex;
            normal.dx = ndx;
            normal.dy = ndy;
            normal.length = exactHypot(ndx, ndy);
            if (normal.length > 0) {
                normal.ux = ndx / normal.length;
                normal.uy = ndy / normal.length;
                nx = previous.x() + offset * normal.ux;
                ny = previous.y() + offset * normal.uy;
            }
        } else {
            // The same segment the other way round: where the normal came out exactly
            // opposite, so do its length (hypot ignores signs) and its unit vector (a
            // quotient's sign is the signs' product): no need to work them out again.
            const Normal &forward = normals[previousIndex];
            if (forward.from == index && ndx == -forward.dx && ndy == -forward.dy) {
                if (forward.length > 0) {
                    nx = previous.x() + offset * -forward.ux;
                    ny = previous.y() + offset * -forward.uy;
                }
            } else {
                const double length = exactHypot(ndx, ndy);
                if (length > 0) {
                    nx = previous.x() + offset * (ndx / length);
                    ny = previous.y() + offset * (ndy / length);
                }
            }
        }
        // translate(normal.dx(), normal.dy()).
        const double tx = nx - previous.x();
        const double ty = ny - previous.y();
        const Side line{QPointF(previous.x() + tx, previous.y() + ty), QPointF(current.x() + tx, current.y() + ty)};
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
        previousIndex = index;
    }
}

// A bevel (and a flat cap) goes straight to the next segment's start, or through the
// vertex itself where the segments cross or turn back sharply.
void WideOutline::join(const QPointF &focal, const Side &next)
{
    if (qFuzzyCompare(_back1.x(), next.p1.x()) && qFuzzyCompare(_back1.y(), next.p1.y()))
        return;
    if (crossesWithin(_back2, _back1, next.p1, next.p2) || turnsPastRightAngle(_back1, next.p1, _back2, _back1)) {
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
    if (qFuzzyCompare(_back1.x(), next.p1.x()) && qFuzzyCompare(_back1.y(), next.p1.y()))
        return;
    const Side first = movedOnAndCut(_back2, _back1, offset);
    // From the next segment's end back to its start, moved on by that vector.
    const Side second = movedOnAndCut(next.p2, next.p1, offset);
    addPoint(first.p2.x(), first.p2.y());
    addPoint(second.p2.x(), second.p2.y());
    addPoint(second.p1.x(), second.p1.y());
}

} // namespace ostrel
