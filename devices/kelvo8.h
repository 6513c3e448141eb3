#pragma once

#include "devices/device.h"

// A Kelvo8 eight-channel thermocouple module.
class Kelvo8 : public Device
{
public:
    // Output modes 0..3 follow the D888 layout at fixed identifiers; 4 and up
    // are the module's own standard modes.
    static constexpr quint8 ModeD888F0 = 0;
    static constexpr quint8 ModeD888F4 = 1;
    static constexpr quint8 ModeD888F8 = 2;
    static constexpr quint8 ModeD888FC = 3;
    static constexpr quint8 ModeCelsius = 4;
    static constexpr quint8 ModeMillivolts = 5;
    // Number of entries of the page's "Transmit Rate:" list.
    static constexpr int TransmitRateCount = 8;

    Kelvo8();

    // canId..canId+1 in the D888 modes, canId..canId+2 in the standard modes.
    bool accepts(quint32 id) const override;
    int decode(quint32 id, const quint8 *data) override;
    // Stores what one data frame (8 bytes) carries; true when the frame
    // completed a set of eight channels.
    bool decodeFrame(quint32 id, const quint8 *data);

    // Transmit period in ms of entry `index` of the "Transmit Rate:" list; 20 for any other index.
    static int transmitPeriodMs(int index);
    // True for the D888 modes 0..3.
    static bool isD888Mode(quint8 outputMode) { return outputMode < ModeCelsius; }

    quint8 outputMode;
    double boardTemp;    // degrees Celsius
    double batteryVolts;
    double channel[8];   // degrees Celsius, millivolts in mode 5
};
