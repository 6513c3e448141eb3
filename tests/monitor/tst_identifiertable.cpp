/*
 * Checks the table that sums up traffic in one row per channel, identifier, format and direction.
 * add() finds or creates the row, and updates its count, its period figures and the time each byte
 * last changed. Time comes only from the frames and from the argument of changedMask(), so the
 * tests need no real clock. Error reports are left out of the table.
 */
#include "monitor/identifiertable.h"

#include <QTest>

#include <cstring>

namespace {
// Converts the milliseconds used in the tests to the nanoseconds of timeNs, and results back
// again.
const qint64 Ms = 1000000;

// Leaves kind and direction at their defaults; tests for sent frames or errors change them before
// calling add().
MonitorFrame frameAt(qint64 ms, quint32 id, const char *hex, int channel = 0, bool extended = false)
{
    MonitorFrame f;
    f.timeNs = ms * Ms;
    f.id = id;
    f.channel = quint8(channel);
    f.extended = extended;
    const QByteArray bytes = QByteArray::fromHex(hex);
    f.length = quint8(bytes.size());
    std::memcpy(f.data, bytes.constData(), size_t(bytes.size()));
    return f;
}
}

class TestIdentifierTable : public QObject
{
    Q_OBJECT

private slots:
    void periodAndJitter_data();
    void periodAndJitter();
    void changedBytesFadeAfterASecond();
    void rowsByChannelAndShape();
    void errorReportsHaveNoRow();
};

void TestIdentifierTable::periodAndJitter_data()
{
    QTest::addColumn<QVector<int>>("arrivalsMs");
    QTest::addColumn<double>("meanMs");
    QTest::addColumn<double>("jitterMs");

    // A single arrival gives no interval, so mean and jitter must be 0 and not the result of a
    // division by zero.
    QTest::newRow("one frame") << QVector<int>{5} << 0.0 << 0.0;
    QTest::newRow("steady 10 ms") << QVector<int>{0, 10, 20, 30, 40} << 10.0 << 0.0;
    // Intervals 8, 12, 8, 12: mean 10, deviation 2.
    QTest::newRow("alternating 8 and 12 ms") << QVector<int>{0, 8, 20, 28, 40} << 10.0 << 2.0;
    // Intervals 10, 10, 40: mean 20, deviation sqrt(200).
    QTest::newRow("one late frame") << QVector<int>{0, 10, 20, 60} << 20.0 << 14.142135623730951;
}

void TestIdentifierTable::periodAndJitter()
{
    QFETCH(QVector<int>, arrivalsMs);
    QFETCH(double, meanMs);
    QFETCH(double, jitterMs);

    IdentifierTable table;
    for (int ms : arrivalsMs)
        table.add(frameAt(ms, 0x123, "0102"));
    QCOMPARE(table.size(), 1);
    const IdentifierTable::Entry &e = table.at(0);
    QCOMPARE(e.count, quint64(arrivalsMs.size()));
    // Compared with a tolerance, as the figures are floating point. The deviation divides by the
    // number of intervals, not by one less: 8, 12, 8, 12 gives sqrt(16 / 4) = 2.
    QVERIFY(qAbs(e.periodMeanNs() / Ms - meanMs) < 1e-9);
    QVERIFY2(qAbs(e.periodJitterNs() / Ms - jitterMs) < 1e-6, qPrintable(QString::number(e.periodJitterNs() / Ms)));
}

void TestIdentifierTable::changedBytesFadeAfterASecond()
{
    IdentifierTable table;
    table.add(frameAt(0, 0x200, "0011223344556677"));
    // A reference to the live entry: the checks below read it after further add() calls for the
    // same row and expect the new state.
    const IdentifierTable::Entry &e = table.at(0);
    QCOMPARE(int(e.changedMask(0)), 0); // the first frame changes nothing
    // Bit n stands for byte n. Byte 2 goes from 22 to AA, so the mask is 1 << 2, which is 0x04.
    table.add(frameAt(100, 0x200, "0011AA3344556677"));
    QCOMPARE(int(e.changedMask(100 * Ms)), 0x04);
    table.add(frameAt(600, 0x200, "0011AA33445566FF"));
    // Byte 7 adds 0x80 to the 0x04 that is still within its second.
    QCOMPARE(int(e.changedMask(600 * Ms)), 0x84);
    // Byte 2 changed at 100 ms: marked until 1.1 s, then only byte 7 (600 ms).
    QCOMPARE(int(e.changedMask(1099 * Ms)), 0x84);
    QCOMPARE(int(e.changedMask(1100 * Ms)), 0x80);
    // The mark ends exactly one second after the change: 600 + 1000 is already too late.
    QCOMPARE(int(e.changedMask(1600 * Ms)), 0x00);
    // A shorter frame: the bytes that went count as changed.
    table.add(frameAt(2000, 0x200, "0011AA33"));
    // Eight bytes become four: bytes 0 to 3 are equal and stay unmarked, bytes 4 to 7 give 0xF0.
    QCOMPARE(int(e.changedMask(2000 * Ms)), 0xF0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(e.data), e.length), QByteArray::fromHex("0011AA33"));
}

void TestIdentifierTable::rowsByChannelAndShape()
{
    IdentifierTable table;
    table.add(frameAt(0, 0x100, "01"));
    table.add(frameAt(1, 0x100, "01", 1));
    table.add(frameAt(2, 0x100, "01", 0, true));
    // Same channel, identifier and format as the first frame, so it raises that row's count to 2;
    // different data does not make a new row.
    table.add(frameAt(3, 0x100, "02"));
    QCOMPARE(table.size(), 3);
    QCOMPARE(table.at(table.rowOf(0, 0x100, false)).count, quint64(2));
    QCOMPARE(table.at(table.rowOf(1, 0x100, false)).count, quint64(1));
    QCOMPARE(table.at(table.rowOf(0, 0x100, true)).count, quint64(1));
    // -1 means no such row, so a result of rowOf() must be checked before it goes to at().
    QCOMPARE(table.rowOf(2, 0x100, false), -1);
    // Our own frame at the same identifier has a row of its own.
    MonitorFrame sent = frameAt(4, 0x100, "03");
    sent.direction = MonitorFrame::Tx;
    table.add(sent);
    QCOMPARE(table.size(), 4);
    QCOMPARE(table.at(table.rowOf(0, 0x100, false, MonitorFrame::Tx)).count, quint64(1));
    // Without a direction rowOf() looks for the received row, whose count the sent frame must not
    // have changed.
    QCOMPARE(table.at(table.rowOf(0, 0x100, false)).count, quint64(2));
}

void TestIdentifierTable::errorReportsHaveNoRow()
{
    IdentifierTable table;
    MonitorFrame error = frameAt(0, 0x004, "0010000000000000");
    // The kind alone keeps the frame out. As a data frame the same identifier and bytes would get
    // a row.
    error.kind = MonitorFrame::Error;
    table.add(error);
    QCOMPARE(table.size(), 0);
}

QTEST_GUILESS_MAIN(TestIdentifierTable)
#include "tst_identifiertable.moc"
