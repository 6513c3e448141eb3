// The driver thread: calls run off the GUI thread in order and answer on
// it; a call that stops is given up on with those behind it, and the next
// call runs on a fresh thread.
#include "can/clock.h"
#include "can/drivercalls.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <condition_variable>
#include <mutex>

namespace {
const int Timeout = 10000;

// Holds a call until opened.
class Gate
{
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _waiting = true;
        _wake.notify_all();
        _wake.wait(lock, [this] { return _open; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _wake.notify_all();
    }
    bool waiting()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _waiting;
    }

private:
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _waiting = false;
    bool _open = false;
};
} // namespace

class TestDriverCalls : public QObject
{
    Q_OBJECT

private slots:
    void callsRunOffTheGuiThreadInOrder();
    void stoppedCallIsGivenUpWithThoseBehind();
    void beatsKeepALongCallAlive();
    void goneContextHearsNothing();
};

void TestDriverCalls::callsRunOffTheGuiThreadInOrder()
{
    DriverCalls calls;
    QObject context;
    QVector<Qt::HANDLE> ranOn;
    QStringList order;
    std::mutex ranMutex;
    for (int i = 0; i < 3; ++i) {
        calls.post(
            &context,
            [&, i](const std::function<void()> &) {
                std::lock_guard<std::mutex> lock(ranMutex);
                ranOn << QThread::currentThreadId();
                order << QString("work %1").arg(i);
            },
            [&, i](bool answered) {
                QVERIFY(answered);
                QCOMPARE(QThread::currentThread(), qApp->thread());
                std::lock_guard<std::mutex> lock(ranMutex);
                order << QString("done %1").arg(i);
            });
    }
    QVERIFY(!calls.idle());
    QTRY_VERIFY_WITH_TIMEOUT(calls.idle(), Timeout);
    std::lock_guard<std::mutex> lock(ranMutex);
    QCOMPARE(order.filter("done"), (QStringList{"done 0", "done 1", "done 2"}));
    QCOMPARE(order.filter("work"), (QStringList{"work 0", "work 1", "work 2"}));
    QCOMPARE(ranOn.size(), 3);
    for (Qt::HANDLE thread : ranOn)
        QVERIFY(thread != QThread::currentThreadId());
    QCOMPARE(calls.givenUp(), 0);
}

void TestDriverCalls::stoppedCallIsGivenUpWithThoseBehind()
{
    ManualClock clock;
    DriverCalls calls(&clock);
    QSignalSpy stopped(&calls, &DriverCalls::stoppedAnswering);
    QObject context;
    Gate gate;
    QVector<bool> answers;
    calls.post(
        &context, [&gate](const std::function<void()> &) { gate.pass(); },
        [&answers](bool answered) { answers << answered; });
    bool behindRan = false;
    calls.post(
        &context, [&behindRan](const std::function<void()> &) { behindRan = true; },
        [&answers](bool answered) { answers << answered; });
    QTRY_VERIFY_WITH_TIMEOUT(gate.waiting(), Timeout);

    // Time that is no give-up yet, then the give-up.
    clock.advanceMs(DriverCalls::StuckMs - 1);
    QTest::qWait(3 * DriverCalls::WatchMs);
    QVERIFY(answers.isEmpty());
    clock.advanceMs(1);
    QTRY_COMPARE_WITH_TIMEOUT(answers, (QVector<bool>{false, false}), Timeout);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(calls.givenUp(), 1);
    // Left behind, the stuck thread keeps the calls from being idle.
    QVERIFY(!calls.idle());

    // The next call runs on a new thread at once.
    bool later = false;
    calls.post(
        &context, [](const std::function<void()> &) {}, [&later](bool answered) { later = answered; });
    QTRY_VERIFY_WITH_TIMEOUT(later, Timeout);

    // The stuck call returns: nobody hears of it, and the call behind it
    // was dropped, never made.
    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(calls.idle(), Timeout);
    QTest::qWait(3 * DriverCalls::WatchMs);
    QCOMPARE(answers, (QVector<bool>{false, false}));
    QVERIFY(!behindRan);
}

void TestDriverCalls::beatsKeepALongCallAlive()
{
    ManualClock clock;
    DriverCalls calls(&clock);
    QObject context;
    Gate gates[3];
    std::atomic<int> step{0};
    bool answered = false;
    calls.post(
        &context,
        [&](const std::function<void()> &beat) {
            for (Gate &gate : gates) {
                gate.pass();
                beat();
                ++step;
            }
        },
        [&answered](bool a) { answered = a; });
    // Three driver calls of most of StuckMs each: more than StuckMs in all.
    for (int i = 0; i < 3; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(gates[i].waiting(), Timeout);
        clock.advanceMs(DriverCalls::StuckMs - 100);
        QTest::qWait(2 * DriverCalls::WatchMs);
        gates[i].open();
        QTRY_COMPARE_WITH_TIMEOUT(step.load(), i + 1, Timeout);
    }
    QTRY_VERIFY_WITH_TIMEOUT(answered, Timeout);
    QCOMPARE(calls.givenUp(), 0);
}

void TestDriverCalls::goneContextHearsNothing()
{
    DriverCalls calls;
    auto *context = new QObject;
    Gate gate;
    bool heard = false;
    calls.post(
        context, [&gate](const std::function<void()> &) { gate.pass(); }, [&heard](bool) { heard = true; });
    QTRY_VERIFY_WITH_TIMEOUT(gate.waiting(), Timeout);
    delete context;
    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(calls.idle(), Timeout);
    QVERIFY(!heard);
}

QTEST_GUILESS_MAIN(TestDriverCalls)
#include "tst_drivercalls.moc"
