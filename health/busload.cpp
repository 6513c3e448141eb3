#include "health/busload.h"

namespace {
const int StandardFixedBits = 47;
const int ExtendedFixedBits = 67;
const int StandardStuffableBits = 34;
const int ExtendedStuffableBits = 54;
const int MaxDataBytes = 8;
// After this many equal bits one stuff bit follows; a stuff bit starts the
// next run, so each further stuff bit needs only four more.
const int StuffRunBits = 4;
}

namespace BusLoad {

int frameBits(int dataBytes, bool extended)
{
    // Lengths outside 0..8 are clamped. A standard frame of 8 bytes has 64 data and 98 stuffable
    // bits, so it takes 47 + 64 + 24 = 135 bits.
    const int data = 8 * qBound(0, dataBytes, MaxDataBytes);
    const int stuffable = (extended ? ExtendedStuffableBits : StandardStuffableBits) + data;
    return (extended ? ExtendedFixedBits : StandardFixedBits) + data + (stuffable - 1) / StuffRunBits;
}

quint64 wireBits(const quint64 (&counts)[2][BusTraffic::Shapes])
{
    quint64 bits = 0;
    for (int kind = 0; kind < 2; ++kind) {
        for (int bytes = 0; bytes < BusTraffic::Shapes; ++bytes)
            bits += counts[kind][bytes] * quint64(frameBits(bytes, kind == 1));
    }
    return bits;
}

quint64 wireBits(const BusTraffic &traffic)
{
    return wireBits(traffic.received) + wireBits(traffic.sent);
}

double percent(quint64 bits, quint32 bitRate, double seconds)
{
    // Written as !(seconds > 0) so that NaN gives 0 as well; seconds <= 0 would let it through to
    // the division.
    if (bitRate == 0 || !(seconds > 0))
        return 0;
    return 100.0 * double(bits) / (double(bitRate) * seconds);
}

quint32 bitRateOfBaudIndex(int index)
{
    return quint32(BitRates::bitsPerSecond(BusRateIndex{index}));
}

}
