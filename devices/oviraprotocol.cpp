/*
 * Describes the Ovira8 to the rest of the host: OviraKind gathers the frame constants, settings
 * fields and functions that shared code reaches through the kind table. An announcement is parsed,
 * then applied to an Ovira record, whose canMode and transmitRate from then on shape the columns,
 * values, frame layouts and stream figures. columnsOf(), valuesOf() and decimalsOf() must agree in
 * order and length, because readings are matched to columns by position. The settings byte is
 * packed and unpacked with the same shifts and masks.
 */
#include "devices/oviraprotocol.h"

#include "devices/modulekind.h"
#include "devices/ovira.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace {
// Indexed by the transmit-rate code; Rates below has to keep the same order.
const int RatesHz[OviraTransmitRateCount] = {1000, 500, 250, 125, 100};
// Announcement (0x006) layout.
const int AnnVersionByte = 3;
const int AnnSerialByte = 4;
// Byte 2 of the announcement and of the configuration frame.
const int TransmitRateShift = 0;
const int TransmitRateMask = 0x7;
// Settings byte 0x12 is binary 10 010: mode 2 (Both) and rate code 2 (250 Hz).
const int CanModeShift = 3;
const int CanModeMask = 0x3;
const int ConfigFlagShift = 5;
const int ConfigFlagMask = 0x1;
const int TagByte = 6;

const int PortCount = 8;
const int PortsPerFrame = 4;
const int PortBytes = 2;
// The page's list entries.
const char *const Modes[] = {"Pressure", "Voltage", "Both"};
const char *const Rates[] = {"1000 Hz", "500 Hz", "250 Hz", "125 Hz", "100 Hz"};
// Ports at B and B+1; in Both mode their voltages at B+3 and B+4 too. The
// supply/temperature frame B+2 is not counted.
const quint32 PortFrames = 0x3;
// Bits 0, 1, 3 and 4, one per offset from B; BothFramesPerSet is the number of bits set.
const quint32 BothFrames = 0x1B;
const int PortFramesPerSet = 2;
const int BothFramesPerSet = 4;
// The module's steps: ports and supply 1/1000, board temperature 1/10 deg C.
const int PortDecimals = 3;
const int SupplyDecimals = 3;
const int BoardTempDecimals = 1;

// Byte 2: bit 5 is the module's own flag, which no configuration sets.
const quint8 SettingsMask = 0x1F;
// Pressure at 250 Hz (the factory setting), Voltage, Both.
const quint8 LayoutModes[] = {0x02, 0x0A, 0x12};
// The masks let through more than the lists name: mode 3 and rate codes 5 to 7 have no entry, so
// nameCount has to be checked before names is indexed.
const SettingField SettingFields[] = {
    {"Mode", CanModeShift, CanModeMask, Modes, 3, QT_TRANSLATE_NOOP("ConfigCheck", "mode %1")},
    // A rate code without a rate reads as 0 Hz.
    {"Rate", TransmitRateShift, TransmitRateMask, Rates, OviraTransmitRateCount, QT_TRANSLATE_NOOP("ConfigCheck", "0 Hz")},
};

// The cast is unchecked; it relies on this row being used with records whose kind is KindOvira.
const Ovira &oviraOf(const Device &device)
{
    return static_cast<const Ovira &>(device);
}

void applyAnnouncementTo(Device *device, const Announcement &a)
{
    applyOviraAnnouncement(static_cast<Ovira *>(device), a);
}

quint8 settingsByte(const Device &device)
{
    const Ovira &ovira = oviraOf(device);
    return oviraSettingsByte(ovira.canMode, ovira.transmitRate);
}

QList<SettingLine> moreSettings(const Device &device, double)
{
    return {{"Config flag", QString::number(oviraOf(device).configFlag)}};
}

const char *commandName(const CANMessage &frame)
{
    return frame.id == FrameId::OviraConfig ? "configuration" : nullptr;
}

bool hasKpa(const Ovira &o)
{
    // The undefined mode 3 counts as pressure, as in Ovira::decodeFrame().
    return o.canMode != Ovira::CanModeVoltage;
}

bool hasVolts(const Ovira &o)
{
    return o.canMode == Ovira::CanModeVoltage || o.canMode == Ovira::CanModeBoth;
}

bool readConfiguration(const CANMessage &frame, SentConfiguration *out)
{
    if (frame.id != FrameId::OviraConfig)
        return false;
    out->baseId = bigEndianU16(frame.data);
    // Bit 5 is dropped so that a comparison with the announcement covers just the mode and the
    // rate.
    out->settings = frame.data[2] & SettingsMask;
    out->settingsMask = SettingsMask;
    return true;
}

void streamOf(const Device &device, DataStream *stream)
{
    const Ovira &ovira = oviraOf(device);
    const bool both = ovira.canMode == Ovira::CanModeBoth;
    stream->setFrameMask = both ? BothFrames : PortFrames;
    stream->framesPerSet = both ? BothFramesPerSet : PortFramesPerSet;
    stream->setsPerSecond = oviraTransmitRateHz(ovira.transmitRate);
    // The status frame extends the range to B+2 even though setFrameMask leaves it out.
    stream->lastOffset = both ? OviraVoltsHighOffset : OviraStatusOffset;
}

QString portColumn(int port, bool volts)
{
    return volts ? QStringLiteral("Port %1 [V]").arg(port) : QStringLiteral("Port %1 [kPa]").arg(port);
}

const char BatteryColumn[] = "Battery [V]";
const char BoardTempColumn[] = "Board Temp [deg C]";

QStringList columnsOf(const Device &device)
{
    const Ovira &ovira = oviraOf(device);
    QStringList out;
    // In Both mode kPa and V alternate port by port, giving 16 port columns plus two, 18 in all;
    // valuesOf() walks the ports the same way.
    for (int i = 0; i < PortCount; ++i) {
        if (hasKpa(ovira))
            out << portColumn(i + 1, false);
        if (hasVolts(ovira))
            out << portColumn(i + 1, true);
    }
    out << QLatin1String(BatteryColumn) << QLatin1String(BoardTempColumn);
    return out;
}

// Four ports from `firstPort` in bytes 0-1 .. 6-7.
FrameLayout portFrame(quint32 offset, int firstPort, bool volts)
{
    FrameLayout frame;
    frame.offset = offset;
    const int last = firstPort + PortsPerFrame - 1;
    frame.name = QStringLiteral("%1%2to%3").arg(volts ? "Volts" : "Pressures").arg(firstPort).arg(last);
    frame.comment = QStringLiteral("Ports %1-%2, %3").arg(firstPort).arg(last).arg(volts ? "voltages" : "pressures");
    for (int i = 0; i < PortsPerFrame; ++i) {
        const int port = firstPort + i;
        // For firstPort 5 and i = 2 this is port 7 in bytes 4-5. The column text comes from
        // portColumn(), so it equals the heading columnsOf() makes.
        frame.values << wordValue(QStringLiteral("Port%1_%2").arg(port).arg(volts ? "Voltage" : "Pressure"),
                                  PortBytes * i, true, 1.0 / OviraPortScale, portColumn(port, volts));
    }
    return frame;
}

QVector<FrameLayout> layoutsOf(const Device &device)
{
    const Ovira &ovira = oviraOf(device);
    // Mode 3 is the one value above Both that the settings mask can yield.
    if (ovira.canMode > Ovira::CanModeBoth)
        return {};
    const bool voltsFirst = ovira.canMode == Ovira::CanModeVoltage;
    FrameLayout status;
    status.offset = OviraStatusOffset;
    status.name = QStringLiteral("Status");
    status.comment = QStringLiteral("Supply and board temperature");
    status.values << wordValue(QStringLiteral("Supply"), 0, true, 1.0 / OviraSupplyScale, QLatin1String(BatteryColumn))
                  << wordValue(QStringLiteral("BoardTemp"), PortBytes, true, 1.0 / OviraBoardTempScale,
                               QLatin1String(BoardTempColumn));
    QVector<FrameLayout> out = {portFrame(OviraPortsLowOffset, 1, voltsFirst),
                                portFrame(OviraPortsHighOffset, PortsPerFrame + 1, voltsFirst), status};
    if (ovira.canMode == Ovira::CanModeBoth)
        out << portFrame(OviraVoltsLowOffset, 1, true) << portFrame(OviraVoltsHighOffset, PortsPerFrame + 1, true);
    return out;
}

// The set number is ignored because Ovira::decode() reports no set but 0.
QVector<double> valuesOf(const Device &device, int)
{
    const Ovira &ovira = oviraOf(device);
    QVector<double> out;
    for (int i = 0; i < PortCount; ++i) {
        if (hasKpa(ovira))
            out << ovira.pressure[i];
        if (hasVolts(ovira))
            out << ovira.voltage[i];
    }
    out << ovira.batteryVolts << ovira.boardTemp;
    return out;
}

QVector<int> decimalsOf(const Device &device)
{
    QVector<int> out(columnsOf(device).size() - 2, PortDecimals);
    out << SupplyDecimals << BoardTempDecimals;
    return out;
}

Device *create()
{
    return new Ovira;
}

QVector<FrameReading> frameReadingsOf(const Device &device, quint32 id, const quint8 *data)
{
    // Works on a copy because decodeFrame() overwrites the record's latest values.
    Ovira copy = oviraOf(device);
    // NaN marks what the frame did not touch; zero would not do, being a valid reading.
    // decodeFrame()'s result goes unused, as half a set still counts. In Pressure mode a status
    // frame leaves just columns 8 and 9.
    const double none = std::numeric_limits<double>::quiet_NaN();
    std::fill(std::begin(copy.pressure), std::end(copy.pressure), none);
    std::fill(std::begin(copy.voltage), std::end(copy.voltage), none);
    copy.batteryVolts = none;
    copy.boardTemp = none;
    copy.decodeFrame(id, data);
    return readingsOtherThanNaN(valuesOf(copy, 0));
}

} // namespace

// The values are matched to ModuleKind's members by position, so a member added there needs its
// place here too. The zero infoId goes with null information callbacks, and the null baseId means
// the announced base is used as it stands. sizeof LayoutModes is a count because its elements are
// single bytes.
const ModuleKind OviraKind = {
    Device::KindOvira,
    "Ovira8",
    FrameId::OviraRequest,
    OviraRequestText,
    FrameId::OviraAnnouncement,
    0,
    FrameId::OviraCommand,
    OviraVersionDivisor,
    OviraLowestVersionByte,
    2,
    parseOviraAnnouncement,
    applyAnnouncementTo,
    isBlankOviraAnnouncement,
    nullptr,
    nullptr,
    settingsByte,
    SettingsMask,
    SettingFields,
    int(sizeof SettingFields / sizeof SettingFields[0]),
    nullptr,
    moreSettings,
    commandName,
    0,
    nullptr,
    nullptr,
    readConfiguration,
    nullptr,
    nullptr,
    0,
    nullptr,
    streamOf,
    columnsOf,
    valuesOf,
    decimalsOf,
    1u,
    create,
    0,
    QT_TRANSLATE_NOOP("Manager", "Incompatible Ovira8"),
    QT_TRANSLATE_NOOP("Manager", "An Ovira8 was found on the bus, however it is older than version 2.0 "
                                 "and must be managed using the previous version of Korvane Manager."),
    QT_TRANSLATE_NOOP("Manager", "Ovira8: %1"),
    layoutsOf,
    LayoutModes,
    int(sizeof LayoutModes),
    OviraDefaultBaseId,
    frameReadingsOf,
};

quint8 oviraSettingsByte(int canMode, int transmitRate)
{
    // Masking first keeps an oversized value out of the neighbouring field: rate 9 becomes 1 and
    // leaves the mode alone.
    return quint8(((canMode & CanModeMask) << CanModeShift) | ((transmitRate & TransmitRateMask) << TransmitRateShift));
}

int oviraTransmitRateHz(int code)
{
    // Codes 5 to 7 fit the three-bit field but would read past the table.
    if (code < 0 || code >= OviraTransmitRateCount)
        return 0;
    return RatesHz[code];
}

Announcement parseOviraAnnouncement(const quint8 *data)
{
    // The serial number is in bytes 4-5 and the version in byte 3; 151 there reads as 1.51.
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
    frame.data[2] = oviraSettingsByte(ovira.canMode, ovira.transmitRate);
    // Bytes 3-4 hold the serial number here, whereas the announcement has it in bytes 4-5 and the
    // version in byte 3.
    putBigEndian16(frame.data + 3, ovira.serialNumber);
    frame.data[5] = ovira.configFlag;
    putBigEndian16(frame.data + TagByte, tag);
    return frame;
}
