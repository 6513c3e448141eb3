/*
 * Simulates an eight-channel thermocouple module that sends in one of two formats. The output mode
 * picks the format: the D888 modes send one channel group per tick and a status frame after the
 * last group, while the standard modes send all channels and the status on every tick. Both draw
 * on the same channel, supply and board models and share one tick schedule. takeCommand() can
 * change mode and period while running, and restarts that schedule when the tick length changes.
 */
#include "sim/modules/virtualkelvo8.h"

#include "devices/device.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "devices/protocol.h"

#include <QtMath>

namespace {
const qint64 NsPerSecond = 1000000000LL;
const qint64 NsPerMs = 1000000LL;
const int DefaultPeriodMs = 20;
// Room temperature thermocouples.
const double LowestChannelC = 20.5;
const double ChannelStepC = 0.6;
const double ChannelDriftC = 0.3;
const double ChannelNoiseC = 0.05;
// In millivolt mode a channel at the nominal room temperature reads about
// 1 mV, changing by roughly a type K thermocouple's 0.04 mV per degree.
const double NominalChannelC = 22.5;
const double NominalMillivolts = 1.0;
const double MillivoltsPerC = 0.04;
const double SupplyVolts = 12.0;
const double SupplyDriftVolts = 0.05;
const double SupplyNoiseVolts = 0.005;
const double BoardTempC = 30.0;
const double BoardDriftC = 0.6;
const double MinDriftPeriodS = 30.0;
const double MaxDriftPeriodS = 300.0;
// D888 channel groups in sending order.
const quint8 Groups[VirtualKelvo8::D888GroupCount] = {
    Kelvo8Group::Channels12, Kelvo8Group::Channels34, Kelvo8Group::Channels56,
    Kelvo8Group::Channel7, Kelvo8Group::Channel8};
// Announcement and configuration frame layouts.
const int AnnFirmwareByte = 3;
const int AnnSerialByte = 4;
const int ConfigSerialByte = 2;
const int ConfigModeByte = 4;
const int ConfigIdByte = 5;

quint16 rawUnsigned(double value, double scale)
{
    // Rounds and limits in 64 bits before narrowing, so a negative value becomes 0 and a large one
    // 0xFFFF instead of wrapping around.
    return quint16(qBound<qint64>(0, qRound64(value * scale), 0xFFFF));
}
}

VirtualKelvo8::VirtualKelvo8(const ModuleIdentity &identity, const Kelvo8Settings &settings)
    : SimModule(Device::KindKelvo8, identity), _settings(settings)
{
    // A period of zero or less would give a tick that never moves forward, and the loop in
    // transmitDue() relies on ticks advancing.
    if (_settings.transmitPeriodMs <= 0)
        _settings.transmitPeriodMs = DefaultPeriodMs;
    for (int i = 0; i < 8; ++i) {
        // The steps put channel 1 near 20.5 °C and channel 8 near 20.5 + 0.6 * 7 = 24.7 °C, each
        // shifted by at most 0.2, so the channels can be told apart.
        _channelBase[i] = LowestChannelC + ChannelStepC * i + noise().uniform(-0.2, 0.2);
        _channelDrift[i] = noise().makeDrift(ChannelDriftC, MinDriftPeriodS, MaxDriftPeriodS);
    }
    _supplyDrift = noise().makeDrift(SupplyDriftVolts, MinDriftPeriodS, MaxDriftPeriodS);
    _boardDrift = noise().makeDrift(BoardDriftC, MinDriftPeriodS, MaxDriftPeriodS);
}

bool VirtualKelvo8::isD888() const
{
    return Kelvo8::isD888Mode(_settings.outputMode);
}

quint16 VirtualKelvo8::baseId() const
{
    return kelvo8BaseId(_settings.outputMode, _settings.canId);
}

QVector<CANMessage> VirtualKelvo8::replyFrames(quint16 tag) const
{
    // Reports the stored canId even in a D888 mode, where the frames themselves go out on
    // baseId().
    return {announcementFrame(FrameId::Kelvo8Announcement, _settings.canId, _settings.outputMode,
                              AnnSerialByte, AnnFirmwareByte, tag)};
}

void VirtualKelvo8::takeCommand(const CANMessage &frame, qint64 nowNs)
{
    const quint8 *data = frame.data;
    if (frame.id != FrameId::Kelvo8Command || bigEndianU16(data + ConfigSerialByte) != serialNumber())
        return;
    // Taken before the settings change, since tickPeriodNs() works from the current mode and
    // period.
    const qint64 oldPeriodNs = tickPeriodNs();
    // The mode has to be stored before the isD888() test below, because the new mode decides
    // whether bytes 0-1 are read as a period.
    _settings.outputMode = data[ConfigModeByte];
    _settings.canId = bigEndianU16(data + ConfigIdByte);
    // Bytes 0-1 are a period only in the standard modes (00 01 otherwise);
    // a period of 0 would stall the module, so it keeps the default.
    if (!isD888()) {
        const int periodMs = bigEndianU16(data);
        _settings.transmitPeriodMs = periodMs > 0 ? periodMs : DefaultPeriodMs;
    }
    // An unchanged tick length keeps the running phase. Moving between two D888 modes therefore
    // carries on with the next group, while going from 20 ms standard to 4 ms D888 starts again at
    // the first.
    if (tickPeriodNs() != oldPeriodNs)
        restartTicks(nowNs);
    qCDebug(lcSimModules).noquote() << describe() << "configured: mode" << _settings.outputMode
                                    << "id" << Qt::hex << baseId() << Qt::dec
                                    << "period" << _settings.transmitPeriodMs << "ms";
}

qint64 VirtualKelvo8::tickPeriodNs() const
{
    // The multiplication runs in 64 bits: the longest configurable period, 65535 ms, is
    // 65535000000 ns and would not fit an int.
    return isD888() ? D888GroupIntervalMs * NsPerMs : qint64(_settings.transmitPeriodMs) * NsPerMs;
}

void VirtualKelvo8::restartTicks(qint64 nowNs)
{
    // The first tick comes one full period after nowNs, never at once.
    _ticks.start(nowNs + tickPeriodNs(), tickPeriodNs());
    _nextGroup = 0;
}

void VirtualKelvo8::start(qint64 nowNs)
{
    restartTicks(nowNs + startOffsetNs());
}

void VirtualKelvo8::transmitDue(qint64 fromNs, qint64 nowNs, ModuleBus &bus)
{
    _ticks.skipBefore(fromNs);
    // The format is chosen again for each tick, and each frame carries its tick time even when the
    // call comes late.
    while (_ticks.nextNs() <= nowNs) {
        if (isD888())
            transmitD888(_ticks.nextNs(), bus);
        else
            transmitStandard(_ticks.nextNs(), bus);
        _ticks.step();
    }
}

double VirtualKelvo8::channelCelsius(int channel, double t)
{
    // Not const, unlike boardCelsius(), because it draws noise: each call is a new sample.
    return _channelBase[channel] + _channelDrift[channel].at(t) + noise().gaussian(ChannelNoiseC);
}

double VirtualKelvo8::supplyVolts(double t)
{
    return SupplyVolts + _supplyDrift.at(t) + noise().gaussian(SupplyNoiseVolts);
}

double VirtualKelvo8::boardCelsius(double t) const
{
    return BoardTempC + _boardDrift.at(t);
}

void VirtualKelvo8::transmitD888(qint64 atNs, ModuleBus &bus)
{
    const double t = double(atNs) / double(NsPerSecond);
    // The factor is the size of one count, so its inverse turns degrees into counts.
    const double scale = 1.0 / Kelvo8D888ChannelFactor;
    const quint8 group = Groups[_nextGroup];
    CANMessage frame(baseId());
    frame.data[0] = group;
    switch (group) {
    case Kelvo8Group::Channel7:
    case Kelvo8Group::Channel8: {
        // Channels 7 and 8 travel alone in bytes 2-3, whereas the pairs below use bytes 4-7.
        const int channel = group == Kelvo8Group::Channel7 ? 6 : 7;
        putBigEndian16(frame.data + 2, rawUnsigned(channelCelsius(channel, t), scale));
        break;
    }
    default: {
        // The top three bits number the pair. Group 0x20 gives 1 * 2 = 2, so the frame carries the
        // third and fourth channels.
        const int first = (group >> 5) * 2; // 0x00 -> 0, 0x20 -> 2, 0x40 -> 4
        putBigEndian16(frame.data + 4, rawUnsigned(channelCelsius(first, t), scale));
        putBigEndian16(frame.data + 6, rawUnsigned(channelCelsius(first + 1, t), scale));
        break;
    }
    }
    bus.transmit(this, frame, atNs);

    // Advanced before the early return below, otherwise the groups before Channel8 would never
    // move on.
    _nextGroup = (_nextGroup + 1) % D888GroupCount;
    if (group != Kelvo8Group::Channel8)
        return;
    // Reached once per round of five groups, every 5 * 4 = 20 ms. As the two kinds alternate, each
    // appears every 40 ms, with board temperature first.
    CANMessage status(quint32(baseId()) + 1);
    if (_nextStatusIsSupply) {
        // The kind sits in the upper four bits of byte 0 and tells a receiver which field to read:
        // supply in bytes 6-7 or board temperature in bytes 4-5.
        status.data[0] = quint8(Kelvo8StatusSupply << 4);
        putBigEndian16(status.data + 6, rawUnsigned(supplyVolts(t), Kelvo8D888SupplyDivisor));
    } else {
        status.data[0] = quint8(Kelvo8StatusBoardTemp << 4);
        putBigEndian16(status.data + 4, rawUnsigned(boardCelsius(t), Kelvo8D888BoardTempDivisor));
    }
    _nextStatusIsSupply = !_nextStatusIsSupply;
    bus.transmit(this, status, atNs);
}

void VirtualKelvo8::transmitStandard(qint64 atNs, ModuleBus &bus)
{
    const double t = double(atNs) / double(NsPerSecond);
    const bool celsius = _settings.outputMode == Kelvo8::ModeCelsius;
    const double scale = 1.0 / kelvo8ChannelFactor(_settings.outputMode);
    const double board = boardCelsius(t);
    double values[8];
    for (int i = 0; i < 8; ++i) {
        const double c = channelCelsius(i, t);
        // Millivolts are derived from the temperature sample, so drift and noise behave alike in
        // both modes.
        values[i] = celsius ? c : NominalMillivolts + MillivoltsPerC * (c - NominalChannelC);
    }
    const quint32 base = baseId();
    CANMessage low(base);
    CANMessage high(base + 1);
    for (int i = 0; i < 4; ++i) {
        putBigEndian16(low.data + 2 * i, rawUnsigned(values[i], scale));
        putBigEndian16(high.data + 2 * i, rawUnsigned(values[4 + i], scale));
    }
    CANMessage status(base + 2);
    putBigEndian16(status.data, serialNumber());
    // Here supply comes before board temperature, in bytes 4-5 and 6-7, the reverse of the D888
    // status positions.
    putBigEndian16(status.data + 4, rawUnsigned(supplyVolts(t), Kelvo8StandardSupplyDivisor));
    putBigEndian16(status.data + 6, rawUnsigned(board, Kelvo8StandardBoardTempDivisor));
    bus.transmit(this, low, atNs);
    bus.transmit(this, high, atNs);
    bus.transmit(this, status, atNs);
}
