/*
 * Simulates an eight-port pressure module that streams on two independent schedules, one for the
 * port frames and one for the status frame. takeCommand() can change the identifier, the mode and
 * the port rate; only a new, known rate restarts the port schedule, and the status schedule runs
 * on untouched. Each port tick takes one set of pressure samples, derives sensor voltages from it
 * and sends whichever sets the mode asks for.
 */
#include "sim/modules/virtualovira8.h"

#include "devices/device.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"
#include "devices/protocol.h"

#include <QtMath>

namespace {
const qint64 NsPerSecond = 1000000000LL;
// Port pressures spread over a few kPa to about 30 kPa: the frames carry
// kPa / 1000 in a signed 16-bit value, so 32.767 kPa is the most they can say.
const double LowestPortKpa = 2.0;
const double PortStepKpa = 3.8;
const double PortSpreadKpa = 0.5;
// A fraction of each port's own base pressure, so port 1 drifts by about 0.04 kPa and port 8 by
// nearly 0.6.
const double PortDriftFraction = 0.02;
const double PortNoiseKpa = 0.03;
// A ratiometric sensor: 0.5 V at 0 kPa, 4.5 V at its full scale.
const double SensorZeroVolts = 0.5;
const double SensorSpanVolts = 4.0;
const double SensorFullScaleKpa = 35.0;
const double SupplyVolts = 12.0;
const double SupplyDriftVolts = 0.05;
const double SupplyNoiseVolts = 0.005;
const double BoardTempC = 30.0;
const double BoardDriftC = 0.6;
const double MinDriftPeriodS = 30.0;
const double MaxDriftPeriodS = 240.0;
// Announcement and configuration frame layouts.
const int AnnFirmwareByte = 3;
const int AnnSerialByte = 4;
const int ConfigSerialByte = 3;
const int ConfigFlagByte = 5;
const int RateMask = 0x7;
const int CanModeShift = 3;
const int CanModeMask = 0x3;
const int ConfigFlagShift = 5;

double sensorVolts(double kpa)
{
    // Linear between the two ends: 17.5 kPa gives 0.5 + 4.0 * 17.5 / 35.0 = 2.5 V.
    return SensorZeroVolts + SensorSpanVolts * kpa / SensorFullScaleKpa;
}
}

VirtualOvira8::VirtualOvira8(const ModuleIdentity &identity, const Ovira8Settings &settings)
    : SimModule(Device::KindOvira, identity), _settings(settings)
{
    for (int i = 0; i < 8; ++i) {
        // The highest base is 2.0 + 3.8 * 7 + 0.5 = 29.1 kPa, which leaves headroom for drift and
        // noise below the 32.767 kPa limit.
        _portBase[i] = LowestPortKpa + PortStepKpa * i + noise().uniform(0.0, PortSpreadKpa);
        _portDrift[i] = noise().makeDrift(PortDriftFraction * _portBase[i], MinDriftPeriodS, MaxDriftPeriodS);
    }
    _supplyDrift = noise().makeDrift(SupplyDriftVolts, MinDriftPeriodS, MaxDriftPeriodS);
    _boardDrift = noise().makeDrift(BoardDriftC, MinDriftPeriodS, MaxDriftPeriodS);
}

int VirtualOvira8::transmitRateHz() const
{
    return oviraTransmitRateHz(_settings.transmitRate);
}

QVector<CANMessage> VirtualOvira8::replyFrames(quint16 tag) const
{
    // Rate in bits 0-2, mode in bits 3-4, flag in bit 5. Flag 1, mode 2 and rate 2 give 0x20 |
    // 0x10 | 0x02 = 0x32.
    const quint8 settings = quint8(((_settings.configFlag & 0x1) << ConfigFlagShift)
                                   | ((_settings.canMode & CanModeMask) << CanModeShift)
                                   | (_settings.transmitRate & RateMask));
    return {announcementFrame(FrameId::OviraAnnouncement, _settings.canId, settings,
                              AnnSerialByte, AnnFirmwareByte, tag)};
}

void VirtualOvira8::takeCommand(const CANMessage &frame, qint64 nowNs)
{
    const quint8 *data = frame.data;
    // Both the identifier and the serial number must match, so a configuration meant for another
    // module changes nothing here.
    if (frame.id != FrameId::OviraConfig || bigEndianU16(data + ConfigSerialByte) != serialNumber())
        return;
    _settings.canId = bigEndianU16(data);
    _settings.canMode = quint8((data[2] >> CanModeShift) & CanModeMask);
    // The flag arrives in a byte of its own, where anything but zero counts as set, although
    // replies pack it next to the mode and rate.
    _settings.configFlag = data[ConfigFlagByte] ? 1 : 0;
    const quint8 rate = quint8(data[2] & RateMask);
    // A rate code outside the list leaves the module at its old rate.
    if (rate != _settings.transmitRate && oviraTransmitRateHz(rate) > 0) {
        _settings.transmitRate = rate;
        restartPorts(nowNs);
    }
    qCDebug(lcSimModules).noquote() << describe() << "configured: id" << Qt::hex << _settings.canId
                                    << "mode" << _settings.canMode << "rate" << Qt::dec << transmitRateHz();
}

void VirtualOvira8::restartPorts(qint64 nowNs)
{
    // The constructor accepts any rate code, so one without a frequency uses that of code 0 here;
    // this keeps the division below from dividing by zero.
    const int hz = transmitRateHz() > 0 ? transmitRateHz() : oviraTransmitRateHz(0);
    // At 250 Hz this is 4000000 ns, a port tick every 4 ms.
    const qint64 periodNs = NsPerSecond / hz;
    _portTicks.start(nowNs + periodNs, periodNs);
}

void VirtualOvira8::start(qint64 nowNs)
{
    // Both schedules share the start offset but wait one period of their own, so with default
    // settings the first port frames come after 4 ms and the first status after 100 ms.
    restartPorts(nowNs + startOffsetNs());
    const qint64 statusPeriodNs = NsPerSecond / StatusRateHz;
    _statusTicks.start(nowNs + startOffsetNs() + statusPeriodNs, statusPeriodNs);
}

void VirtualOvira8::transmitDue(qint64 fromNs, qint64 nowNs, ModuleBus &bus)
{
    // Both schedules skip ahead to fromNs before either sends, then each is worked off in its own
    // loop up to nowNs.
    _portTicks.skipBefore(fromNs);
    _statusTicks.skipBefore(fromNs);
    while (_portTicks.nextNs() <= nowNs) {
        transmitPorts(_portTicks.nextNs(), bus);
        _portTicks.step();
    }
    while (_statusTicks.nextNs() <= nowNs) {
        transmitStatus(_statusTicks.nextNs(), bus);
        _statusTicks.step();
    }
}

void VirtualOvira8::transmitPorts(qint64 atNs, ModuleBus &bus)
{
    const double t = double(atNs) / double(NsPerSecond);
    double kpa[8];
    double volts[8];
    for (int i = 0; i < 8; ++i) {
        kpa[i] = _portBase[i] + _portDrift[i].at(t) + noise().gaussian(PortNoiseKpa);
        // Voltage comes from the same noisy sample as the pressure, so the two sets sent in Both
        // mode agree with each other.
        volts[i] = sensorVolts(kpa[i]);
    }
    const bool voltsInPortFrames = _settings.canMode == Ovira::CanModeVoltage;
    // Modes other than Voltage put pressure in the main port frames; Both then adds the voltages
    // on further identifiers.
    const double *ports = voltsInPortFrames ? volts : kpa;
    const quint32 base = _settings.canId;

    // Ports 1-4 go on `lowOffset`, ports 5-8 on `highOffset`.
    const auto transmitHalves = [&](quint32 lowOffset, quint32 highOffset, const double *values) {
        CANMessage low(base + lowOffset);
        CANMessage high(base + highOffset);
        for (int i = 0; i < 4; ++i) {
            // Kilopascals and volts share one scale, so a receiver needs the mode or the
            // identifier to tell them apart.
            putBigEndian16(low.data + 2 * i, rawSigned16(values[i], OviraPortScale));
            putBigEndian16(high.data + 2 * i, rawSigned16(values[4 + i], OviraPortScale));
        }
        bus.transmit(this, low, atNs);
        bus.transmit(this, high, atNs);
    };
    transmitHalves(OviraPortsLowOffset, OviraPortsHighOffset, ports);
    if (_settings.canMode == Ovira::CanModeBoth)
        transmitHalves(OviraVoltsLowOffset, OviraVoltsHighOffset, volts);
}

void VirtualOvira8::transmitStatus(qint64 atNs, ModuleBus &bus)
{
    const double t = double(atNs) / double(NsPerSecond);
    const double supply = SupplyVolts + _supplyDrift.at(t) + noise().gaussian(SupplyNoiseVolts);
    const double board = BoardTempC + _boardDrift.at(t);
    // The status follows the configured base identifier, so it moves together with the port
    // frames.
    CANMessage status(quint32(_settings.canId) + OviraStatusOffset);
    putBigEndian16(status.data, rawSigned16(supply, OviraSupplyScale));
    putBigEndian16(status.data + 2, rawSigned16(board, OviraBoardTempScale));
    bus.transmit(this, status, atNs);
}
