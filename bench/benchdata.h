#pragma once

#include <QVector>

// The samples every library draws: RowCount rows at one common rate, made
// once so that each library gets exactly the same numbers.
class BenchData
{
public:
    static const int RowCount = 8;
    static constexpr double Window = 30.0;      // seconds shown
    static constexpr double FrameInterval = 1.0 / 30.0; // the pages' refresh interval
    static constexpr double ValueMin = -2.5;
    static constexpr double ValueMax = 2.5;

    // samplesPerWindow samples per row in every 30 s window, enough for the given frames.
    BenchData(int samplesPerWindow, int frames);

    int samplesPerWindow() const;
    int sampleCount() const;
    double time(int i) const;
    double value(int row, int i) const;
    // Index of the first sample after time t.
    int samplesUpTo(double t) const;

private:
    int _samplesPerWindow;
    double _rate;
    QVector<double> _times;
    QVector<QVector<double>> _values;
};
