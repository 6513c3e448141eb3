#pragma once

#include "sim/virtualmodule.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>

// One module of the --sim-modules list.
struct ModuleConfig
{
    int kind = 0;             // Device::KindImu, KindKelvo8 or KindOvira
    quint16 serialNumber = 0;
    quint8 firmware = 0;      // version byte: tenths (IMU) or hundredths (Ovira8, Kelvo8)
    int bitRate = 1000000;    // bit/s

    bool operator==(const ModuleConfig &other) const;
    bool operator!=(const ModuleConfig &other) const { return !(*this == other); }
};

// Defaults of an entry that leaves fields out; each further module of a kind
// gets the next free serial number.
const quint16 DefaultImuSerial = 1001;
const quint16 DefaultOviraSerial = 2001;
const quint16 DefaultKelvo8Serial = 3001;
const quint8 DefaultImuFirmware = 21;     // 2.1
const quint8 DefaultOviraFirmware = 155;  // 1.55
const quint8 DefaultKelvo8Firmware = 150; // 1.50
const int DefaultModuleBitRate = 1000000;

// Modules one simulated bus takes: a CAN segment carries about 110 nodes
// with common transceivers; a longer list is refused.
const int MaxSimModules = 128;

// Parses LIST of --sim-modules: comma-separated KIND[:SERIAL[:FIRMWARE[:BITRATE]]]
// with KIND imu, ovira8 or kelvo8 (any case), SERIAL 1..65535, FIRMWARE a
// version such as 2.1 (IMU, 0.0-25.5) or 1.55 (others, 0.00-2.55), BITRATE
// a name of can/bitrates.h. An empty field takes its default. On failure `out`
// is left alone and `error` gets one line naming the bad entry, e.g.
// "bad --sim-modules entry 'foo': unknown kind"; more than MaxSimModules
// entries are refused the same way.
bool parseModuleList(const QString &text, QVector<ModuleConfig> *out, QString *error);
// A bit rate as --sim-modules writes it: a name of can/bitrates.h (any case).
bool parseBitRateName(const QString &text, int *bitRate);
// One module of each kind with the defaults: IMU 1001, Ovira8 2001, Kelvo8 3001, at 1M.
QVector<ModuleConfig> defaultModuleList();
// The virtual module of a configuration with its kind's default settings and
// a noise seed from kind and serial number; null for an unknown kind.
std::unique_ptr<VirtualModule> createModule(const ModuleConfig &config);
