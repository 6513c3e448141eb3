#include "devices/oviraprotocol.h"

#include "devices/ovira.h"

namespace {
const int RatesHz[OviraTransmitRateCount] = {1000, 500, 250, 125, 100};
// Announcement (0x006) layout.
const int AnnVersionByte = 3;
const int AnnSerialByte = 4;
// Byte 2 of the announcement and of the configuration frame.
const int TransmitRateShift = 0;
const int TransmitRateMask = 0x7;
const int CanModeShift = 3;
const int CanModeMask = 0x3;
const int ConfigFlagShift = 5;
const int ConfigFlagMask = 0x1;
const int TagByte = 6;
}

int oviraTransmitRateHz(int code)
{
    if (code < 0 || code >= OviraTransmitRateCount)
        return 0;
    return RatesHz[code];
}

Announcement parseOviraAnnouncement(const quint8 *data)
{
    return readAnnouncement(Device::KindOvira, data, AnnSerialByte, AnnVersionByte);
}

bool isSupportedOviraVersion(quint8 versionByte)
{
    return versionByte >= OviraLowestVersionByte;
}

bool isBlankOviraAnnouncement(const Announcement &a)
{
    return a.serialNumber == 0 && a.baseId == 0;
}

void applyOviraAnnouncement(Ovira *ovira, const Announcement &a)
{
    ovira->serialNumber = a.serialNumber;
    ovira->version = a.version;
    ovira->canId = a.baseId;
    ovira->transmitRate = quint8((a.settings >> TransmitRateShift) & TransmitRateMask);
    ovira->canMode = quint8((a.settings >> CanModeShift) & CanModeMask);
    ovira->configFlag = quint8((a.settings >> ConfigFlagShift) & ConfigFlagMask);
}

CANMessage oviraConfigFrame(const Ovira &ovira, quint16 tag)
{
    CANMessage frame(FrameId::OviraConfig);
    putBigEndian16(frame.data, ovira.canId);
    // Bit 5 stays 0: configFlag goes in byte 5.
    frame.data[2] = quint8(((ovira.canMode & CanModeMask) << CanModeShift)
                           | ((ovira.transmitRate & TransmitRateMask) << TransmitRateShift));
    putBigEndian16(frame.data + 3, ovira.serialNumber);
    frame.data[5] = ovira.configFlag;
    putBigEndian16(frame.data + TagByte, tag);
    return frame;
}
