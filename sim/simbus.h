#pragma once

#include "can/busdriver.h"
#include "can/canmessage.h"
#include "can/clock.h"
#include "sim/ringbuffer.h"
#include "sim/virtualmodule.h"

#include <QString>
#include <QVector>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// One frame the host wrote, as the simulated bus saw it.
struct SimHostFrame
{
    int slot = -1;        // channel slot that wrote it
    CANMessage frame;     // timestamp unused (0)
    qint64 writtenNs = 0; // time of the write(); modules receive it then
    qint64 onWireNs = -1; // time it started on the wire (later when the wire was busy); -1 while it waits
};

// An in-process CAN bus that takes the adapter's place. Channel slots
// 0..channelCount-1 are adapter channels on one wire; virtual modules hang on
// the same wire. Frames travel only between nodes at the same bit rate.
//
// Time comes from the clock: every operation first moves the bus on to the
// clock's present, advancing the modules that have a frame due and putting
// the frames they sent on the wire in time order, one after another at the
// pace the bit rate allows. Frames waiting for a busy wire contend for it as
// on a real bus when it comes free: the lowest identifier wins (a standard
// frame before an extended one of the same base), equal ones go in the order
// sent. A frame reaches the channels when it has ended on the wire. A module
// nobody hears (no open channel at its rate) is moved on without making its
// frames (VirtualModule::skip).
//
// Internally locked (one mutex); safe to call from the GUI thread and the
// worker at once. Modules are called only under that lock.
//
// On the system clock the worker's wait sleeps until the next frame is due
// (a frame on the wire ends, a module's next frame can have ended; no sooner
// than WaitGrainNs after the wait began, so a busy bus is read in bursts), or
// a write, a fault or wake() changes what is due. On any other clock (tests
// step it) it sleeps 1 ms as a driver that cannot wait.
class SimBus : public BusDriver, private ModuleBus
{
public:
    // Frames one channel buffers before it overruns, like an adapter's queue.
    static const int DefaultReceiveQueueLimit = 32768;
    // Frames at most kept by hostFrames(); older ones are forgotten.
    static const int HostFrameLogLimit = 4096;
    // Modules' frames waiting for or on one wire beyond which one is lost
    // (transmit buffers are full while the wire is saturated): the one of
    // lowest priority, the new one when none ranks below it.
    static const int ModuleBacklogLimit = 64;
    // The adapter's frames waiting for or on one wire beyond which write()
    // answers QXMTFULL.
    static const int AdapterBacklogLimit = 1024;

    // `clock` is not owned; null means the steady system clock.
    explicit SimBus(Clock *clock = nullptr, int channelCount = 2);
    ~SimBus() override;

    SimBus(const SimBus &) = delete;
    SimBus &operator=(const SimBus &) = delete;

    // BusDriver
    quint32 initialize(quint16 channel, quint16 btr0btr1) override;
    quint32 uninitialize(quint16 channel) override;
    quint32 getStatus(quint16 channel) override;
    quint32 read(quint16 channel, PcanRecord *record) override;
    // A frame's age is the time since it ended on the wire.
    quint32 readStamped(quint16 channel, PcanRecord *record, qint64 *ageNs) override;
    quint32 write(quint16 channel, const PcanRecord *record) override;
    quint32 getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length) override;
    QString name() const override;
    void waitForFrames(const quint16 *handles, int count, unsigned long longestUs) override;
    void wake() override;
    // Of an open channel only the frames its full receive queue lost since
    // it was opened; nothing of a controller.
    bool health(quint16 channel, BusHealth *health) const override;

    // Shortest wait for frames: on a busy bus the time frames gather before
    // the worker takes them in one go (each wake costs a context switch);
    // after a quiet spell longer than this the first frame is read at once.
    static const qint64 WaitGrainNs = 2000000;

    int channelCount() const { return _channelCount; }

    // Bits a data frame of `length` bytes occupies on the wire, with the
    // worst case of stuff bits and the interframe space.
    static int frameBits(int length, bool extended);

    // The module joins the bus now: it is advanced to the present at once,
    // so the first advance() it sees is the time it was added.
    void addModule(std::unique_ptr<VirtualModule> module);
    int moduleCount() const;
    // The pointer stays valid for the bus's life; the module may only be used
    // while no other thread drives the bus, or inside withModules(). What
    // such a use changes of when it next sends is seen at the next operation.
    VirtualModule *module(int i) const;
    // Runs f(VirtualModule *module, int index) for every module under the
    // bus's lock. f must not call back into the bus.
    template<class F>
    void withModules(F f)
    {
        std::lock_guard<std::mutex> locker(_mutex);
        for (int i = 0; i < int(_modules.size()); ++i)
            f(_modules[size_t(i)].get(), i);
        _dueStale = true;
    }

    // Applies to every channel; a queue already longer keeps its oldest
    // frames, and the newer ones count as lost.
    void setReceiveQueueLimit(int frames);
    int receiveQueueLimit() const;

    // Fault injection. A bus-off channel answers BUSOFF to reads, writes and
    // getStatus and hears nothing until clearFaults() or it is closed and
    // opened again.
    void injectBusOff(int slot);
    // As when the adapter is unplugged: every operation answers ILLHW, the
    // channel condition query answers OK with every channel unavailable, and
    // open channels are lost (opened again after reattachAdapter()).
    void removeAdapter();
    void reattachAdapter();
    // write() on the slot answers QXMTFULL while set.
    void setTransmitQueueFull(int slot, bool full);
    // Ends bus off and transmit-queue-full on every slot.
    void clearFaults();

    // Observers for tests.
    QVector<SimHostFrame> hostFrames() const;
    void clearHostFrames();
    // Frames modules lost because their wire was saturated.
    quint64 droppedModuleFrames() const;
    // Frames waiting in a channel's receive queue, after moving the bus on to
    // the present; 0 for a closed channel.
    int queuedFrames(int slot);
    // Frames read() has handed out on a slot since the bus was made.
    quint64 framesRead(int slot) const;

private:
    // A frame on a wire or waiting for it, delivered when it ends.
    struct WireFrame
    {
        PcanRecord record;
        qint64 atNs = 0;     // sent; it may start from then on
        qint64 endNs = 0;    // once started
        int sourceSlot = -1; // writing channel, -1 for a module
        quint64 priority = 0; // arbitration rank: lower wins
        quint64 sequence = 0; // order sent, among equal ranks
        qint64 hostLog = -1; // number of its hostFrames() entry, -1 for a module's
    };
    struct Earlier
    {
        bool operator()(const WireFrame &a, const WireFrame &b) const
        {
            return a.priority != b.priority ? a.priority < b.priority : a.sequence < b.sequence;
        }
    };
    // All nodes at one bit rate: one frame at a time is on it, the others wait.
    struct Wire
    {
        int bitRate = 0;
        qint64 bitNs = 0;
        qint64 freeNs = 0; // end of the last frame put on it
        bool busy = false; // `current` is on the wire
        WireFrame current;
        std::set<WireFrame, Earlier> hostWaiting;
        std::set<WireFrame, Earlier> moduleWaiting;

        int backlog(const std::set<WireFrame, Earlier> &waiting, bool host) const
        {
            return int(waiting.size()) + (busy && (current.sourceSlot >= 0) == host ? 1 : 0);
        }
    };
    struct Channel
    {
        bool open = false;
        int bitRate = 0;
        bool overrun = false; // a frame was lost; the next read says so
        quint64 lostFrames = 0; // frames the full queue lost since the channel was opened
        bool busOff = false;
        bool transmitFull = false;
        quint64 framesRead = 0;
        RingBuffer<WireFrame> queue;
    };
    // A frame a module sent during the current advance, not yet on a wire.
    struct PendingFrame
    {
        CANMessage frame;
        qint64 atNs = 0;
        int wire = -1;
        int module = -1; // in the order modules are kept, as when all advanced at once
        quint64 sequence = 0;
    };

    // A module due at `ns` (-1: it cannot tell), by index.
    struct Due
    {
        qint64 ns;
        int module;
        bool operator<(const Due &other) const
        {
            return ns != other.ns ? ns < other.ns : module < other.module;
        }
    };

    // ModuleBus, called by modules under the lock.
    void transmit(VirtualModule *from, const CANMessage &frame, qint64 atNs) override;

    int openSlot(quint16 channel) const;
    // What every driver call on an open channel does first, under the lock: a
    // removed adapter answers IllHw; else the bus catches up with the clock
    // and an unknown or closed channel answers Initialize. Ok, with *slot set.
    quint32 enterOpenChannel(quint16 channel, int *slot);
    // Opening and closing both start a channel over: no queue, no faults.
    static void resetChannel(Channel &c, bool open);
    int wireOfBitRate(int bitRate) const;
    bool hasListener(int wire) const;
    void advanceLocked();
    // Advances (or skips, nobody hearing it) one module to the present and
    // puts it back in the due order.
    void advanceModule(int index, const bool heardWires[]);
    void reschedule(int index);
    void rescheduleAll();
    void schedulePending();
    // Frames whose wire time has come start (won arbitration before `nowNs`,
    // or at it with `startAtNow`) and end (by `nowNs`, delivered).
    void deliverUpTo(Wire &wire, qint64 nowNs, bool startAtNow = false);
    void deliver(const WireFrame &frame, int bitRate);
    void start(Wire &wire, const WireFrame &frame, qint64 startNs);
    // Whether a read of one of the channels would give a frame or a failure.
    bool readWouldAnswer(const quint16 *handles, int count) const;
    // When the next frame may reach a channel: the first to end on a wire
    // somebody hears, or the next transmission of a module somebody hears
    // (a grain from now for a module that cannot tell); -1 when none is due.
    qint64 nextArrivalNs() const;
    // Queues a frame for the wire; false when a module's frame was lost to
    // a full backlog (the new one or one of lower priority).
    bool putOnWire(Wire &wire, const CANMessage &frame, qint64 atNs, int sourceSlot, qint64 hostLog);

    mutable std::mutex _mutex; // std::mutex: the thread sanitizer sees through it
    std::condition_variable _changed; // what is due may have changed
    bool _wakePending = false;
    Clock *_clock;
    const bool _systemClock;
    const int _channelCount;
    qint64 _nowNs = 0;   // the bus has been moved on to this time
    qint64 _floorNs = 0; // modules may not send before this time
    bool _removed = false;
    int _receiveQueueLimit = DefaultReceiveQueueLimit;
    quint64 _sequence = 0;
    quint64 _droppedModuleFrames = 0;
    std::vector<std::unique_ptr<VirtualModule>> _modules;
    // When each module next sends: advanced only once due.
    std::set<Due> _due;
    std::vector<qint64> _dueNs; // each module's key in _due
    mutable bool _dueStale = false; // modules were used from outside: ask them all again
    int _transmitting = -1;     // index of the module being called
    std::vector<Channel> _channels;
    std::vector<Wire> _wires;
    std::vector<PendingFrame> _pending;
    RingBuffer<SimHostFrame> _hostFrames;
    qint64 _hostFramesLogged = 0; // host frames ever logged
};
