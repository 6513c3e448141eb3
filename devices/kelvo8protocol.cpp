/*
 * Describes the Kelvo8 to the generic module code: a table row of constants and callbacks, plus
 * the functions that read announcements and build or read configuration frames. An announcement
 * fixes the output mode and base identifier of a Kelvo8 object, and nearly everything else here
 * branches on that mode. Stream shape, column titles, decimals and frame layouts are derived from
 * it on request, so they must be asked for again after the mode changes. The layouts repeat the
 * byte positions that Kelvo8::decodeFrame() uses, and the two have to stay in step.
 */
#include "devices/kelvo8protocol.h"

#include "devices/kelvo8.h"
#include "devices/modulekind.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace {
// Announcement (0x008) layout.
const int AnnVersionByte = 3;
const int AnnSerialByte = 4;
// Configuration frame (0x011) layout.
const int ConfigWordByte = 0;
const int ConfigSerialByte = 2;
const int ConfigModeByte = 4;
const int ConfigCanIdByte = 5;
const int ConfigLastByte = 7;
const double MsPerSecond = 1000.0;
// Significant digits of a told rate: 1/30 Hz reads 0.0333.
const int RateDigits = 3;
// The module's steps: channels 0.25 (D888), 0.1 deg C or 1 mV; supply
// 1/100 V (D888) or 1/1000 V; board temperature 1/10 (D888) or 1/15.55 deg C,
// which two decimals tell apart.
const int D888ChannelDecimals = 2;
const int CelsiusDecimals = 1;
const int MillivoltDecimals = 0;
const int D888SupplyDecimals = 2;
const int StandardSupplyDecimals = 3;
const int D888BoardTempDecimals = 1;
const int StandardBoardTempDecimals = 2;

const int PortCount = 8;
// The page's list entries.
const char *const Modes[] = {"D888 Mode @ ID 0x0F0", "D888 Mode @ ID 0x0F4", "D888 Mode @ ID 0x0F8",
                             "D888 Mode @ ID 0x0FC", "Standard Mode - Temp Celcius",
                             "Standard Mode - Millivolts"};
// D888: five channel groups at the base make a set; standard modes B and B+1.
const quint32 D888Frames = 0x1;
// Bit n stands for the frame at base + n, so 0x3 means B and B+1.
const quint32 StandardFrames = 0x3;
// One frame for each value in Kelvo8Group, all on the same identifier, which is why the mask has
// one bit but the count is five.
const int D888FramesPerSet = 5;
// D888: channel groups at B, status at B+1; standard: status at B+2.
const quint32 D888LastOffset = 1;
const quint32 StandardLastOffset = 2;
const int StandardFramesPerSet = 2;

// Byte 2 is the output mode, all of it.
const quint8 SettingsMask = 0xFF;
// Celsius (the factory setting), millivolts, the four D888 modes.
const quint8 LayoutModes[] = {Kelvo8::ModeCelsius, Kelvo8::ModeMillivolts, Kelvo8::ModeD888F0,
                              Kelvo8::ModeD888F4, Kelvo8::ModeD888F8, Kelvo8::ModeD888FC};
const quint32 ChannelsOffsetInLayout = 0;
// The mode fills the whole settings byte, so its value is also the index into Modes: the list must
// stay in the order 0 to 5, and 6 must match its length.
const SettingField SettingFields[] = {
    {"Mode", 0, 0xFF, Modes, 6, QT_TRANSLATE_NOOP("ConfigCheck", "output mode %1")},
};

// The cast is unchecked: callers must pass a device that really is a Kelvo8, which holds for
// devices made by create().
const Kelvo8 &kelvo8Of(const Device &device)
{
    return static_cast<const Kelvo8 &>(device);
}

void applyAnnouncementTo(Device *device, const Announcement &a)
{
    applyKelvo8Announcement(static_cast<Kelvo8 *>(device), a);
}

quint8 settingsByte(const Device &device)
{
    return kelvo8Of(device).outputMode;
}

QList<SettingLine> moreSettings(const Device &device, double toldSetsPerSecond)
{
    // The announcement carries no transmit rate: only a configuration sent tells it.
    QString rate = QStringLiteral("not announced");
    // The D888 test comes first so that a rate told earlier is not shown for a mode whose rate is
    // fixed. In a standard mode a told period of 30000 ms gives 1000 / 30000, shown as "0.0333
    // Hz".
    if (Kelvo8::isD888Mode(kelvo8Of(device).outputMode))
        rate = QStringLiteral("fixed (D888)");
    else if (toldSetsPerSecond > 0.0)
        rate = QStringLiteral("%1 Hz").arg(toldSetsPerSecond, 0, 'g', RateDigits);
    return {{"Rate", rate}};
}

const char *commandName(const CANMessage &frame)
{
    return frame.id == FrameId::Kelvo8Command ? "configuration" : nullptr;
}

// The period is reported nowhere but in the data: a D888 mode has none to ask.
bool readConfiguration(const CANMessage &frame, SentConfiguration *out)
{
    // Bit-rate changes can share this identifier, so the content has to be tested too before the
    // bytes are read as a configuration.
    if (frame.id != FrameId::Kelvo8Command || isBitRateChangeText(frame))
        return false;
    out->baseId = bigEndianU16(frame.data + ConfigCanIdByte);
    out->settings = frame.data[ConfigModeByte];
    out->settingsMask = SettingsMask;
    // The result can be ignored because the test above already ruled out both cases in which this
    // call returns false.
    kelvo8SentSetsPerSecond(frame, &out->setsPerSecond);
    return true;
}

void streamOf(const Device &device, DataStream *stream)
{
    const bool d888 = Kelvo8::isD888Mode(kelvo8Of(device).outputMode);
    // The three values must agree with when decodeFrame() returns true: after the fifth group on B
    // in a D888 mode, after B+1 in a standard mode. The status frame lies within lastOffset but is
    // not part of a set.
    stream->setFrameMask = d888 ? D888Frames : StandardFrames;
    stream->framesPerSet = d888 ? D888FramesPerSet : StandardFramesPerSet;
    stream->lastOffset = d888 ? D888LastOffset : StandardLastOffset;
}

QString channelColumn(int channel, quint8 outputMode)
{
    const QString unit = outputMode == Kelvo8::ModeMillivolts ? QStringLiteral("mV") : QStringLiteral("deg C");
    return QStringLiteral("Port %1 [%2]").arg(channel).arg(unit);
}

const char BatteryColumn[] = "Battery [V]";
const char BoardTempColumn[] = "Board Temp [deg C]";

QStringList columnsOf(const Device &device)
{
    QStringList out;
    for (int i = 0; i < PortCount; ++i)
        out << channelColumn(i + 1, kelvo8Of(device).outputMode);
    out << QLatin1String(BatteryColumn) << QLatin1String(BoardTempColumn);
    return out;
}

// `group` is the selector value under which the channel is present in a D888 frame. The standard
// layouts leave it at -1, as their frames have no selector.
SignalLayout channelValue(int channel, int byte, double factor, quint8 outputMode, int group = -1)
{
    SignalLayout value = wordValue(QStringLiteral("Channel%1").arg(channel), byte, false, factor,
                                   channelColumn(channel, outputMode));
    value.muxValue = group;
    return value;
}

QVector<FrameLayout> d888Layouts(quint8 mode)
{
    // Frame B: byte 0 names the channel group.
    FrameLayout channels;
    channels.offset = ChannelsOffsetInLayout;
    channels.name = QStringLiteral("Channels");
    channels.comment = QStringLiteral("Channel groups; byte 0 names the group, channel 8 ends a set");
    channels.values << selectorValue(QStringLiteral("Group"), 7, 8);
    // Groups of two channels start at byte 4, single channels at byte 2, as in decodeFrame().
    const struct
    {
        quint8 group;
        int first;
        int count;
        int byte;
        const char *name;
    } groups[] = {
        {Kelvo8Group::Channels12, 1, 2, 4, "Channels 1-2"}, {Kelvo8Group::Channels34, 3, 2, 4, "Channels 3-4"},
        {Kelvo8Group::Channels56, 5, 2, 4, "Channels 5-6"}, {Kelvo8Group::Channel7, 7, 1, 2, "Channel 7"},
        {Kelvo8Group::Channel8, 8, 1, 2, "Channel 8"},
    };
    for (const auto &g : groups) {
        // For Channels34, i = 1 gives channel 4 at byte 6.
        for (int i = 0; i < g.count; ++i)
            channels.values << channelValue(g.first + i, g.byte + 2 * i, Kelvo8D888ChannelFactor, mode, g.group);
        channels.selectorNames << SelectorName{g.group, QLatin1String(g.name)};
    }
    // Frame B+1: the high nibble of byte 0 names the reading.
    FrameLayout status;
    status.offset = D888LastOffset;
    status.name = QStringLiteral("Status");
    status.comment = QStringLiteral("Board temperature or supply; the high nibble of byte 0 says which");
    // The selector is 4 bits wide here, not 8, so the muxValue of the signals below is compared
    // with the nibble: 0x0 or 0x1, not 0x00 or 0x10.
    status.values << selectorValue(QStringLiteral("Content"), 7, 4);
    // A layout takes a factor where decodeFrame() divides, hence the reciprocal: 1 / 10 gives 0.1
    // degrees a step.
    SignalLayout board = wordValue(QStringLiteral("BoardTemp"), 4, false, 1.0 / Kelvo8D888BoardTempDivisor,
                                   QLatin1String(BoardTempColumn));
    board.muxValue = Kelvo8StatusBoardTemp;
    SignalLayout supply = wordValue(QStringLiteral("Supply"), 6, false, 1.0 / Kelvo8D888SupplyDivisor,
                                    QLatin1String(BatteryColumn));
    supply.muxValue = Kelvo8StatusSupply;
    status.values << board << supply;
    status.selectorNames << SelectorName{Kelvo8StatusBoardTemp, QStringLiteral("Board temperature")}
                         << SelectorName{Kelvo8StatusSupply, QStringLiteral("Supply")};
    return {channels, status};
}

QVector<FrameLayout> standardLayouts(quint8 mode)
{
    const double factor = kelvo8ChannelFactor(mode);
    QVector<FrameLayout> out;
    // The second pass has first = 5, so it describes B+1 as "Channels5to8" with channel 5 at byte
    // 0 and channel 8 at byte 6.
    for (int half = 0; half < 2; ++half) {
        FrameLayout frame;
        frame.offset = quint32(half);
        const int first = 1 + 4 * half;
        frame.name = QStringLiteral("Channels%1to%2").arg(first).arg(first + 3);
        frame.comment = QStringLiteral("Channels %1-%2").arg(first).arg(first + 3);
        for (int i = 0; i < 4; ++i)
            frame.values << channelValue(first + i, 2 * i, factor, mode);
        out << frame;
    }
    FrameLayout status;
    status.offset = StandardLastOffset;
    status.name = QStringLiteral("Status");
    status.comment = QStringLiteral("Serial number, supply and board temperature");
    SignalLayout serial = wordValue(QStringLiteral("SerialNumber"), 0, false, 1.0, QString());
    // Marks the word that decodeFrame() compares with the module's own serial number before it
    // takes the rest of the frame.
    serial.isSerialNumber = true;
    status.values << serial
                  << wordValue(QStringLiteral("Supply"), 4, false, 1.0 / Kelvo8StandardSupplyDivisor,
                               QLatin1String(BatteryColumn))
                  << wordValue(QStringLiteral("BoardTemp"), 6, false, 1.0 / Kelvo8StandardBoardTempDivisor,
                               QLatin1String(BoardTempColumn));
    out << status;
    return out;
}

QVector<FrameLayout> layoutsOf(const Device &device)
{
    const quint8 mode = kelvo8Of(device).outputMode;
    if (Kelvo8::isD888Mode(mode))
        return d888Layouts(mode);
    // Modes above 5 have no known layout, so the list is empty for them, although decodeFrame()
    // still reads their channels with factor 1.0.
    if (mode > Kelvo8::ModeMillivolts)
        return {};
    return standardLayouts(mode);
}

// The order is ports 1 to 8, battery, board temperature. columnsOf() and decimalsOf() use the same
// order and all three must change together, since entries are matched by position. The set index
// is unused because there is only one set.
QVector<double> valuesOf(const Device &device, int)
{
    const Kelvo8 &kelvo8 = kelvo8Of(device);
    QVector<double> out;
    for (int i = 0; i < PortCount; ++i)
        out << kelvo8.channel[i];
    out << kelvo8.batteryVolts << kelvo8.boardTemp;
    return out;
}

QVector<int> decimalsOf(const Device &device)
{
    const quint8 mode = kelvo8Of(device).outputMode;
    const bool d888 = Kelvo8::isD888Mode(mode);
    const int channel = d888 ? D888ChannelDecimals
                             : (mode == Kelvo8::ModeCelsius ? CelsiusDecimals : MillivoltDecimals);
    // All eight ports share one precision; the supply and board temperature entries follow in that
    // order.
    QVector<int> out(PortCount, channel);
    out << (d888 ? D888SupplyDecimals : StandardSupplyDecimals)
        << (d888 ? D888BoardTempDecimals : StandardBoardTempDecimals);
    return out;
}

Device *create()
{
    return new Kelvo8;
}

QVector<FrameReading> frameReadingsOf(const Device &device, quint32 id, const quint8 *data)
{
    // Decoding into a copy leaves the device's stored readings alone, while the copy keeps the
    // mode, base and serial number that decodeFrame() depends on.
    Kelvo8 copy = kelvo8Of(device);
    const double none = std::numeric_limits<double>::quiet_NaN();
    // With every reading set to NaN first, whatever is a number afterwards came from this frame. A
    // D888 frame of group 0x20, for example, leaves only ports 3 and 4.
    std::fill(std::begin(copy.channel), std::end(copy.channel), none);
    copy.batteryVolts = none;
    copy.boardTemp = none;
    copy.decodeFrame(id, data);
    return readingsOtherThanNaN(valuesOf(copy, 0));
}

} // namespace

// The entries are matched to ModuleKind's members by position alone, so an added or moved member
// must be followed here at the same place. `sizeof LayoutModes` is the number of entries because
// each one is a single byte.
const ModuleKind Kelvo8Kind = {
    Device::KindKelvo8,
    "Kelvo8",
    FrameId::Kelvo8Request,
    Kelvo8RequestText,
    FrameId::Kelvo8Announcement,
    0,
    FrameId::Kelvo8Command,
    Kelvo8VersionDivisor,
    Kelvo8LowestVersionByte,
    2,
    parseKelvo8Announcement,
    applyAnnouncementTo,
    nullptr,
    nullptr,
    nullptr,
    settingsByte,
    SettingsMask,
    SettingFields,
    int(sizeof SettingFields / sizeof SettingFields[0]),
    kelvo8BaseId,
    moreSettings,
    commandName,
    0,
    nullptr,
    kelvo8SentSetsPerSecond,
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
    1,
    QT_TRANSLATE_NOOP("Manager", "Incompatible Kelvo8"),
    QT_TRANSLATE_NOOP("Manager", "A Kelvo8 was found on the bus, however it is older than version 2.0 "
                                 "and must be managed using the previous version of Korvane Manager."),
    QT_TRANSLATE_NOOP("Manager", "Kelvo8: %1"),
    layoutsOf,
    LayoutModes,
    int(sizeof LayoutModes),
    Kelvo8DefaultBaseId,
    frameReadingsOf,
};

quint16 kelvo8BaseId(quint8 outputMode, quint16 ownBase)
{
    // Mode 3 gives 0x0F0 + 4 * 3 = 0x0FC, whatever `ownBase` is.
    if (Kelvo8::isD888Mode(outputMode))
        return quint16(Kelvo8D888BaseId + Kelvo8D888BaseStep * outputMode);
    return ownBase;
}

// Meant for modes 4 and up. A D888 mode would get 1.0 here, so the D888 paths use
// Kelvo8D888ChannelFactor directly.
double kelvo8ChannelFactor(quint8 outputMode)
{
    return outputMode == Kelvo8::ModeCelsius ? Kelvo8CelsiusFactor : Kelvo8MillivoltFactor;
}

Announcement parseKelvo8Announcement(const quint8 *data)
{
    return readAnnouncement(Device::KindKelvo8, data, AnnSerialByte, AnnVersionByte);
}

bool isSupportedKelvo8Version(quint8 versionByte)
{
    return versionByte >= Kelvo8LowestVersionByte;
}

void applyKelvo8Announcement(Kelvo8 *kelvo8, const Announcement &a)
{
    kelvo8->serialNumber = a.serialNumber;
    kelvo8->version = a.version;
    kelvo8->outputMode = a.settings;
    // In a D888 mode the announced base is dropped in favour of the fixed one; without this,
    // accepts() would look for the data on the wrong identifiers.
    kelvo8->canId = kelvo8BaseId(a.settings, a.baseId);
}

CANMessage kelvo8ConfigFrame(quint16 serialNumber, quint8 outputMode, quint16 canId,
                             int transmitRateIndex)
{
    CANMessage frame(FrameId::Kelvo8Command);
    // In a D888 mode the rate index is ignored. In a standard mode index 4 gives 1000 ms, sent as
    // 03 E8; the longest period, 60000, still fits the unsigned 16-bit word.
    const quint16 word = Kelvo8::isD888Mode(outputMode)
        ? Kelvo8D888ConfigWord
        : quint16(Kelvo8::transmitPeriodMs(transmitRateIndex));
    putBigEndian16(frame.data + ConfigWordByte, word);
    putBigEndian16(frame.data + ConfigSerialByte, serialNumber);
    frame.data[ConfigModeByte] = outputMode;
    // The identifier is written as given, not passed through kelvo8BaseId(), so the caller chooses
    // what a D888 configuration carries.
    putBigEndian16(frame.data + ConfigCanIdByte, canId);
    frame.data[ConfigLastByte] = 0;
    return frame;
}

// On false `*setsPerSecond` is left untouched. On true it may still be 0.0, meaning that the frame
// tells no rate.
bool kelvo8SentSetsPerSecond(const CANMessage &frame, double *setsPerSecond)
{
    if (frame.id != FrameId::Kelvo8Command || isBitRateChangeText(frame))
        return false;
    // The word is a period only in a standard mode: 20 gives 1000 / 20 = 50 sets a second. In a
    // D888 mode it is the fixed 00 01, which would otherwise read as 1000 a second.
    const int periodMs = bigEndianU16(frame.data + ConfigWordByte);
    const bool standard = !Kelvo8::isD888Mode(frame.data[ConfigModeByte]);
    *setsPerSecond = standard && periodMs > 0 ? MsPerSecond / periodMs : 0.0;
    return true;
}
