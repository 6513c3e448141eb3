#include "devices/imuprotocol.h"

#include "devices/imu.h"

namespace {
// Announcement (0x007) layout.
const int AnnSerialByte = 3;
const int AnnVersionByte = 5;
// Byte 2 of the announcement and of configuration frame A.
const int AccelRangeShift = 0;
const int GyroRangeShift = 2;
const int CanModeShift = 4;
const int RangeMask = 0x3;
const int CanModeMask = 0x1;
// Information frame (0x014): serial number position by sub-frame.
const int InfoSerialByteFilters = 3;
const int InfoSerialByteAxes = 4;
// Zero command bytes 0-2 and 5.
const quint8 ZeroCommandHead[3] = {0x00, 0x02, 0x04};
const quint8 ZeroCommandTail = 0x06;
const int TagByte = 6;
}

Announcement parseImuAnnouncement(const quint8 *data)
{
    return readAnnouncement(Device::KindImu, data, AnnSerialByte, AnnVersionByte);
}

bool isSupportedImuVersion(quint8 versionByte)
{
    return versionByte >= ImuLowestVersionByte;
}

void applyImuAnnouncement(IMU *imu, const Announcement &a)
{
    imu->serialNumber = a.serialNumber;
    imu->version = a.version;
    imu->canId = a.baseId;
    imu->accelRange = (a.settings >> AccelRangeShift) & RangeMask;
    imu->gyroRange = (a.settings >> GyroRangeShift) & RangeMask;
    imu->canMode = (a.settings >> CanModeShift) & CanModeMask;
}

bool parseImuInfo(const quint8 *data, ImuInfo *out)
{
    int serialByte;
    if (data[0] == ImuInfoFilters)
        serialByte = InfoSerialByteFilters;
    else if (data[0] == ImuInfoAxes)
        serialByte = InfoSerialByteAxes;
    else
        return false;
    out->subFrame = data[0];
    out->serialNumber = bigEndianU16(data + serialByte);
    out->first = data[1];
    out->second = data[2];
    out->tag = frameTag(data);
    return true;
}

bool applyImuInfo(IMU *imu, const ImuInfo &info)
{
    if (imu->infoReceived)
        return false;
    if (info.subFrame == ImuInfoFilters) {
        imu->latFilter = info.first;
        imu->gyroFilter = info.second;
        return false;
    }
    if (info.subFrame == ImuInfoAxes) {
        imu->longFilter = info.first;
        imu->vertFilter = info.second;
        imu->infoReceived = true;
        return true;
    }
    return false;
}

CANMessage imuConfigFrameA(quint16 canId, int canMode, int gyroRange, int accelRange,
                           quint16 serialNumber, quint16 tag)
{
    CANMessage frame(FrameId::ImuCommand);
    putBigEndian16(frame.data, canId);
    frame.data[2] = quint8(((canMode & CanModeMask) << CanModeShift)
                           | ((gyroRange & RangeMask) << GyroRangeShift)
                           | ((accelRange & RangeMask) << AccelRangeShift));
    putBigEndian16(frame.data + 3, serialNumber);
    frame.data[5] = ImuConfigAMarker;
    putBigEndian16(frame.data + TagByte, tag);
    return frame;
}

CANMessage imuConfigFrameB(quint8 latFilter, quint8 longFilter, quint8 vertFilter,
                           quint8 gyroFilter, quint16 serialNumber, quint16 tag)
{
    CANMessage frame(FrameId::ImuConfigB);
    frame.data[0] = latFilter;
    frame.data[1] = longFilter;
    frame.data[2] = vertFilter;
    frame.data[3] = gyroFilter;
    putBigEndian16(frame.data + 4, serialNumber);
    putBigEndian16(frame.data + TagByte, tag);
    return frame;
}

CANMessage imuConfigFrameB(const IMU &imu, quint16 tag)
{
    return imuConfigFrameB(imu.latFilter, imu.longFilter, imu.vertFilter, imu.gyroFilter,
                           imu.serialNumber, tag);
}

CANMessage imuZeroFrame(quint16 serialNumber, quint16 tag)
{
    CANMessage frame(FrameId::ImuCommand);
    frame.data[0] = ZeroCommandHead[0];
    frame.data[1] = ZeroCommandHead[1];
    frame.data[2] = ZeroCommandHead[2];
    putBigEndian16(frame.data + 3, serialNumber);
    frame.data[5] = ZeroCommandTail;
    putBigEndian16(frame.data + TagByte, tag);
    return frame;
}
