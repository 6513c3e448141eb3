#pragma once

#include <QRectF>
#include <QtGlobal>

#include <vector>

namespace ostrel {

// The rows each block of 16 pixel columns (64 bytes of a 32-bit row) of a layer has
// been drawn on since it was last restored, kept as one span per block (first to
// last row drawn). Restoring puts back the background under those spans only,
// instead of copying the whole layer: a line crosses each column once or a few
// times. Whole cache lines, because a column at a time would touch a new cache line
// for every pixel and a test per pixel costs more than the copy.
class DirtyColumns
{
public:
    // A layer of the given size that holds nothing but the background.
    void reset(int width, int height);
    // Whether nothing is known about the layer: it needs a whole copy.
    bool whole() const;
    // Everything may have been drawn on (marks nothing per column).
    void markWhole();
    // Columns left .. right of row y; the caller keeps them inside the layer and
    // marks nothing while whole().
    void markRow(int left, int right, int y)
    {
        for (int block = left >> BlockShift; block <= right >> BlockShift; ++block) {
            if (y < _top[size_t(block)])
                _top[size_t(block)] = y;
            if (y > _bottom[size_t(block)])
                _bottom[size_t(block)] = y;
        }
    }
    // The pixels a drawing inside `area` (any coordinates) can reach, grown by
    // `reach` pixels on every side and clipped to the layer.
    void markArea(const QRectF &area, double reach);
    // Copies the background's pixels under every marked span into the layer
    // (32-bit pixels, the same size and row length), then marks nothing.
    void restore(uchar *layer, const uchar *background, qsizetype bytesPerLine);

private:
    static const int BlockShift = 4;

    std::vector<int> _top;
    std::vector<int> _bottom;
    int _width = 0;
    int _height = 0;
    bool _whole = true;
};

} // namespace ostrel
