#include "health/busload.h"
#include "health/busmeter.h"
#include "sim/simbus.h"

#include <QTest>

namespace {
BusLosses losses(quint64 overruns, bool droppedKnown, bool byKernel, quint64 dropped, quint64 rxOverflows)
{
    BusLosses l;
    l.overruns = overruns;
    l.droppedKnown = droppedKnown;
    l.droppedByKernel = byKernel;
    l.droppedFrames = dropped;
    l.rxOverflows = rxOverflows;
    return l;
}
}

class TestBusLoad : public QObject
{
    Q_OBJECT

private slots:
    void frameBits_data();
    void frameBits();
    void agreesWithTheSimulatedWire();
    void percent_data();
    void percent();
    void bitRateOfBaudIndex_data();
    void bitRateOfBaudIndex();
    void meterRatesOverTheLastInterval();
    void meterKeepsRatesWithoutTime();
    void meterSaturatedBusReadsFull();
    void lossText_data();
    void lossText();
    void meterCountsEveryLoss();
};

Q_DECLARE_METATYPE(BusLosses)

void TestBusLoad::frameBits_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<int>("bits");
    // fixed + data + worst-case stuff bits floor((stuffable - 1) / 4)
    QTest::newRow("standard, empty") << 0 << false << 47 + 0 + 8;
    QTest::newRow("standard, 1 byte") << 1 << false << 47 + 8 + 10;
    QTest::newRow("standard, 8 bytes") << 8 << false << 47 + 64 + 24;
    QTest::newRow("extended, empty") << 0 << true << 67 + 0 + 13;
    QTest::newRow("extended, 8 bytes") << 8 << true << 67 + 64 + 29;
    // Out of range lengths are taken as the nearest frame that exists.
    QTest::newRow("more than 8 bytes") << 12 << false << 135;
    QTest::newRow("negative") << -1 << true << 80;
}

void TestBusLoad::frameBits()
{
    QFETCH(int, bytes);
    QFETCH(bool, extended);
    QFETCH(int, bits);
    QCOMPARE(BusLoad::frameBits(bytes, extended), bits);
}

// The simulated bus paces frames by its own count of bits: the load shown on
// it must be measured with the same one.
void TestBusLoad::agreesWithTheSimulatedWire()
{
    for (int extended = 0; extended < 2; ++extended) {
        for (int bytes = 0; bytes <= 8; ++bytes)
            QCOMPARE(BusLoad::frameBits(bytes, extended), SimBus::frameBits(bytes, extended));
    }
}

void TestBusLoad::percent_data()
{
    QTest::addColumn<quint64>("bits");
    QTest::addColumn<quint32>("bitRate");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("expected");
    QTest::newRow("1000 full frames at 1M") << quint64(135000) << 1000000u << 1.0 << 13.5;
    QTest::newRow("same bits at 125K") << quint64(135000) << 125000u << 1.0 << 108.0;
    QTest::newRow("over half a second") << quint64(50000) << 500000u << 0.5 << 20.0;
    QTest::newRow("no rate") << quint64(1000) << 0u << 1.0 << 0.0;
    QTest::newRow("no time") << quint64(1000) << 1000000u << 0.0 << 0.0;
    QTest::newRow("negative time") << quint64(1000) << 1000000u << -1.0 << 0.0;
}

void TestBusLoad::percent()
{
    QFETCH(quint64, bits);
    QFETCH(quint32, bitRate);
    QFETCH(double, seconds);
    QFETCH(double, expected);
    QCOMPARE(BusLoad::percent(bits, bitRate, seconds), expected);
}

void TestBusLoad::bitRateOfBaudIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<quint32>("bitRate");
    QTest::newRow("1M") << 0 << 1000000u;
    QTest::newRow("500K") << 1 << 500000u;
    QTest::newRow("250K") << 2 << 250000u;
    QTest::newRow("125K") << 3 << 125000u;
    QTest::newRow("past the list") << 4 << 0u;
    QTest::newRow("negative") << -1 << 0u;
}

void TestBusLoad::bitRateOfBaudIndex()
{
    QFETCH(int, index);
    QFETCH(quint32, bitRate);
    QCOMPARE(BusLoad::bitRateOfBaudIndex(index), bitRate);
}

// Rates are those of the last interval only; totals and overruns count from
// start(), not from the worker's first frame.
void TestBusLoad::meterRatesOverTheLastInterval()
{
    BusTraffic traffic;
    traffic.received[0][8] = 5000; // before the connection: not counted
    traffic.overruns = 2;
    BusMeter meter;
    meter.start(10000, traffic, 500000);
    QVERIFY(!meter.hasRates());

    traffic.received[0][8] += 1000;
    traffic.received[1][0] += 500;
    traffic.sent[0][2] += 20;
    meter.sample(12000, traffic); // two seconds
    QVERIFY(meter.hasRates());
    QCOMPARE(meter.receivedPerSecond(), 750.0);
    QCOMPARE(meter.sentPerSecond(), 10.0);
    const double bits = 1000.0 * 135 + 500.0 * 80 + 20.0 * BusLoad::frameBits(2, false);
    QCOMPARE(meter.loadPercent(), 100.0 * bits / (500000.0 * 2));

    traffic.received[0][8] += 100;
    traffic.overruns += 1;
    meter.sample(12500, traffic);
    QCOMPARE(meter.receivedPerSecond(), 200.0);
    QCOMPARE(meter.sentPerSecond(), 0.0);
    QCOMPARE(meter.receivedSinceStart(), quint64(1600));
    QCOMPARE(meter.sentSinceStart(), quint64(20));
    QCOMPARE(meter.overrunsSinceStart(), quint64(1));
}

// A refresh within the same millisecond (or a clock that stands still) must
// neither divide by zero nor lose the frames for the next interval.
void TestBusLoad::meterKeepsRatesWithoutTime()
{
    BusTraffic traffic;
    BusMeter meter;
    meter.start(0, traffic, 1000000);
    traffic.received[0][8] = 100;
    meter.sample(1000, traffic);
    QCOMPARE(meter.receivedPerSecond(), 100.0);

    traffic.received[0][8] = 150;
    meter.sample(1000, traffic);
    QCOMPARE(meter.receivedPerSecond(), 100.0);
    QCOMPARE(meter.receivedSinceStart(), quint64(150));

    traffic.received[0][8] = 400;
    meter.sample(2000, traffic);
    QCOMPARE(meter.receivedPerSecond(), 300.0); // 250 after the stand-still sample and 50 in it
}

void TestBusLoad::meterSaturatedBusReadsFull()
{
    // As many 8-byte standard frames as 250 kbit/s carry in a second.
    BusTraffic traffic;
    BusMeter meter;
    meter.start(0, traffic, 250000);
    traffic.received[0][8] = 250000 / 135;
    meter.sample(1000, traffic);
    QVERIFY2(meter.loadPercent() > 99.9 && meter.loadPercent() <= 100.0,
             qPrintable(QString::number(meter.loadPercent())));
}

void TestBusLoad::lossText_data()
{
    QTest::addColumn<BusLosses>("losses");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("any");
    QTest::newRow("driver counts only overruns") << losses(0, false, true, 0, 0) << "overruns 0" << false;
    QTest::newRow("vendor library overruns") << losses(3, false, true, 0, 0) << "overruns 3" << true;
    QTest::newRow("kernel, nothing lost")
        << losses(0, true, true, 0, 0) << "overruns 0 (0 frames dropped by the kernel)" << false;
    QTest::newRow("kernel drops and controller overflows")
        << losses(2, true, true, 46, 89)
        << "overruns 2 (46 frames dropped by the kernel), controller RX overflows 89" << true;
    QTest::newRow("only the controller lost") << losses(0, true, true, 0, 1)
                                              << "overruns 0 (0 frames dropped by the kernel), controller RX overflows 1"
                                              << true;
    QTest::newRow("the driver's own queue")
        << losses(1, true, false, 250, 0) << "overruns 1 (250 frames dropped from the receive queue)" << true;
}

void TestBusLoad::lossText()
{
    QFETCH(BusLosses, losses);
    QFETCH(QString, text);
    QFETCH(bool, any);
    QCOMPARE(losses.text(), text);
    QCOMPARE(losses.any(), any);
}

// Overruns count from start(); the driver's drops and overflows, counted from
// the channel's opening, as told; a sample the driver tells nothing for keeps
// them (a channel closed before the summary), and increments add up.
void TestBusLoad::meterCountsEveryLoss()
{
    BusTraffic traffic;
    traffic.overruns = 4; // an earlier connection's
    BusMeter meter;
    meter.start(0, traffic, 1000000);
    QCOMPARE(meter.lossesSinceStart().text(), QStringLiteral("overruns 0"));

    BusHealth health;
    health.droppedKnown = true;
    health.droppedFrames = 46;
    health.eventsKnown = true;
    health.rxOverflows = 89;
    traffic.overruns += 2;
    meter.sample(1000, traffic, &health);
    const BusLosses first = meter.lossesSinceStart();
    QCOMPARE(first.text(), QStringLiteral("overruns 2 (46 frames dropped by the kernel), controller RX overflows 89"));

    traffic.overruns += 1;
    health.droppedFrames = 50;
    meter.sample(2000, traffic, &health);
    meter.sample(3000, traffic, nullptr);
    const BusLosses last = meter.lossesSinceStart();
    QCOMPARE(last.text(), QStringLiteral("overruns 3 (50 frames dropped by the kernel), controller RX overflows 89"));

    const BusLosses added = last.since(first);
    QCOMPARE(added.text(), QStringLiteral("overruns 1 (4 frames dropped by the kernel)"));
    BusLosses sum = first;
    sum += added;
    QCOMPARE(sum.text(), last.text());
    // Counts that went back (another channel's) add nothing.
    QVERIFY(!first.since(last).any());
}

QTEST_GUILESS_MAIN(TestBusLoad)
#include "tst_busload.moc"
