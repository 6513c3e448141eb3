#include "can/cancontrol.h"

#include "can/bitrates.h"
#include "can/busdriver.h"
#include "can/drivercalls.h"
#include "can/lockguard.h"
#include "can/pcanstatus.h"

#include <QLoggingCategory>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcCan, "korvane.can")

// Longest wait between passes when nothing is queued to send. Drivers that
// wait on their bus are woken by a frame long before; the bound only keeps
// conditions a driver sees by being asked from going unnoticed for long.
const unsigned long IdleWaitUs = 100000;
// ... and while a frame waits to be sent (the channel's status holds it):
// asked again after 1 ms, as every pass did before drivers could wait.
const unsigned long SendWaitUs = 1000;
// Frames read while the bus stays busy are handed to the window once they are
// this old or this many; a pass that reads nothing hands them on at once.
const qint64 HandOffAgeNs = 1000000;
const int HandOffFrames = 1024;
// Most frames one batch hands to the window: a window that fell behind works
// off its backlog a slice an event, and its timers, paints and input still
// come in between.
const int DeliverFrames = 4096;
const char UnknownStatusName[] = "WTF";
// A channel's overruns are told (error()) at most this often; every one is counted.
const qint64 OverrunTellNs = 1000000000;

struct StatusName
{
    quint32 code;
    const char *name;
};

// Names of the adapter statuses; anything else, also a combination, is unknown.
const StatusName StatusNames[] = {
    {PcanStatus::Ok, "OK"},
    {PcanStatus::XmtFull, "XMTFULL"},
    {PcanStatus::Overrun, "OVERRUN"},
    {PcanStatus::BusLight, "BUSLIGHT"},
    {PcanStatus::BusHeavy, "BUSHEAVY"},
    {PcanStatus::BusOff, "BUSOFF"},
    {PcanStatus::QRcvEmpty, "QRCVEMPTY"},
    {PcanStatus::QOverrun, "QOVERRUN"},
    {PcanStatus::QXmtFull, "QXMTFULL"},
    {PcanStatus::RegTest, "REGTEST"},
    {PcanStatus::NoDriver, "NODRIVER"},
    {PcanStatus::HwInUse, "HWINUSE"},
    {PcanStatus::NetInUse, "NETINUSE"},
    {PcanStatus::IllHw, "ILLHW"},
    {PcanStatus::IllNet, "ILLNET"},
    {PcanStatus::IllClient, "ILLCLIENT"},
    {PcanStatus::Resource, "RESOURCE"},
    {PcanStatus::IllParamType, "ILLPARAMTYPE"},
    {PcanStatus::IllParamVal, "ILLPARAMVAL"},
    {PcanStatus::Unknown, "UNKNOWN"},
    {PcanStatus::IllData, "ILLDATA"},
    {PcanStatus::BusPassive, "BUSPASSIVE"},
    {PcanStatus::AnyBusErr, "ANYBUSERR"},
    {PcanStatus::Caution, "CAUTION"},
    {PcanStatus::Initialize, "INITIALIZE"},
    {PcanStatus::IllOperation, "ILLOPERATION"},
};

// Statuses of a read that mean "nothing for this channel in this pass".
bool isQuietReadStatus(quint32 status)
{
    return status == PcanStatus::QRcvEmpty || status == PcanStatus::BusHeavy;
}

// Statuses of a read that say received frames were lost (the adapter's
// queue or its controller overran) while the bus goes on.
bool isOverrun(quint32 status)
{
    return status == PcanStatus::QOverrun || status == PcanStatus::Overrun;
}

// Statuses under which a frame may be written now.
bool mayWrite(quint32 status)
{
    return status == PcanStatus::Ok || status == PcanStatus::BusHeavy;
}

bool isAllZero(const PcanRecord &record)
{
    static const PcanRecord zero = {};
    return record.id == 0 && record.msgType == 0 && record.len == 0
        && std::memcmp(record.data, zero.data, sizeof record.data) == 0;
}
}

CANControl::CANControl(BusDriver *driver, QObject *parent, Clock *clock)
    : QThread(parent),
      _channelCount(PcanChannelSlots),
      _stop(false),
      _receive(true),
      _baud(0),
      _driver(driver),
      _clock(clock ? clock : Clock::system()),
      _callClock(Clock::system()),
      _calls(new DriverCalls(_callClock, this))
{
    Q_ASSERT(driver);
    connect(_calls, &DriverCalls::stoppedAnswering, this,
            [this] { emit stoppedAnswering(QString::fromLatin1(DriverStoppedText)); });
    for (int i = 0; i < PcanChannelSlots; ++i) {
        _channels[i] = pcanHandleOfSlot(i);
        _enabled[i] = false;
    }
    for (TrafficCounters &t : _traffic) {
        for (int kind = 0; kind < 2; ++kind) {
            for (int shape = 0; shape < BusTraffic::Shapes; ++shape) {
                t.received[kind][shape].store(0, std::memory_order_relaxed);
                t.sent[kind][shape].store(0, std::memory_order_relaxed);
            }
        }
        t.overruns.store(0, std::memory_order_relaxed);
    }
}

BusTraffic CANControl::traffic(int channel) const
{
    BusTraffic result;
    if (!validChannel(channel))
        return result;
    const TrafficCounters &t = _traffic[channel];
    for (int kind = 0; kind < 2; ++kind) {
        for (int shape = 0; shape < BusTraffic::Shapes; ++shape) {
            result.received[kind][shape] = t.received[kind][shape].load(std::memory_order_relaxed);
            result.sent[kind][shape] = t.sent[kind][shape].load(std::memory_order_relaxed);
        }
    }
    result.overruns = t.overruns.load(std::memory_order_relaxed);
    return result;
}

void CANControl::countFrame(std::atomic<quint64> (&counts)[2][BusTraffic::Shapes], const PcanRecord &record)
{
    const int kind = (record.msgType & PcanMessageType::Extended) ? 1 : 0;
    // A remote frame carries its length code but no data bytes.
    const int bytes = (record.msgType & PcanMessageType::Rtr) ? 0 : qMin(int(record.len), BusTraffic::Shapes - 1);
    counts[kind][bytes].fetch_add(1, std::memory_order_relaxed);
}

CANControl::~CANControl()
{
    // The owner normally stops and waits; a running thread must not outlive us.
    if (isRunning()) {
        {
            LockGuard lock(_mutex);
            _stop = true;
        }
        wakeWorker();
        wait();
    }
    (void)_loopEnded.load(std::memory_order_acquire);
    // Before the members its calls use go.
    delete _calls;
    _calls = nullptr;
    qDeleteAll(_loopWaiters);
}

int CANControl::channelCount() const
{
    return _channelCount;
}

bool CANControl::validChannel(int channel) const
{
    return channel >= 0 && channel < _channelCount;
}

void CANControl::setBaud(int index)
{
    LockGuard lock(_mutex);
    _baud = index;
}

int CANControl::baud()
{
    LockGuard lock(_mutex);
    return _baud;
}

bool CANControl::initializeChannel(int channel)
{
    const quint32 status = openChannel(channel);
    // Emitted on the calling thread with the lock released, so a directly
    // connected slot runs before we return and may call back into us.
    reportStatus(channel, status);
    return status == PcanStatus::Ok;
}

quint32 CANControl::openChannel(int channel)
{
    if (!validChannel(channel))
        return PcanStatus::IllParamVal;
    int baud;
    {
        LockGuard lock(_mutex);
        baud = _baud;
    }
    // The driver is called without the lock: the GUI thread's send() and
    // the worker's passes go on while a slow library opens the channel.
    quint32 status = PcanStatus::IllParamVal;
    if (BitRates::isValid(BusRateIndex{baud}))
        status = _driver->initialize(_channels[channel], BitRates::code(BusRateIndex{baud}));
    {
        LockGuard lock(_mutex);
        _enabled[channel] = status == PcanStatus::Ok;
    }
    // A waiting worker starts to read the channel now.
    wakeWorker();
    return status;
}

void CANControl::reportStatus(int channel, quint32 status)
{
    emit error(channel, statusText(status));
}

void CANControl::setCallClock(Clock *clock)
{
    _callClock = clock ? clock : Clock::system();
    _calls->setClock(_callClock);
}

void CANControl::callDriver(QObject *context, std::function<void()> work, std::function<void(bool)> done)
{
    _calls->post(
        context, [work = std::move(work)](const std::function<void()> &) { work(); }, std::move(done));
}

void CANControl::requestChannels()
{
    auto available = std::make_shared<QList<int>>();
    _calls->post(
        this,
        [this, available](const std::function<void()> &beat) {
            for (int i = 0; i < _channelCount; ++i) {
                if (isChannelAvailable(i))
                    available->append(i);
                beat();
            }
        },
        [this, available](bool answered) { emit channelsListed(answered ? *available : QList<int>(), answered); });
}

void CANControl::requestOpen(int channel)
{
    auto status = std::make_shared<quint32>(PcanStatus::IllParamVal);
    _calls->post(
        this, [this, channel, status](const std::function<void()> &) { *status = openChannel(channel); },
        [this, channel, status](bool answered) {
            if (answered)
                reportStatus(channel, *status);
            emit channelOpened(channel, answered && *status == PcanStatus::Ok, answered);
        });
}

void CANControl::requestRelease()
{
    _calls->post(
        this,
        [this](const std::function<void()> &beat) {
            for (int index : enabledChannels()) {
                releaseChannel(index);
                beat();
            }
        },
        [this](bool answered) { emit channelsReleased(answered); });
}

struct CANControl::LoopWaiter
{
    QPointer<QObject> context;
    std::function<void(bool)> done;
};

void CANControl::whenLoopEnded(QObject *context, std::function<void(bool)> done)
{
    _loopWaiters.append(new LoopWaiter{context, std::move(done)});
    if (!_loopWatch) {
        _loopWatch = new QTimer(this);
        _loopWatch->setInterval(DriverCalls::WatchMs / 5);
        connect(_loopWatch, &QTimer::timeout, this, &CANControl::watchLoop);
    }
    // Asked on the next turn of the event loop, so the answer never comes
    // before this returns.
    _loopWatch->start();
}

bool CANControl::loopStuck() const
{
    const qint64 since = _passSinceNs.load();
    return since >= 0 && _callClock->nowNs() - since >= qint64(DriverCalls::StuckMs) * 1000000;
}

void CANControl::watchLoop()
{
    const bool ended = !isRunning();
    // What the ended loop did comes before what the waiters do next.
    (void)_loopEnded.load(std::memory_order_acquire);
    if (!ended) {
        // Before its first pass or after its last step the loop is on its
        // way: only a pass that stopped counts.
        if (!loopStuck())
            return;
    }
    _loopWatch->stop();
    const QList<LoopWaiter *> waiters = _loopWaiters;
    _loopWaiters.clear();
    for (LoopWaiter *waiter : waiters) {
        if (waiter->context)
            waiter->done(ended);
        delete waiter;
    }
}

bool CANControl::settle(int ms)
{
    stop();
    const bool loopEnded = !isRunning() || wait(ulong(ms));
    return _calls->waitIdle(loopEnded ? ms : 0) && loopEnded;
}

namespace {
// Workers left stuck in their driver; reachable from here, so they are no leak.
QList<CANControl *> &abandonedWorkers()
{
    static QList<CANControl *> workers;
    return workers;
}
}

void CANControl::abandon(CANControl *control)
{
    control->disconnect();
    control->_calls->disconnect();
    abandonedWorkers().append(control);
}

int CANControl::reapAbandoned()
{
    QList<CANControl *> &workers = abandonedWorkers();
    for (int i = workers.size() - 1; i >= 0; --i) {
        CANControl *control = workers.at(i);
        if (!control->isRunning() && control->_calls->waitIdle(0)) {
            workers.removeAt(i);
            delete control;
        }
    }
    return workers.size();
}

quint32 CANControl::releaseChannel(int channel)
{
    if (!validChannel(channel))
        return PcanStatus::IllParamVal;
    // Disabled first, so a read the worker makes on the closing channel is
    // known to be stale.
    {
        LockGuard lock(_mutex);
        _enabled[channel] = false;
    }
    const quint32 status = _driver->uninitialize(_channels[channel]);
    // A waiting worker stops waiting on the closed channel.
    wakeWorker();
    return status;
}

QList<int> CANControl::enabledChannels()
{
    LockGuard lock(_mutex);
    QList<int> channels;
    for (int i = 0; i < _channelCount; ++i) {
        if (_enabled[i])
            channels.append(i);
    }
    return channels;
}

bool CANControl::isChannelAvailable(int channel)
{
    if (!validChannel(channel))
        return false;
    quint32 condition = PcanCondition::Unavailable;
    const quint32 status =
        _driver->getValue(_channels[channel], PcanChannelCondition, &condition, sizeof condition);
    return status == PcanStatus::Ok && (condition & PcanCondition::Available) != 0;
}

void CANControl::send(int channel, CANMessage msg)
{
    {
        LockGuard lock(_mutex);
        if (channel >= 0) {
            if (!validChannel(channel))
                return;
            _txQueue[channel].append(msg);
        } else {
            for (int i = 0; i < _channelCount; ++i) {
                if (_enabled[i])
                    _txQueue[i].append(msg);
            }
        }
    }
    wakeWorker();
}

QString CANControl::statusText(quint32 status)
{
    for (const StatusName &entry : StatusNames) {
        if (entry.code == status)
            return QString::fromLatin1(entry.name);
    }
    return QString::fromLatin1(UnknownStatusName);
}

void CANControl::stop()
{
    {
        LockGuard lock(_mutex);
        _stop = true;
    }
    wakeWorker();
}

void CANControl::setReceive(bool b)
{
    {
        LockGuard lock(_mutex);
        _receive = b;
    }
    wakeWorker();
}

void CANControl::start(Priority priority)
{
    // A running loop keeps a stop it was given.
    if (isRunning())
        return;
    {
        LockGuard lock(_mutex);
        _stop = false;
    }
    _loopEnded.store(false);
    QThread::start(priority);
}

void CANControl::setGatherInterval(int ms)
{
    const int bounded = qBound(0, ms, 1000);
    if (_gatherMs.exchange(bounded) != bounded)
        wakeWorker();
}

void CANControl::wakeWorker()
{
    {
        std::lock_guard<std::mutex> locker(_gatherMutex);
        _wakes.fetch_add(1);
    }
    _gatherWake.notify_one();
    _driver->wake();
}

void CANControl::gather(int ms, quint64 wakesAtPass)
{
    _gathers.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock<std::mutex> locker(_gatherMutex);
    _gatherWake.wait_for(locker, std::chrono::milliseconds(ms), [&] { return _wakes.load() != wakesAtPass; });
}

void CANControl::run()
{
    qCDebug(lcCan) << "tpclen" << int(sizeof(PcanRecord));

    {
        LockGuard lock(_mutex);
        // Frames queued while the thread was not running are dropped.
        for (QVector<CANMessage> &queue : _txQueue)
            queue.clear();
    }

    ElapsedClock elapsed(_clock);
    elapsed.start();
    _readStartNs.store(elapsed.startNs());
    {
        LockGuard lock(_inboxMutex);
        _inboxThroughNs = -1;
        _takenThroughNs = -1;
        _emittedThroughNs = -1;
    }
    std::fill(_lastArrivedNs, _lastArrivedNs + PcanChannelSlots, 0);
    std::fill(_overrunToldNs, _overrunToldNs + PcanChannelSlots, -1);

    bool active[PcanChannelSlots];
    quint16 waitHandles[PcanChannelSlots];
    // Whether a pass read frames since the last wait, and when that wait ended.
    bool readSinceWait = false;
    auto waitEnded = std::chrono::steady_clock::now();
    for (;;) {
        _passSinceNs.store(_callClock->nowNs());
        const quint64 wakesAtPass = _wakes.load();
        bool receive;
        {
            LockGuard lock(_mutex);
            std::copy(_enabled, _enabled + PcanChannelSlots, active);
            receive = _receive;
        }
        if (!receive)
            break;

        const qint64 passNs = elapsed.nsecsElapsed();
        const bool gotFrame = readPass(active, elapsed);
        if (!gotFrame) {
            // Every frame that came before this pass is in the inbox or handed on.
            LockGuard lock(_inboxMutex);
            _inboxThroughNs = passNs;
        }
        handOff(!gotFrame);

        const bool sendPending = transmitPass();
        LockGuard lock(_mutex);
        if (_stop)
            break;
        lock.unlock();

        readSinceWait = readSinceWait || gotFrame;
        if (!gotFrame) {
            _idlePasses.fetch_add(1);
            // A busy bus is read in gatherings, a quiet one waited for: only
            // a wait that followed frames gathers, so an idle bus still
            // sleeps in the driver until its next frame.
            const int gatherMs = _gatherMs.load(std::memory_order_relaxed);
            if (gatherMs > 0 && readSinceWait && !sendPending) {
                const auto since = std::chrono::steady_clock::now() - waitEnded;
                const int left = gatherMs - int(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
                readSinceWait = false;
                if (left > 0) {
                    gather(left, wakesAtPass);
                    waitEnded = std::chrono::steady_clock::now();
                    continue;
                }
            }
            // Only the channels this loop reads: one it gave up on may have
            // frames or a failure waiting that nobody takes.
            int waitCount = 0;
            for (int i = 0; i < _channelCount; ++i) {
                if (active[i])
                    waitHandles[waitCount++] = _channels[i];
            }
            _driver->waitForFrames(waitHandles, waitCount, sendPending ? SendWaitUs : IdleWaitUs);
            readSinceWait = false;
            waitEnded = std::chrono::steady_clock::now();
        }
    }

    handOff(true);
    const int channelCount = _channelCount;
    for (int i = 0; i < channelCount; ++i) {
        _passSinceNs.store(_callClock->nowNs());
        _driver->uninitialize(_channels[i]);
    }
    _passSinceNs.store(-1);
    emit quit();
    // The last touch of this object or the driver on this thread: the
    // destructor reads it (QThread::wait is invisible to the thread sanitizer).
    _loopEnded.store(true, std::memory_order_release);
}

// Reads at most one frame from every active channel, without the lock.
// Returns whether any channel gave a frame (an all-zero one included).
bool CANControl::readPass(bool active[], const ElapsedClock &elapsed)
{
    bool gotFrame = false;
    for (int i = 0; i < _channelCount; ++i) {
        if (!active[i])
            continue;
        PcanRecord record = {};
        qint64 ageNs = -1;
        qint64 onDriverClockNs = -1;
        const quint32 status = _driver->readArrival(_channels[i], &record, &ageNs, &onDriverClockNs);
        _passSinceNs.store(_callClock->nowNs());
        if (status == PcanStatus::Ok) {
            // A record was taken, so no sleep follows this pass; but a
            // bus-status record is no frame.
            gotFrame = true;
            if (record.msgType & PcanMessageType::Status)
                continue;
            if (isAllZero(record))
                continue;
            countFrame(_traffic[i].received, record);
            const qint64 readNs = elapsed.nsecsElapsed();
            // A driver that runs this clock says when exactly: the clock may
            // have moved on since it read it (by much, in a fast replay).
            qint64 stampNs = ageNs > 0 ? readNs - ageNs : readNs;
            if (onDriverClockNs >= 0 && _driver->clock() == elapsed.clock())
                stampNs = std::min(onDriverClockNs - elapsed.startNs(), readNs);
            const qint64 arrivedNs = std::max(stampNs, _lastArrivedNs[i]);
            _lastArrivedNs[i] = arrivedNs;
            _passFrames.append({i,
                                CANMessage(record.id, record.msgType, record.len, record.data,
                                           int(arrivedNs / 1000000)),
                                arrivedNs});
        } else if (isOverrun(status)) {
            // Frames were lost, but the bus still carries the next ones:
            // counted, told at most once a second, and the read goes on.
            // It is no frame: a library that keeps answering it is waited
            // on like a quiet one, and a driver that can wait sees the
            // frames behind it at once.
            _traffic[i].overruns.fetch_add(1, std::memory_order_relaxed);
            const qint64 nowNs = _clock->nowNs();
            if (_overrunToldNs[i] < 0 || nowNs - _overrunToldNs[i] >= OverrunTellNs) {
                bool enabled;
                {
                    LockGuard lock(_mutex);
                    enabled = _enabled[i];
                }
                // Not for a channel released meanwhile; the frames read before it go first.
                if (enabled) {
                    _overrunToldNs[i] = nowNs;
                    handOff(true);
                    emit error(i, statusText(status));
                }
            }
        } else if (!isQuietReadStatus(status)) {
            active[i] = false;
            bool wasEnabled;
            {
                LockGuard lock(_mutex);
                wasEnabled = _enabled[i];
                _enabled[i] = false;
            }
            // A channel released while this pass was reading it fails because
            // it was closed on purpose: that is not an error to report.
            // The frames read before it go first.
            if (wasEnabled) {
                handOff(true);
                emit error(i, statusText(status));
            }
        }
    }
    return gotFrame;
}

// Writes at most one queued frame to every channel. The lock is taken for
// the queues only, never across a driver call: only this thread takes
// frames off them, so the first frame stays first meanwhile.
// Returns whether frames are left to send.
bool CANControl::transmitPass()
{
    bool left = false;
    for (int i = 0; i < _channelCount; ++i) {
        CANMessage msg;
        {
            LockGuard lock(_mutex);
            if (_txQueue[i].isEmpty())
                continue;
            msg = _txQueue[i].first();
        }
        const quint32 condition = _driver->getStatus(_channels[i]);
        _passSinceNs.store(_callClock->nowNs());
        if (!mayWrite(condition)) {
            left = true;
            continue;
        }
        {
            LockGuard lock(_mutex);
            _txQueue[i].removeFirst();
            left = left || !_txQueue[i].isEmpty();
        }
        const PcanRecord record = transmitRecordOf(msg);
        const quint32 status = _driver->write(_channels[i], &record);
        _passSinceNs.store(_callClock->nowNs());
        if (status == PcanStatus::Ok) {
            countFrame(_traffic[i].sent, record);
        } else {
            // The frames read before it go first.
            handOff(true);
            emit error(i, statusText(status));
        }
    }
    return left;
}

// Passes the frames of the pass to their takers, and wakes the GUI thread to
// take the inbox unless it is still to take an earlier one: `now`, or when
// the oldest frame waiting has waited long enough or they are many (the bus
// stays busy). On the worker thread.
void CANControl::handOff(bool now)
{
    if (!_passFrames.isEmpty()) {
        if (isSignalConnected(QMetaMethod::fromSignal(&CANControl::framesRead)))
            emit framesRead(_passFrames);
        if (PassHandOff *other = _passHandOff.load(std::memory_order_relaxed)) {
            _handOffs.fetch_add(quint64(other->takePass(*this, _passFrames)));
            _passFrames.clear();
            return;
        }
    }
    bool wakeGui = false;
    {
        LockGuard lock(_inboxMutex);
        if (!_passFrames.isEmpty()) {
            if (_inbox.isEmpty())
                _inboxSinceNs = _clock->nowNs();
            _inbox += _passFrames;
        }
        if (!_deliveryPosted && !_inbox.isEmpty()
            && (now || _inbox.size() >= HandOffFrames || _clock->nowNs() - _inboxSinceNs >= HandOffAgeNs)) {
            wakeGui = true;
            _deliveryPosted = true;
        }
    }
    _passFrames.clear();
    if (wakeGui) {
        _handOffs.fetch_add(1);
        QMetaObject::invokeMethod(this, &CANControl::deliverFrames, Qt::QueuedConnection);
    }
}

// Takes the inbox, a slice at a time; on the GUI thread.
void CANControl::deliverFrames()
{
    if (_takenAt >= _taken.size()) {
        _taken.clear();
        _takenAt = 0;
        LockGuard lock(_inboxMutex);
        _taken.swap(_inbox);
        _deliveryPosted = false;
        _takenThroughNs = _inboxThroughNs;
    }
    if (_taken.isEmpty())
        return;
    FrameBatch frames;
    if (_takenAt == 0 && _taken.size() <= DeliverFrames) {
        frames.swap(_taken);
    } else {
        const int count = qMin(DeliverFrames, _taken.size() - _takenAt);
        frames = _taken.mid(_takenAt, count);
        _takenAt += count;
        // The rest goes on after the events queued meanwhile; after the last
        // slice this call takes the inbox, whose own call may have been
        // spent on a slice.
        QMetaObject::invokeMethod(this, &CANControl::deliverFrames, Qt::QueuedConnection);
    }
    emit messages(frames);
    if (isSignalConnected(QMetaMethod::fromSignal(&CANControl::message))) {
        for (const ReceivedFrame &frame : qAsConst(frames))
            emit message(frame.channel, frame.msg);
    }
    if (_takenAt >= _taken.size()) {
        LockGuard lock(_inboxMutex);
        _emittedThroughNs = _takenThroughNs;
    }
}

qint64 CANControl::heardThroughNs() const
{
    LockGuard lock(_inboxMutex);
    // Nothing waiting: the worker's last empty pass; else the last one whose
    // frames have all been emitted.
    if (_inbox.isEmpty() && _takenAt >= _taken.size())
        return _inboxThroughNs;
    return _emittedThroughNs;
}
