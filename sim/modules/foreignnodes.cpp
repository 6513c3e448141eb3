/*
 * Plays a fixed table of periodic frames onto the simulated bus. advance() sends what has fallen
 * due and moves each stream's due time on, and nextTransmitNs() reads the same due times to find
 * the earliest one.
 */
#include "sim/modules/foreignnodes.h"

#include "can/busdriver.h"

#include <algorithm>

const char ForeignNodesVariable[] = "KORVANE_SIM_FOREIGN";

namespace {
const qint64 NsPerMs = 1000000;
// A counter in bytes 0-1 of this one: its bytes change every frame.
const quint32 MovingId = 0x123;
}

ForeignNodes::ForeignNodes(int bitRate)
    : _bitRate(bitRate)
{
    // Identifiers no kind of ours uses, at rates a rig's other nodes keep.
    _streams = {
        {MovingId, false, 20 * NsPerMs, 8, 0, 0},
        {0x3A0, false, 100 * NsPerMs, 4, 3 * NsPerMs, 0},
        {0x18FF0102, true, 50 * NsPerMs, 8, 7 * NsPerMs, 0},
    };
}

void ForeignNodes::advance(qint64 nowNs, ModuleBus &bus)
{
    for (Stream &s : _streams) {
        // Catches up one period at a time: a first call at 45 ms sends the 20 ms stream's frames
        // for 0, 20 and 40 ms, each stamped with its own due time.
        while (s.dueNs <= nowNs) {
            CANMessage frame(s.id);
            frame.extended = s.extended ? 1 : 0;
            frame.type = s.extended ? PcanMessageType::Extended : PcanMessageType::Standard;
            frame.length = s.length;
            if (s.id == MovingId) {
                // High byte first: with sent at 258 the bytes are 1, 2 and 14, the last being 1806
                // cut to eight bits.
                frame.data[0] = quint8(s.sent >> 8);
                frame.data[1] = quint8(s.sent);
                frame.data[2] = quint8(s.sent * 7);
            } else {
                for (int i = 0; i < s.length; ++i)
                    frame.data[i] = quint8(0x10 * (i + 1));
            }
            bus.transmit(this, frame, s.dueNs);
            ++s.sent;
            s.dueNs += s.periodNs;
        }
    }
}

qint64 ForeignNodes::nextTransmitNs() const
{
    qint64 next = -1;
    for (const Stream &s : _streams)
        next = next < 0 ? s.dueNs : std::min(next, s.dueNs);
    return next;
}

QString ForeignNodes::describe() const
{
    return QStringLiteral("foreign nodes @%1").arg(_bitRate);
}
