#pragma once

#include "devices/device.h"

// An Ovira8 eight-port pressure module.
class Ovira : public Device
{
public:
    // canMode values.
    static constexpr quint8 CanModePressure = 0;
    static constexpr quint8 CanModeVoltage = 1;
    static constexpr quint8 CanModeBoth = 2;

    Ovira();

    // canId..canId+2, canId..canId+4 in Both mode.
    bool accepts(quint32 id) const override;
    int decode(quint32 id, const quint8 *data) override;
    // Stores what one data frame (8 bytes) carries; true when a complete set
    // of eight port values is in place.
    bool decodeFrame(quint32 id, const quint8 *data);

    quint8 canMode;      // CanModePressure, CanModeVoltage or CanModeBoth
    quint8 transmitRate; // 0 = 1000, 1 = 500, 2 = 250, 3 = 125, 4 = 100 Hz
    quint8 configFlag;   // reported by the module, sent back unchanged
    double batteryVolts;
    double boardTemp;
    double pressure[8];  // kPa
    double voltage[8];   // V
};
