#pragma once

#include <QString>
#include <QtGlobal>

// Frames one channel carried since the worker was made, counted by their
// shape on the wire: standard or extended identifier, and data bytes sent
// (none for a remote frame). The shape is what the frame's length in bits
// depends on; the counts only grow.
struct BusTraffic
{
    static const int Shapes = 9; // 0..8 data bytes

    quint64 received[2][Shapes] = {}; // [extended][data bytes]
    quint64 sent[2][Shapes] = {};
    // Reads that said the receive queue overran (QOVERRUN, OVERRUN). The
    // connection goes on after one: the frames after it are still read.
    quint64 overruns = 0;

    static quint64 total(const quint64 (&counts)[2][Shapes])
    {
        quint64 sum = 0;
        for (const auto &kind : counts) {
            for (quint64 n : kind)
                sum += n;
        }
        return sum;
    }
    quint64 receivedFrames() const { return total(received); }
    quint64 sentFrames() const { return total(sent); }
};

// What a connection lost on the way in, by where it was lost; one account
// for the health line, its summary after Release, events.csv and the
// recording's stop line.
struct BusLosses
{
    // Reads that reported an overrun (BusTraffic::overruns).
    quint64 overruns = 0;
    // Frames dropped because a receive queue was full, when the driver
    // counts them: the kernel's socket queue, or the driver's own.
    bool droppedKnown = false;
    bool droppedByKernel = true;
    quint64 droppedFrames = 0;
    // Receive overflows the controller reported. Each lost at least one
    // frame; the controllers we drive do not say how many.
    quint64 rxOverflows = 0;

    bool any() const { return overruns > 0 || droppedFrames > 0 || rxOverflows > 0; }
    // What came after `before` (counts that went back, another channel's,
    // count as none); where the drops were counted stays this one's.
    BusLosses since(const BusLosses &before) const;
    BusLosses &operator+=(const BusLosses &more);
    // "overruns 2 (46 frames dropped by the kernel), controller RX overflows 89";
    // the parts a driver does not count are left out, overruns always shown.
    QString text() const;
};
