#pragma once

#include "devices/oviraprotocol.h"
#include "sim/modules/modulenoise.h"
#include "sim/modules/simmodule.h"
#include "sim/modules/tickschedule.h"

// Settings an Ovira8 holds and reports; the defaults are the page's "Defaults".
struct Ovira8Settings
{
    quint16 canId = OviraDefaultBaseId;
    quint8 canMode = 0;      // 0 Pressure, 1 Voltage, 2 Both
    quint8 transmitRate = 2; // 0 = 1000, 1 = 500, 2 = 250, 3 = 125, 4 = 100 Hz
    quint8 configFlag = 0;
};

// An Ovira8 with eight pressure sensors on a bench, a few kPa to about
// 100 kPa, drifting slowly. Streams its port frames (B, B+1, and B+3, B+4 in
// Both mode) at its transmit rate and the supply and board temperature frame
// (B+2) at StatusRateHz; takes the configuration frame addressed to its serial number.
class VirtualOvira8 : public SimModule
{
public:
    static constexpr int StatusRateHz = 10;

    explicit VirtualOvira8(const ModuleIdentity &identity,
                           const Ovira8Settings &settings = Ovira8Settings());

    const Ovira8Settings &settings() const { return _settings; }
    // Port frames per second at the current transmit rate.
    int transmitRateHz() const;

protected:
    QVector<CANMessage> replyFrames(quint16 tag) const override;
    void takeCommand(const CANMessage &frame, qint64 nowNs) override;
    void start(qint64 nowNs) override;
    void transmitDue(qint64 fromNs, qint64 nowNs, ModuleBus &bus) override;
    qint64 nextDueNs() const override { return qMin(_portTicks.nextNs(), _statusTicks.nextNs()); }

private:
    void restartPorts(qint64 nowNs);
    void transmitPorts(qint64 atNs, ModuleBus &bus);
    void transmitStatus(qint64 atNs, ModuleBus &bus);

    Ovira8Settings _settings;
    TickSchedule _portTicks;
    TickSchedule _statusTicks;
    double _portBase[8];
    Drift _portDrift[8];
    Drift _supplyDrift;
    Drift _boardDrift;
};
