#pragma once

#include <QtGlobal>

#include <random>

// A slow sine wander of a reading: amplitude * sin(2 pi t / period + phase).
struct Drift
{
    double amplitude = 0.0;
    double periodS = 1.0;
    double phase = 0.0;
    double at(double seconds) const;
};

// Reproducible noise for one virtual module: the same seed gives the same readings.
class ModuleNoise
{
public:
    explicit ModuleNoise(quint32 seed);

    double uniform(double low, double high);
    // Normally distributed with mean 0.
    double gaussian(double sigma);
    // A drift of `amplitude` with a period picked between the two bounds.
    Drift makeDrift(double amplitude, double minPeriodS, double maxPeriodS);

private:
    std::mt19937 _engine;
};
