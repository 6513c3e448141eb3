/*
 * Checks which frames FrameFilter lets through and which identifier texts it refuses. The filter
 * combines four conditions: identifier terms, direction, kinds and an optional module range. In
 * accepts() a new filter is set up from the row, then a frame built from the same row is put to
 * it. refusesBadText() starts from a working filter, because a refused text must leave the earlier
 * terms in force.
 */
#include "monitor/framefilter.h"

#include <QTest>

// Both enums are used as test columns, and QVariant can hold them only once they are declared as
// metatypes.
Q_DECLARE_METATYPE(MonitorFrame::Direction)
Q_DECLARE_METATYPE(MonitorFrame::Kind)

class TestFrameFilter : public QObject
{
    Q_OBJECT

private slots:
    void accepts_data();
    void accepts();
    void refusesBadText_data();
    void refusesBadText();
};

void TestFrameFilter::accepts_data()
{
    QTest::addColumn<QString>("identifiers");
    QTest::addColumn<int>("direction"); // FrameFilter::DirectionChoice
    // A set of bits: 1 lets data frames through, 2 remote frames, and 3 both but no error reports.
    // AllKinds includes the errors as well.
    QTest::addColumn<int>("kinds");
    QTest::addColumn<int>("moduleFirst"); // -1: no module
    QTest::addColumn<int>("moduleLast");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<MonitorFrame::Direction>("frameDirection");
    QTest::addColumn<MonitorFrame::Kind>("kind");
    QTest::addColumn<bool>("accepted");

    const auto Rx = MonitorFrame::Rx, Tx = MonitorFrame::Tx;
    const auto Data = MonitorFrame::Data, Remote = MonitorFrame::Remote, Error = MonitorFrame::Error;
    // Held as int because a value streamed into a row must have exactly the type of its column; an
    // enum value would fail Qt Test's type check. This is also why OnlyRx and OnlyTx are cast
    // below.
    const int All = int(FrameFilter::AllKinds), Both = FrameFilter::BothDirections;
    QTest::newRow("empty passes all") << "" << Both << All << -1 << -1 << 0x123u << false << Rx << Data << true;
    QTest::newRow("one id, hit") << "123" << Both << All << -1 << -1 << 0x123u << false << Rx << Data << true;
    QTest::newRow("one id, miss") << "123" << Both << All << -1 << -1 << 0x124u << false << Rx << Data << false;
    QTest::newRow("0x prefix") << "0x123" << Both << All << -1 << -1 << 0x123u << false << Rx << Data << true;
    // A comma with a space and a space alone both separate terms, and one matching term is enough.
    QTest::newRow("list, second") << "100, 200 300" << Both << All << -1 << -1 << 0x200u << false << Rx << Data << true;
    // Both ends belong to the range: 200 and 2FF pass, 300 does not.
    QTest::newRow("range, low end") << "200-2FF" << Both << All << -1 << -1 << 0x200u << false << Rx << Data << true;
    QTest::newRow("range, high end") << "200-2FF" << Both << All << -1 << -1 << 0x2FFu << false << Rx << Data << true;
    QTest::newRow("range, past end") << "200-2FF" << Both << All << -1 << -1 << 0x300u << false << Rx << Data << false;
    // The part after the slash is the mask. 0x18FF0102 & 0x1FFF0000 is 0x18FF0000 and matches;
    // 0x18FE0102 in the next row leaves 0x18FE0000 and does not.
    QTest::newRow("mask, hit") << "18FF0000/1FFF0000" << Both << All << -1 << -1 << 0x18FF0102u << true << Rx << Data << true;
    QTest::newRow("mask, miss") << "18FF0000/1FFF0000" << Both << All << -1 << -1 << 0x18FE0102u << true << Rx << Data << false;
    // With only exclusions in the text, what is not excluded passes, as the next row shows with
    // 7E0. Requiring a positive match would make such a filter reject everything.
    QTest::newRow("exclude only") << "!7DF" << Both << All << -1 << -1 << 0x7DFu << false << Rx << Data << false;
    QTest::newRow("exclude only, other") << "!7DF" << Both << All << -1 << -1 << 0x7E0u << false << Rx << Data << true;
    // 7DF lies inside 700-7FF, yet the exclusion wins over the range.
    QTest::newRow("exclude inside range") << "700-7FF !7DF" << Both << All << -1 << -1 << 0x7DFu << false << Rx << Data << false;
    QTest::newRow("Rx only, Tx frame") << "" << int(FrameFilter::OnlyRx) << All << -1 << -1 << 0x1u << false << Tx << Data << false;
    QTest::newRow("Tx only, Tx frame") << "" << int(FrameFilter::OnlyTx) << All << -1 << -1 << 0x1u << false << Tx << Data << true;
    QTest::newRow("Tx only, Rx frame") << "" << int(FrameFilter::OnlyTx) << All << -1 << -1 << 0x1u << false << Rx << Data << false;
    QTest::newRow("data only, remote") << "" << Both << 1 << -1 << -1 << 0x1u << false << Rx << Remote << false;
    QTest::newRow("remote only, remote") << "" << Both << 2 << -1 << -1 << 0x1u << false << Rx << Remote << true;
    QTest::newRow("errors hidden") << "" << Both << 3 << -1 << -1 << 0u << false << Rx << Error << false;
    // The frame's id 0x4 does not match 123. Error reports are exempt from identifier terms, so a
    // narrow filter does not hide bus trouble; only the kinds can, as in the row before.
    QTest::newRow("error passes id terms") << "123" << Both << All << -1 << -1 << 0x4u << false << Rx << Error << true;
    QTest::newRow("module, inside") << "" << Both << All << 0x200 << 0x204 << 0x203u << false << Rx << Data << true;
    QTest::newRow("module, outside") << "" << Both << All << 0x200 << 0x204 << 0x205u << false << Rx << Data << false;
    // A module range covers 11-bit identifiers only, so the same number in an extended frame is
    // outside it.
    QTest::newRow("module, extended same number") << "" << Both << All << 0x200 << 0x204 << 0x203u << true << Rx << Data << false;
    // The conditions are joined with and: 0x203 lies in the module's range, but the text asks for
    // 204.
    QTest::newRow("module and id") << "204" << Both << All << 0x200 << 0x204 << 0x203u << false << Rx << Data << false;
}

void TestFrameFilter::accepts()
{
    QFETCH(QString, identifiers);
    QFETCH(int, direction);
    QFETCH(int, kinds);
    QFETCH(int, moduleFirst);
    QFETCH(int, moduleLast);
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(MonitorFrame::Direction, frameDirection);
    QFETCH(MonitorFrame::Kind, kind);
    QFETCH(bool, accepted);

    FrameFilter filter;
    QString error;
    // On failure the test prints the filter's own message, which makes a row with mistyped text
    // easy to find.
    QVERIFY2(filter.setIdentifiers(identifiers, &error), qPrintable(error));
    QVERIFY(error.isEmpty());
    filter.setDirection(FrameFilter::DirectionChoice(direction));
    filter.setKinds(unsigned(kinds));
    // With -1 setModule() is not called at all, since a negative number would turn into a huge
    // unsigned identifier.
    if (moduleFirst >= 0)
        filter.setModule(quint32(moduleFirst), quint32(moduleLast));
    MonitorFrame frame;
    frame.id = id;
    frame.extended = extended;
    frame.direction = frameDirection;
    frame.kind = kind;
    QCOMPARE(filter.accepts(frame), accepted);
}

void TestFrameFilter::refusesBadText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    QTest::newRow("not hex") << "12G" << "Not an identifier, range or mask: 12G";
    QTest::newRow("range backwards") << "2FF-200" << "Not an identifier, range or mask: 2FF-200";
    QTest::newRow("range open") << "200-" << "Not an identifier, range or mask: 200-";
    // 0x20000000 is one past 0x1FFFFFFF, the highest 29-bit identifier.
    QTest::newRow("beyond 29 bits") << "20000000" << "Not an identifier, range or mask: 20000000";
    // A zero mask would compare no bits and so match any identifier, which is why it counts as an
    // error.
    QTest::newRow("zero mask") << "100/0" << "Not an identifier, range or mask: 100/0";
    // One bad term refuses the whole text, and the message quotes that term alone, not the list.
    QTest::newRow("bad among good") << "100, x7" << "Not an identifier, range or mask: x7";
}

void TestFrameFilter::refusesBadText()
{
    QFETCH(QString, text);
    QFETCH(QString, error);

    FrameFilter filter;
    QString said;
    // The earlier filter has to be a restrictive one. If a refused text cleared the terms, the
    // filter would be empty and accept 0x124, and the last check would notice.
    QVERIFY(filter.setIdentifiers(QStringLiteral("123"), &said));
    QVERIFY(!filter.setIdentifiers(text, &said));
    QCOMPARE(said, error);
    // The filter it had stays.
    MonitorFrame other;
    other.id = 0x124;
    QVERIFY(!filter.accepts(other));
}

QTEST_GUILESS_MAIN(TestFrameFilter)
#include "tst_framefilter.moc"
