#pragma once

#include <vector>

namespace ostrel {

class LinePlot;

// A series' samples in a time window reduced to at most one vertex per pixel column
// of a plot row. Time t lies at x = (t - viewStart) / (viewEnd - viewStart) * plotWidth,
// in column int(x). The first sample of each column becomes a vertex at its own x; its
// value is the mean of the previous column's other samples when there are two or more
// of them, else its own. Column 0 starts no vertex: the first vertex takes the mean of
// all of column 0's samples when there are two or more. Samples before the window are
// skipped; the first one after it closes the line on the right edge (x = plotWidth)
// with the value interpolated there, unless a sample on that edge already holds the
// column. Values are not checked: a NaN makes a NaN vertex.
class ColumnDecimation
{
public:
    struct Vertex
    {
        double x;
        double value;
    };

    // Replaces the vertices by those of `series` in the window viewStart .. viewEnd
    // (viewEnd > viewStart, both finite) on a row plotWidth pixels wide.
    void run(const LinePlot &series, double viewStart, double viewEnd, double plotWidth);
    // Left to right; reused between runs, so a live refresh allocates nothing.
    const std::vector<Vertex> &vertices() const;

private:
    std::vector<Vertex> _vertices;
};

} // namespace ostrel
