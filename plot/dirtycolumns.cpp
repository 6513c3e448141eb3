#include "dirtycolumns.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace ostrel {

namespace {

// Columns restored together: 64 bytes of 32-bit pixels.
const int BlockColumns = 16;

} // namespace

void DirtyColumns::reset(int width, int height)
{
    _width = std::max(0, width);
    _height = std::max(0, height);
    _top.assign(size_t(_width), INT_MAX);
    _bottom.assign(size_t(_width), -1);
    _whole = false;
}

bool DirtyColumns::whole() const
{
    return _whole;
}

void DirtyColumns::markWhole()
{
    _whole = true;
}

void DirtyColumns::markArea(const QRectF &area, double reach)
{
    if (_whole)
        return;
    const double left = std::floor(area.left() - reach);
    const double right = std::ceil(area.right() + reach);
    const double top = std::floor(area.top() - reach);
    const double bottom = std::ceil(area.bottom() + reach);
    // A NaN anywhere: nothing is known.
    if (!(left <= right && top <= bottom)) {
        _whole = true;
        return;
    }
    if (right < 0.0 || bottom < 0.0 || left >= _width || top >= _height)
        return;
    const int x0 = int(std::max(0.0, left));
    const int x1 = int(std::min(double(_width - 1), right));
    const int y0 = int(std::max(0.0, top));
    const int y1 = int(std::min(double(_height - 1), bottom));
    for (int x = x0; x <= x1; ++x)
        mark(x, y0, y1);
}

void DirtyColumns::restore(uchar *layer, const uchar *background, qsizetype bytesPerLine)
{
    // In blocks of whole cache lines: a column at a time would touch a new cache line
    // for every pixel, and a test per pixel costs more than the copy.
    for (int x0 = 0; x0 < _width; x0 += BlockColumns) {
        const int x1 = std::min(_width, x0 + BlockColumns);
        int top = INT_MAX;
        int bottom = -1;
        for (int x = x0; x < x1; ++x) {
            top = std::min(top, _top[size_t(x)]);
            bottom = std::max(bottom, _bottom[size_t(x)]);
            _top[size_t(x)] = INT_MAX;
            _bottom[size_t(x)] = -1;
        }
        const size_t bytes = size_t(x1 - x0) * 4;
        for (int y = top; y <= bottom; ++y) {
            const qsizetype start = y * bytesPerLine + qsizetype(x0) * 4;
            std::memcpy(layer + start, background + start, bytes);
        }
    }
}

} // namespace ostrel
