#include "scanfill.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// 26.6 fixed point: the outline's grid.
const double GridScale = 64.0;
const int GridHalf = 32;
const int GridShift = 6;
// From the 26.6 grid to 16.16.
const qint64 GridToStep = 1024;
// 16.16 fixed point: the crossings' steps.
const int StepShift = 16;
const qint64 StepHalf = qint64(1) << (StepShift - 1);
const double StepScale = 65536.0;
// Qt 5 keeps slopes in 32-bit 16.16 numbers; a steeper one is left to Qt.
const double SlopeLimit = 32767.0;
// Coordinates beyond this many pixels are left to Qt (its clipping takes over there).
const double CoordinateLimit = 1.0e6;
// x beyond this many pixels is left to Qt: its crossings are 32-bit 16.16 numbers.
const double ColumnLimit = 16000.0;

// The raster engine's conversion to the 26.6 grid (rounding half up).
qint64 toGrid(double v)
{
    // floor() without the library call: the callers keep |v| far below 2^53 / 64.
    const double r = v * GridScale + 0.5;
    const qint64 truncated = qint64(r);
    return double(truncated) > r ? truncated - 1 : truncated;
}

} // namespace

// The part of an edge beyond the clip's edge `edge` (its crossing in 16.16 x at row
// `top`, stepping by `delta` a row) becomes a vertical edge on it, split where the edge
// crosses it, exactly as the raster engine's scan converter splits it (the row of the
// split comes from a division and may put one row more on the clip's edge). Returns
// true when nothing of the edge is left to add; otherwise x, top and bottom describe
// the rest.
bool ScanFill::clipEdge(qint64 &x, int &top, int &bottom, qint64 delta, qint64 edge, bool right, int winding)
{
    if (x == edge) {
        if ((delta > 0) != right)
            return false;
        addEdge(edge, 0, top, bottom, winding);
        return true;
    }
    const qint64 last = x + delta * (bottom - top);
    if (last == edge) {
        if ((delta < 0) != right)
            return false;
        addEdge(edge, 0, top, bottom, winding);
        return true;
    }
    const bool startsBefore = x < edge;
    if ((last < edge) != startsBefore) {
        const qint64 rows = qint64(double(edge - x) / (double(delta) / StepScale));
        if (startsBefore != right) {
            // The top part lies beyond the edge.
            const int height = int((rows + 1) >> StepShift);
            const int middle = top + height;
            addEdge(edge, 0, top, middle, winding);
            if (middle == bottom)
                return true;
            x += delta * (height + 1);
            top = middle + 1;
        } else {
            // The bottom part lies beyond the edge.
            const int height = int(rows >> StepShift);
            const int middle = top + height;
            if (middle != bottom) {
                addEdge(edge, 0, middle + 1, bottom, winding);
                bottom = middle;
            }
        }
        return false;
    }
    if (startsBefore != right) {
        // All of it lies beyond the edge.
        addEdge(edge, 0, top, bottom, winding);
        return true;
    }
    return false;
}

bool ScanFill::fill(uchar *bits, int bytesPerLine, int width, int height, const QPointF *points, int count,
                    quint32 pixel, DirtyColumns *drawn, int clipLeft, int clipRight)
{
    clipLeft = std::max(0, clipLeft);
    clipRight = std::min(width - 1, clipRight);
    if (count < 3 || clipLeft > clipRight || height <= 0)
        return true;
    // The polygon closes back to its first point.
    _fixed.resize(2 * size_t(count) + 2);
    qint64 minX = 0;
    qint64 maxX = 0;
    qint64 minY = 0;
    qint64 maxY = 0;
    for (int i = 0; i < count; ++i) {
        const double x = points[i].x();
        const double y = points[i].y();
        if (!(std::fabs(x) < ColumnLimit) || !(std::fabs(y) < CoordinateLimit))
            return false;
        const qint64 fx = toGrid(x);
        const qint64 fy = toGrid(y);
        _fixed[2 * i] = fx;
        _fixed[2 * i + 1] = fy;
        if (i == 0 || fx < minX)
            minX = fx;
        if (i == 0 || fx > maxX)
            maxX = fx;
        if (i == 0 || fy < minY)
            minY = fy;
        if (i == 0 || fy > maxY)
            maxY = fy;
    }
    _fixed[2 * size_t(count)] = _fixed[0];
    _fixed[2 * size_t(count) + 1] = _fixed[1];

    // Pixel rows whose centres lie inside the outline's height, within the image.
    const int top = int(std::max<qint64>(0, (minY + GridHalf) >> GridShift));
    const int bottom = int(std::min<qint64>(height - 1, (maxY - GridHalf) >> GridShift));
    if (top > bottom)
        return true;

    // Qt clips at the clip's left and right edges: what lies beyond becomes a vertical
    // edge on them (the clip's right edge lies right of its last pixel).
    const qint64 leftEdge = qint64(clipLeft) << StepShift;
    const qint64 rightEdge = qint64(clipRight + 1) << StepShift;
    // An outline a pixel or more inside the clip needs no clipping (the crossings' steps
    // stray from the edges by far less than a pixel).
    const bool inside = ((minX >> GridShift) > clipLeft) && ((maxX >> GridShift) + 1 < clipRight);
    // An edge of the outline gives at most three: one on each clip edge and the rest.
    if (_edges.size() < 3 * size_t(count))
        _edges.resize(3 * size_t(count));
    _edgeEnd = _edges.data();
    for (int i = 0; i < count; ++i) {
        qint64 ax = _fixed[2 * i];
        qint64 ay = _fixed[2 * i + 1];
        qint64 bx = _fixed[2 * i + 2];
        qint64 by = _fixed[2 * i + 3];
        int winding = 1;
        if (ay > by) {
            std::swap(ax, bx);
            std::swap(ay, by);
            winding = -1;
        }
        const int edgeTop = int(std::max<qint64>(top, (ay + GridHalf) >> GridShift));
        const int edgeBottom = int(std::min<qint64>(bottom, (by - GridHalf) >> GridShift));
        if (edgeTop > edgeBottom)
            continue;
        // Crossings carry half a pixel, so that the integer part is the first pixel right of them.
        const qint64 startX = StepHalf + ax * GridToStep;
        if (bx == ax) {
            addEdge(inside ? startX : std::min(std::max(leftEdge, startX), rightEdge), 0, edgeTop, edgeBottom,
                              winding);
            continue;
        }
        const double slope = double(bx - ax) / double(by - ay);
        if (!(std::fabs(slope) < SlopeLimit))
            return false;
        const qint64 delta = qint64(slope * StepScale);
        const qint64 rise = qint64(edgeTop) * (qint64(1) << StepShift) + StepHalf - ay * GridToStep;
        qint64 x = startX + ((delta * rise) >> StepShift);
        int first = edgeTop;
        int last = edgeBottom;
        if (!inside
            && (clipEdge(x, first, last, delta, leftEdge, false, winding)
                || clipEdge(x, first, last, delta, rightEdge, true, winding)))
            continue;
        addEdge(x, delta, first, last, winding);
    }
    Edge *const edgesBegin = _edges.data();
    Edge *const edgesEnd = _edgeEnd;
    if (edgesBegin == edgesEnd)
        return true;

    // Each edge adds its winding at its crossing in every row it spans; a pixel is then
    // inside when the windings at and left of it add up to anything but zero (the spans
    // between sorted crossings, without sorting). The grid covers only the outline's box.
    int left = edgesBegin->x >> StepShift;
    int right = left;
    for (Edge *e = edgesBegin; e != edgesEnd; ++e) {
        Edge &edge = *e;
        // A split may give the part on the clip's edge a row past the outline's bottom.
        edge.bottom = std::min(edge.bottom, bottom);
        const qint64 last = edge.x + edge.delta * std::max(0, edge.bottom - edge.top);
        left = std::min(left, int(std::min(edge.x, last) >> StepShift));
        right = std::max(right, int(std::max(edge.x, last) >> StepShift));
    }
    const int columns = right - left + 1;
    const int rows = bottom - top + 1;
    // The grid is all zeros between fills: each row is cleared as it is read.
    if (_windings.size() < size_t(columns) * size_t(rows))
        _windings.resize(size_t(columns) * size_t(rows), 0);
    _rowFirst.assign(size_t(rows), columns);
    _rowLast.assign(size_t(rows), -1);
    for (const Edge *e = edgesBegin; e != edgesEnd; ++e) {
        const Edge &edge = *e;
        qint64 x = edge.x;
        const int firstRow = edge.top - top;
        int *cell = _windings.data() + size_t(firstRow) * size_t(columns) - left;
        for (int r = firstRow; r <= edge.bottom - top; ++r) {
            const int column = int(x >> StepShift);
            cell[column] += edge.winding;
            _rowFirst[r] = std::min(_rowFirst[r], column - left);
            _rowLast[r] = std::max(_rowLast[r], column - left);
            x += edge.delta;
            cell += columns;
        }
    }
    // A row's windings add up to zero, so only the span between its first and last
    // crossing can be inside.
    for (int r = 0; r < rows; ++r) {
        int *cell = _windings.data() + size_t(r) * size_t(columns);
        quint32 *row = reinterpret_cast<quint32 *>(bits + qint64(top + r) * bytesPerLine) + left;
        int winding = 0;
        // Every pixel set lies between the row's first and last crossing.
        if (drawn && _rowFirst[r] <= _rowLast[r])
            drawn->markRow(left + _rowFirst[r], left + _rowLast[r], top + r);
        for (int x = _rowFirst[r]; x <= _rowLast[r]; ++x) {
            winding += cell[x];
            cell[x] = 0;
            if (winding != 0)
                row[x] = pixel;
        }
    }
    return true;
}

} // namespace ostrel
