#pragma once

#include "plot/raster/exacthypot.h"

#include <QLineF>
#include <QPointF>

#include <cmath>

// The pieces of arithmetic Qt's stroker does for a wide polyline with bevel joins:
// a segment moved sideways by half the pen width (QLineF's normalVector, setLength
// and translate written out) and the join test. WideOutline builds on
// these, so its doubles are the stroker's.
namespace ostrel {
namespace stroke {

// One segment moved sideways: its start and end.
struct OffsetLine
{
    QPointF p1;
    QPointF p2;
};

// Below this share of the vectors' size the quick join test is not trusted and the
// angle is computed as the stroker does.
const double QuickTestMargin = 1.0e-6;
const double RightAngle = 90.0;
// (cos of the angle)^2 below this: the angle lies within 1e-13 radians of a right one,
// some 6e-12 degrees, where qFuzzyCompare(angle, 90) allows 9e-11.
const double RightAngleShare = 1.0e-26;
// Quotients the intersection test can judge without dividing (see crossesWithin).
const double QuotientFloor = 1.0e-250;
const double QuotientCeiling = 1.0e250;
const double QuotientAboveOne = 1.0 + 1.0e-12;
const double QuotientBelowOne = 1.0 - 1.0e-12;

// The stroker's test "shortCut.angleTo(prevLine) > 90 and not fuzzily 90", where
// angleTo is the counter-clockwise angle in [0, 360) with y pointing up.
inline bool turnsPastRightAngle(const QPointF &a1, const QPointF &a2, const QPointF &b1, const QPointF &b2)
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
    // A right angle within far less than the fuzz of Qt's comparison, however atan2 rounds
    // (every flat end meets its side so): 90 degrees is not past it, 270 is.
    const double sizes = (ax * ax + ay * ay) * (bx * bx + by * by);
    if (std::fabs(cross) > margin && dot * dot <= RightAngleShare * sizes)
        return cross < 0.0;
    // Near 0 or 90 degrees the answer depends on the stroker's rounding: ask Qt.
    const double angle = QLineF(a1, a2).angleTo(QLineF(b1, b2));
    return angle > RightAngle && !qFuzzyCompare(angle, RightAngle);
}

// QLineF(a1, a2).intersects(QLineF(b1, b2)) == BoundedIntersection, the same operations.
inline bool crossesWithin(const QPointF &a1, const QPointF &a2, const QPointF &b1, const QPointF &b2)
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
        // The same for the other quotient once the first one is surely inside: the inner
        // side of every turn crosses, and is told so without dividing.
        if (absNumerator < absDenominator * QuotientBelowOne) {
            const double other = ax * cy - ay * cx;
            const double absOther = std::fabs(other);
            if (absOther > absDenominator * QuotientFloor) {
                if ((other < 0.0) != (denominator < 0.0))
                    return false;
                if (absOther > absDenominator * QuotientAboveOne)
                    return false;
                if (absOther < absDenominator * QuotientBelowOne)
                    return true;
            }
        }
    }
    const double reciprocal = 1.0 / denominator;
    const double na = numerator * reciprocal;
    if (na < 0.0 || na > 1.0)
        return false;
    const double nb = (ax * cy - ay * cx) * reciprocal;
    // A NaN here counts as within, as in Qt.
    return !(nb < 0.0 || nb > 1.0);
}

// QLineF(from, to).normalVector().setLength(offset), and the line translated by it:
// the segment moved by `offset` to its left (y pointing down).
inline OffsetLine movedSideways(const QPointF &from, const QPointF &to, double offset)
{
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    // normalVector(): from `from` to from + (dy, -dx).
    double nx = from.x() + dy;
    double ny = from.y() + -dx;
    // setLength(offset).
    const double ndx = nx - from.x();
    const double ndy = ny - from.y();
    const double length = exactHypot(ndx, ndy);
    if (length > 0) {
        nx = from.x() + offset * (ndx / length);
        ny = from.y() + offset * (ndy / length);
    }
    // translate(normal.dx(), normal.dy()).
    const double tx = nx - from.x();
    const double ty = ny - from.y();
    return {QPointF(from.x() + tx, from.y() + ty), QPointF(to.x() + tx, to.y() + ty)};
}

// movedSideways(a, b, offset) and movedSideways(b, a, offset). Where the way back's
// normal comes out exactly opposite, so do its length (hypot ignores signs) and its unit
// vector (a quotient's sign is the signs' product): they are not worked out twice.
inline void movedBothWays(const QPointF &a, const QPointF &b, double offset, OffsetLine *forward,
                          OffsetLine *backward)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    double nx = a.x() + dy;
    double ny = a.y() + -dx;
    const double ndx = nx - a.x();
    const double ndy = ny - a.y();
    const double length = exactHypot(ndx, ndy);
    double ux = 0.0;
    double uy = 0.0;
    if (length > 0) {
        ux = ndx / length;
        uy = ndy / length;
        nx = a.x() + offset * ux;
        ny = a.y() + offset * uy;
    }
    const double tx = nx - a.x();
    const double ty = ny - a.y();
    *forward = {QPointF(a.x() + tx, a.y() + ty), QPointF(b.x() + tx, b.y() + ty)};

    double mx = b.x() + (a.y() - b.y());
    double my = b.y() + -(a.x() - b.x());
    const double mdx = mx - b.x();
    const double mdy = my - b.y();
    if (mdx == -ndx && mdy == -ndy) {
        if (length > 0) {
            mx = b.x() + offset * -ux;
            my = b.y() + offset * -uy;
        }
        const double sx = mx - b.x();
        const double sy = my - b.y();
        *backward = {QPointF(b.x() + sx, b.y() + sy), QPointF(a.x() + sx, a.y() + sy)};
    } else {
        *backward = movedSideways(b, a, offset);
    }
}

// The stroker joins the side it has drawn so far (its last two points back2, back1)
// to the next moved segment by nothing at all when back1 is (fuzzily) the next start...
inline bool joinsByNothing(const QPointF &back1, const OffsetLine &next)
{
    return qFuzzyCompare(back1.x(), next.p1.x()) && qFuzzyCompare(back1.y(), next.p1.y());
}

// ...else through the vertex itself where the segments cross or turn back sharply, and
// straight to the next start (a bevel) otherwise.
inline bool joinsThroughVertex(const QPointF &back2, const QPointF &back1, const OffsetLine &next)
{
    return crossesWithin(back2, back1, next.p1, next.p2) || turnsPastRightAngle(back1, next.p1, back2, back1);
}

} // namespace stroke
} // namespace ostrel
