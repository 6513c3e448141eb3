#include "lineplot.h"

#include "plotlogging.h"

#include <QElapsedTimer>

#include <cmath>
#include <limits>
#include <utility>

namespace ostrel {

LinePlot::LinePlot() = default;

void LinePlot::addPoint(double time, double value)
{
    _times.append(time);
    _values.append(value);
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
    return _times;
}

const QVector<double> &LinePlot::values() const
{
    return _values;
}

int LinePlot::indexAtTime(double t) const
{
    const int last = _times.size() - 1;
    if (last < 0)
        return -1;
    const double *times = _times.constData();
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

    const int n = _times.size();
    const int i = indexAtTime(t);
    double result = std::numeric_limits<double>::quiet_NaN();
    if (i >= 0 && i < n - 1) {
        result = _values[i] + (_values[i + 1] - _values[i]) * (t - _times[i])
                / (_times[i + 1] - _times[i]);
    } else if (n > 0 && i == n - 1) {
        result = _values[n - 1];
    }

    if (timed)
        qCDebug(lcPlot).nospace() << "ostrel::LinePlot::dataAtTime" << ": " << timer.nsecsElapsed() / 1000000.0;
    return result;
}

void LinePlot::discardBefore(double t)
{
    const int i = indexAtTime(t);
    if (i <= 0)
        return;
    // In place: keeps the capacity, so the next appends do not reallocate.
    _times.remove(0, i);
    _values.remove(0, i);
}

} // namespace ostrel
