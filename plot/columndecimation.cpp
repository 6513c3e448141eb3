#include "plot/columndecimation.h"

#include "plot/lineplot.h"

#include <algorithm>

namespace ostrel {

namespace {

// Samples of one pixel column summed one by one; a longer run is summed from the running sums.
const int RunWalkLimit = 64;
// Share of a pixel column next to its right edge where a sample's column is worked out exactly.
const double ColumnEdgeMargin = 1.0e-6;

} // namespace

void ColumnDecimation::run(const LinePlot &series, double viewStart, double viewEnd, double plotWidth)
{
    _vertices.clear();
    const double span = viewEnd - viewStart;
    const int n = series.count();
    const double *t = series.timeData();
    const double *val = series.valueData();

    double sum = 0.0;
    int count = 0;
    int lastColumn = 0;
    int lastRun = 0;
    bool closing = false;
    // Samples before the window are skipped anyway; start at the first one inside it.
    int j = int(std::lower_bound(t, t + n, viewStart) - t);
    // Whether sample k lies in the window and in the given column.
    auto inColumn = [=](int k, int column) {
        return t[k] <= viewEnd && int((t[k] - viewStart) / span * plotWidth) == column;
    };
    for (; j < n; ++j) {
        if (closing)
            break;
        double time = t[j];
        double v = val[j];
        if (time < viewStart)
            continue;
        double x;
        if (time > viewEnd) {
            if (j == 0 || t[j - 1] > viewEnd)
                break;
            v = val[j - 1] + (v - val[j - 1]) * (viewEnd - t[j - 1]) / (time - t[j - 1]);
            // The closing point sits where its value belongs: on the window's right edge.
            x = plotWidth;
            closing = true;
        } else {
            x = (time - viewStart) / span * plotWidth;
        }
        const int column = int(x);
        if (column == lastColumn) {
            if (closing) {
                sum += v;
                ++count;
                continue;
            }
            // The run of samples in this column starts here (sum and count are 0).
            // A short run is summed sample by sample; a long one (many samples per
            // pixel) is found by a search from where the previous run's length
            // puts its end and summed from the running sums, so the cost per column
            // does not grow with the samples in it.
            int end = j;
            if (lastRun <= RunWalkLimit) {
                const int walkEnd = std::min(n, j + RunWalkLimit);
                // Samples before this time lie in this column for sure (the times only
                // grow, and the margin is far above the rounding of the mapping);
                // only those near the column's end need the exact test.
                const double surelyInside =
                    std::min(viewEnd, viewStart + (column + 1 - ColumnEdgeMargin) * span / plotWidth);
                while (end < walkEnd && (t[end] < surelyInside || inColumn(end, column))) {
                    sum += val[end];
                    ++end;
                }
            }
            if (end < n && inColumn(end, column)) {
                // inside: a sample of the run; outside: the first sample after it.
                int inside = end;
                int outside = n;
                const int guess = j + lastRun;
                bool fromRight = false;
                if (guess > inside && guess < n) {
                    fromRight = !inColumn(guess, column);
                    if (fromRight)
                        outside = guess;
                    else
                        inside = guess;
                }
                // Gallop away from the guess to bracket the end, then bisect.
                if (fromRight) {
                    for (int step = 1; outside - step > inside; step *= 2) {
                        if (inColumn(outside - step, column)) {
                            inside = outside - step;
                            break;
                        }
                        outside -= step;
                    }
                } else {
                    for (int step = 1; outside == n && inside + step < n; step *= 2) {
                        if (inColumn(inside + step, column))
                            inside += step;
                        else
                            outside = inside + step;
                    }
                }
                while (outside - inside > 1) {
                    const int mid = inside + (outside - inside) / 2;
                    if (inColumn(mid, column))
                        inside = mid;
                    else
                        outside = mid;
                }
                // Short runs and runs with a value that is not finite are summed as
                // before, one by one; so is every run of the usual sample rates.
                if (outside - j > RunWalkLimit && series.allFinite(j, outside)) {
                    sum = series.finiteSum(j, outside);
                } else {
                    sum = 0.0;
                    for (int k = j; k < outside; ++k)
                        sum += val[k];
                }
                end = outside;
            }
            lastRun = end - j;
            count = end - j;
            j = end - 1;
            continue;
        }
        if (count > 1)
            v = sum / count;
        sum = 0.0;
        count = 0;
        lastColumn = column;
        _vertices.push_back({x, v});
    }
}

const std::vector<ColumnDecimation::Vertex> &ColumnDecimation::vertices() const
{
    return _vertices;
}

} // namespace ostrel
