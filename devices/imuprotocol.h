#pragma once

#include "can/canmessage.h"
#include "devices/protocol.h"

#include <QtGlobal>

class IMU;
struct ModuleKind;

// The IMU's row of the kind table.
extern const ModuleKind ImuKind;

// The base identifier a module leaves the factory with.
constexpr quint16 ImuDefaultBaseId = 0x470;

// Lowest firmware the host manages: version 2.0, byte 5 = 20.
const quint8 ImuLowestVersionByte = 20;
const float ImuLowestVersion = 2.0f;
const float ImuVersionDivisor = 10.0f;

// Data frame scales: raw signed 16-bit / scale.
const double ImuAccelScale = 1000.0; // g
const double ImuRateScale = 2.8;     // deg/sec
// Byte 0 of a Compound-mode data frame.
const quint8 ImuCompoundAccelSelector = 0;
const quint8 ImuCompoundRateSelector = 1;
// Byte 5 of configuration frame A.
const quint8 ImuConfigAMarker = 0xFF;

Announcement parseImuAnnouncement(const quint8 *data);
bool isSupportedImuVersion(quint8 versionByte);
// serialNumber, version, canId = base, accelRange, gyroRange, canMode from byte 2.
void applyImuAnnouncement(IMU *imu, const Announcement &announcement);

// One information frame (0x014): sub-frame 0 carries latFilter, gyroFilter;
// sub-frame 1 longFilter, vertFilter.
struct ImuInfo
{
    int subFrame = 0;
    quint16 serialNumber = 0;
    quint8 first = 0;  // byte 1
    quint8 second = 0; // byte 2
    quint16 tag = 0;
};
const int ImuInfoFilters = 0; // sub-frame 0
const int ImuInfoAxes = 1;    // sub-frame 1
// False for a sub-frame other than 0 or 1 (the frame is then ignored).
bool parseImuInfo(const quint8 *data, ImuInfo *out);
// Stores the two filters while the record's information is incomplete;
// sub-frame 1 completes it. True when this frame completed the record.
// The serial number is not checked here: the caller picks the record by it.
bool applyImuInfo(IMU *imu, const ImuInfo &info);

// Byte 2 of the announcement and of configuration frame A: mode * 16 +
// gyro * 4 + accel, each masked to its bits so a bad index cannot spill into
// another field.
quint8 imuSettingsByte(int canMode, int gyroRange, int accelRange);

// Frames the host sends, each ending with the IMU discovery tag.
// Configuration A (0x008); byte 2 = imuSettingsByte().
CANMessage imuConfigFrameA(quint16 canId, int canMode, int gyroRange, int accelRange,
                           quint16 serialNumber, quint16 tag);
// Configuration B (0x015): the four filters and the serial number.
CANMessage imuConfigFrameB(quint8 latFilter, quint8 longFilter, quint8 vertFilter,
                           quint8 gyroFilter, quint16 serialNumber, quint16 tag);
CANMessage imuConfigFrameB(const IMU &imu, quint16 tag);
// Zero command (0x008): 00 02 04, serial, 06, tag.
CANMessage imuZeroFrame(quint16 serialNumber, quint16 tag);
// True for a zero command to any serial number, whatever its tag.
bool isImuZeroFrame(const CANMessage &frame);
