#pragma once

#include "can/clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

// What the window says when a call into the bus driver did not come back.
extern const char DriverStoppedText[];

// The driver thread: runs the window's calls into the bus driver (listing,
// opening and closing channels) one after another, away from the GUI thread,
// and hands each answer back on the GUI thread. A call that makes no
// progress for StuckMs (one driver call that does not return) is given up
// on: it and the calls queued behind it answer "not answered", its thread
// is left to itself and a new thread takes the next calls, so a driver that
// hangs once costs one wait, never a frozen window.
// Everything but a call's own work and its beat runs on the GUI thread.
class DriverCalls : public QObject
{
    Q_OBJECT

public:
    static const int StuckMs = 1000;
    // How often the GUI side looks for a call that stopped.
    static const int WatchMs = 50;

    // Runs on the driver thread; calls `beat` after each driver call of a
    // call made of several, so only one driver call at a time is timed.
    using Work = std::function<void(const std::function<void()> &beat)>;
    // Runs on the GUI thread: true with the work done, false when given up.
    using Done = std::function<void(bool answered)>;

    // `clock` times the calls (null: the system clock); not owned.
    explicit DriverCalls(Clock *clock = nullptr, QObject *parent = nullptr);
    // Waits for the call under way, if any: an owner that may be left with
    // a call that never returns asks idle() first and keeps this alive.
    ~DriverCalls() override;

    void setClock(Clock *clock);
    Clock *clock() const { return _clock; }

    // Queues `work`; `done` follows on the GUI thread unless `context` is
    // gone by then. `work` must not touch `context` or anything of the GUI.
    void post(QObject *context, Work work, Done done);

    // No call queued or under way, and every thread left behind has ended.
    bool idle() const;
    // Waits up to `ms` (real time, for the window's last moments) until the
    // calls queued have been made; false when one is still under way.
    bool waitIdle(int ms);
    // Calls given up on since the start.
    int givenUp() const { return _givenUp; }

signals:
    // A call was given up on; its thread is left stuck in the driver.
    void stoppedAnswering();

private:
    struct Lane;
    struct Pending
    {
        quint64 id;
        QPointer<QObject> context;
        Done done;
    };

    void takeAnswers();
    void watch();
    void giveUp();
    void startLane();
    static void runLane(std::shared_ptr<Lane> lane);

    Clock *_clock;
    std::shared_ptr<Lane> _lane;
    std::thread _thread;
    // Threads given up on: each ends on its own once its call returns.
    std::vector<std::shared_ptr<Lane>> _leftBehind;
    QList<Pending> _pending; // in the order posted
    quint64 _nextId = 1;
    int _givenUp = 0;
    QTimer _watch;
};
