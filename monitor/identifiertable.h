#pragma once

#include "monitor/monitorframe.h"

#include <QHash>
#include <vector>

// One row per identifier, channel and direction, as a sniffer shows the bus:
// how often it comes, how steadily, and which of its bytes are moving. Our
// own frames have rows of their own (a discovery request and an announcement
// share an identifier). Error reports have no row. GUI thread only.
class IdentifierTable
{
public:
    // A byte counts as changed for this long after it last changed.
    static constexpr qint64 ChangedForNs = 1000000000;

    struct Entry
    {
        quint8 channel = 0;
        quint32 id = 0;
        bool extended = false;
        MonitorFrame::Direction direction = MonitorFrame::Rx;
        MonitorFrame::Kind kind = MonitorFrame::Data;         // of the last frame
        quint64 count = 0;
        qint64 firstNs = 0;
        qint64 lastNs = 0;
        quint8 length = 0;
        quint8 data[8] = {};
        // When each byte last took a new value; -1: never since the first frame.
        qint64 changedNs[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

        // Mean time between frames and its standard deviation, in ns; 0
        // before the second frame.
        double periodMeanNs() const { return _intervals > 0 ? _mean : 0.0; }
        double periodJitterNs() const;
        // Bit k set: byte k changed within ChangedForNs before `nowNs`.
        quint8 changedMask(qint64 nowNs) const;

    private:
        friend class IdentifierTable;
        quint64 _intervals = 0;
        double _mean = 0.0;
        double _m2 = 0.0; // sum of squared deviations (Welford)
    };

    void add(const MonitorFrame &frame);
    void clear();

    int size() const { return int(_entries.size()); }
    // In the order identifiers were first seen.
    const Entry &at(int row) const { return _entries[size_t(row)]; }
    // Row of a channel's identifier, -1 when not seen.
    int rowOf(int channel, quint32 id, bool extended, MonitorFrame::Direction direction = MonitorFrame::Rx) const;

private:
    static quint64 keyOf(int channel, quint32 id, bool extended, MonitorFrame::Direction direction);
    std::vector<Entry> _entries;
    QHash<quint64, int> _rows;
};
