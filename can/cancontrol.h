#pragma once

#include "can/bustraffic.h"
#include "can/canmessage.h"
#include "can/clock.h"

#include <QList>
#include <QMutex>
#include <QTimer>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class BusDriver;
class CANControl;
class DriverCalls;
struct PcanRecord;

// Takes the frames of every pass on the worker thread in place of the
// batched hand-off: a seam for the bus benchmark, which sets the hand-off of
// earlier versions (frame by frame) beside the batches in one run. Returns
// how many times it woke the GUI thread (they count in handOffCount()).
class PassHandOff
{
public:
    virtual ~PassHandOff() = default;
    virtual int takePass(CANControl &control, const FrameBatch &frames) = 0;
};

// The CAN worker: the only code that talks to the adapter. It owns sixteen
// channel slots; its thread reads every enabled slot once a pass, writes the
// queued frames and, after a pass that read nothing, waits for the driver to
// say frames may be there (BusDriver::waitForFrames).
// Received frames cross to the GUI thread in batches: the frames of a pass
// join an inbox, and the GUI thread is woken only when it has taken the
// frames it was last woken for, so a busy window takes many passes at once;
// while the bus stays busy, only once the oldest has waited 1 ms.
// There it emits `messages` with all of them, in the order read, and then
// `message` for every frame when anyone listens.
// The window never calls the driver itself: it asks for the channel list,
// an Initialize and a Release with the request*() operations, which run on
// the driver thread (DriverCalls) and answer with a signal; a driver call
// that does not return is given up on there, never waited for. The
// synchronous operations stay for tests and for the driver thread.
// Every operation but run() is called on the GUI thread (or, the
// synchronous ones, on the driver thread); who owns which member, and
// which lock guards it, is said once at the members.
class CANControl : public QThread
{
    Q_OBJECT

public:
    // `driver` is not owned and outlives the worker; `clock` (for tests) stamps
    // received frames, the steady system clock when null.
    explicit CANControl(BusDriver *driver, QObject *parent = nullptr, Clock *clock = nullptr);
    ~CANControl() override;

    int channelCount() const;
    void setBaud(int index);
    int baud();
    bool initializeChannel(int channel);
    quint32 releaseChannel(int channel);
    QList<int> enabledChannels();
    bool isChannelAvailable(int channel);
    void send(int channel, CANMessage msg);
    QString statusText(quint32 status);

    BusDriver *driver() const { return _driver; }

    // Opens `channel` at the set rate like initializeChannel(), without
    // reporting its status: the driver thread's half of requestOpen().
    quint32 openChannel(int channel);
    // Emits error() with the name of `status`, on the calling thread.
    void reportStatus(int channel, quint32 status);

    // The window's requests, answered by the signals below (GUI thread).
    // Lists the available channels (channelsListed).
    void requestChannels();
    // Opens `channel` at the set rate (error, then channelOpened).
    void requestOpen(int channel);
    // Releases every enabled channel (channelsReleased).
    void requestRelease();
    // Runs `work` on the driver thread, then `done` on the GUI thread
    // (answered false: given up), unless `context` is gone by then.
    void callDriver(QObject *context, std::function<void()> work, std::function<void(bool answered)> done);
    // Calls `done` on the GUI thread once the loop has ended (true), or
    // when the loop has made no progress for DriverCalls::StuckMs (false);
    // at once when it is not running.
    void whenLoopEnded(QObject *context, std::function<void(bool ended)> done);
    // The loop has made no progress for DriverCalls::StuckMs: a driver call
    // of its pass has not returned. Each call that returns counts, so a
    // pass of several slow calls is no stuck one.
    bool loopStuck() const;
    // Times the driver calls and the passes for the give-up rule (tests;
    // null: the system clock). Set before the first request.
    void setCallClock(Clock *clock);
    DriverCalls *driverCalls() const { return _calls; }

    // The window's last moments: stops the loop and waits up to `ms` (real
    // time) for it and the driver thread. False when a driver call is still
    // under way: the caller must then leave this object alone (abandon()).
    bool settle(int ms);
    // Keeps `control`, whose thread or driver calls are stuck in the
    // driver, out of harm's way: its signals are cut and it is deleted only
    // by reapAbandoned(), once nothing of it runs any more.
    static void abandon(CANControl *control);
    // Deletes the abandoned workers that have ended; returns how many are left.
    static int reapAbandoned();

    // Clears the stop flag, then starts the thread. Clearing it here and not
    // when the loop begins keeps a stop() made right after start() from being
    // lost, which would leave the loop running and its owner waiting forever.
    void start(Priority priority = InheritPriority);
    // Passes that read nothing and so ended in a wait for frames; lets tests
    // and diagnostics see the polling rule without timing it.
    quint64 idlePassCount() const { return _idlePasses.load(); }
    // Times the worker woke the GUI thread to take frames.
    quint64 handOffCount() const { return _handOffs.load(); }
    // Frames of every pass go to `handOff` (not owned; null, the default:
    // the batches). Set before start().
    void setPassHandOff(PassHandOff *handOff) { _passHandOff.store(handOff); }
    // While nobody watches frames as they come (no device page on screen),
    // the worker may let them gather for up to `ms` after a read before it
    // reads and hands them on again: the same frames, far fewer wakes of
    // both threads. Sends, stop and channel changes end a gathering at once.
    // 0 (the default): frames are read as soon as the driver has them.
    void setGatherInterval(int ms);
    int gatherInterval() const { return _gatherMs.load(); }
    // Waits that let frames gather (setGatherInterval).
    quint64 gatherCount() const { return _gathers.load(); }
    // When the worker last began reading, on its clock (Clock::nowNs()):
    // ReceivedFrame::arrivedNs counts from here. Any thread may ask.
    qint64 readStartNs() const { return _readStartNs.load(); }
    // Every frame that reached the host before this time (on the scale of
    // ReceivedFrame::arrivedNs) has been handed to the GUI thread: a pass
    // found every channel empty then, and what came before it has been
    // emitted. Lets a silence be told from frames on their way. -1 before
    // the first such pass of the loop. GUI thread.
    qint64 heardThroughNs() const;
    // Frames the worker received and sent on a channel and the overruns its
    // reads reported, for the bus health line; any thread may ask.
    // An overrun (QOVERRUN, OVERRUN) keeps the channel: it is counted here,
    // emitted as error() at most once a second, and reading goes on.
    BusTraffic traffic(int channel) const;

signals:
    void error(int channel, QString err);
    // One received frame, on the GUI thread.
    void message(int channel, CANMessage msg);
    // The frames received since the last batch, in the order read, on the
    // GUI thread; frames a channel read before its error come before it.
    void messages(const FrameBatch &frames);
    // The frames of one pass, emitted on the worker thread as they are read:
    // for a direct connection that must see them at once and is quick and
    // thread-safe (the recorder).
    void framesRead(const FrameBatch &frames);
    void quit();
    // Answers of the requests; `answered` false: the driver stopped
    // answering and the request was given up (stoppedAnswering came first).
    void channelsListed(const QList<int> &available, bool answered);
    void channelOpened(int channel, bool opened, bool answered);
    void channelsReleased(bool answered);
    // A driver call was given up on: DriverStoppedText.
    void stoppedAnswering(const QString &text);

public slots:
    void stop();
    void setReceive(bool b);

protected:
    void run() override;

private:
    // Who owns what. Threads: G = GUI thread (every operation but run()),
    // W = worker thread (run() and what it calls), D = driver thread (the
    // requests' work: the synchronous operations), any = either.
    //   _mutex (LockGuard), the worker's one lock: _stop, _receive, _baud,
    //     _enabled and _txQueue; G, D and W. Never held across a driver
    //     call, so a slow or stuck driver holds up only its caller's thread.
    //   _inboxMutex (LockGuard): _inbox, _deliveryPosted and the heard-through
    //     marks; W puts, G takes.
    //     May be taken inside _mutex (a failed write hands the frames read
    //     before it on first), never _mutex inside it.
    //   _gatherMutex (std::mutex, for its condition variable): only the wait
    //     of a gathering; _wakes is atomic and counted under it so a wake
    //     cannot fall between the wait's test and its sleep.
    //   No lock, one thread: _passFrames, _lastArrivedNs, _overrunToldNs (W); _taken,
    //     _takenAt (G); _channels, _channelCount, _driver, _clock (set at
    //     construction, then only read).
    //   Atomics, any thread: the counters, _gatherMs, _passHandOff, _readStartNs,
    //     _loopEnded, _traffic.
    // The driver has its own lock inside (BusDriver); none of ours is held
    // while it is called.
    quint16 _channels[16];
    int _channelCount;
    QMutex _mutex;
    bool _stop;
    bool _receive;
    int _baud;
    bool _enabled[16];
    QVector<CANMessage> _txQueue[16];

    BusDriver *_driver;
    Clock *_clock;
    std::atomic<quint64> _idlePasses{0};
    std::atomic<quint64> _handOffs{0};
    std::atomic<PassHandOff *> _passHandOff{nullptr};
    std::atomic<int> _gatherMs{0};
    std::atomic<quint64> _gathers{0};
    std::atomic<qint64> _readStartNs{0};
    // Ends a gathering wait; taken by no other lock. A wake counts when it
    // came after the pass before the gathering began.
    std::mutex _gatherMutex;
    std::condition_variable _gatherWake;
    std::atomic<quint64> _wakes{0};
    // Set as the loop's last step; read by the destructor, so what the
    // thread did comes before this object and the driver go, also where
    // QThread::wait is not seen as ordering (the thread sanitizer does not
    // see Qt's futex).
    std::atomic<bool> _loopEnded{false};
    // When the loop last made progress on _callClock (a pass began, a driver
    // call returned, a closing call began); -1 while no loop runs. For
    // whenLoopEnded() and loopStuck().
    std::atomic<qint64> _passSinceNs{-1};
    Clock *_callClock;
    DriverCalls *_calls; // a child; its thread makes the window's requests
    struct LoopWaiter;
    QList<LoopWaiter *> _loopWaiters; // G
    QTimer *_loopWatch = nullptr;     // G
    void watchLoop();

    // Frames of the pass under way, and the arrival of the last frame of
    // each channel (arrivals never go back); the worker's alone.
    FrameBatch _passFrames;
    qint64 _lastArrivedNs[16] = {};
    // When each channel's last overrun was told, -1 for none since the loop began.
    qint64 _overrunToldNs[16] = {};
    mutable QMutex _inboxMutex;
    FrameBatch _inbox;
    bool _deliveryPosted = false; // the GUI thread is to take the inbox
    // Starts of the last pass that found every channel empty: as the worker
    // left the inbox, as the GUI thread took it, and as it has emitted it.
    qint64 _inboxThroughNs = -1;
    qint64 _takenThroughNs = -1;
    qint64 _emittedThroughNs = -1;
    // Taken from the inbox and not yet handed on, from _takenAt; the GUI
    // thread's alone. A backlog goes on in slices so its events keep turning.
    FrameBatch _taken;
    int _takenAt = 0;
    qint64 _inboxSinceNs = 0;     // the clock when the oldest frame in it came
    // BusTraffic of every slot, counted by the worker: one relaxed increment
    // a frame, nothing locked.
    struct TrafficCounters
    {
        std::atomic<quint64> received[2][BusTraffic::Shapes];
        std::atomic<quint64> sent[2][BusTraffic::Shapes];
        std::atomic<quint64> overruns;
    };
    TrafficCounters _traffic[16];
    static void countFrame(std::atomic<quint64> (&counts)[2][BusTraffic::Shapes], const PcanRecord &record);

    bool validChannel(int channel) const;
    void wakeWorker();
    void gather(int ms, quint64 wakesAtPass);
    bool readPass(bool active[], const ElapsedClock &elapsed);
    bool transmitPass();
    void handOff(bool now);
    void deliverFrames();
};
