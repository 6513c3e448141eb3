/*
 * Simulates an IMU lying still and streams its readings to a ModuleBus. The constructor draws
 * fixed errors for each axis, readings() adds drift and noise to them, and transmitDue() scales
 * the result into one acceleration frame and one rate frame per tick. takeCommand() edits the same
 * _settings that replyFrames() reports and transmitDue() reads, so a new configuration shows in
 * the next reply and the next tick. start() sets up the tick schedule that transmitDue() then
 * walks.
 */
#include "sim/modules/virtualimu.h"

#include "devices/device.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "devices/protocol.h"

#include <QtMath>

#include <cstring>

namespace {
const qint64 NsPerSecond = 1000000000LL;
// Resting readings: gravity on the vertical axis.
const double Gravity[3] = {0.0, 0.0, 1.0};
const double MaxAccelOffsetG = 0.03;      // mounting offset, removed by zeroing
const double MaxRateOffsetDps = 0.8;      // gyro bias, removed by zeroing
const double AccelNoiseG = 0.004;
const double RateNoiseDps = 0.25;
const double AccelDriftG = 0.002;
const double RateDriftDps = 0.1;
const double MinDriftPeriodS = 40.0;
const double MaxDriftPeriodS = 180.0;
const double AccelRangesG[4] = {2.0, 4.0, 8.0, 16.0};
const double RateRangesDps[3] = {250.0, 500.0, 2000.0};
// Announcement, information and configuration layouts.
const int SettingsCanModeShift = 4;
const int SettingsGyroShift = 2;
const int SettingsMask = 0x3;
const quint8 ZeroHead[3] = {0x00, 0x02, 0x04};
const int ZeroTailByte = 5;
const quint8 ZeroTail = 0x06;
const int ConfigMarkerByte = 5;
const int CommandSerialByte = 3;
const int ConfigBSerialByte = 4;
const int AnnSerialByte = 3;
const int AnnFirmwareByte = 5;
const int InfoSerialByteFilters = 3;
const int InfoSerialByteAxes = 4;

// An index outside the table falls back to the first entry, because the settings passed to the
// constructor are not range-checked.
double accelLimit(int range) { return AccelRangesG[range >= 0 && range < 4 ? range : 0]; }
// The gyro field is two bits wide but the table has three entries: a configured 3 is limited like
// 0, at 250 deg/sec, while replies still report 3.
double rateLimit(int range) { return RateRangesDps[range >= 0 && range < 3 ? range : 0]; }

// Fills six bytes from `bytes` on, so the caller must leave room for three 16-bit values.
void putTriple(quint8 *bytes, const double values[3], double scale)
{
    for (int i = 0; i < 3; ++i)
        putBigEndian16(bytes + 2 * i, rawSigned16(values[i], scale));
}

// An information sub-frame: two filter values, the serial number where the
// sub-frame keeps it, the tag.
CANMessage infoFrame(int subFrame, quint8 first, quint8 second, int serialByte, quint16 serial,
                     quint16 tag)
{
    CANMessage info(FrameId::ImuInfo);
    info.data[0] = quint8(subFrame);
    info.data[1] = first;
    info.data[2] = second;
    // The serial takes bytes 3-4 or 4-5, which keeps it clear of the filters in bytes 1-2 and the
    // tag in bytes 6-7.
    putBigEndian16(info.data + serialByte, serial);
    putBigEndian16(info.data + 6, tag);
    return info;
}
}

VirtualImu::VirtualImu(const ModuleIdentity &identity, const ImuSettings &settings)
    : SimModule(Device::KindImu, identity), _settings(settings)
{
    // Each axis gets its own errors, so the three never move in step. The offsets stay fixed until
    // a zero command clears them; the drifts last for the life of the module.
    for (int i = 0; i < 3; ++i) {
        _accelOffset[i] = noise().uniform(-MaxAccelOffsetG, MaxAccelOffsetG);
        _rateOffset[i] = noise().uniform(-MaxRateOffsetDps, MaxRateOffsetDps);
        _accelDrift[i] = noise().makeDrift(AccelDriftG, MinDriftPeriodS, MaxDriftPeriodS);
        _rateDrift[i] = noise().makeDrift(RateDriftDps, MinDriftPeriodS, MaxDriftPeriodS);
    }
}

QVector<CANMessage> VirtualImu::replyFrames(quint16 tag) const
{
    // The same bit layout that takeConfigA() unpacks, so the two must change together. Mode 1,
    // gyro range 2 and accel range 1 give 0x10 | 0x08 | 0x01 = 0x19.
    const quint8 settings = quint8(((_settings.canMode & 0x1) << SettingsCanModeShift)
                                   | ((_settings.gyroRange & SettingsMask) << SettingsGyroShift)
                                   | (_settings.accelRange & SettingsMask));
    return {announcementFrame(FrameId::ImuAnnouncement, _settings.canId, settings, AnnSerialByte,
                              AnnFirmwareByte, tag),
            infoFrame(ImuInfoFilters, _settings.latFilter, _settings.gyroFilter,
                      InfoSerialByteFilters, serialNumber(), tag),
            infoFrame(ImuInfoAxes, _settings.longFilter, _settings.vertFilter, InfoSerialByteAxes,
                      serialNumber(), tag)};
}

void VirtualImu::takeCommand(const CANMessage &frame, qint64 nowNs)
{
    Q_UNUSED(nowNs);
    const quint8 *data = frame.data;
    if (frame.id == FrameId::ImuCommand) {
        // Several modules can share the bus, so a command carrying another serial number is
        // ignored without a reply.
        if (bigEndianU16(data + CommandSerialByte) != serialNumber())
            return;
        // Zero and configuration A share an identifier and the serial position. Bytes 0-2 alone
        // could also be a valid configuration, so byte 5 has to match as well.
        if (std::memcmp(data, ZeroHead, sizeof ZeroHead) == 0 && data[ZeroTailByte] == ZeroTail) {
            // The zero process takes the resting position as 0, 0, 1 g and 0 deg/sec.
            for (int i = 0; i < 3; ++i) {
                // Only the fixed offsets go. Drift and noise remain, so a zeroed module still
                // wanders slightly around its resting values.
                _accelOffset[i] = 0.0;
                _rateOffset[i] = 0.0;
            }
            ++_zeroCount;
            qCDebug(lcSimModules).noquote() << describe() << "zeroed";
        } else if (data[ConfigMarkerByte] == ImuConfigAMarker) {
            takeConfigA(data);
        }
    } else if (frame.id == FrameId::ImuConfigB
               && bigEndianU16(data + ConfigBSerialByte) == serialNumber()) {
        takeConfigB(data);
    }
}

void VirtualImu::takeConfigA(const quint8 *data)
{
    // Bytes 0-1 hold the new base identifier and byte 2 the packed settings; bytes 3-5 were
    // already checked by takeCommand().
    _settings.canId = bigEndianU16(data);
    _settings.canMode = (data[2] >> SettingsCanModeShift) & 0x1;
    _settings.gyroRange = (data[2] >> SettingsGyroShift) & SettingsMask;
    _settings.accelRange = data[2] & SettingsMask;
    qCDebug(lcSimModules).noquote() << describe() << "configured: id" << Qt::hex << _settings.canId
                                    << "mode" << _settings.canMode;
}

void VirtualImu::takeConfigB(const quint8 *data)
{
    // The order here differs from the information frames, which pair lateral with gyro and
    // longitudinal with vertical. The filters are stored and reported but do not shape the
    // simulated readings.
    _settings.latFilter = data[0];
    _settings.longFilter = data[1];
    _settings.vertFilter = data[2];
    _settings.gyroFilter = data[3];
}

void VirtualImu::start(qint64 nowNs)
{
    // One period is 1000000000 / 100 = 10000000 ns, so the first frames leave 10 ms after this
    // module's start offset.
    _ticks.start(nowNs + startOffsetNs() + NsPerSecond / DataRateHz, NsPerSecond / DataRateHz);
}

void VirtualImu::readings(qint64 atNs, double accel[3], double rate[3])
{
    const double t = double(atNs) / double(NsPerSecond);
    const double aLimit = accelLimit(_settings.accelRange);
    const double rLimit = rateLimit(_settings.gyroRange);
    for (int i = 0; i < 3; ++i) {
        // Noise is drawn anew on every call, so asking twice for the same time gives different
        // values. That is why transmitDue() calls this once per tick.
        const double a = Gravity[i] + _accelOffset[i] + _accelDrift[i].at(t) + noise().gaussian(AccelNoiseG);
        const double r = _rateOffset[i] + _rateDrift[i].at(t) + noise().gaussian(RateNoiseDps);
        // Limiting comes last, so noise cannot push a value past the configured range.
        accel[i] = qBound(-aLimit, a, aLimit);
        rate[i] = qBound(-rLimit, r, rLimit);
    }
}

void VirtualImu::transmitDue(qint64 fromNs, qint64 nowNs, ModuleBus &bus)
{
    _ticks.skipBefore(fromNs);
    // One call may cover several ticks. Each is computed and stamped with its own tick time, not
    // with nowNs, and step() is what lets the loop end.
    while (_ticks.nextNs() <= nowNs) {
        const qint64 atNs = _ticks.nextNs();
        double accel[3];
        double rate[3];
        readings(atNs, accel, rate);
        const quint32 base = _settings.canId;
        // Compound mode sends both sets on the base identifier behind a
        // selector byte; Standard mode sends rates on base + 1, no selector.
        const bool compound = _settings.canMode == IMU::CanModeCompound;
        // In compound mode the values move to bytes 2-7, leaving byte 0 for the selector; in
        // standard mode they fill bytes 0-5.
        const int valuesByte = compound ? 2 : 0;
        CANMessage accelFrame(base);
        CANMessage rateFrame(compound ? base : base + 1);
        if (compound) {
            accelFrame.data[0] = ImuCompoundAccelSelector;
            rateFrame.data[0] = ImuCompoundRateSelector;
        }
        putTriple(accelFrame.data + valuesByte, accel, ImuAccelScale);
        putTriple(rateFrame.data + valuesByte, rate, ImuRateScale);
        bus.transmit(this, accelFrame, atNs);
        bus.transmit(this, rateFrame, atNs);
        _ticks.step();
    }
}
