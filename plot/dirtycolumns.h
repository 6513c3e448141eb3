#pragma once

#include <QRectF>
#include <QtGlobal>

#include <vector>

namespace ostrel {

// The rows each pixel column of a layer has been drawn on since it was last
// restored, kept as one span per column (first to last row drawn). Restoring puts
// back the background under those spans only, instead of copying the whole layer:
// a line crosses each column once or a few times, so that is a small share of it.
class DirtyColumns
{
public:
    // A layer of the given size that holds nothing but the background.
    void reset(int width, int height);
    // Whether nothing is known about the layer: it needs a whole copy.
    bool whole() const;
    // Everything may have been drawn on (marks nothing per column).
    void markWhole();
    // Rows top .. bottom of column x; the caller keeps them inside the layer and
    // marks nothing while whole().
    void mark(int x, int top, int bottom)
    {
        if (top < _top[size_t(x)])
            _top[size_t(x)] = top;
        if (bottom > _bottom[size_t(x)])
            _bottom[size_t(x)] = bottom;
    }
    // The pixels a drawing inside `area` (any coordinates) can reach, grown by
    // `reach` pixels on every side and clipped to the layer.
    void markArea(const QRectF &area, double reach);
    // Copies the background's pixels under every marked span into the layer
    // (32-bit pixels, the same size and row length), then marks nothing.
    void restore(uchar *layer, const uchar *background, qsizetype bytesPerLine);

private:
    std::vector<int> _top;
    std::vector<int> _bottom;
    int _width = 0;
    int _height = 0;
    bool _whole = true;
};

} // namespace ostrel
