#pragma once

#include "can/canmessage.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"

#include <QtGlobal>

#include <functional>

// Finding modules on the bus, without widgets: the three discovery tags,
// the request cycle and what an announcement frame means. The caller sends
// the requests, keeps the records and makes the pages.
class Discovery
{
public:
    // One step of the cycle every IntervalMs: the kinds are asked in the
    // kind table's order (IMU, Kelvo8, Ovira8), then one step asks nothing;
    // each kind is so asked every StepCount * IntervalMs.
    static const int IntervalMs = 100;
    static const int IdleStep = ModuleKindCount;
    static const int StepCount = IdleStep + 1;

    // A kind draws its tag from [TagBase + band * TagSpan, TagBase + (band + 1) * TagSpan),
    // its band given by its row (ModuleKind::tagBand).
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
    // The same for the data of an announcement of `kind` whose identifier
    // and tag the caller has checked.
    Verdict decide(const ModuleKind &kind, const quint8 *data) const;

private:
    // By the kind's place in the kind table.
    quint16 _tags[ModuleKindCount] = {};
    KnownCheck _known;
    int _step = 0;
};
