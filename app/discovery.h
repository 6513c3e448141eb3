#pragma once

#include "can/canmessage.h"
#include "devices/protocol.h"

#include <QtGlobal>

#include <functional>

// Finding modules on the bus, without widgets: the three discovery tags,
// the request cycle and what an announcement frame means. The caller sends
// the requests, keeps the records and makes the pages.
class Discovery
{
public:
    // One step of the cycle every IntervalMs: the IMU, the Kelvo8 and the
    // Ovira8 are asked in turn, then one step asks nothing; each kind is so
    // asked every StepCount * IntervalMs.
    static const int IntervalMs = 100;
    static const int StepCount = 4;
    static const int IdleStep = 3;

    // Kind i of (Ovira8, Kelvo8, IMU) draws its tag from
    // [TagBase + i * TagSpan, TagBase + (i + 1) * TagSpan).
    static const int TagBase = 5000;
    static const int TagSpan = 10000;

    // Whether a record of `kind` (a Device::Kind* code) with `serial` exists.
    using KnownCheck = std::function<bool(int kind, quint16 serial)>;

    enum class Decision {
        New,     // a module to make a record and a page for
        Known,   // a module that has a record: it is still there
        Refused, // firmware the host does not manage
        Ignored, // not an announcement for this host, or an empty one
    };
    struct Verdict
    {
        Decision decision = Decision::Ignored;
        // As read; kind 0 when it was not read (no announcement, another host's tag).
        Announcement announcement;
    };

    // Draws the tags, seeded per run: two hosts on one bus must draw
    // different tags to tell their answers apart.
    explicit Discovery(KnownCheck known = KnownCheck());
    // Given tags, for tests.
    Discovery(quint16 oviraTag, quint16 kelvo8Tag, quint16 imuTag, KnownCheck known = KnownCheck());

    // The tag of `kind`, 0 for an unknown kind. Made once, never changed.
    quint16 tag(int kind) const;

    // The step the next call of nextRequest() takes, 0..StepCount - 1.
    int step() const { return _step; }
    // The request of the current step, an empty CANMessage() at the idle
    // step, and moves on to the next step. Nothing resets the cycle: after
    // the connection is released and opened again it goes on where it was.
    CANMessage nextRequest();

    // What `frame` means: Ignored unless it is a standard data frame at an
    // announcement identifier echoing that kind's tag; a module with a
    // record is Known whatever it announces; then firmware too old is
    // Refused, an Ovira8 announcement of serial and identifier 0 Ignored,
    // and anything else New.
    Verdict decide(const CANMessage &frame) const;

private:
    struct KindTag
    {
        int kind;
        quint16 tag;
    };
    // In the order they are drawn: Ovira8, Kelvo8, IMU.
    KindTag _tags[3];
    KnownCheck _known;
    int _step = 0;
};
