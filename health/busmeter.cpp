/*
 * Turns running counters into rates over the latest interval and totals since a starting point.
 * start() fixes the baselines; sample() stores the newest counts and, if time has advanced, works
 * out new rates. Totals are subtracted on request.
 */
#include "health/busmeter.h"

#include "health/busload.h"

void BusMeter::start(qint64 nowMs, const BusTraffic &traffic, quint32 bitRate)
{
    *this = BusMeter();
    _bitRate = bitRate;
    _start = traffic;
    _latest = traffic;
    _last = traffic;
    _lastMs = nowMs;
    // Only the overruns get a baseline here; the driver's figures in _startLosses keep their
    // defaults.
    takeLosses(&_startLosses, traffic, nullptr);
    _latestLosses = _startLosses;
}

void BusMeter::takeLosses(BusLosses *losses, const BusTraffic &traffic, const BusHealth *health)
{
    losses->overruns = traffic.overruns;
    if (!health)
        return;
    // A figure not known now leaves the earlier one standing.
    if (health->droppedKnown) {
        losses->droppedKnown = true;
        losses->droppedByKernel = health->droppedByKernel;
        losses->droppedFrames = health->droppedFrames;
    }
    if (health->eventsKnown)
        losses->rxOverflows = health->rxOverflows;
}

void BusMeter::sample(qint64 nowMs, const BusTraffic &traffic, const BusHealth *health)
{
    _latest = traffic;
    takeLosses(&_latestLosses, traffic, health);
    // Avoids dividing by zero. _last and _lastMs stay too, so the next interval still includes
    // these frames.
    if (nowMs <= _lastMs)
        return;
    const double seconds = double(nowMs - _lastMs) / 1000.0;
    const BusTraffic added = since(traffic, _last);
    // For example, 500 more frames after 250 ms give 500 / 0.25 = 2000 per second.
    _receivedPerSecond = double(added.receivedFrames()) / seconds;
    _sentPerSecond = double(added.sentFrames()) / seconds;
    _loadPercent = BusLoad::percent(BusLoad::wireBits(added), _bitRate, seconds);
    _hasRates = true;
    _last = traffic;
    _lastMs = nowMs;
}

quint64 BusMeter::receivedSinceStart() const
{
    return _latest.receivedFrames() - _start.receivedFrames();
}

quint64 BusMeter::sentSinceStart() const
{
    return _latest.sentFrames() - _start.sentFrames();
}

quint64 BusMeter::overrunsSinceStart() const
{
    return _latest.overruns - _start.overruns;
}

BusLosses BusMeter::lossesSinceStart() const
{
    return _latestLosses.since(_startLosses);
}

// The worker's counts only grow; a count below the earlier one (another
// worker's) counts as none.
BusTraffic BusMeter::since(const BusTraffic &now, const BusTraffic &before)
{
    BusTraffic added;
    for (int kind = 0; kind < 2; ++kind) {
        for (int bytes = 0; bytes < BusTraffic::Shapes; ++bytes) {
            const quint64 r = now.received[kind][bytes], rb = before.received[kind][bytes];
            const quint64 s = now.sent[kind][bytes], sb = before.sent[kind][bytes];
            // The counts are unsigned: 5 - 8 would wrap to a huge number instead of going
            // negative.
            added.received[kind][bytes] = r >= rb ? r - rb : 0;
            added.sent[kind][bytes] = s >= sb ? s - sb : 0;
        }
    }
    added.overruns = now.overruns >= before.overruns ? now.overruns - before.overruns : 0;
    return added;
}
