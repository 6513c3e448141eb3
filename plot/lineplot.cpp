/*
 * Keeps samples in parallel time and value vectors, with prefix sums beside them that hold one
 * entry more. Appending extends all three; trimming advances _start, and compact later removes the
 * dropped front and rebuilds the sums. Indices passed in and out count from the first kept sample.
 * Pointers from timeData and valueData are good until the next append or compaction, which times()
 * and values() can cause too.
 */
#include "plot/lineplot.h"

#include "plot/plotlogging.h"

#include <QElapsedTimer>

#include <cmath>
#include <limits>
#include <utility>

namespace ostrel {

namespace {

// Dropped samples are let go once there are this many and at least as many as kept.
const int CompactThreshold = 4096;

} // namespace

LinePlot::LinePlot()
{
    _sums.push_back({0.0, 0});
}

void LinePlot::addPoint(double time, double value)
{
    _times.append(time);
    _values.append(value);
    // The new entry is computed from last before push_back can reallocate and leave the reference
    // dangling.
    const RunningSum &last = _sums.back();
    if (std::isfinite(value))
        _sums.push_back({last.finite + value, last.nonFinite});
    else
        _sums.push_back({last.finite, last.nonFinite + 1});
}

void LinePlot::setRange(double min, double max)
{
    if (min > max)
        std::swap(min, max);
    _minimum = min;
    _maximum = max;
}

double LinePlot::minimum() const
{
    return _minimum;
}

double LinePlot::maximum() const
{
    return _maximum;
}

void LinePlot::setColor(const QColor &color)
{
    _color = color;
}

QColor LinePlot::color() const
{
    return _color;
}

const QVector<double> &LinePlot::times() const
{
    compact();
    return _times;
}

const QVector<double> &LinePlot::values() const
{
    compact();
    return _values;
}

int LinePlot::count() const
{
    return _times.size() - _start;
}

const double *LinePlot::timeData() const
{
    return _times.constData() + _start;
}

const double *LinePlot::valueData() const
{
    return _values.constData() + _start;
}

double LinePlot::finiteSum(int from, int to) const
{
    // For values 1, 2, 4 the sums are 0, 1, 3, 7, so samples [1, 3) give 7 - 1 = 6. An empty range
    // gives 0, and to may equal count().
    return _sums[_start + to].finite - _sums[_start + from].finite;
}

bool LinePlot::allFinite(int from, int to) const
{
    return _sums[_start + to].nonFinite == _sums[_start + from].nonFinite;
}

void LinePlot::compact() const
{
    if (_start == 0)
        return;
    _times.remove(0, _start);
    _values.remove(0, _start);
    // Sums start again from zero, so they stay as precise as the kept values allow.
    _sums.resize(1);
    _sums.front() = {0.0, 0};
    for (double v : qAsConst(_values)) {
        const RunningSum &last = _sums.back();
        if (std::isfinite(v))
            _sums.push_back({last.finite + v, last.nonFinite});
        else
            _sums.push_back({last.finite, last.nonFinite + 1});
    }
    _start = 0;
}

// Binary search that also looks at a neighbour of the probe, so it can stop as soon as the
// interval is found. With times 0, 10, 20, 30 and t = 25 it probes index 1, then 2, and returns 2
// because 30 > 25.
int LinePlot::indexAtTime(double t) const
{
    const int last = count() - 1;
    if (last < 0)
        return -1;
    const double *times = timeData();
    int lo = 0;
    int hi = last;
    int mid = last / 2;
    for (;;) {
        if (t > times[mid]) {
            if (mid == last)
                return -1;
            if (times[mid + 1] > t)
                return mid;
            lo = mid + 1;
        } else {
            if (!(times[mid] > t))
                return mid;
            if (mid == 0)
                return -1;
            if (t > times[mid - 1])
                return mid - 1;
            hi = mid - 1;
        }
        mid = (lo + hi) / 2;
        if (lo > hi)
            return -1;
    }
}

double LinePlot::dataAtTime(double t) const
{
    // The timer only runs when someone reads the timing line.
    const bool timed = lcPlot().isDebugEnabled();
    QElapsedTimer timer;
    if (timed)
        timer.start();

    const int n = count();
    const int i = indexAtTime(t);
    const double *times = timeData();
    const double *values = valueData();
    double result = std::numeric_limits<double>::quiet_NaN();
    if (i >= 0 && i < n - 1) {
        // Between (10, 2) and (20, 4), t = 15 gives 2 + 2 * 5 / 10 = 3.
        result = values[i] + (values[i + 1] - values[i]) * (t - times[i])
                / (times[i + 1] - times[i]);
    } else if (n > 0 && i == n - 1) {
        result = values[n - 1];
    }

    if (timed)
        qCDebug(lcPlot).nospace() << "ostrel::LinePlot::dataAtTime" << ": " << timer.nsecsElapsed() / 1000000.0;
    return result;
}

void LinePlot::discardBefore(double t)
{
    const int i = indexAtTime(t);
    // With -1, t lies outside the samples or there are none; with 0, nothing precedes its
    // interval. Either way all samples stay, even when t is past the last one.
    if (i <= 0)
        return;
    _start += i;
    // In place: keeps the capacity, so the next appends do not reallocate.
    if (_start >= CompactThreshold && _start >= count())
        compact();
}

} // namespace ostrel
