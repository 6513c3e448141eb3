#include "plot/raster/scanfill.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
// Columns kept free beside the points' own for the crossings' steps, which stray from
// the exact crossing by far less than a pixel.
const int InsideMargin = 2;

// The raster engine's conversion to the 26.6 grid (rounding half up).
qint64 toGrid(double v)
{
    // floor() without the library call: the callers keep |v| far below 2^53 / 64.
    const double r = v * GridScale + 0.5;
    const qint64 truncated = qint64(r);
    return double(truncated) > r ? truncated - 1 : truncated;
}

// An edge of the outline from top to bottom, on the 26.6 grid, with its winding and
// the rows whose centres it crosses.
struct RowEdge
{
    qint64 ax;
    qint64 ay;
    qint64 bx;
    qint64 by;
    int winding;
    int top;
    int bottom;
};

// The edge from points[0] to points[1] (x and y side by side) and its rows within
// top .. bottom; false when it crosses none.
bool rowsOfEdge(const qint32 *points, int top, int bottom, RowEdge *edge)
{
    const bool down = points[1] <= points[3];
    edge->ax = down ? points[0] : points[2];
    edge->ay = down ? points[1] : points[3];
    edge->bx = down ? points[2] : points[0];
    edge->by = down ? points[3] : points[1];
    edge->winding = down ? 1 : -1;
    edge->top = int(std::max<qint64>(top, (edge->ay + GridHalf) >> GridShift));
    edge->bottom = int(std::min<qint64>(bottom, (edge->by - GridHalf) >> GridShift));
    return edge->top <= edge->bottom;
}

// The edge's crossing in its first row and its step per row, in 16.16 with half a pixel
// added (so that the integer part is the first pixel right of the crossing); false for an
// edge flatter than Qt 5's 32-bit slope.
bool firstCrossing(const RowEdge &edge, qint64 *x, qint64 *delta)
{
    *x = StepHalf + edge.ax * GridToStep;
    *delta = 0;
    if (edge.bx == edge.ax)
        return true;
    const double slope = double(edge.bx - edge.ax) / double(edge.by - edge.ay);
    if (!(std::fabs(slope) < SlopeLimit))
        return false;
    *delta = qint64(slope * StepScale);
    const qint64 rise = qint64(edge.top) * (qint64(1) << StepShift) + StepHalf - edge.ay * GridToStep;
    *x += (*delta * rise) >> StepShift;
    return true;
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
    qint32 *fixed = _fixed.data();
    qint32 minX = 0;
    qint32 maxX = 0;
    qint32 minY = 0;
    qint32 maxY = 0;
    if (!toGridPoints(points, count, fixed, &minX, &maxX, &minY, &maxY))
        return false;
    fixed[2 * count] = fixed[0];
    fixed[2 * count + 1] = fixed[1];

    // Pixel rows whose centres lie inside the outline's height, within the image.
    const int top = std::max(0, (minY + GridHalf) >> GridShift);
    const int bottom = std::min(height - 1, (maxY - GridHalf) >> GridShift);
    if (top > bottom)
        return true;

    // An outline a pixel or more inside the clip needs no clipping (the crossings' steps
    // stray from the edges by far less than a pixel).
    if (((minX >> GridShift) > clipLeft) && ((maxX >> GridShift) + 1 < clipRight))
        return fillInside(bits, bytesPerLine, width, count, top, bottom, minX, maxX, pixel, drawn);

    // Qt clips at the clip's left and right edges: what lies beyond becomes a vertical
    // edge on them (the clip's right edge lies right of its last pixel).
    const qint64 leftEdge = qint64(clipLeft) << StepShift;
    const qint64 rightEdge = qint64(clipRight + 1) << StepShift;
    // An edge of the outline gives at most three: one on each clip edge and the rest.
    if (_edges.size() < 3 * size_t(count))
        _edges.resize(3 * size_t(count));
    _edgeEnd = _edges.data();
    for (int i = 0; i < count; ++i) {
        RowEdge edge;
        if (!rowsOfEdge(fixed + 2 * i, top, bottom, &edge))
            continue;
        qint64 x;
        qint64 delta;
        if (!firstCrossing(edge, &x, &delta))
            return false;
        if (edge.bx == edge.ax) {
            addEdge(std::min(std::max(leftEdge, x), rightEdge), 0, edge.top, edge.bottom, edge.winding);
            continue;
        }
        int first = edge.top;
        int last = edge.bottom;
        if (clipEdge(x, first, last, delta, leftEdge, false, edge.winding)
            || clipEdge(x, first, last, delta, rightEdge, true, edge.winding))
            continue;
        addEdge(x, delta, first, last, edge.winding);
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
    prepareGrid(columns, rows);
    for (const Edge *e = edgesBegin; e != edgesEnd; ++e) {
        const Edge &edge = *e;
        stepEdge(edge.x, edge.delta, edge.top - top, edge.bottom - top, edge.winding, columns, left);
    }
    writeRows(bits, bytesPerLine, width, top, rows, columns, left, pixel, drawn);
    return true;
}

// The points on the 26.6 grid (rounding half up, as the raster engine converts), with
// their bounds; false for coordinates this fill leaves to Qt.
bool ScanFill::toGridPoints(const QPointF *points, int count, qint32 *fixed, qint32 *minX, qint32 *maxX,
                            qint32 *minY, qint32 *maxY)
{
#ifdef __SSE2__
    // x and y of a point side by side in one register: the same operations as toGrid(),
    // two at a time. The conversion only grows with its argument, so the bounds are
    // taken of the coordinates and converted once; a NaN anywhere is noted on the way
    // (minimum and maximum would pass it by).
    const __m128d scale = _mm_set1_pd(GridScale);
    const __m128d half = _mm_set1_pd(0.5);
    __m128d low = _mm_loadu_pd(reinterpret_cast<const double *>(points));
    __m128d high = low;
    __m128d unordered = _mm_setzero_pd();
    for (int i = 0; i < count; ++i) {
        const __m128d p = _mm_loadu_pd(reinterpret_cast<const double *>(points + i));
        low = _mm_min_pd(low, p);
        high = _mm_max_pd(high, p);
        unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(p, p));
        const __m128d r = _mm_add_pd(_mm_mul_pd(p, scale), half);
        const __m128i truncated = _mm_cvttpd_epi32(r);
        // -1 in each lane where truncating went up (a negative r with a fraction).
        const __m128i above = _mm_castpd_si128(_mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), r));
        const __m128i floors = _mm_add_epi32(truncated, _mm_shuffle_epi32(above, _MM_SHUFFLE(3, 3, 2, 0)));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(fixed + 2 * i), floors);
    }
    if (_mm_movemask_pd(unordered) != 0)
        return false;
    double lows[2];
    double highs[2];
    _mm_storeu_pd(lows, low);
    _mm_storeu_pd(highs, high);
    if (!(std::fabs(lows[0]) < ColumnLimit) || !(std::fabs(highs[0]) < ColumnLimit)
        || !(std::fabs(lows[1]) < CoordinateLimit) || !(std::fabs(highs[1]) < CoordinateLimit))
        return false;
    *minX = qint32(toGrid(lows[0]));
    *maxX = qint32(toGrid(highs[0]));
    *minY = qint32(toGrid(lows[1]));
    *maxY = qint32(toGrid(highs[1]));
    return true;
#else
    qint32 x0 = INT_MAX;
    qint32 x1 = INT_MIN;
    qint32 y0 = INT_MAX;
    qint32 y1 = INT_MIN;
    for (int i = 0; i < count; ++i) {
        const double x = points[i].x();
        const double y = points[i].y();
        if (!(std::fabs(x) < ColumnLimit) || !(std::fabs(y) < CoordinateLimit))
            return false;
        const qint32 fx = qint32(toGrid(x));
        const qint32 fy = qint32(toGrid(y));
        fixed[2 * i] = fx;
        fixed[2 * i + 1] = fy;
        x0 = std::min(x0, fx);
        x1 = std::max(x1, fx);
        y0 = std::min(y0, fy);
        y1 = std::max(y1, fy);
    }
    *minX = x0;
    *maxX = x1;
    *minY = y0;
    *maxY = y1;
    return true;
#endif
}

// The grid for `rows` rows of `columns` cells, all zero (each row is cleared as it is
// read), and no crossing in any row yet.
void ScanFill::prepareGrid(int columns, int rows)
{
    if (_windings.size() < size_t(columns) * size_t(rows))
        _windings.resize(size_t(columns) * size_t(rows), 0);
    _rowFirst.assign(size_t(rows), columns);
    _rowLast.assign(size_t(rows), -1);
}

// Adds `winding` at the edge's crossing in grid rows firstRow .. lastRow.
void ScanFill::stepEdge(qint64 x, qint64 delta, int firstRow, int lastRow, int winding, int columns, int left)
{
    int *cell = _windings.data() + size_t(firstRow) * size_t(columns) - left;
    int *rowFirst = _rowFirst.data();
    int *rowLast = _rowLast.data();
    for (int r = firstRow; r <= lastRow; ++r) {
        const int column = int(x >> StepShift);
        cell[column] += winding;
        rowFirst[r] = std::min(rowFirst[r], column - left);
        rowLast[r] = std::max(rowLast[r], column - left);
        x += delta;
        cell += columns;
    }
}

// A row's windings add up to zero, so only the span between its first and last
// crossing can be inside; a pixel is inside where the sum up to it is not zero.
void ScanFill::writeRows(uchar *bits, int bytesPerLine, int width, int top, int rows, int columns, int left,
                         quint32 pixel, DirtyColumns *drawn)
{
    // A crossing on the clip's right edge may sit one column past the image's last
    // pixel: its cell is cleared, but that column is neither written nor marked.
    const int lastInImage = width - 1 - left;
    for (int r = 0; r < rows; ++r) {
        int *cell = _windings.data() + size_t(r) * size_t(columns);
        quint32 *row = reinterpret_cast<quint32 *>(bits + qint64(top + r) * bytesPerLine) + left;
        const int first = _rowFirst[size_t(r)];
        const int last = _rowLast[size_t(r)];
        if (first > last)
            continue;
        const int lastPixel = std::min(last, lastInImage);
        // Every pixel set lies between the row's first and last crossing.
        if (drawn && first <= lastPixel)
            drawn->markRow(left + first, left + lastPixel, top + r);
        int winding = 0;
        int x = first;
        for (; x <= lastPixel; ++x) {
            winding += cell[x];
            cell[x] = 0;
            // Without a branch: whether a pixel is inside follows the noise of the data.
            const quint32 mask = quint32(0) - quint32(winding != 0);
            row[x] = (row[x] & ~mask) | (pixel & mask);
        }
        for (; x <= last; ++x)
            cell[x] = 0;
    }
}

// The common case: no edge reaches the clip, so every edge is stepped into the grid as
// it is set up, in a grid as wide as the points' columns and a margin for the steps.
bool ScanFill::fillInside(uchar *bits, int bytesPerLine, int width, int count, int top, int bottom, qint32 minX,
                          qint32 maxX, quint32 pixel, DirtyColumns *drawn)
{
    const int left = std::max(0, (minX >> GridShift) - InsideMargin);
    const int right = std::min(width - 1, (maxX >> GridShift) + InsideMargin);
    const int columns = right - left + 1;
    const int rows = bottom - top + 1;
    prepareGrid(columns, rows);
    const qint32 *fixed = _fixed.data();
    for (int i = 0; i < count; ++i) {
        RowEdge edge;
        if (!rowsOfEdge(fixed + 2 * i, top, bottom, &edge))
            continue;
        qint64 x;
        qint64 delta;
        if (!firstCrossing(edge, &x, &delta)) {
            abandonGrid(columns, rows);
            return false;
        }
        // The crossings move linearly: the first and last one bound them all.
        const qint64 lastX = x + delta * (edge.bottom - edge.top);
        if ((std::min(x, lastX) >> StepShift) < left || (std::max(x, lastX) >> StepShift) > right) {
            abandonGrid(columns, rows);
            return false;
        }
        stepEdge(x, delta, edge.top - top, edge.bottom - top, edge.winding, columns, left);
    }
    writeRows(bits, bytesPerLine, width, top, rows, columns, left, pixel, drawn);
    return true;
}

// Leaves the grid all zero again after an outline was given up half-way.
void ScanFill::abandonGrid(int columns, int rows)
{
    std::fill(_windings.begin(), _windings.begin() + std::ptrdiff_t(columns) * rows, 0);
}

} // namespace ostrel
