/*
 * Draws its random values from one seeded engine, so readings depend on the number and order of
 * the calls as well as on the seed.
 */
#include "sim/modules/modulenoise.h"

#include <cmath>

namespace {
const double TwoPi = 6.283185307179586;
}

double Drift::at(double seconds) const
{
    return amplitude * std::sin(TwoPi * seconds / periodS + phase);
}

ModuleNoise::ModuleNoise(quint32 seed)
    : _engine(seed)
{
}

double ModuleNoise::uniform(double low, double high)
{
    // From the engine's raw output: std's distributions differ between libraries.
    const double unit = double(_engine()) / (double(std::mt19937::max()) + 1.0);
    // unit runs from 0 up to but not including 1, because the raw value is divided by its maximum
    // plus one.
    return low + (high - low) * unit;
}

double ModuleNoise::gaussian(double sigma)
{
    // Box-Muller; 1 - u keeps the logarithm away from 0.
    const double u1 = 1.0 - uniform(0.0, 1.0);
    const double u2 = uniform(0.0, 1.0);
    return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(TwoPi * u2);
}

Drift ModuleNoise::makeDrift(double amplitude, double minPeriodS, double maxPeriodS)
{
    Drift drift;
    drift.amplitude = amplitude;
    // The period is drawn before the phase; swapping the two changes the drifts a seed gives.
    drift.periodS = uniform(minPeriodS, maxPeriodS);
    drift.phase = uniform(0.0, TwoPi);
    return drift;
}
