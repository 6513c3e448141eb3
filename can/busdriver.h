#pragma once

#include <QString>
#include <QThread>
#include <QtGlobal>

#include <cstddef>

class Clock;

// The adapter's receive/transmit record: identifier, message type, length and
// eight data bytes, in the vendor library's field order.
struct PcanRecord
{
    quint32 id;
    quint8 msgType;
    quint8 len;
    quint8 data[8];
};
static_assert(sizeof(PcanRecord) == 16, "PcanRecord must match the adapter's 16-byte record");
static_assert(offsetof(PcanRecord, id) == 0, "id at offset 0");
static_assert(offsetof(PcanRecord, msgType) == 4, "message type at offset 4");
static_assert(offsetof(PcanRecord, len) == 5, "length at offset 5");
static_assert(offsetof(PcanRecord, data) == 6, "data at offset 6");

// Message type bits of PcanRecord::msgType.
namespace PcanMessageType {
const quint8 Standard = 0x00;
const quint8 Rtr = 0x01;
const quint8 Extended = 0x02;
const quint8 Status = 0x80; // a bus-status record, never a data frame
}

// Parameter of getValue() asking for the channel condition.
const quint8 PcanChannelCondition = 0x0D;
// Values of the channel condition.
namespace PcanCondition {
const quint32 Unavailable = 0;
const quint32 Available = 1;
const quint32 Occupied = 2;
}

// What a driver can tell about an open channel beyond the six operations,
// for the bus health display. Every part says whether it is known.
struct BusHealth
{
    enum State {
        StateUnknown,
        ErrorActive,
        ErrorWarning,
        ErrorPassive,
        BusOff,
        Stopped, // the controller is not running (link down)
    };
    State state = StateUnknown;
    // Transmit and receive error counters of the controller.
    bool errorCountersKnown = false;
    quint16 txErrors = 0;
    quint16 rxErrors = 0;
    // Frames the driver's host side dropped (its receive queue was full),
    // and who dropped them: the kernel (a socket's queue) or the driver.
    bool droppedKnown = false;
    quint64 droppedFrames = 0;
    bool droppedByKernel = true;
    // Controller events that do not end the connection (bus off aside),
    // counted since the channel was opened.
    bool eventsKnown = false;
    quint64 warnings = 0;
    quint64 passives = 0;
    quint64 rxOverflows = 0; // each lost at least one received frame
    quint64 txOverflows = 0;
    quint64 lostArbitrations = 0;
    quint64 busOffs = 0;
    quint64 restarts = 0;
};

// Why a channel last failed, as its driver knows it. Callers switch on the
// reason and never read the text back; the text is for people.
struct ChannelFailure
{
    enum class Reason {
        None,            // nothing failed, or the driver cannot tell
        LinkDown,        // the interface is there but its link is down
        Removed,         // the adapter or interface went away
        NeedsAdmin,      // setting the link up needs rights the program lacks
        NoInterface,     // no interface of that name
        NotCanInterface, // the interface is no CAN interface
        NoCanSockets,    // the kernel has no CAN sockets
        BusOff,          // the controller went bus off
        FramesDropped,   // received frames were lost
        Other,
    };
    Reason reason = Reason::None;
    QString interface; // the interface it concerns, empty when none
    QString text;      // plain words: "Cannot read from can0: can0 is down"
};

// The six adapter operations CANControl uses, with the vendor library's meaning:
// every call returns one of the status codes of pcanstatus.h.
// Implementations are safe to call from the GUI thread and the worker at once.
class BusDriver
{
public:
    virtual ~BusDriver() = default;

    virtual quint32 initialize(quint16 channel, quint16 btr0btr1) = 0;
    virtual quint32 uninitialize(quint16 channel) = 0;
    virtual quint32 getStatus(quint16 channel) = 0;
    virtual quint32 read(quint16 channel, PcanRecord *record) = 0;
    virtual quint32 write(quint16 channel, const PcanRecord *record) = 0;
    virtual quint32 getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length) = 0;

    // read(), telling also how long ago the frame reached the host (`*ageNs`),
    // so the worker stamps a frame with its arrival rather than with when it
    // got round to reading it; -1 when the driver cannot tell (the default).
    virtual quint32 readStamped(quint16 channel, PcanRecord *record, qint64 *ageNs)
    {
        *ageNs = -1;
        return read(channel, record);
    }

    // For a driver with its own clock(): readStamped(), telling also when the
    // frame reached the host on that clock (`*arrivedNs`, on its nowNs()
    // scale). An age alone is measured against the driver's reading of the
    // clock, and a reader held up before its own reading (a loaded machine)
    // would stamp the frame late by as much, times the replay's speed.
    // -1 when the driver has no clock of its own (the default).
    virtual quint32 readArrival(quint16 channel, PcanRecord *record, qint64 *ageNs, qint64 *arrivedNs)
    {
        *arrivedNs = -1;
        return readStamped(channel, record, ageNs);
    }

    // The bus's own time base when it has one: a replay runs on its log's
    // time, so what is measured on it holds still while the replay is paused.
    // Null (the default) for a live bus, which runs on the program's clock.
    virtual Clock *clock() { return nullptr; }

    // Short name of the bus for the status bar, e.g. "Simulated bus".
    virtual QString name() const = 0;
    // Plain-words explanation of the last failure on a channel, empty when none.
    virtual QString lastErrorText(quint16 channel) const { Q_UNUSED(channel); return QString(); }
    // The last failure on a channel with its reason; a driver that only has
    // words (the default) gives them with Reason::Other.
    virtual ChannelFailure lastFailure(quint16 channel) const
    {
        ChannelFailure failure;
        failure.text = lastErrorText(channel);
        if (!failure.text.isEmpty())
            failure.reason = ChannelFailure::Reason::Other;
        return failure;
    }
    // What is known of an open channel's health; false when the driver knows
    // nothing beyond the six operations (the default) or the channel is not open.
    virtual bool health(quint16 channel, BusHealth *health) const
    {
        Q_UNUSED(channel);
        Q_UNUSED(health);
        return false;
    }

    // The worker's wait between passes that read nothing: returns once a
    // frame (or a failure) may be waiting on one of the `count` open channels
    // `handles`, wake() was called, or `longestUs` passed, whichever is first.
    // A driver that cannot wait on its bus keeps this default, a sleep of at
    // most 1 ms after which the worker asks every channel again.
    virtual void waitForFrames(const quint16 *handles, int count, unsigned long longestUs)
    {
        Q_UNUSED(handles);
        Q_UNUSED(count);
        QThread::usleep(qMin(longestUs, 1000ul));
    }
    // Ends the waitForFrames() under way at once, or the next one when none
    // is: a frame was queued to send, a channel opened or closed, or the
    // worker is told to stop. Any thread may call it.
    virtual void wake() {}
};
