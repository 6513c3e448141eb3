/*
 * Checks that FrameRing keeps the newest frames and numbers them without ever reusing a number.
 * Frames are appended with an id equal to the sequence number they should get, so at(seq).id shows
 * at once whether the right frame is stored under a number. The valid numbers run from firstSeq()
 * up to, but not including, endSeq(), through wrapping and changes of capacity.
 */
#include "monitor/framering.h"

#include <QTest>

namespace {
// The id doubles as the expected sequence number. This holds only while a test appends from 0
// without gaps.
MonitorFrame frameNumber(int n)
{
    MonitorFrame f;
    f.timeNs = n;
    f.id = quint32(n);
    return f;
}
}

class TestFrameRing : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheNewest_data();
    void keepsTheNewest();
    void capacityChangeKeepsTheNewest_data();
    void capacityChangeKeepsTheNewest();
    void clearKeepsNumbersUnique();
};

void TestFrameRing::keepsTheNewest_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("appended");

    QTest::newRow("not full") << 10 << 7;
    QTest::newRow("just full") << 10 << 10;
    // Frames 0 to 12 go into 10 places: 3 to 12 remain, so firstSeq() is 3 and endSeq() 13.
    QTest::newRow("wrapped once") << 10 << 13;
    QTest::newRow("wrapped many times") << 10 << 1005;
    QTest::newRow("capacity 1") << 1 << 5;
}

void TestFrameRing::keepsTheNewest()
{
    QFETCH(int, capacity);
    QFETCH(int, appended);

    FrameRing ring(capacity);
    for (int i = 0; i < appended; ++i)
        ring.append(frameNumber(i));
    const int kept = qMin(capacity, appended);
    QCOMPARE(ring.size(), kept);
    QCOMPARE(ring.endSeq(), quint64(appended));
    QCOMPARE(ring.firstSeq(), quint64(appended - kept));
    // The numbers are unsigned, so at 0 the subtraction would wrap round to the largest value
    // instead of naming an older frame.
    if (ring.firstSeq() > 0)
        QVERIFY(!ring.holds(ring.firstSeq() - 1));
    QVERIFY(!ring.holds(ring.endSeq()));
    for (quint64 seq = ring.firstSeq(); seq < ring.endSeq(); ++seq)
        QCOMPARE(ring.at(seq).id, quint32(seq));
}

void TestFrameRing::capacityChangeKeepsTheNewest_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("after");

    // After 25 frames the ring holds 15 to 24, and shrinking to 4 must leave 21 to 24. A wrapped
    // ring has its oldest frame somewhere inside the storage, so copying from the start would keep
    // the wrong ones.
    QTest::newRow("shrink a wrapped ring") << 10 << 25 << 4;
    QTest::newRow("shrink a partly filled ring") << 10 << 6 << 4;
    QTest::newRow("grow a wrapped ring") << 10 << 25 << 20;
    QTest::newRow("grow a partly filled ring") << 10 << 3 << 20;
}

void TestFrameRing::capacityChangeKeepsTheNewest()
{
    QFETCH(int, before);
    QFETCH(int, appended);
    QFETCH(int, after);

    FrameRing ring(before);
    for (int i = 0; i < appended; ++i)
        ring.append(frameNumber(i));
    ring.setCapacity(after);
    QCOMPARE(ring.capacity(), after);
    // Growing brings back nothing: for 10, 25 and 20 the result is 10, since older frames were
    // already overwritten.
    const int kept = qMin(qMin(before, appended), after);
    QCOMPARE(ring.size(), kept);
    for (quint64 seq = ring.firstSeq(); seq < ring.endSeq(); ++seq)
        QCOMPARE(ring.at(seq).id, quint32(seq));
    // And it goes on wrapping at the new size.
    for (int i = appended; i < appended + 3 * after; ++i)
        ring.append(frameNumber(i));
    // Three times the new capacity is appended, enough to fill a grown ring and overwrite it
    // again. Numbering went on from appended, so id and sequence number still agree.
    QCOMPARE(ring.size(), after);
    for (quint64 seq = ring.firstSeq(); seq < ring.endSeq(); ++seq)
        QCOMPARE(ring.at(seq).id, quint32(seq));
}

void TestFrameRing::clearKeepsNumbersUnique()
{
    FrameRing ring(4);
    for (int i = 0; i < 6; ++i)
        ring.append(frameNumber(i));
    ring.clear();
    QCOMPARE(ring.size(), 0);
    // 5 was the newest frame before the clear, so its number must no longer be held.
    QVERIFY(!ring.holds(5));
    // The id 100 differs from the expected number 6 on purpose: numbering continues after the six
    // earlier frames, and a number someone noted before the clear can never lead to a different
    // frame.
    ring.append(frameNumber(100));
    QCOMPARE(ring.firstSeq(), quint64(6));
    QCOMPARE(ring.at(6).id, 100u);
}

QTEST_GUILESS_MAIN(TestFrameRing)
#include "tst_framering.moc"
