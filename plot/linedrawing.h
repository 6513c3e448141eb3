#pragma once

namespace ostrel {

// Who turns a plot's wide lines into pixels. OwnRaster fills them with the pieces in
// plot/raster/, which repeat Qt 5.15's stroker and scan converter bit for bit at a
// fraction of their cost; QPainterStroke hands every line to QPainter's own stroke,
// for a Qt whose rasterisation differs from the one those pieces copy
// (tst_linedrawing tells, on a given Qt, whether the two still give the same pixels).
enum class LineDrawing
{
    OwnRaster,
    QPainterStroke,
};

// The choice for the plots drawn from now on. Made once, when first asked: the
// environment variable KORVANE_PLOT_QPAINTER ("1" QPainterStroke, "0" OwnRaster), else
// the build's default (CMake option KORVANE_PLOT_QPAINTER, off). Both, because the one
// who builds against another Qt knows it once and for all, while a built program can
// meet a Qt updated under it and is then switched without a rebuild. GUI thread only.
LineDrawing lineDrawing();
// Replaces the choice (for tests and benchmarks that compare the two).
void setLineDrawing(LineDrawing drawing);

} // namespace ostrel
