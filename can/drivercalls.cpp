#include "can/drivercalls.h"

#include <QLoggingCategory>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {
Q_LOGGING_CATEGORY(lcCalls, "korvane.can.calls")
}

const char DriverStoppedText[] = "the adapter library stopped answering; unplug the adapter or restart";

// One driver thread and what it shares with the GUI side. The GUI side lets
// go of a lane it gives up on; the thread keeps it until its call returns.
struct DriverCalls::Lane
{
    struct Task
    {
        quint64 id;
        Work work;
    };
    // Guards the queue, the answers and `ending`; `settled` is signalled
    // under it after every call.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable settled;
    std::deque<Task> queue;
    std::vector<quint64> answers; // calls done, not yet taken by the GUI side
    bool ending = false;          // the owner is gone or gave up: post nothing more
    DriverCalls *owner = nullptr; // posted to only while !ending
    Clock *clock = nullptr;
    // When the driver call under way began (its call's start or last beat); -1: none.
    std::atomic<qint64> busySinceNs{-1};
    std::atomic<bool> exited{false};
};

DriverCalls::DriverCalls(Clock *clock, QObject *parent)
    : QObject(parent), _clock(clock ? clock : Clock::system())
{
    _watch.setInterval(WatchMs);
    connect(&_watch, &QTimer::timeout, this, &DriverCalls::watch);
}

DriverCalls::~DriverCalls()
{
    if (_lane) {
        {
            std::lock_guard<std::mutex> lock(_lane->mutex);
            _lane->ending = true;
            _lane->queue.clear();
        }
        _lane->wake.notify_all();
    }
    if (_thread.joinable())
        _thread.join();
}

void DriverCalls::setClock(Clock *clock)
{
    _clock = clock ? clock : Clock::system();
}

void DriverCalls::startLane()
{
    _lane = std::make_shared<Lane>();
    _lane->owner = this;
    _lane->clock = _clock;
    _thread = std::thread(&DriverCalls::runLane, _lane);
}

void DriverCalls::runLane(std::shared_ptr<Lane> lane)
{
    for (;;) {
        Lane::Task task;
        {
            std::unique_lock<std::mutex> lock(lane->mutex);
            lane->wake.wait(lock, [&lane] { return lane->ending || !lane->queue.empty(); });
            if (lane->ending)
                break;
            task = std::move(lane->queue.front());
            lane->queue.pop_front();
            lane->busySinceNs.store(lane->clock->nowNs());
        }
        Lane *self = lane.get();
        task.work([self] { self->busySinceNs.store(self->clock->nowNs()); });
        task.work = nullptr;
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(lane->mutex);
            lane->busySinceNs.store(-1);
            if (!lane->ending) {
                post = lane->answers.empty();
                lane->answers.push_back(task.id);
                if (post)
                    QMetaObject::invokeMethod(lane->owner, &DriverCalls::takeAnswers, Qt::QueuedConnection);
            }
        }
        lane->settled.notify_all();
    }
    lane->exited.store(true);
}

void DriverCalls::post(QObject *context, Work work, Done done)
{
    Q_ASSERT(context);
    if (!_lane)
        startLane();
    const quint64 id = _nextId++;
    _pending.append({id, context, std::move(done)});
    {
        std::lock_guard<std::mutex> lock(_lane->mutex);
        _lane->queue.push_back({id, std::move(work)});
    }
    _lane->wake.notify_one();
    if (!_watch.isActive())
        _watch.start();
}

void DriverCalls::takeAnswers()
{
    if (!_lane)
        return;
    std::vector<quint64> answers;
    {
        std::lock_guard<std::mutex> lock(_lane->mutex);
        answers.swap(_lane->answers);
    }
    for (quint64 id : answers) {
        for (int i = 0; i < _pending.size(); ++i) {
            if (_pending.at(i).id != id)
                continue;
            const Pending taken = _pending.takeAt(i);
            if (taken.context)
                taken.done(true);
            break;
        }
    }
    if (_pending.isEmpty())
        _watch.stop();
}

void DriverCalls::watch()
{
    // Answers already made are taken first: a call that has just returned
    // is not given up on because its answer waits in the queue.
    takeAnswers();
    if (_pending.isEmpty() || !_lane)
        return;
    const qint64 since = _lane->busySinceNs.load();
    if (since >= 0 && _clock->nowNs() - since >= qint64(StuckMs) * 1000000)
        giveUp();
}

void DriverCalls::giveUp()
{
    {
        std::lock_guard<std::mutex> lock(_lane->mutex);
        _lane->ending = true;
        _lane->queue.clear();
        _lane->answers.clear();
    }
    _lane->wake.notify_all();
    _thread.detach();
    _leftBehind.push_back(_lane);
    _lane.reset();
    ++_givenUp;
    qCWarning(lcCalls) << "A driver call did not return; left behind," << _pending.size() << "call(s) given up";

    QList<Pending> dropped;
    dropped.swap(_pending);
    _watch.stop();
    emit stoppedAnswering();
    for (const Pending &p : qAsConst(dropped)) {
        if (p.context)
            p.done(false);
    }
}

bool DriverCalls::idle() const
{
    for (const std::shared_ptr<Lane> &lane : _leftBehind) {
        if (!lane->exited.load())
            return false;
    }
    return _pending.isEmpty();
}

bool DriverCalls::waitIdle(int ms)
{
    bool settled = true;
    if (_lane) {
        std::unique_lock<std::mutex> lock(_lane->mutex);
        Lane *lane = _lane.get();
        settled = lane->settled.wait_for(lock, std::chrono::milliseconds(ms), [lane] {
            return lane->queue.empty() && lane->busySinceNs.load() < 0;
        });
    }
    for (const std::shared_ptr<Lane> &lane : _leftBehind)
        settled = settled && lane->exited.load();
    return settled;
}
