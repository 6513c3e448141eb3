#pragma once

#include "plot/raster/dirtycolumns.h"

#include <QPointF>
#include <QtGlobal>

#include <climits>
#include <vector>

namespace ostrel {

// Fills a polygon with the winding rule straight into the pixels of a 32-bit
// image, setting exactly the pixels Qt's raster engine sets for
// QPainter::drawPolygon(points, count, Qt::WindingFill) with an opaque solid
// brush, no pen, no antialiasing, no transform and no clip: coordinates on the
// 1/64 pixel grid, a pixel filled when its centre row crosses the outline
// between two crossings whose winding is not zero, crossings stepped in 16.16
// fixed point as that scan converter steps them. tst_scanfill compares the two
// on many random outlines; on another Qt version that test tells whether the
// rules still hold.
class ScanFill
{
public:
    // Fills points[0 .. count - 1] (closed implicitly) with `pixel` into an image
    // of width x height 32-bit pixels, each row bytesPerLine apart, clipped to the
    // columns clipLeft .. clipRight as QPainter::setClipRect clips (Qt's scan
    // converter moves what lies beyond the clip's left and right edges onto them).
    // Returns false, having drawn nothing, for an outline this fill does not take on
    // (coordinates far outside the image, or an edge too flat for the fixed point);
    // the caller then draws it with QPainter. Every pixel set is marked in `drawn`
    // when given (of the image's width and height).
    bool fill(uchar *bits, int bytesPerLine, int width, int height, const QPointF *points, int count,
              quint32 pixel, DirtyColumns *drawn = nullptr, int clipLeft = 0, int clipRight = INT_MAX);

private:
    struct Edge
    {
        qint64 x;
        qint64 delta;
        int top;
        int bottom;
        int winding;
    };
    bool clipEdge(qint64 &x, int &top, int &bottom, qint64 delta, qint64 edge, bool right, int winding);
    static bool toGridPoints(const QPointF *points, int count, qint32 *fixed, qint32 *minX, qint32 *maxX,
                             qint32 *minY, qint32 *maxY);
    bool fillInside(uchar *bits, int bytesPerLine, int width, int count, int top, int bottom, qint32 minX,
                    qint32 maxX, quint32 pixel, DirtyColumns *drawn);
    void prepareGrid(int columns, int rows);
    void stepEdge(qint64 x, qint64 delta, int firstRow, int lastRow, int winding, int columns, int left);
    void writeRows(uchar *bits, int bytesPerLine, int width, int top, int rows, int columns, int left,
                   quint32 pixel, DirtyColumns *drawn);
    void abandonGrid(int columns, int rows);

    // The points on the 26.6 grid, x and y side by side.
    std::vector<qint32> _fixed;
    // Field by field into a buffer sized beforehand: a whole Edge built on the stack and
    // copied makes the processor wait for its stores.
    void addEdge(qint64 x, qint64 delta, int top, int bottom, int winding)
    {
        Edge *edge = _edgeEnd++;
        edge->x = x;
        edge->delta = delta;
        edge->top = top;
        edge->bottom = bottom;
        edge->winding = winding;
    }

    std::vector<Edge> _edges;
    Edge *_edgeEnd = nullptr;
    // Winding changes per pixel of the outline's box, row by row.
    std::vector<int> _windings;
    // Per row of the box: the first and last column with a crossing.
    std::vector<int> _rowFirst;
    std::vector<int> _rowLast;
};

} // namespace ostrel
