#pragma once

#include "can/canmessage.h"
#include "sim/virtualmodule.h"

#include <QVector>
#include <QtGlobal>

#include <functional>

// A ModuleBus that only records what a module transmits, for one module at a
// time. It drives the module the way SimBus does: advance() in steps, host
// frames delivered at the present time. It also counts frames sent outside
// the window the interface allows (not before the previous advance, not after
// the present).
class FakeModuleBus : public ModuleBus
{
public:
    struct Sent
    {
        CANMessage frame;
        qint64 atNs = 0;
    };

    explicit FakeModuleBus(VirtualModule *module, qint64 startNs = 0)
        : _module(module), _nowNs(startNs), _floorNs(startNs)
    {
        _module->advance(_nowNs, *this);
    }

    void transmit(VirtualModule *from, const CANMessage &frame, qint64 atNs) override
    {
        if (from != _module || atNs < _floorNs || atNs > _nowNs)
            ++outOfWindow;
        sent.append({frame, atNs});
    }

    // Moves the module on to `toNs` in steps of at most `stepNs`.
    void runTo(qint64 toNs, qint64 stepNs = 1000000)
    {
        while (_nowNs < toNs) {
            _floorNs = _nowNs;
            _nowNs = qMin(toNs, _nowNs + stepNs);
            _module->advance(_nowNs, *this);
        }
        _floorNs = _nowNs;
    }
    void runFor(qint64 ns, qint64 stepNs = 1000000) { runTo(_nowNs + ns, stepNs); }

    // A frame from the host, heard now.
    void hostSends(const CANMessage &frame) { _module->receive(frame, _nowNs, *this); }

    qint64 nowNs() const { return _nowNs; }

    QVector<Sent> withId(quint32 id, qint64 fromNs = -1) const
    {
        return matching([id](const CANMessage &f) { return f.id == id; }, fromNs);
    }
    QVector<Sent> matching(const std::function<bool(const CANMessage &)> &test, qint64 fromNs = -1) const
    {
        QVector<Sent> out;
        for (const Sent &s : sent) {
            if (s.atNs > fromNs && test(s.frame))
                out.append(s);
        }
        return out;
    }

    QVector<Sent> sent;
    int outOfWindow = 0;

private:
    VirtualModule *_module;
    qint64 _nowNs;
    qint64 _floorNs;
};
