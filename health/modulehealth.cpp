#include "health/modulehealth.h"

#include <algorithm>
#include <cmath>

namespace {
const double NsPerSecond = 1e9;
}

void ModuleHealth::setStream(const DataStream &stream, qint64 nowNs)
{
    _stream = stream;
    _windowStartNs = nowNs;
    _windowStartReadNs = -1;
    _windowFrames = 0;
    _framesPerSecond = 0.0;
    _measured = false;
    updateGapLimit();
}

void ModuleHealth::setKnownSetsPerSecond(double setsPerSecond)
{
    _knownSetsPerSecond = setsPerSecond;
    updateGapLimit();
}

double ModuleHealth::expectedSetsPerSecond() const
{
    return _stream.setsPerSecond > 0.0 ? _stream.setsPerSecond : _knownSetsPerSecond;
}

// The set period comes from the announced or known rate, else from the rate
// measured over the last window.
double ModuleHealth::referenceSetsPerSecond() const
{
    const double expected = expectedSetsPerSecond();
    if (expected > 0.0)
        return expected;
    if (_measured && _stream.framesPerSet > 0)
        return _framesPerSecond / _stream.framesPerSet;
    return 0.0;
}

void ModuleHealth::updateGapLimit()
{
    const double sets = referenceSetsPerSecond();
    if (sets <= 0.0) {
        _gapNs = 0;
        return;
    }
    const qint64 period = qint64(NsPerSecond / sets);
    _periodNs = period;
    _gapNs = std::max(GapPeriods * period, GapFloorNs);
}

void ModuleHealth::closeWindow(quint64 frames, qint64 spanNs)
{
    _framesPerSecond = spanNs > 0 ? double(frames) * NsPerSecond / double(spanNs) : 0.0;
    _measured = true;
    _windowFrames = 0;
    updateGapLimit();
}

void ModuleHealth::endGap(qint64 interval, qint64 readNs, qint64 nowNs)
{
    _gapOpen = true;
    _gapEndReadNs = readNs;
    _gapEndSeenNs = nowNs;
    _burstFrames = 1;
    _owedFrames = 0;
    const double sets = referenceSetsPerSecond();
    if (sets > 0.0) {
        const double period = NsPerSecond / sets;
        const qint64 lostSets = std::llround(double(interval) / period) - 1;
        if (lostSets > 0)
            _owedFrames = lostSets * qint64(std::max(_stream.framesPerSet, 1));
    }
}

qint64 ModuleHealth::unpaidFrames() const
{
    if (!_gapOpen)
        return 0;
    // One set is what a period brings anyway; more was held back.
    const qint64 madeUp = std::max<qint64>(_burstFrames - std::max(_stream.framesPerSet, 1), 0);
    return std::max<qint64>(_owedFrames - madeUp, 0);
}

void ModuleHealth::settleGap()
{
    const qint64 unpaid = unpaidFrames();
    if (unpaid > 0) {
        ++_gaps;
        _missing += quint64(unpaid);
    }
    _gapOpen = false;
}

void ModuleHealth::tick(qint64 nowNs, qint64 heardThroughNs)
{
    if (_windowStartNs < 0)
        _windowStartNs = nowNs;
    // How long ago the last set frame and the end of an open silence came.
    // On the arrivals when it is known how far they have all been heard: a
    // window that takes frames late (a busy event loop, a replay at 16x)
    // then sees no silence that is not in the stream. Else on when the
    // window saw them, allowing for frames held up on their way.
    const bool onArrivals = heardThroughNs >= 0 && _lastSetReadNs >= 0;
    const qint64 heldUpNs = onArrivals ? 0 : _heldUpNs;
    const qint64 sinceSetNs = onArrivals ? heardThroughNs - _lastSetReadNs : nowNs - _lastSetFrameNs;
    const qint64 sinceGapEndNs = onArrivals ? heardThroughNs - _gapEndReadNs : nowNs - _gapEndSeenNs;
    // Frames close their window as they come (a slow stream's next set
    // closes it too); only once they stopped coming is it closed here, so
    // the rate falls.
    const bool quiet = _lastSetFrameNs < 0 || sinceSetNs >= std::max(_gapNs, WindowNs) + heldUpNs;
    const qint64 span = onArrivals && _windowStartReadNs >= 0 ? heardThroughNs - _windowStartReadNs
                                                              : nowNs - _windowStartNs;
    if (quiet && span >= WindowNs) {
        closeWindow(_windowFrames, span);
        _windowStartNs = nowNs;
        _windowStartReadNs = -1;
    }
    if (_gapOpen && sinceGapEndNs >= _periodNs + heldUpNs)
        settleGap();
    // A silence going on now shows at once; it is settled when data come back.
    if (_lastSetFrameNs >= 0 && _gapNs > 0 && !_silent && sinceSetNs > _gapNs + heldUpNs)
        _silent = true;
}

void ModuleHealth::pause(qint64 nowNs)
{
    settleGap();
    if (_silent)
        ++_gaps;
    _lastSetFrameNs = -1;
    _lastSetReadNs = -1;
    _silent = false;
    _windowStartNs = nowNs;
    _windowStartReadNs = -1;
    _windowFrames = 0;
}

ModuleHealthFigures ModuleHealth::figures() const
{
    ModuleHealthFigures f;
    f.framesPerSecond = _framesPerSecond;
    f.expectedSetsPerSecond = expectedSetsPerSecond();
    f.expectedFramesPerSecond = f.expectedSetsPerSecond * _stream.framesPerSet;
    f.setsPerSecond = _stream.framesPerSet > 0 ? _framesPerSecond / _stream.framesPerSet : 0.0;
    f.measured = _measured;
    f.frames = _frames;
    const qint64 unpaid = unpaidFrames();
    f.gaps = _gaps + (_silent || unpaid > 0 ? 1 : 0);
    f.missingFrames = _missing + quint64(unpaid);
    f.lastFrameNs = _lastFrameSeenNs;
    f.silent = _silent;
    return f;
}
