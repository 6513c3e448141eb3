#include "devices/kelvo8protocol.h"

#include "devices/kelvo8.h"

namespace {
// Announcement (0x008) layout.
const int AnnVersionByte = 3;
const int AnnSerialByte = 4;
}

quint16 kelvo8BaseId(quint8 outputMode, quint16 ownBase)
{
    if (Kelvo8::isD888Mode(outputMode))
        return quint16(Kelvo8D888BaseId + Kelvo8D888BaseStep * outputMode);
    return ownBase;
}

double kelvo8ChannelFactor(quint8 outputMode)
{
    return outputMode == Kelvo8::ModeCelsius ? Kelvo8CelsiusFactor : Kelvo8MillivoltFactor;
}

Announcement parseKelvo8Announcement(const quint8 *data)
{
    return readAnnouncement(Device::KindKelvo8, data, AnnSerialByte, AnnVersionByte);
}

bool isSupportedKelvo8Version(quint8 versionByte)
{
    return versionByte >= Kelvo8LowestVersionByte;
}

void applyKelvo8Announcement(Kelvo8 *kelvo8, const Announcement &a)
{
    kelvo8->serialNumber = a.serialNumber;
    kelvo8->version = a.version;
    kelvo8->outputMode = a.settings;
    kelvo8->canId = kelvo8BaseId(a.settings, a.baseId);
}

CANMessage kelvo8ConfigFrame(quint16 serialNumber, quint8 outputMode, quint16 canId,
                             int transmitRateIndex)
{
    CANMessage frame(FrameId::Kelvo8Command);
    const quint16 word = Kelvo8::isD888Mode(outputMode)
        ? Kelvo8D888ConfigWord
        : quint16(Kelvo8::transmitPeriodMs(transmitRateIndex));
    putBigEndian16(frame.data, word);
    putBigEndian16(frame.data + 2, serialNumber);
    frame.data[4] = outputMode;
    putBigEndian16(frame.data + 5, canId);
    frame.data[7] = 0;
    return frame;
}
