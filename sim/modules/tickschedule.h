#pragma once

#include <QtGlobal>

// Due times first + k * period in integer nanoseconds, so a rate stays exact
// however long a module runs (no rounding adds up from tick to tick).
class TickSchedule
{
public:
    void start(qint64 firstNs, qint64 periodNs)
    {
        _firstNs = firstNs;
        _periodNs = periodNs > 0 ? periodNs : 1;
        _index = 0;
    }
    qint64 nextNs() const { return _firstNs + _index * _periodNs; }
    qint64 periodNs() const { return _periodNs; }
    // Ticks since start(), counting the next one.
    qint64 index() const { return _index; }
    void step() { ++_index; }
    // Leaves out every tick before `ns`, staying on the grid; used after a long
    // gap so a module does not flood the bus with frames nobody could take.
    void skipBefore(qint64 ns)
    {
        if (nextNs() >= ns)
            return;
        _index = (ns - _firstNs + _periodNs - 1) / _periodNs;
    }

private:
    qint64 _firstNs = 0;
    qint64 _periodNs = 1;
    qint64 _index = 0;
};
