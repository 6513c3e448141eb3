#pragma once

#include "can/busdriver.h"
#include "can/bustraffic.h"

#include <QtGlobal>

// Frames per second, bus load, overruns and lost frames of one channel from
// samples of the worker's counts and what the driver tells of the channel.
// Rates cover the time between the last two samples; totals count from
// start(). No widgets, no timer: the caller samples.
class BusMeter
{
public:
    // Counts from `traffic` on, at `bitRate` bit/s, the clock at `nowMs`.
    void start(qint64 nowMs, const BusTraffic &traffic, quint32 bitRate);
    // A sample at the same time as the previous one (or earlier) keeps the
    // rates; the totals always take it. Without `health` (the driver tells
    // nothing now, e.g. the channel closed) its last figures stay.
    void sample(qint64 nowMs, const BusTraffic &traffic, const BusHealth *health = nullptr);

    bool hasRates() const { return _hasRates; }
    double receivedPerSecond() const { return _receivedPerSecond; }
    double sentPerSecond() const { return _sentPerSecond; }
    // Both directions, in % of the bit rate (busload.h).
    double loadPercent() const { return _loadPercent; }
    quint32 bitRate() const { return _bitRate; }

    quint64 receivedSinceStart() const;
    quint64 sentSinceStart() const;
    quint64 overrunsSinceStart() const;
    // Every loss of the connection: overruns since start(), and the frames
    // the driver says its queue dropped and the controller's receive
    // overflows, which it counts from the channel's opening.
    BusLosses lossesSinceStart() const;

private:
    static BusTraffic since(const BusTraffic &now, const BusTraffic &before);
    static void takeLosses(BusLosses *losses, const BusTraffic &traffic, const BusHealth *health);

    quint32 _bitRate = 0;
    BusTraffic _start;
    BusTraffic _latest; // the newest sample, for the totals
    BusTraffic _last;   // the sample the rates were last measured at
    BusLosses _startLosses;
    BusLosses _latestLosses;
    qint64 _lastMs = 0;
    bool _hasRates = false;
    double _receivedPerSecond = 0;
    double _sentPerSecond = 0;
    double _loadPercent = 0;
};
