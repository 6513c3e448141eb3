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
#include <vector>

// One frame the host wrote, as the simulated bus saw it.
struct SimHostFrame
{
    int slot = -1;        // channel slot that wrote it
    CANMessage frame;     // timestamp unused (0)
    qint64 writtenNs = 0; // time of the write(); modules receive it then
    qint64 onWireNs = 0;  // time it started on the wire (later when the wire was busy)
};

// An in-process CAN bus that takes the adapter's place. Channel slots
// 0..channelCount-1 are adapter channels on one wire; virtual modules hang on
// the same wire. Frames travel only between nodes at the same bit rate.
//
// Time comes from the clock: every operation first moves the bus on to the
// clock's present, advancing every module and putting the frames they sent on
// the wire in time order, one after another at the pace the bit rate allows.
// A frame reaches the channels when it has ended on the wire.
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
    // Frames waiting for or on one wire beyond which a module's new frame is
    // lost (its transmit buffer is full while the wire is saturated).
    static const int ModuleBacklogLimit = 64;
    // Frames waiting for or on one wire beyond which write() answers QXMTFULL.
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
    // while no other thread drives the bus, or inside withModules().
    VirtualModule *module(int i) const;
    // Runs f(VirtualModule *module, int index) for every module under the
    // bus's lock. f must not call back into the bus.
    template<class F>
    void withModules(F f)
    {
        std::lock_guard<std::mutex> locker(_mutex);
        for (int i = 0; i < int(_modules.size()); ++i)
            f(_modules[size_t(i)].get(), i);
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
    // A frame scheduled on a wire, delivered when it ends.
    struct WireFrame
    {
        PcanRecord record;
        qint64 endNs = 0;
        int sourceSlot = -1; // writing channel, -1 for a module
    };
    // All nodes at one bit rate: frames follow one another on it.
    struct Wire
    {
        int bitRate = 0;
        qint64 bitNs = 0;
        qint64 freeNs = 0; // end of the last frame put on it
        RingBuffer<WireFrame> frames;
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
        quint64 sequence = 0;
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
    void schedulePending();
    void deliverUpTo(Wire &wire, qint64 nowNs);
    void deliver(const WireFrame &frame, int bitRate);
    // Whether a read of one of the channels would give a frame or a failure.
    bool readWouldAnswer(const quint16 *handles, int count) const;
    // When the next frame may reach a channel: the first to end on a wire
    // somebody hears, or the next transmission of a module somebody hears
    // (a grain from now for a module that cannot tell); -1 when none is due.
    qint64 nextArrivalNs() const;
    qint64 putOnWire(Wire &wire, const CANMessage &frame, qint64 atNs, int sourceSlot);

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
    std::vector<Channel> _channels;
    std::vector<Wire> _wires;
    std::vector<PendingFrame> _pending;
    RingBuffer<SimHostFrame> _hostFrames;
};
