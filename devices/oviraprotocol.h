#pragma once

#include "can/canmessage.h"
#include "devices/protocol.h"

#include <QtGlobal>

class Ovira;
struct ModuleKind;

// The Ovira8's row of the kind table.
extern const ModuleKind OviraKind;

// The base identifier a module leaves the factory with.
constexpr quint16 OviraDefaultBaseId = 0x430;

// Lowest firmware the host manages: version 1.51, byte 3 = 151.
const quint8 OviraLowestVersionByte = 151;
const float OviraLowestVersion = 1.51f;
const float OviraVersionDivisor = 100.0f;

// Data frame scales: raw signed 16-bit / scale.
const double OviraPortScale = 1000.0;      // kPa or V
const double OviraSupplyScale = 1000.0;    // V
const double OviraBoardTempScale = 10.0;   // tenths of a degree
// Offsets from the base identifier B.
const quint32 OviraPortsLowOffset = 0;     // ports 1-4
const quint32 OviraPortsHighOffset = 1;    // ports 5-8
const quint32 OviraStatusOffset = 2;       // supply, board temperature
const quint32 OviraVoltsLowOffset = 3;     // Both mode: voltages of ports 1-4
const quint32 OviraVoltsHighOffset = 4;    // Both mode: voltages of ports 5-8

// Transmit-rate codes 0..4 in Hz (1000, 500, 250, 125, 100); 0 for any other code.
int oviraTransmitRateHz(int code);
const int OviraTransmitRateCount = 5;

Announcement parseOviraAnnouncement(const quint8 *data);
bool isSupportedOviraVersion(quint8 versionByte);
// Serial number 0 with base identifier 0: discovery ignores such an announcement.
bool isBlankOviraAnnouncement(const Announcement &announcement);
// serialNumber, version, canId = base, transmitRate, canMode, configFlag from byte 2.
void applyOviraAnnouncement(Ovira *ovira, const Announcement &announcement);

// Byte 2 of the configuration frame: canMode << 3 | transmitRate, each masked
// to its bits; bit 5 stays 0 (configFlag goes in byte 5).
quint8 oviraSettingsByte(int canMode, int transmitRate);

// Configuration frame (0x009) from the record: canId, canMode << 3 | transmitRate,
// serialNumber, configFlag, tag.
CANMessage oviraConfigFrame(const Ovira &ovira, quint16 tag);
