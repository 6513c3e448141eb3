#pragma once

#include "devices/kelvo8protocol.h"
#include "sim/modules/modulenoise.h"
#include "sim/modules/simmodule.h"
#include "sim/modules/tickschedule.h"

// Settings a Kelvo8 holds and reports.
struct Kelvo8Settings
{
    // Own base identifier, used in the standard modes (the D888 modes use 0x0F0 + 4 * mode).
    quint16 canId = Kelvo8DefaultBaseId;
    quint8 outputMode = 4;     // 0..3 D888 at 0x0F0/0x0F4/0x0F8/0x0FC, 4 Celsius, 5 millivolts
    int transmitPeriodMs = 20; // standard modes; set by each standard-mode configuration
};

// A Kelvo8 with eight thermocouples at room temperature (about 20-25 °C,
// about 1 mV in millivolt mode), drifting slowly. In the D888 modes it sends
// one channel group every D888GroupIntervalMs (groups 0x00, 0x20, 0x40, 0x60,
// 0x80, so every group every 20 ms) and after each 0x80 group one status
// frame, board temperature and supply in turn; in the standard modes B, B+1
// and the status frame B+2 every transmit period. Takes the configuration
// frame addressed to its serial number.
class VirtualKelvo8 : public SimModule
{
public:
    static constexpr int D888GroupIntervalMs = 4;
    static constexpr int D888GroupCount = 5;

    explicit VirtualKelvo8(const ModuleIdentity &identity,
                           const Kelvo8Settings &settings = Kelvo8Settings());

    const Kelvo8Settings &settings() const { return _settings; }
    // Identifier of frame B in the current mode.
    quint16 baseId() const;

protected:
    QVector<CANMessage> replyFrames(quint16 tag) const override;
    void takeCommand(const CANMessage &frame, qint64 nowNs) override;
    void start(qint64 nowNs) override;
    void transmitDue(qint64 fromNs, qint64 nowNs, ModuleBus &bus) override;
    qint64 nextDueNs() const override { return _ticks.nextNs(); }

private:
    bool isD888() const;
    qint64 tickPeriodNs() const;
    void restartTicks(qint64 nowNs);
    void transmitD888(qint64 atNs, ModuleBus &bus);
    void transmitStandard(qint64 atNs, ModuleBus &bus);
    double channelCelsius(int channel, double t);
    double supplyVolts(double t);
    double boardCelsius(double t) const;

    Kelvo8Settings _settings;
    TickSchedule _ticks;
    int _nextGroup = 0;
    bool _nextStatusIsSupply = false;
    double _channelBase[8];
    Drift _channelDrift[8];
    Drift _supplyDrift;
    Drift _boardDrift;
};
