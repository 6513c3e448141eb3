#pragma once

#include "can/busdriver.h"
#include "can/canmessage.h"
#include "monitor/framering.h"
#include "monitor/identifiertable.h"

#include <QObject>
#include <QVector>

// What the monitor window shows, without widgets: the ring of the last
// frames received and sent, and the by-identifier table over all of them.
// It is fed on the GUI thread with the worker's batches (CANControl::messages),
// not on the worker thread (framesRead): the ring and the table are then read
// by the views on the thread that writes them, with no lock, and the worker's
// pass stays as short as it is with the monitor closed. The views poll
// changeCount() at their own pace, so a frame costs no signal.
class BusMonitor : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultCapacity = 100000;

    explicit BusMonitor(int capacity = DefaultCapacity, QObject *parent = nullptr);

    void addReceived(const FrameBatch &frames);
    // A frame this program sent, at `timeNs` on the worker's scale.
    void addSent(int channel, const CANMessage &msg, qint64 timeNs);
    // A channel's health as the driver tells it; a change in state, error
    // counters or controller events becomes an error report. The first
    // health of a channel only sets where it starts from.
    void addHealth(int channel, const BusHealth &health, qint64 timeNs);
    void add(const MonitorFrame &frame);

    void setCapacity(int frames);
    void clear();

    const FrameRing &ring() const { return _ring; }
    const IdentifierTable &identifiers() const { return _identifiers; }
    // Rises with every frame added and every clear.
    quint64 changeCount() const { return _changes; }
    // Rises with every clear: a view starts over.
    quint64 clearCount() const { return _clears; }

    static MonitorFrame frameOf(int channel, const CANMessage &msg, qint64 timeNs, MonitorFrame::Direction direction);

private:
    FrameRing _ring;
    IdentifierTable _identifiers;
    quint64 _changes = 0;
    quint64 _clears = 0;
    struct Known
    {
        bool seen = false;
        BusHealth health;
    };
    QVector<Known> _health;
};
