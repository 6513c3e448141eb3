/*
 * Turns a thermocouple module's data frames into channel, supply and board temperature readings. A
 * frame's offset from canId, together with outputMode, decides its layout, so both must be set
 * before frames are decoded. Values build up in the object over several frames, and decode()
 * reports a finished set only on the frame that closes it.
 */
#include "devices/kelvo8.h"

#include "devices/kelvo8protocol.h"

namespace {
// Periods of the "Transmit Rate:" list: 50, 20, 10, 5, 1 Hz, 1/10, 1/30, 1/60 Hz.
const int TransmitPeriodsMs[Kelvo8::TransmitRateCount] = {20, 50, 100, 200, 1000, 10000, 30000, 60000};
const int DefaultTransmitPeriodMs = 20;

const quint32 ChannelsOffset = 0;
const quint32 SecondOffset = 1; // D888 status, or standard channels 5-8
const quint32 StandardStatusOffset = 2;

double unsignedValue(const quint8 *bytes, double factor)
{
    return double(bigEndianU16(bytes)) * factor;
}
}

Kelvo8::Kelvo8()
    : Device(KindKelvo8),
      outputMode(0),
      boardTemp(0.0),
      batteryVolts(0.0),
      channel{}
{
}

// In mode 1 with base 0x0F4 this takes 0x0F4 and 0x0F5; in mode 4 with base 0x480 it takes 0x480
// to 0x482.
bool Kelvo8::accepts(quint32 id) const
{
    const quint32 base = canId;
    const quint32 last = base + (isD888Mode(outputMode) ? SecondOffset : StandardStatusOffset);
    return id >= base && id <= last;
}

bool Kelvo8::decodeFrame(quint32 id, const quint8 *data)
{
    // Widened to 32 bits, and smaller identifiers are rejected first, because the unsigned
    // subtraction below would otherwise wrap to a huge offset.
    const quint32 base = canId;
    if (id < base)
        return false;
    const quint32 offset = id - base;
    const bool d888 = isD888Mode(outputMode);

    if (offset == ChannelsOffset && d888) {
        switch (data[0]) {
        case Kelvo8Group::Channels34:
            channel[2] = unsignedValue(data + 4, Kelvo8D888ChannelFactor);
            channel[3] = unsignedValue(data + 6, Kelvo8D888ChannelFactor);
            return false;
        case Kelvo8Group::Channels56:
            channel[4] = unsignedValue(data + 4, Kelvo8D888ChannelFactor);
            channel[5] = unsignedValue(data + 6, Kelvo8D888ChannelFactor);
            return false;
        case Kelvo8Group::Channel7:
            channel[6] = unsignedValue(data + 2, Kelvo8D888ChannelFactor);
            return false;
        case Kelvo8Group::Channel8:
            // Channel 8 closes the set whether or not the other groups arrived; a group that was
            // missed keeps its earlier values.
            channel[7] = unsignedValue(data + 2, Kelvo8D888ChannelFactor);
            return true;
        default:
            // 0x00 and any selector the layout does not name.
            channel[0] = unsignedValue(data + 4, Kelvo8D888ChannelFactor);
            channel[1] = unsignedValue(data + 6, Kelvo8D888ChannelFactor);
            return false;
        }
    }
    // For the second frame `out` starts at channel[4], so i = 2 stores bytes 4-5 in channel[6].
    if (offset == ChannelsOffset || (offset == SecondOffset && !d888)) {
        const double factor = kelvo8ChannelFactor(outputMode);
        double *out = channel + (offset == ChannelsOffset ? 0 : 4);
        for (int i = 0; i < 4; ++i)
            out[i] = unsignedValue(data + 2 * i, factor);
        return offset == SecondOffset;
    }
    // Only a D888 mode gets here, since the standard modes' second frame returned above.
    if (offset == SecondOffset) {
        switch (data[0] >> 4) {
        case Kelvo8StatusBoardTemp:
            boardTemp = double(bigEndianU16(data + 4)) / Kelvo8D888BoardTempDivisor;
            break;
        case Kelvo8StatusSupply:
            batteryVolts = double(bigEndianU16(data + 6)) / Kelvo8D888SupplyDivisor;
            break;
        default:
            break;
        }
        return false;
    }
    if (offset == StandardStatusOffset) {
        // Checked against the serial number so another module's status frame
        // on an overlapping identifier is not taken for ours.
        if (bigEndianU16(data) != serialNumber)
            return false;
        batteryVolts = double(bigEndianU16(data + 4)) / Kelvo8StandardSupplyDivisor;
        boardTemp = double(bigEndianU16(data + 6)) / Kelvo8StandardBoardTempDivisor;
        return false;
    }
    return false;
}

int Kelvo8::transmitPeriodMs(int index)
{
    if (index < 0 || index >= TransmitRateCount)
        return DefaultTransmitPeriodMs;
    return TransmitPeriodsMs[index];
}

int Kelvo8::decode(quint32 id, const quint8 *data)
{
    // Set index 0 is the only one this module has; NoSet means the frame was stored or ignored
    // without closing a set.
    return decodeFrame(id, data) ? 0 : NoSet;
}
