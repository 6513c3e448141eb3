#pragma once

#include "devices/datastream.h"

#include <QtGlobal>

// What one module's data stream looked like lately.
struct ModuleHealthFigures
{
    double framesPerSecond = 0.0;         // set frames, last closed window
    double expectedFramesPerSecond = 0.0; // 0 when the rate is not known
    double setsPerSecond = 0.0;
    double expectedSetsPerSecond = 0.0;
    bool measured = false;                // a window has closed since the stream began
    quint64 frames = 0;                   // every data frame routed to the module
    int gaps = 0;                         // silences longer than GapPeriods periods
    quint64 missingFrames = 0;            // set frames the gaps left out
    qint64 lastFrameNs = -1;              // any data frame; -1 before the first
    bool silent = false;                  // in a gap right now
};

// Rate meter and gap counter of one module. frame() runs for every routed
// data frame, so it only counts and compares; windows close in tick().
// Times are nanoseconds on one steady clock. GUI thread only.
class ModuleHealth
{
public:
    // A gap is a silence longer than this many set periods...
    static constexpr int GapPeriods = 3;
    // ...and never shorter than this: the host takes frames in batches (the
    // adapter's USB packets, the worker's passes, the event loop).
    static constexpr qint64 GapFloorNs = 20000000;
    // Frames are counted over windows of at least this length.
    static constexpr qint64 WindowNs = 1000000000;

    // A new stream (announced or sent settings): the rate starts over, the
    // counts stay.
    void setStream(const DataStream &stream, qint64 nowNs);
    const DataStream &stream() const { return _stream; }
    // A rate the host knows from what it sent when the module announces none
    // (a Kelvo8's transmit period); 0 forgets it.
    void setKnownSetsPerSecond(double setsPerSecond);
    // Frames may reach the window up to this long after they arrived (the
    // worker lets them gather while nobody looks): a silence shows, and a gap
    // is settled, only that much later. Gaps and rates are measured on the
    // arrival times, which gathering leaves alone.
    void setHeldUpNs(qint64 ns) { _heldUpNs = ns; }

    // `readNs` is when the frame reached the host (the worker's time base,
    // which starts over with each connection): gaps between frames and the
    // rate are measured on it, so a busy event loop or frames handed on in
    // gatherings make none. `nowNs` is when it reached the window, on the
    // time base of tick().
    void frame(quint32 id, qint64 readNs, qint64 nowNs)
    {
        ++_frames;
        _lastFrameSeenNs = nowNs;
        if (!_stream.isSetFrame(id))
            return;
        // Far back: a new connection's worker, whose times start over.
        if (_windowStartReadNs < 0 || readNs < _windowStartReadNs - WindowNs) {
            _windowStartReadNs = readNs;
            _windowStartNs = nowNs;
            _windowFrames = 0;
        } else if (readNs - _windowStartReadNs >= WindowNs) {
            closeWindow(_windowFrames, readNs - _windowStartReadNs);
            _windowStartReadNs = readNs;
            _windowStartNs = nowNs;
        }
        ++_windowFrames;
        // Sets the host held up (a stalled thread, a batch of USB packets) are
        // read back to back once it runs again: those read within one period
        // of a silence's end make up for it rather than follow it.
        if (_gapOpen) {
            if (readNs - _gapEndReadNs < _periodNs)
                ++_burstFrames;
            else
                settleGap();
        }
        if (!_gapOpen && _lastSetReadNs >= 0) {
            const qint64 interval = readNs - _lastSetReadNs;
            if (interval > _gapNs && _gapNs > 0)
                endGap(interval, readNs, nowNs);
        }
        _silent = false;
        _lastSetReadNs = readNs;
        _lastSetFrameNs = nowNs;
    }
    void frame(quint32 id, qint64 nowNs) { frame(id, nowNs, nowNs); }

    // Closes the rate window when it is long enough and counts a silence
    // that is going on now. `heardThroughNs`, on the time base of `readNs`:
    // every frame that reached the host before it has been given to frame()
    // (CANControl::heardThroughNs); silences and windows are then measured
    // on the frames' arrivals up to it, so frames still on their way to a
    // window that fell behind make none. -1: not known, measured on `nowNs`
    // with the held-up allowance.
    void tick(qint64 nowNs, qint64 heardThroughNs = -1);
    // The connection closed: nothing was heard because nothing was listening,
    // so the silence until the next frame is no gap.
    void pause(qint64 nowNs);

    ModuleHealthFigures figures() const;

private:
    double expectedSetsPerSecond() const;
    // Sets a second to measure gaps against: expected, else measured; 0 unknown.
    double referenceSetsPerSecond() const;
    void updateGapLimit();
    void closeWindow(quint64 frames, qint64 spanNs);
    void endGap(qint64 interval, qint64 readNs, qint64 nowNs);
    // Frames the open silence left out that the frames read right after it
    // did not make up for.
    qint64 unpaidFrames() const;
    void settleGap();

    DataStream _stream;
    double _knownSetsPerSecond = 0.0;
    // The rate window: its first set frame's arrival (-1 before it) and when
    // the window saw it.
    qint64 _windowStartNs = -1;
    qint64 _windowStartReadNs = -1;
    quint64 _windowFrames = 0;
    qint64 _heldUpNs = 0;
    double _framesPerSecond = 0.0;
    bool _measured = false;
    quint64 _frames = 0;
    int _gaps = 0;
    quint64 _missing = 0;
    qint64 _lastSetFrameNs = -1;
    qint64 _lastSetReadNs = -1;
    qint64 _lastFrameSeenNs = -1;
    qint64 _gapNs = 0; // 0: no period known yet, no gaps counted
    qint64 _periodNs = 0;
    // A silence that ended and is not settled yet: what it left out and the
    // set frames read since its end.
    bool _gapOpen = false;
    qint64 _gapEndReadNs = 0;
    qint64 _gapEndSeenNs = 0;
    qint64 _owedFrames = 0;
    qint64 _burstFrames = 0;
    bool _silent = false;
};
