#pragma once

#include "devices/imuprotocol.h"
#include "sim/modules/modulenoise.h"
#include "sim/modules/simmodule.h"
#include "sim/modules/tickschedule.h"

// Settings an IMU holds and reports; the defaults are the page's "Defaults".
struct ImuSettings
{
    quint16 canId = ImuDefaultBaseId;
    int canMode = 0;    // 0 Standard (accel at canId, rate at canId + 1), 1 Compound
    int gyroRange = 0;  // 0 = 250, 1 = 500, 2 = 2000 deg/sec
    int accelRange = 1; // 0 = 2G, 1 = 4G, 2 = 8G, 3 = 16G
    quint8 latFilter = 100;
    quint8 longFilter = 100;
    quint8 vertFilter = 150;
    quint8 gyroFilter = 90;
};

// An IMU resting on a bench: about 0, 0, 1 g with a small mounting offset and
// noise, rates near 0. Streams accelerations and rates at 100 Hz, answers
// discovery with its announcement and its two information frames, and takes
// configuration frames A and B and the zero command addressed to its serial number.
class VirtualImu : public SimModule
{
public:
    static constexpr int DataRateHz = 100;

    explicit VirtualImu(const ModuleIdentity &identity, const ImuSettings &settings = ImuSettings());

    const ImuSettings &settings() const { return _settings; }
    // Zero commands taken so far.
    int zeroCount() const { return _zeroCount; }

protected:
    QVector<CANMessage> replyFrames(quint16 tag) const override;
    void takeCommand(const CANMessage &frame, qint64 nowNs) override;
    void start(qint64 nowNs) override;
    void transmitDue(qint64 fromNs, qint64 nowNs, ModuleBus &bus) override;
    qint64 nextDueNs() const override { return _ticks.nextNs(); }

private:
    void takeConfigA(const quint8 *data);
    void takeConfigB(const quint8 *data);
    // The readings at `atNs`, in g and deg/sec, limited to the ranges.
    void readings(qint64 atNs, double accel[3], double rate[3]);

    ImuSettings _settings;
    TickSchedule _ticks;
    int _zeroCount = 0;
    double _accelOffset[3];
    double _rateOffset[3];
    Drift _accelDrift[3];
    Drift _rateDrift[3];
};
