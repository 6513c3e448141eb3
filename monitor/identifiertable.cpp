#include "monitor/identifiertable.h"

#include <cmath>
#include <cstring>

double IdentifierTable::Entry::periodJitterNs() const
{
    return _intervals > 1 ? std::sqrt(_m2 / double(_intervals)) : 0.0;
}

quint8 IdentifierTable::Entry::changedMask(qint64 nowNs) const
{
    quint8 mask = 0;
    for (int i = 0; i < 8; ++i) {
        if (changedNs[i] >= 0 && nowNs - changedNs[i] < ChangedForNs)
            mask |= quint8(1u << i);
    }
    return mask;
}

quint64 IdentifierTable::keyOf(int channel, quint32 id, bool extended, MonitorFrame::Direction direction)
{
    return quint64(channel) << 40 | quint64(direction) << 33 | quint64(extended ? 1 : 0) << 32 | id;
}

int IdentifierTable::rowOf(int channel, quint32 id, bool extended, MonitorFrame::Direction direction) const
{
    return _rows.value(keyOf(channel, id, extended, direction), -1);
}

void IdentifierTable::add(const MonitorFrame &frame)
{
    if (frame.kind == MonitorFrame::Error)
        return;
    const quint64 key = keyOf(frame.channel, frame.id, frame.extended, frame.direction);
    auto found = _rows.constFind(key);
    if (found == _rows.constEnd()) {
        Entry entry;
        entry.channel = frame.channel;
        entry.id = frame.id;
        entry.extended = frame.extended;
        entry.direction = frame.direction;
        entry.firstNs = frame.timeNs;
        found = _rows.insert(key, int(_entries.size()));
        _entries.push_back(entry);
    }
    Entry &e = _entries[size_t(found.value())];
    if (e.count > 0) {
        const double interval = double(frame.timeNs - e.lastNs);
        ++e._intervals;
        const double delta = interval - e._mean;
        e._mean += delta / double(e._intervals);
        e._m2 += delta * (interval - e._mean);
        // A remote request carries no bytes: it changes none.
        if (frame.kind == MonitorFrame::Data) {
            for (int i = 0; i < 8; ++i) {
                const bool had = i < e.length, has = i < frame.length;
                if (had != has || (has && e.data[i] != frame.data[i]))
                    e.changedNs[i] = frame.timeNs;
            }
        }
    }
    ++e.count;
    e.lastNs = frame.timeNs;
    e.kind = frame.kind;
    if (frame.kind == MonitorFrame::Data) {
        e.length = frame.length;
        std::memcpy(e.data, frame.data, sizeof e.data);
    }
}

void IdentifierTable::clear()
{
    _entries.clear();
    _rows.clear();
}
