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
#include "plot/lineplot.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"
#include "record/candumplog.h"
#include "record/replaydriver.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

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

// The replay as the worker sees it on a loaded machine: when told to, the
// worker is held up right after it took a frame and before it stamps it,
// while the clock moves on.
class HeldUpReplay : public BusDriver
{
public:
    HeldUpReplay(ReplayDriver *replay, ManualClock *clock) : _replay(replay), _clock(clock) {}

    // The next frame read is followed by `ns` of the clock.
    void holdUpAfterNextFrame(qint64 ns) { _holdUpNs.store(ns); }
    int holdUps() const { return _holdUps.load(); }

    quint32 initialize(quint16 channel, quint16 btr0btr1) override { return _replay->initialize(channel, btr0btr1); }
    quint32 uninitialize(quint16 channel) override { return _replay->uninitialize(channel); }
    quint32 getStatus(quint16 channel) override { return _replay->getStatus(channel); }
    quint32 read(quint16 channel, PcanRecord *record) override { return held(_replay->read(channel, record)); }
    quint32 readStamped(quint16 channel, PcanRecord *record, qint64 *ageNs) override
    {
        return held(_replay->readStamped(channel, record, ageNs));
    }
    quint32 readArrival(quint16 channel, PcanRecord *record, qint64 *ageNs, qint64 *arrivedNs) override
    {
        return held(_replay->readArrival(channel, record, ageNs, arrivedNs));
    }
    quint32 write(quint16 channel, const PcanRecord *record) override { return _replay->write(channel, record); }
    quint32 getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length) override
    {
        return _replay->getValue(channel, parameter, buffer, length);
    }
    Clock *clock() override { return _replay->clock(); }
    QString name() const override { return _replay->name(); }

private:
    quint32 held(quint32 status)
    {
        if (status == PcanStatus::Ok) {
            const qint64 ns = _holdUpNs.exchange(0);
            if (ns > 0) {
                _clock->advanceNs(ns);
                _holdUps.fetch_add(1);
            }
        }
        return status;
    }

    ReplayDriver *_replay;
    ManualClock *_clock;
    std::atomic<qint64> _holdUpNs{0};
    std::atomic<int> _holdUps{0};
};

// When each received frame of a log reached the bus, in ns of the replay
// from its first frame, in file order.
QVector<qint64> loggedArrivals(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QVector<qint64> out;
    qint64 firstUs = -1;
    while (!f.atEnd()) {
        LogFrame frame;
        if (!parseLogLine(f.readLine(), &frame) || frame.sent)
            continue;
        if (firstUs < 0)
            firstUs = frame.timeUs;
        out.append((frame.timeUs - firstUs) * 1000);
    }
    return out;
}

class ReplayWindow
{
public:
    explicit ReplayWindow(const QString &log)
        : clock(qint64(7000) * 1000000),
          replay(&clock),
          heldUp(&replay, &clock)
    {
        QString error;
        if (!replay.load(log, &error))
            qFatal("%s", qPrintable(error));
        window = std::make_unique<Manager>(&heldUp, nullptr, &clock);
        // Every frame's stamp, as the worker hands it on.
        QObject::connect(
            window->can(), &CANControl::framesRead, window.get(),
            [this](const FrameBatch &frames) {
                std::lock_guard<std::mutex> locker(arrivalsMutex);
                for (const ReceivedFrame &f : frames)
                    arrivals.append(window->can()->readStartNs() + f.arrivedNs);
            },
            Qt::DirectConnection);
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

    // The first frame stamped otherwise than the log has it, as text; empty when none.
    QString misstamped(const QVector<qint64> &logged)
    {
        std::lock_guard<std::mutex> locker(arrivalsMutex);
        if (arrivals.size() > logged.size())
            return QStringLiteral("%1 frames stamped, %2 in the log").arg(arrivals.size()).arg(logged.size());
        for (int i = 0; i < arrivals.size(); ++i) {
            if (arrivals.at(i) != logged.at(i))
                return QStringLiteral("frame %1 of %2 stamped at %3 ms, logged at %4 ms")
                    .arg(i)
                    .arg(arrivals.size())
                    .arg(double(arrivals.at(i)) / 1e6, 0, 'f', 3)
                    .arg(double(logged.at(i)) / 1e6, 0, 'f', 3);
        }
        return QString();
    }

    ManualClock clock;
    ReplayDriver replay;
    HeldUpReplay heldUp;
    std::unique_ptr<Manager> window;
    std::mutex arrivalsMutex;
    QVector<qint64> arrivals; // on the replay's clock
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
    void noTimeOutWhileTheWindowStallsLong_data();
    void noTimeOutWhileTheWindowStallsLong();
    void seekRefillsEveryPlotWindow_data();
    void seekRefillsEveryPlotWindow();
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
// heaps, and still the module table shows the log's rates and no gap. The
// worker too is held up now and then between taking a frame and stamping
// it (a loaded machine), by 40 ms of the log: at 16x 2.5 ms of the clock,
// more than three of the IMU's periods. Every frame keeps the log's time.
void TestReplayTime::noFalseGapWhileTheWindowStalls()
{
    QFETCH(double, speed);
    ReplayWindow w(_log);
    w.run(500); // the modules found
    QCOMPARE(w.titles().size(), 4);
    w.replay.setSpeed(speed);
    const qint64 holdUpNs = qint64(40e6 / speed);
    // Stalls of up to a second, at least two in 4 s of the log, well before its end.
    const qint64 stallMs = std::min<qint64>(1000, qint64(2000 / speed));
    const qint64 stalls = qint64(std::ceil(4000 / speed / double(stallMs))) + 1;
    for (qint64 s = 0; s < stalls; ++s) {
        for (qint64 t = 0; t < stallMs; t += SliceMs) {
            if (t == stallMs / 2 / SliceMs * SliceMs)
                w.heldUp.holdUpAfterNextFrame(holdUpNs);
            w.clock.advanceMs(SliceMs);
            // The worker keeps reading; this thread takes nothing.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (w.replay.framesDue() > 0 && std::chrono::steady_clock::now() < deadline)
                QThread::yieldCurrentThread();
        }
        // The window's timers come round before the frames the stall held up:
        // what the window has not taken yet is no silence, and closes no
        // rate window short.
        w.sweep();
        for (const Figures &f : w.figures()) {
            QVERIFY2(!f.health.silent && f.health.gaps == 0,
                     qPrintable(QStringLiteral("%1 with %2 ms of the log not taken yet: %3 gaps%4")
                                    .arg(f.title)
                                    .arg(double(stallMs) * speed)
                                    .arg(f.health.gaps)
                                    .arg(f.health.silent ? QStringLiteral(", silent") : QString())));
            const double logged = _steadyRates.value(f.title);
            QVERIFY2(!f.health.measured || qAbs(f.health.framesPerSecond - logged) <= 0.05 * logged,
                     qPrintable(QStringLiteral("%1 with %2 ms of the log not taken yet: %3 frames/s, %4 in the log")
                                    .arg(f.title)
                                    .arg(double(stallMs) * speed)
                                    .arg(f.health.framesPerSecond)
                                    .arg(logged)));
        }
        w.discover();
        w.drain();
        w.sweep();
    }
    // A rate window the stalls cut short (the health tick runs on the
    // window's thread) is followed by one measured whole on the log's stamps.
    w.run(qint64(1500 / speed));
    QVERIFY(w.heldUp.holdUps() >= 2);
    const QString misstamped = w.misstamped(loggedArrivals(_log));
    QVERIFY2(misstamped.isEmpty(), qPrintable(misstamped));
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

void TestReplayTime::noTimeOutWhileTheWindowStallsLong_data()
{
    QTest::addColumn<double>("speed");
    QTest::newRow("1x") << 1.0;
    QTest::newRow("4x") << 4.0;
}

// The window takes nothing for 8 s of the log, longer than the modules'
// time-out, while the worker reads on: when its time-out timer comes round
// first, the modules' announcements are in what it has not taken yet.
void TestReplayTime::noTimeOutWhileTheWindowStallsLong()
{
    QFETCH(double, speed);
    ReplayWindow w(_log);
    w.run(500);
    const QStringList titles = w.titles();
    QCOMPARE(titles.size(), 4);
    w.replay.setSpeed(speed);
    const qint64 stallMs = qint64(8000 / speed);
    for (qint64 t = 0; t < stallMs; t += SliceMs) {
        w.clock.advanceMs(SliceMs);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (w.replay.framesDue() > 0 && std::chrono::steady_clock::now() < deadline)
            QThread::yieldCurrentThread();
    }
    w.sweep();
    QCOMPARE(w.titles(), titles);
    w.drain();
    w.run(1000);
    QCOMPARE(w.titles(), titles);
}

void TestReplayTime::seekRefillsEveryPlotWindow_data()
{
    QTest::addColumn<double>("to");
    QTest::newRow("12 s") << 12.0;
    QTest::newRow("19 s") << 19.0;
}

// After a seek every page holds the log's lead-up to the position over its
// whole plot window (10 s on the IMU page, 20 s on the Ovira8's, 30 s on the
// Kelvo8's), or from the log's start when that is nearer, and every module
// keeps its tab.
void TestReplayTime::seekRefillsEveryPlotWindow()
{
    QFETCH(double, to);
    const QMap<QString, double> windows = {{"IMU", 10.0}, {"Ovira8", 20.0}, {"Kelvo8", 30.0}};
    ReplayWindow w(_log);
    w.run(1000);
    const QStringList titles = w.titles();
    QCOMPARE(titles.size(), 4);
    QMap<QString, double> seekAt;
    for (int i = 1; i < w.tabs()->count(); ++i) {
        auto *page = qobject_cast<DevicePage *>(w.tabs()->widget(i));
        seekAt[w.tabs()->tabText(i)] = page->pageTime(w.clock.nowNs());
    }
    w.replay.seek(to);
    w.drain();
    w.sweep();
    QCOMPARE(w.titles(), titles);
    for (int i = 1; i < w.tabs()->count(); ++i) {
        const QString title = w.tabs()->tabText(i);
        auto *page = qobject_cast<DevicePage *>(w.tabs()->widget(i));
        const double window = windows.value(title.section(':', 0, 0));
        QVERIFY2(window > 0, qPrintable(title));
        const ostrel::LinePlot *line = page->plotView()->plotItem(0)->surface()->line(0);
        // The samples the seek brought, past the page's time at the seek.
        double first = -1;
        double last = -1;
        for (int k = 0; k < line->count(); ++k) {
            const double t = line->timeData()[k];
            if (t <= seekAt.value(title))
                continue;
            if (first < 0)
                first = t;
            last = t;
        }
        const double wanted = std::min(window, to);
        QVERIFY2(first >= 0 && last - first >= wanted - 1.0,
                 qPrintable(QStringLiteral("%1 after a seek to %2 s: %3 s of the lead-up, %4 s wanted")
                                .arg(title).arg(to).arg(last - first).arg(wanted)));
    }
    w.run(1000);
    QCOMPARE(w.titles(), titles);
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
