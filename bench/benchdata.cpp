/*
 * Builds, in the constructor, one ascending time axis and a noisy sine per row on it; the
 * accessors then only read these arrays, so repeated runs draw identical numbers.
 */
#include "bench/benchdata.h"
#include "bench/pagedriver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Small deterministic generator: the same noise in every run.
class Lcg
{
public:
    explicit Lcg(std::uint32_t seed) : _state(seed) {}
    // Uniform in [-1, 1).
    double next()
    {
        _state = _state * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^23 give 0 up to just under 2, hence the shift by 1.
        return (_state >> 8) / double(1u << 23) - 1.0;
    }

private:
    std::uint32_t _state;
};

const double SignalAmplitude = 1.6;
const double NoiseAmplitude = 0.3;
const double PeriodSeconds = 4.0;

} // namespace

BenchData::BenchData(int samplesPerWindow, int frames)
    : _samplesPerWindow(samplesPerWindow)
    , _rate(samplesPerWindow / Window)
{
    // One full window before the first frame, then the frames, plus a frame of slack.
    const int count = int(std::ceil((Window + (frames + 1) * FrameInterval) * _rate)) + 1;
    // For 3000 samples per window and 300 frames the rate is 100, so ceil(4003.33) + 1 = 4005
    // samples.
    _times.resize(count);
    for (int i = 0; i < count; ++i)
        _times[i] = i / _rate;
    _values.resize(RowCount);
    for (int row = 0; row < RowCount; ++row) {
        // A fixed seed per row keeps runs repeatable while giving rows different noise.
        Lcg noise(0x9e3779b9u + std::uint32_t(row));
        QVector<double> &values = _values[row];
        values.resize(count);
        const double phase = row * 0.7;
        for (int i = 0; i < count; ++i) {
            const double v = SignalAmplitude * std::sin(2.0 * M_PI * _times[i] / PeriodSeconds + phase)
                    + NoiseAmplitude * noise.next();
            // The amplitudes sum to 1.9, so the clamp only bites if they are raised beyond 2.5.
            values[i] = std::clamp(v, ValueMin, ValueMax);
        }
    }
}

int BenchData::samplesPerWindow() const
{
    return _samplesPerWindow;
}

int BenchData::sampleCount() const
{
    return _times.size();
}

double BenchData::time(int i) const
{
    return _times.at(i);
}

double BenchData::value(int row, int i) const
{
    return _values.at(row).at(i);
}

int BenchData::samplesUpTo(double t) const
{
    // Counts samples with time <= t, relying on ascending times: 0 before the first, sampleCount()
    // past the last.
    return int(std::upper_bound(_times.cbegin(), _times.cend(), t) - _times.cbegin());
}

QColor benchRowColor(int row)
{
    static const QColor colors[BenchData::RowCount] = {
        Qt::yellow, Qt::green, Qt::cyan, Qt::magenta, Qt::red, QColor(255, 128, 0), Qt::white, QColor(128, 128, 255)};
    // The row must lie in 0 to RowCount - 1.
    return colors[row];
}
