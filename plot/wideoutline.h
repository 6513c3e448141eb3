#pragma once

#include <QLineF>
#include <QPointF>
#include <QPolygonF>

namespace ostrel {

// The outline Qt's stroker gives a polyline with a wide solid pen, flat caps and
// bevel joins, built point for point the same way (same operations in the same
// order, so the same doubles), but with the join test done without trigonometry
// wherever its answer is clear. Filled with the winding rule it covers exactly
// the stroke's pixels at a fraction of the stroker's cost.
class WideOutline
{
public:
    // Replaces the outline by that of points[0 .. count - 1] with the given pen width.
    void build(const QPointF *points, int count, double width);
    const QPolygonF &polygon() const;

private:
    template <class Vertex>
    void addSide(Vertex vertex, int count, double offset, bool joinFirst, QLineF *startTangent);
    void join(const QPointF &focal, const QLineF &next);
    void emitPoint(const QPointF &point);

    QPolygonF _polygon;
    // The last two points emitted: the stroker joins from the segment between them.
    QPointF _back1;
    QPointF _back2;
};

} // namespace ostrel
