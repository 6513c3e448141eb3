// A replay through the main window runs on the log's own time: pause holds
// every module, a seek keeps the tabs and their counters, and neither the
// speed nor a GUI thread that falls behind makes gaps or rates that are not
// in the log.
#include "tests/record/simlog.h"

#include "app/busconnection.h"
#include "app/manager.h"
#include "app/replaypanel.h"
#include "can/cancontrol.h"
#include "health/healthmonitor.h"
#include "pages/devicepage.h"
#include "record/replaydriver.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <memory>

namespace {

const int LogMs = 20000;
const qint64 SliceMs = 10;

// The page's record, reached the way a derived page would.
struct PageRecord : DevicePage
{
    static Device *of(const DevicePage *page) { return (page->*(&PageRecord::currentDevice))(); }
};

struct Figures
{
    QString title;
    ModuleHealthFigures health;
};

class ReplayWindow
{
public:
    explicit ReplayWindow(const QString &log) : clock(qint64(7000) * 1000000), replay(&clock)
    {
        QString error;
        if (!replay.load(log, &error))
            qFatal("%s", qPrintable(error));
        window = std::make_unique<Manager>(&replay, nullptr, &clock);
        window->resize(1100, 800);
        window->show();
        QObject::connect(window->can(), &CANControl::message, window.get(), [this](int, const CANMessage &) { ++seen; });
        // Refresh and Initialize answer later, from the driver thread.
        window->findChild<QPushButton *>("_pbCANChannelsRefresh")->click();
        settle();
        window->findChild<QPushButton *>("_pbCANEnable")->click();
        settle();
        for (int i = 0; i < 4; ++i)
            discover();
        if (!QTest::qWaitFor([this] { return replay.writesIgnored() >= 3; }, 10000))
            qWarning("no requests written");
    }

    void settle()
    {
        if (!QTest::qWaitFor([this] { return !window->connection()->busy(); }, 10000))
            qWarning("the connection's action was not answered");
    }
    void discover() { QMetaObject::invokeMethod(window.get(), "onDiscoveryTimer"); }
    void sweep()
    {
        QMetaObject::invokeMethod(window.get(), "onTimeoutTimer");
        QMetaObject::invokeMethod(window.get(), "onHealthTimer");
    }
    // Every frame due handed to the window, its events processed.
    bool drain()
    {
        return QTest::qWaitFor([this] { return replay.framesDue() == 0 && replay.framesRead() == quint64(seen); },
                               10000);
    }
    // Moves the clock on in slices, the window keeping up.
    void run(qint64 ms)
    {
        for (qint64 t = 0; t < ms; t += SliceMs) {
            clock.advanceMs(SliceMs);
            elapsedMs += SliceMs;
            if (elapsedMs % 100 == 0) {
                discover();
                sweep();
            }
            drain();
        }
    }
    QTabWidget *tabs() const { return window->findChild<QTabWidget *>("_tabs"); }
    QStringList titles() const
    {
        QStringList t;
        for (int i = 0; i < tabs()->count(); ++i)
            t << tabs()->tabText(i);
        return t;
    }
    QVector<Figures> figures() const
    {
        QVector<Figures> out;
        for (int i = 1; i < tabs()->count(); ++i) {
            auto *page = qobject_cast<DevicePage *>(tabs()->widget(i));
            const HealthMonitor::Entry *e = page ? window->health().entry(PageRecord::of(page)) : nullptr;
            if (e)
                out.append({tabs()->tabText(i), e->health.figures()});
        }
        return out;
    }

    ManualClock clock;
    ReplayDriver replay;
    std::unique_ptr<Manager> window;
    int seen = 0;
    qint64 elapsedMs = 0;
};

} // namespace

class TestReplayTime : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pauseHoldsEveryModule();
    void seekKeepsTabsAndCounters();
    void noFalseGapWhileTheWindowStalls_data();
    void noFalseGapWhileTheWindowStalls();
    void panelShowsWhatWasOdd();

private:
    // Frames/s of each module when the window keeps up at 1x.
    QMap<QString, double> _steadyRates;
    QTemporaryDir _dir;
    QString _log;
};

void TestReplayTime::initTestCase()
{
    registerCANMessageType();
    _log = _dir.filePath("bus.log");
    QFile f(_log);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(simulatedLog(LogMs));
    f.close();
    ReplayWindow steady(_log);
    steady.run(4500);
    for (const Figures &figures : steady.figures())
        _steadyRates[figures.title] = figures.health.framesPerSecond;
    QCOMPARE(_steadyRates.size(), 3);
}

void TestReplayTime::pauseHoldsEveryModule()
{
    ReplayWindow w(_log);
    w.run(2000);
    const QStringList titles = w.titles();
    QCOMPARE(titles.size(), 4); // the bus page and three modules
    const QVector<Figures> before = w.figures();
    w.replay.pause();
    // A minute paused, the window's timers running all along.
    for (int s = 0; s < 60; ++s) {
        w.clock.advanceMs(1000);
        w.discover();
        w.sweep();
        w.drain();
    }
    QCOMPARE(w.titles(), titles);
    const QVector<Figures> paused = w.figures();
    for (int i = 0; i < paused.size(); ++i) {
        QCOMPARE(paused.at(i).health.frames, before.at(i).health.frames);
        QCOMPARE(paused.at(i).health.gaps, 0);
        QVERIFY2(!paused.at(i).health.silent, qPrintable(paused.at(i).title));
    }
    w.replay.play();
    w.run(1000);
    QCOMPARE(w.titles(), titles);
    for (const Figures &f : w.figures()) {
        QCOMPARE(f.health.gaps, 0);
        QVERIFY(f.health.frames > 0);
    }
}

void TestReplayTime::seekKeepsTabsAndCounters()
{
    ReplayWindow w(_log);
    w.run(3000);
    const QStringList titles = w.titles();
    QCOMPARE(titles.size(), 4);
    for (double to : {0.5, 12.0, 4.0}) {
        const QVector<Figures> before = w.figures();
        w.replay.seek(to);
        w.drain();
        // The refill span before the position came at once, counted on.
        const QVector<Figures> after = w.figures();
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after.at(i).title, before.at(i).title);
            QVERIFY2(after.at(i).health.frames > before.at(i).health.frames, qPrintable(after.at(i).title));
        }
        w.run(1500);
        QCOMPARE(w.titles(), titles);
        for (const Figures &f : w.figures())
            QVERIFY2(f.health.gaps == 0, qPrintable(QStringLiteral("%1 after a seek to %2 s: %3 gaps")
                                                        .arg(f.title).arg(to).arg(f.health.gaps)));
    }
}

void TestReplayTime::noFalseGapWhileTheWindowStalls_data()
{
    QTest::addColumn<double>("speed");
    QTest::newRow("0.25x") << 0.25;
    QTest::newRow("1x") << 1.0;
    QTest::newRow("4x") << 4.0;
    QTest::newRow("16x") << 16.0;
}

// The GUI thread takes no event for up to a second of the clock at a time, while
// the worker reads what falls due: frames reach the window late and in
// heaps, and still the module table shows the log's rates and no gap.
void TestReplayTime::noFalseGapWhileTheWindowStalls()
{
    QFETCH(double, speed);
    ReplayWindow w(_log);
    w.run(500); // the modules found
    QCOMPARE(w.titles().size(), 4);
    w.replay.setSpeed(speed);
    // Stalls of up to a second, at least two in 4 s of the log, well before its end.
    const qint64 stallMs = std::min<qint64>(1000, qint64(2000 / speed));
    const qint64 stalls = qint64(std::ceil(4000 / speed / double(stallMs))) + 1;
    for (qint64 s = 0; s < stalls; ++s) {
        for (qint64 t = 0; t < stallMs; t += SliceMs) {
            w.clock.advanceMs(SliceMs);
            // The worker keeps reading; this thread takes nothing.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (w.replay.framesDue() > 0 && std::chrono::steady_clock::now() < deadline)
                QThread::yieldCurrentThread();
        }
        w.discover();
        w.drain();
        w.sweep();
    }
    // A rate window the stalls cut short (the health tick runs on the
    // window's thread) is followed by one measured whole on the log's stamps.
    w.run(qint64(1500 / speed));
    const QVector<Figures> figures = w.figures();
    QCOMPARE(figures.size(), 3);
    for (const Figures &f : figures) {
        const ModuleHealthFigures &h = f.health;
        QVERIFY2(h.gaps == 0 && h.missingFrames == 0,
                 qPrintable(QStringLiteral("%1: %2 gaps, %3 frames missing").arg(f.title).arg(h.gaps).arg(h.missingFrames)));
        // The rate the log carries, in the log's seconds.
        const double logged = _steadyRates.value(f.title);
        QVERIFY2(logged > 0, qPrintable(f.title));
        QVERIFY2(qAbs(h.framesPerSecond - logged) <= 0.05 * logged,
                 qPrintable(QStringLiteral("%1: %2 frames/s, %3 in the log")
                                .arg(f.title).arg(h.framesPerSecond).arg(logged)));
        if (h.expectedFramesPerSecond > 0)
            QVERIFY(qAbs(h.framesPerSecond - h.expectedFramesPerSecond) <= 0.05 * h.expectedFramesPerSecond);
    }
}

void TestReplayTime::panelShowsWhatWasOdd()
{
    QFile f(_dir.filePath("odd.log"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("(1.000000) can0 101#01\n"
            "garbage\n"
            "(1.100000) can0 102#02\n"
            "(999999.000000) can0 103#03\n");
    f.close();
    ManualClock clock;
    ReplayDriver replay(&clock);
    QString error;
    QVERIFY(replay.load(f.fileName(), &error));
    ReplayPanel panel(&replay);
    auto *notes = panel.findChild<QLabel *>("_lblReplayNotes");
    QVERIFY(notes);
    QCOMPARE(notes->text(), QStringLiteral("Log: 1 line skipped, first at line 2: \"garbage\"; time jumps from "
                                           "1.100000 s to 999999.000000 s at line 4: played on as a new segment"));
    // A clean log has no such line.
    QFile clean(_dir.filePath("clean.log"));
    QVERIFY(clean.open(QIODevice::WriteOnly));
    clean.write("(1.000000) can0 101#01\n");
    clean.close();
    ReplayDriver other(&clock);
    QVERIFY(other.load(clean.fileName(), &error));
    ReplayPanel cleanPanel(&other);
    QVERIFY(!cleanPanel.findChild<QLabel *>("_lblReplayNotes"));
}

QTEST_MAIN(TestReplayTime)
#include "tst_replaytime.moc"
