#pragma once

#include <cmath>

namespace ostrel {

// std::hypot, bit for bit, for the arguments a plot's outline meets, without the call.
// QLineF's length and setLength go through hypot, and an outline that is to give Qt's
// pixels must repeat Qt's doubles. This is the correction step of glibc 2.35's hypot
// (Borges' improved algorithm, without fused multiply-add) for its common case; arguments
// near overflow or underflow, or of very different size, are handed to std::hypot.
// tst_wideoutline compares the two on many random arguments: on another C library that
// test tells whether this still holds.
inline double exactHypot(double x, double y)
{
    // glibc's bounds: above it scales, below it scales, below the ratio it adds.
    const double large = 0x1p511;
    const double tiny = 0x1p-459;
    const double eps = 0x1p-54;
    double ax = std::fabs(x);
    double ay = std::fabs(y);
    if (ay > ax) {
        const double t = ax;
        ax = ay;
        ay = t;
    }
    // Also false for NaN: the library sorts out the special values.
    if (!(ax <= large && ay >= tiny && ay > ax * eps))
        return std::hypot(x, y);
    const double h = std::sqrt(ax * ax + ay * ay);
    double t1;
    double t2;
    if (h <= ay + ay) {
        const double delta = h - ay;
        t1 = ax * ((delta + delta) - ax);
        t2 = (delta - 2.0 * (ax - ay)) * delta;
    } else {
        const double delta = h - ax;
        t1 = (delta + delta) * (ax - 2.0 * ay);
        t2 = (4.0 * delta - ay) * ay + delta * delta;
    }
    return h - (t1 + t2) / (h + h);
}

} // namespace ostrel
