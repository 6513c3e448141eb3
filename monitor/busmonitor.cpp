/*
 * Gathers received frames, sent frames and reports of changed bus health into one record type and
 * passes them through add(), which feeds both the ring and the identifier table. The change
 * counter rises with each addition, clearing or capacity change, so comparing it with an earlier
 * value tells whether anything happened.
 */
#include "monitor/busmonitor.h"

#include "monitor/framedecoder.h"

#include <algorithm>
#include <cstring>

// 16 health slots serve channels 0 to 15; addHealth() ignores others.
BusMonitor::BusMonitor(int capacity, QObject *parent)
    : QObject(parent), _ring(capacity), _health(16)
{
}

MonitorFrame BusMonitor::frameOf(int channel, const CANMessage &msg, qint64 timeNs, MonitorFrame::Direction direction)
{
    MonitorFrame f;
    f.timeNs = timeNs;
    f.channel = quint8(channel);
    f.direction = direction;
    f.id = msg.id;
    f.extended = (msg.type & PcanMessageType::Extended) != 0 || msg.extended != 0;
    f.kind = (msg.type & PcanMessageType::Rtr) ? MonitorFrame::Remote : MonitorFrame::Data;
    // A classic CAN frame carries at most 8 bytes, so a length of 12 is cut to 8 before it bounds
    // the copy.
    f.length = std::min<quint8>(msg.length, 8);
    // A remote frame carries no data; only its length is kept.
    if (f.kind == MonitorFrame::Data)
        std::memcpy(f.data, msg.data, f.length);
    return f;
}

void BusMonitor::add(const MonitorFrame &frame)
{
    _ring.append(frame);
    _identifiers.add(frame);
    ++_changes;
}

void BusMonitor::addReceived(const FrameBatch &frames)
{
    for (const ReceivedFrame &r : frames) {
        // Bus-status records are told through addHealth(), not as frames.
        if (r.msg.type & PcanMessageType::Status)
            continue;
        add(frameOf(r.channel, r.msg, r.arrivedNs, MonitorFrame::Rx));
    }
}

void BusMonitor::addSent(int channel, const CANMessage &msg, qint64 timeNs)
{
    add(frameOf(channel, msg, timeNs, MonitorFrame::Tx));
}

void BusMonitor::addHealth(int channel, const BusHealth &health, qint64 timeNs)
{
    if (channel < 0 || channel >= _health.size())
        return;
    Known &known = _health[channel];
    MonitorFrame report;
    // The first health of a channel has nothing to be compared with and only sets the baseline.
    if (known.seen && FrameDecoder::errorReport(known.health, health, &report)) {
        report.channel = quint8(channel);
        report.timeNs = timeNs;
        add(report);
    }
    known.seen = true;
    known.health = health;
}

void BusMonitor::setCapacity(int frames)
{
    _ring.setCapacity(frames);
    ++_changes;
}

void BusMonitor::clear()
{
    _ring.clear();
    _identifiers.clear();
    ++_changes;
    ++_clears;
}
