#pragma once

#include "devices/device.h"

// An inertial measurement unit: accelerations in g, rates in degrees per second.
class IMU : public Device
{
public:
    // canMode values.
    static constexpr int CanModeStandard = 0;
    static constexpr int CanModeCompound = 1;
    // Results of decodeFrame().
    static constexpr int DecodedNothing = -1;
    static constexpr int DecodedAccel = 0;
    static constexpr int DecodedRate = 1;

    IMU();

    // canId, and canId + 1 in Standard mode.
    bool accepts(quint32 id) const override;
    int decode(quint32 id, const quint8 *data) override;
    // Decodes one data frame (8 bytes) into accel or rate; returns
    // DecodedAccel (0), DecodedRate (1) or DecodedNothing (-1).
    int decodeFrame(quint32 id, const quint8 *data);

    int accelRange;  // 0 = 2G, 1 = 4G, 2 = 8G, 3 = 16G
    int gyroRange;   // 0 = 250, 1 = 500, 2 = 2000 deg/sec
    int canMode;     // CanModeStandard or CanModeCompound
    quint8 latFilter;
    quint8 longFilter;
    quint8 vertFilter;
    quint8 gyroFilter;
    double accel[3]; // lateral, longitudinal, vertical
    double rate[3];  // yaw, pitch, roll
};
