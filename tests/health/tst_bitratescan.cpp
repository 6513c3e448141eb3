// The scan's sequence on stepped time and the rate it suggests.
#include "health/bitratescan.h"
#include "devices/device.h"

#include <QtTest>

namespace {
// Nanoseconds in a millisecond; start(), connected() and poll() take their times in nanoseconds.
const qint64 Ms = 1000000;
}

class TestBitRateScan : public QObject
{
    Q_OBJECT

private slots:
    void visitsEveryRateAfterItsDwell();
    void unopenedRateIsPassedOver();
    void suggestion_data();
    void suggestion();
};

void TestBitRateScan::visitsEveryRateAfterItsDwell()
{
    BitRateScan scan;
    scan.start(0);
    QCOMPARE(scan.currentRate(), 0);
    scan.connected(true, 0);
    qint64 t = 0;
    for (int rate = 0; rate < BitRateScan::RateCount; ++rate) {
        // The dwell runs from connected(), so each rate is polled 1 ms short of it and then
        // exactly on it: connected at 1500 ms, the second rate stays at 2999 ms and moves on at
        // 3000 ms.
        QCOMPARE(scan.poll(t + 1499 * Ms), BitRateScan::Step::Stay);
        t += 1500 * Ms;
        const BitRateScan::Step step = scan.poll(t);
        if (rate + 1 < BitRateScan::RateCount) {
            QCOMPARE(step, BitRateScan::Step::NextRate);
            QCOMPARE(scan.currentRate(), rate + 1);
            scan.connected(true, t);
        } else {
            QCOMPARE(step, BitRateScan::Step::Finished);
        }
    }
    QVERIFY(!scan.running());
    // A finished scan without any module gives -1 rather than rate 0, which is a valid index.
    QCOMPARE(scan.suggestedRate(), -1);
    QCOMPARE(scan.suggestionReason(), QString("no module answered at any rate"));
}

void TestBitRateScan::unopenedRateIsPassedOver()
{
    BitRateScan scan;
    scan.start(0);
    scan.connected(false, 0);
    // A failed open has no dwell to wait out: the poll at the very same time already moves on.
    QCOMPARE(scan.poll(0), BitRateScan::Step::NextRate);
    QVERIFY(scan.result(0).tried);
    QVERIFY(!scan.result(0).opened);
    // Heard twice, kept once.
    scan.connected(true, 0);
    scan.announced(Device::KindOvira, 2001);
    scan.announced(Device::KindOvira, 2001);
    QCOMPARE(scan.result(1).modules.size(), 1);
}

void TestBitRateScan::suggestion_data()
{
    // Modules found per rate 1M, 500K, 250K, 125K.
    QTest::addColumn<QVector<int>>("counts");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("reason");
    QTest::newRow("one rate") << QVector<int>{0, 0, 2, 0} << 2 << "the only rate that answered";
    QTest::newRow("most") << QVector<int>{1, 0, 3, 1} << 2 << "most modules answered there";
    QTest::newRow("tie takes first") << QVector<int>{0, 2, 0, 2} << 1 << "the first of the rates with most modules";
}

void TestBitRateScan::suggestion()
{
    QFETCH(QVector<int>, counts);
    QFETCH(int, rate);
    QFETCH(QString, reason);
    BitRateScan scan;
    scan.start(0);
    qint64 t = 0;
    for (int r = 0; r < BitRateScan::RateCount; ++r) {
        scan.connected(true, t);
        // Serial numbers differ within a rate and between rates (200, 201, 202 for r = 2); equal
        // ones would be merged and the count would come out too low.
        for (int i = 0; i < counts.at(r); ++i)
            scan.announced(Device::KindKelvo8, quint16(100 * r + i));
        // This poll ends the current rate, so the next connected() belongs to the following one;
        // after the fourth the scan stops running.
        t += BitRateScan::DwellNs;
        scan.poll(t);
    }
    QVERIFY(!scan.running());
    QCOMPARE(scan.suggestedRate(), rate);
    QCOMPARE(scan.suggestionReason(), reason);
}

QTEST_GUILESS_MAIN(TestBitRateScan)
#include "tst_bitratescan.moc"
