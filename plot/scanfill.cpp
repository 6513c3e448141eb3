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

// The raster engine's conversion to the 26.6 grid (rounding half up).
qint64 toGrid(double v)
{
    // floor() without the library call: the callers keep |v| far below 2^53 / 64.
    const double r = v * GridScale + 0.5;
    const qint64 truncated = qint64(r);
    return double(truncated) > r ? truncated - 1 : truncated;
}

} // namespace

bool ScanFill::fill(uchar *bits, int bytesPerLine, int width, int height, const QPointF *points, int count,
                    quint32 pixel, DirtyColumns *drawn)
{
    if (count < 3 || width <= 0 || height <= 0)
        return true;
    // The polygon closes back to its first point.
    _fixed.resize(2 * size_t(count) + 2);
    qint64 minY = 0;
    qint64 maxY = 0;
    for (int i = 0; i < count; ++i) {
        const double x = points[i].x();
        const double y = points[i].y();
        // Crossings at or beyond the left and right edges are clipped by Qt: not here.
        if (!(x >= 1.0 && x <= width - 1.0) || !(std::fabs(y) < CoordinateLimit))
            return false;
        const qint64 fx = toGrid(x);
        const qint64 fy = toGrid(y);
        _fixed[2 * i] = fx;
        _fixed[2 * i + 1] = fy;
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

    _edges.clear();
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
            _edges.push_back({startX, 0, edgeTop, edgeBottom, winding});
            continue;
        }
        const double slope = double(bx - ax) / double(by - ay);
        if (!(std::fabs(slope) < SlopeLimit))
            return false;
        const qint64 delta = qint64(slope * StepScale);
        const qint64 rise = qint64(edgeTop) * (qint64(1) << StepShift) + StepHalf - ay * GridToStep;
        _edges.push_back({startX + ((delta * rise) >> StepShift), delta, edgeTop, edgeBottom, winding});
    }
    if (_edges.empty())
        return true;

    // Each edge adds its winding at its crossing in every row it spans; a pixel is then
    // inside when the windings at and left of it add up to anything but zero (the spans
    // between sorted crossings, without sorting). The grid covers only the outline's box.
    int left = _edges.front().x >> StepShift;
    int right = left;
    for (const Edge &edge : _edges) {
        const qint64 last = edge.x + edge.delta * (edge.bottom - edge.top);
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
    for (const Edge &edge : _edges) {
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
        if (drawn) {
            const int y = top + r;
            for (int x = _rowFirst[r]; x <= _rowLast[r]; ++x) {
                winding += cell[x];
                cell[x] = 0;
                if (winding != 0) {
                    row[x] = pixel;
                    drawn->mark(left + x, y, y);
                }
            }
            continue;
        }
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
