#pragma once

#include <QColor>
#include <QVector>

#include <vector>

namespace ostrel {

// One plotted series: (time, value) samples in two flat vectors, the value
// range that maps onto the row height, and the line colour.
// Times must be appended in non-decreasing order; the lookups rely on it.
//
// Trimming only moves a start index; the dropped samples are let go in one
// move once they outnumber the kept ones, so trimming costs amortised
// constant time per sample however many are kept. Running sums of the values
// let the renderer take the mean of a long run of samples without walking it.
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

    // The kept samples. These let go of the dropped ones first (a move of the
    // kept ones): the renderer reads count() and the data pointers instead.
    const QVector<double> &times() const;
    const QVector<double> &values() const;

    // Number of kept samples, and pointers to their first time and value.
    int count() const;
    const double *timeData() const;
    const double *valueData() const;
    // Sum of the finite values of samples [from, to), and whether any value in
    // that range is not finite (then the sum leaves them out). Not rounded as a
    // sum taken sample by sample would be.
    double finiteSum(int from, int to) const;
    bool allFinite(int from, int to) const;

    // Index i with times[i] <= t < times[i+1] (or t == last time), else -1.
    int indexAtTime(double t) const;
    // Linear interpolation at t; NaN when t lies outside the samples.
    double dataAtTime(double t) const;
    // Drops the samples before the interval holding t; keeps that interval's start.
    void discardBefore(double t);

private:
    void compact() const;

    // Before stored index i: the sum of the finite values and the count of the
    // others (one entry more than samples; side by side, one cache line).
    struct RunningSum
    {
        double finite;
        qint64 nonFinite;
    };

    // Samples [_start, size) are kept.
    mutable QVector<double> _times;
    mutable QVector<double> _values;
    mutable std::vector<RunningSum> _sums;
    mutable int _start = 0;
    double _minimum = 0.0;
    double _maximum = 0.0;
    QColor _color;
};

} // namespace ostrel
