#pragma once

#include <QColor>
#include <QVector>

namespace ostrel {

// One plotted series: (time, value) samples in two flat vectors, the value
// range that maps onto the row height, and the line colour.
// Times must be appended in non-decreasing order; the lookups rely on it.
class LinePlot
{
public:
    LinePlot();

    void addPoint(double time, double value);

    // Swaps the ends when given reversed, so minimum() <= maximum().
    void setRange(double min, double max);
    double minimum() const;
    double maximum() const;

    void setColor(const QColor &color);
    QColor color() const;

    const QVector<double> &times() const;
    const QVector<double> &values() const;

    // Index i with times[i] <= t < times[i+1] (or t == last time), else -1.
    int indexAtTime(double t) const;
    // Linear interpolation at t; NaN when t lies outside the samples.
    double dataAtTime(double t) const;
    // Drops the samples before the interval holding t; keeps that interval's start.
    void discardBefore(double t);

private:
    QVector<double> _times;
    QVector<double> _values;
    double _minimum = 0.0;
    double _maximum = 0.0;
    QColor _color;
};

} // namespace ostrel
