/*
 * Tracks which rows of a layer were drawn on, per block of columns, so that restore() can copy
 * back just those. reset() sizes the blocks and is the one call that ends the whole state;
 * restore() does not look at that state, so its caller checks whole() first.
 */
#include "plot/raster/dirtycolumns.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace ostrel {


void DirtyColumns::reset(int width, int height)
{
    _width = std::max(0, width);
    _height = std::max(0, height);
    // Rounded up: a width of 100 gives 7 blocks, the last with 4 columns.
    const size_t blocks = size_t((_width + (1 << BlockShift) - 1) >> BlockShift);
    // An empty span has its top below its bottom, so restore() loops zero times over it and any
    // first mark replaces both ends.
    _top.assign(blocks, INT_MAX);
    _bottom.assign(blocks, -1);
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
    // Marking the first and last row is enough, as each block's span takes in what lies between.
    markRow(x0, x1, y0);
    markRow(x0, x1, y1);
}

void DirtyColumns::restore(uchar *layer, const uchar *background, qsizetype bytesPerLine)
{
    for (size_t block = 0; block < _top.size(); ++block) {
        const int x0 = int(block) << BlockShift;
        const size_t bytes = size_t(std::min(_width - x0, 1 << BlockShift)) * 4;
        for (int y = _top[block]; y <= _bottom[block]; ++y) {
            const qsizetype start = y * bytesPerLine + qsizetype(x0) * 4;
            std::memcpy(layer + start, background + start, bytes);
        }
        _top[block] = INT_MAX;
        _bottom[block] = -1;
    }
}

} // namespace ostrel
