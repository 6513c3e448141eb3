#pragma once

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
    // Reads that said the receive queue overran (QOVERRUN, OVERRUN).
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
