#include "app/bushealthline.h"
#include "record/recorder.h"
#include "health/busload.h"
#include "can/pcanstatus.h"
#include "tests/e2e/rig.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {
// Sends an 8-byte standard frame every `periodNs` from the time it joins.
class Ticker : public VirtualModule
{
public:
    Ticker(int bitRate, qint64 periodNs) : _bitRate(bitRate), _periodNs(periodNs) {}

    int bitRate() const override { return _bitRate; }
    QString describe() const override { return QStringLiteral("ticker"); }
    void receive(const CANMessage &, qint64, ModuleBus &) override {}
    void advance(qint64 nowNs, ModuleBus &bus) override
    {
        if (_nextNs < 0)
            _nextNs = nowNs;
        for (; _nextNs <= nowNs; _nextNs += _periodNs) {
            CANMessage frame(0x700);
            frame.data[0] = 0x5A;
            bus.transmit(this, frame, _nextNs);
        }
    }

private:
    int _bitRate;
    qint64 _periodNs;
    qint64 _nextNs = -1;
};

// A simulated bus whose driver tells the health a test gives it.
class HealthBus : public SimBus
{
public:
    using SimBus::SimBus;
    bool health(quint16 channel, BusHealth *health) const override
    {
        if (!known || channel != pcanHandleOfSlot(0))
            return false;
        *health = given;
        return true;
    }
    bool known = false;
    BusHealth given;
};

BusHealthLine *healthLine(const Rig &rig)
{
    return rig.window->findChild<BusHealthLine *>();
}
}

Q_DECLARE_METATYPE(BusHealth)

class TestBusHealth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerCANMessageType(); }
    void ratesAndLoadOnTheSimulatedBus_data();
    void ratesAndLoadOnTheSimulatedBus();
    void overrunKeepsTheConnection();
    void lossesGoToTheRecording();
    void driverHealthShown_data();
    void driverHealthShown();
};

void TestBusHealth::ratesAndLoadOnTheSimulatedBus_data()
{
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("periodUs");
    QTest::addColumn<double>("framesPerSecond");
    QTest::newRow("1M, 1000 frames/s") << 0 << 1000 << 1000.0;
    QTest::newRow("250K, 250 frames/s") << 2 << 4000 << 250.0;
    QTest::newRow("125K, 800 frames/s") << 3 << 1250 << 800.0;
}

// Frames/s as the module sends them, and the load its frames (and the
// window's discovery requests, 8-byte standard frames too) put on the wire.
void TestBusHealth::ratesAndLoadOnTheSimulatedBus()
{
    QFETCH(int, baudIndex);
    QFETCH(int, periodUs);
    QFETCH(double, framesPerSecond);

    Rig rig(NoModules);
    const quint32 bitRate = BusLoad::bitRateOfBaudIndex(baudIndex);
    rig.bus.addModule(std::make_unique<Ticker>(int(bitRate), qint64(periodUs) * 1000));
    BusHealthLine *line = healthLine(rig);
    QVERIFY(line);
    QVERIFY(!line->isVisible()); // a first run shows the page as the form has it
    rig.connectBus(baudIndex);
    QVERIFY(line->isVisible());
    // Only this test samples: the line's own timer runs on real time, and a
    // sample it took between a clock step and the worker's delivery of that
    // step would miss the step's frames.
    QTimer *timer = line->findChild<QTimer *>();
    QVERIFY(timer && timer->isActive());
    timer->stop();
    QVERIFY2(line->text().contains("Measuring"), qPrintable(line->text()));

    rig.run(1000, false);
    line->refresh();
    const BusMeter &meter = line->meter();
    QVERIFY(meter.hasRates());
    QVERIFY2(qAbs(meter.receivedPerSecond() - framesPerSecond) <= framesPerSecond * 0.02,
             qPrintable(line->text()));
    const double expectedLoad = (meter.receivedPerSecond() + meter.sentPerSecond())
        * BusLoad::frameBits(8, false) * 100.0 / bitRate;
    QVERIFY2(qAbs(meter.loadPercent() - expectedLoad) < 0.01, qPrintable(line->text()));
    QVERIFY(meter.loadPercent() > 0);
    QVERIFY2(line->text().contains(QRegularExpression(
                 "^Received \\d+ frames/s, sent \\d+ frames/s · bus load \\d+\\.\\d % · overruns 0 "
                 "\\(0 frames dropped from the receive queue\\)$")),
             qPrintable(line->text()));
    // The simulated bus tells nothing of a controller: none is shown.
    QVERIFY(!line->text().contains("controller"));

    rig.release();
    QVERIFY2(line->text().startsWith("Last connection: received"), qPrintable(line->text()));
}

// An overrun keeps the connection: the status names it, the line counts it
// with the frames the full queue lost, the frames after it still come, and
// the line keeps the count after Release.
void TestBusHealth::overrunKeepsTheConnection()
{
    Rig rig(NoModules);
    rig.bus.setReceiveQueueLimit(4);
    rig.bus.addModule(std::make_unique<Ticker>(1000000, 200000));
    rig.connectBus();
    BusHealthLine *line = healthLine(rig);
    line->findChild<QTimer *>()->stop(); // only the test samples
    rig.clock.advanceMs(50); // some 250 frames at once into a queue of four
    QTRY_COMPARE_WITH_TIMEOUT(rig.status(), QStringLiteral("QOVERRUN"), 10000);
    QCOMPARE(rig.window->can()->traffic(0).overruns, quint64(1));
    QVERIFY(rig.window->connectionEndText().isEmpty());
    QCOMPARE(rig.window->can()->enabledChannels(), QList<int>{0});

    // Reading goes on.
    rig.bus.setReceiveQueueLimit(SimBus::DefaultReceiveQueueLimit);
    const quint64 before = rig.window->can()->traffic(0).receivedFrames();
    rig.run(100, false);
    QTRY_VERIFY_WITH_TIMEOUT(rig.window->can()->traffic(0).receivedFrames() >= before + 400, 10000);
    rig.clock.advanceMs(BusHealthLine::RefreshMs);
    line->refresh();
    const quint64 lost = line->meter().lossesSinceStart().droppedFrames;
    QVERIFY2(lost >= 200 && lost <= 250, qPrintable(line->text()));
    const QString losses = QStringLiteral("overruns 1 (%1 frames dropped from the receive queue)").arg(lost);
    QVERIFY2(line->text().contains(" · " + losses), qPrintable(line->text()));

    rig.release();
    QVERIFY2(line->text().startsWith("Last connection: received "), qPrintable(line->text()));
    QVERIFY2(line->text().endsWith(", " + losses), qPrintable(line->text()));
    QVERIFY(line->isVisible());

    // The next connection counts from zero again.
    rig.connectBus();
    rig.run(100, false);
    line->refresh();
    QCOMPARE(line->meter().overrunsSinceStart(), quint64(0));
    QCOMPARE(line->meter().lossesSinceStart().droppedFrames, quint64(0));
}

// Every loss the line counts reaches the recording: an events.csv entry for
// each rise the line saw, the rest when the recording stops, and their sum
// in the stop line.
void TestBusHealth::lossesGoToTheRecording()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Rig rig(NoModules);
    rig.bus.addModule(std::make_unique<Ticker>(1000000, 200000));
    rig.connectBus();
    BusHealthLine *line = healthLine(rig);
    line->findChild<QTimer *>()->stop(); // only the test samples
    QVERIFY(rig.window->startRecording(dir.path()));
    Recorder *recorder = rig.window->recorder();
    const QString folder = recorder->folder();

    auto overrun = [&rig](quint64 count) {
        rig.bus.setReceiveQueueLimit(4);
        rig.clock.advanceMs(50);
        QTRY_COMPARE_WITH_TIMEOUT(rig.window->can()->traffic(0).overruns, count, 10000);
        rig.bus.setReceiveQueueLimit(SimBus::DefaultReceiveQueueLimit);
    };
    overrun(1);
    rig.clock.advanceMs(BusHealthLine::RefreshMs);
    line->refresh(); // seen: told now
    const quint64 first = line->meter().lossesSinceStart().droppedFrames;
    QVERIFY(first > 0);
    overrun(2); // not yet seen by the line: told at the stop
    recorder->stop();

    const BusLosses told = recorder->busLosses();
    QCOMPARE(told.overruns, quint64(2));
    QCOMPARE(told.droppedFrames, line->meter().lossesSinceStart().droppedFrames);
    QVERIFY(told.droppedFrames > first);
    QFile events(QDir(folder).filePath("events.csv"));
    QVERIFY(events.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(events.readAll());
    const QString entry = QStringLiteral(",frames lost,,channel 1: overruns 1 (%1 frames dropped from the receive queue),");
    QVERIFY2(text.contains(entry.arg(first)), qPrintable(text));
    QVERIFY2(text.contains(entry.arg(told.droppedFrames - first)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(",record stop,,0 frames and 0 reading rows lost to a full queue; bus: "
                                          "overruns 2 (%1 frames dropped from the receive queue),")
                               .arg(told.droppedFrames)),
             qPrintable(text));
    QCOMPARE(text.count(QStringLiteral(",frames lost,")), 2);
}

void TestBusHealth::driverHealthShown_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<BusHealth>("health");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("driver tells nothing")
        << false << BusHealth() << QStringList{"overruns 0"}
        << QStringList{"dropped", "controller", "events", "error counters"};

    BusHealth controller;
    controller.state = BusHealth::ErrorPassive;
    controller.errorCountersKnown = true;
    controller.txErrors = 128;
    controller.rxErrors = 7;
    controller.droppedKnown = true;
    controller.droppedFrames = 5;
    controller.eventsKnown = true;
    controller.passives = 1;
    controller.rxOverflows = 89;
    controller.lostArbitrations = 3;
    // Receive overflows are told with the losses, not twice.
    QTest::newRow("controller")
        << true << controller
        << QStringList{"overruns 0 (5 frames dropped by the kernel), controller RX overflows 89 · controller error passive TX 128 / RX 7",
                       "events: passive 1, lost arbitration 3"}
        << QStringList{"warning", "bus off"};

    BusHealth virtualLink;
    virtualLink.droppedKnown = true;
    virtualLink.eventsKnown = true;
    QTest::newRow("virtual link: no controller, no events yet")
        << true << virtualLink << QStringList{"overruns 0 (0 frames dropped by the kernel)"}
        << QStringList{"controller", "events", "error counters"};

    BusHealth countersOnly;
    countersOnly.errorCountersKnown = true;
    countersOnly.txErrors = 3;
    countersOnly.rxErrors = 4;
    QTest::newRow("counters without state") << true << countersOnly
                                            << QStringList{"error counters TX 3 / RX 4"}
                                            << QStringList{"controller"};

    BusHealth busOff;
    busOff.state = BusHealth::BusOff;
    busOff.eventsKnown = true;
    busOff.busOffs = 1;
    busOff.restarts = 1;
    QTest::newRow("bus off and restarted") << true << busOff
                                           << QStringList{"controller bus off", "events: bus off 1, restarted 1"}
                                           << QStringList{"TX"};
}

void TestBusHealth::driverHealthShown()
{
    QFETCH(bool, known);
    QFETCH(BusHealth, health);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, absent);

    ManualClock clock;
    HealthBus bus(&clock, 1);
    bus.known = known;
    bus.given = health;
    CANControl can(&bus, nullptr, &clock);
    BusHealthLine line(&can, &clock);
    line.start(0, 500000);
    clock.advanceMs(BusHealthLine::RefreshMs);
    line.refresh();
    for (const QString &text : shown)
        QVERIFY2(line.text().contains(text), qPrintable(line.text()));
    for (const QString &text : absent)
        QVERIFY2(!line.text().contains(text), qPrintable(line.text()));
}

QTEST_MAIN(TestBusHealth)
#include "tst_bushealth.moc"
