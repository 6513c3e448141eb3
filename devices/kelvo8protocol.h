#pragma once

#include "can/canmessage.h"
#include "devices/protocol.h"

#include <QtGlobal>

class Kelvo8;
struct ModuleKind;

// The Kelvo8's row of the kind table.
extern const ModuleKind Kelvo8Kind;

// The base identifier a module leaves the factory with.
constexpr quint16 Kelvo8DefaultBaseId = 0x480;

// Lowest firmware the host manages: version 1.47, byte 3 = 147.
const quint8 Kelvo8LowestVersionByte = 147;
const float Kelvo8LowestVersion = 1.47f;
const float Kelvo8VersionDivisor = 100.0f;

// The D888 modes 0..3 use the fixed base identifiers 0x0F0 + 4 * mode.
const quint16 Kelvo8D888BaseId = 0x0F0;
const quint16 Kelvo8D888BaseStep = 4;
// Base identifier of a module: fixed in the D888 modes, `ownBase` otherwise.
quint16 kelvo8BaseId(quint8 outputMode, quint16 ownBase);

// D888 layout. Byte 0 of frame B selects the channel group.
namespace Kelvo8Group {
const quint8 Channels12 = 0x00; // channels 1, 2 in bytes 4-5, 6-7
const quint8 Channels34 = 0x20; // channels 3, 4 in bytes 4-5, 6-7
const quint8 Channels56 = 0x40; // channels 5, 6 in bytes 4-5, 6-7
const quint8 Channel7 = 0x60;   // channel 7 in bytes 2-3
const quint8 Channel8 = 0x80;   // channel 8 in bytes 2-3; completes the set
}
// High nibble of byte 0 of frame B+1.
const quint8 Kelvo8StatusBoardTemp = 0x0; // board temperature in bytes 4-5
const quint8 Kelvo8StatusSupply = 0x1;    // supply in bytes 6-7
// D888 scales: reading = unsigned 16-bit * factor or / divisor.
const double Kelvo8D888ChannelFactor = 0.25;
const double Kelvo8D888BoardTempDivisor = 10.0;
const double Kelvo8D888SupplyDivisor = 100.0;
// Standard modes: channel factor 0.1 in mode 4 (Celsius), 1.0 otherwise; the
// status frame at B+2 carries the serial number, supply and board temperature.
const double Kelvo8CelsiusFactor = 0.1;
const double Kelvo8MillivoltFactor = 1.0;
const double Kelvo8StandardSupplyDivisor = 1000.0;
const double Kelvo8StandardBoardTempDivisor = 15.55;
// Channel factor of a standard mode.
double kelvo8ChannelFactor(quint8 outputMode);

// Bytes 0-1 of a configuration frame in the D888 modes.
const quint16 Kelvo8D888ConfigWord = 0x0001;

Announcement parseKelvo8Announcement(const quint8 *data);
bool isSupportedKelvo8Version(quint8 versionByte);
// serialNumber, version, outputMode = byte 2 and canId = kelvo8BaseId(mode, base).
void applyKelvo8Announcement(Kelvo8 *kelvo8, const Announcement &announcement);

// Configuration frame (0x011): bytes 0-1 = 00 01 in the D888 modes, else
// Kelvo8::transmitPeriodMs(transmitRateIndex); serial, mode, canId, 0. No tag.
CANMessage kelvo8ConfigFrame(quint16 serialNumber, quint8 outputMode, quint16 canId,
                             int transmitRateIndex);
// Sets a second a configuration frame asks for: 1000 / the period in a
// standard mode, 0 in the D888 modes (or for a period of 0). False for any
// other frame (a bit-rate change, another identifier).
bool kelvo8SentSetsPerSecond(const CANMessage &frame, double *setsPerSecond);
