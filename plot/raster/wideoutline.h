#pragma once

#include "plot/raster/strokegeometry.h"

#include <QPointF>
#include <QPolygonF>

#include <vector>

namespace ostrel {

// The outline Qt's stroker gives a polyline with a wide solid pen, flat caps and
// bevel joins, built point for point the same way (the same operations in the same
// order as Qt's QLineF and stroker code, so the same doubles), but with the join test
// done without trigonometry wherever its answer is clear, and with QLineF's arithmetic
// written out so that nothing is computed twice or called. Filled with the winding
// rule it covers exactly the stroke's pixels at a fraction of the stroker's cost.
class WideOutline
{
public:
    // Replaces the outline by that of points[0 .. count - 1] with the given pen width,
    // flat ends or square caps at the first and the last point.
    void build(const QPointF *points, int count, double width, bool squareStart = false, bool squareEnd = false);
    const QPolygonF &polygon() const;

private:
    // One segment moved sideways: its start and end.
    using Side = stroke::OffsetLine;
    static Side movedOnAndCut(const QPointF &from, const QPointF &to, double length);
    template <int Step>
    void addSide(const QPointF *points, int count, double offset, bool joinFirst, bool squareFirst,
                 Side *startTangent);
    void join(const QPointF &focal, const Side &next);
    void squareCap(const Side &next, double offset);
    void addPoint(double x, double y);

    // Segment i (from point i - 1 to point i) moved to the left of its way forward,
    // and to the left of its way back.
    std::vector<Side> _forward;
    std::vector<Side> _backward;

    QPolygonF _polygon;
    QPointF *_out = nullptr;
    // The last two points emitted: the stroker joins from the segment between them.
    QPointF _back1;
    QPointF _back2;
};

} // namespace ostrel
