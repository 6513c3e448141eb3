#pragma once

#include <QtGlobal>

#include <atomic>

// A monotonic time source in nanoseconds. The program uses the steady system
// clock; tests substitute a ManualClock and step it instead of waiting.
// Internally safe to call from any thread.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual qint64 nowNs() const = 0;

    // The steady system clock, shared by the whole program.
    static Clock *system();
};

// A clock that moves only when told to.
class ManualClock : public Clock
{
public:
    explicit ManualClock(qint64 startNs = 0) : _now(startNs) {}
    qint64 nowNs() const override { return _now.load(); }
    void advanceNs(qint64 ns) { _now.fetch_add(ns); }
    void advanceMs(qint64 ms) { advanceNs(ms * 1000000); }
    void setNs(qint64 ns) { _now.store(ns); }

private:
    std::atomic<qint64> _now;
};

// Elapsed time since start() on a Clock; takes the place of QTime's
// start()/elapsed() without its wrap at midnight.
class ElapsedClock
{
public:
    explicit ElapsedClock(Clock *clock = nullptr) : _clock(clock ? clock : Clock::system()) {}
    void setClock(Clock *clock) { _clock = clock ? clock : Clock::system(); }
    Clock *clock() const { return _clock; }
    void start() { _start = _clock->nowNs(); _valid = true; }
    bool isValid() const { return _valid; }
    // The clock's reading at start().
    qint64 startNs() const { return _start; }
    qint64 elapsed() const { return (_clock->nowNs() - _start) / 1000000; }
    qint64 nsecsElapsed() const { return _clock->nowNs() - _start; }

private:
    Clock *_clock;
    qint64 _start = 0;
    bool _valid = false;
};
