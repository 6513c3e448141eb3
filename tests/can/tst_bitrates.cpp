// The one bit-rate table: both orders, the conversions between them, and
// what lies outside the list.
#include "can/bitrates.h"
#include "can/pcanstatus.h"

#include <QtTest>

// Checks the shared bit-rate table through its public lookups and conversions, with no bus driver
// involved. Qt Test runs each private slot as a test, calling rows() and outsideTheList() once for
// each row their _data slots supply. Those two cover single indices inside and outside the table,
// while the remaining slots check the table as a whole: its two orders and the text listing its
// names.
class TestBitRates : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void outsideTheList_data();
    void outsideTheList();
    void eachOrderIsThePermutation();
    void namesText();
};

// The expected values are written out here rather than read from BitRates, so a changed table
// order or rate fails. The two indices mirror each other: bus 1 is module 2, and both mean 500000.
void TestBitRates::rows_data()
{
    QTest::addColumn<int>("bus");
    QTest::addColumn<int>("module");
    QTest::addColumn<int>("bitsPerSecond");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    // The code is cast to int because a streamed value must have exactly its column's type.
    QTest::newRow("1M") << 0 << 3 << 1000000 << int(PcanBaud::Baud1M) << "1M";
    QTest::newRow("500K") << 1 << 2 << 500000 << int(PcanBaud::Baud500K) << "500K";
    QTest::newRow("250K") << 2 << 1 << 250000 << int(PcanBaud::Baud250K) << "250K";
    QTest::newRow("125K") << 3 << 0 << 125000 << int(PcanBaud::Baud125K) << "125K";
}

void TestBitRates::rows()
{
    QFETCH(int, bus);
    QFETCH(int, module);
    QFETCH(int, bitsPerSecond);
    QFETCH(int, code);
    QFETCH(QString, name);

    QCOMPARE(BitRates::toModule(BusRateIndex{bus}).value, module);
    QCOMPARE(BitRates::toBus(ModuleRateIndex{module}).value, bus);
    QCOMPARE(BitRates::bitsPerSecond(BusRateIndex{bus}), bitsPerSecond);
    QCOMPARE(BitRates::bitsPerSecond(ModuleRateIndex{module}), bitsPerSecond);
    QCOMPARE(int(BitRates::code(BusRateIndex{bus})), code);
    QCOMPARE(BitRates::bitsPerSecondOfCode(quint16(code)), bitsPerSecond);
    QCOMPARE(BitRates::name(BusRateIndex{bus}), name);
    QCOMPARE(BitRates::name(ModuleRateIndex{module}), name);
    QVERIFY(BitRates::isValid(BusRateIndex{bus}));
    QVERIFY(BitRates::isValid(ModuleRateIndex{module}));

    const BitRate *row = BitRates::ofBitsPerSecond(bitsPerSecond);
    // Needed before the comparisons below, which would also pass if every lookup answered null.
    QVERIFY(row);
    // These compare addresses, so each lookup must lead to the same table row, not to an equal
    // copy.
    QCOMPARE(row, BitRates::ofCode(quint16(code)));
    QCOMPARE(row, BitRates::ofName(name));
    QCOMPARE(row, BitRates::ofName(name.toLower()));
    QCOMPARE(row, BitRates::of(BusRateIndex{bus}));
    QCOMPARE(row, BitRates::of(ModuleRateIndex{module}));
}

void TestBitRates::outsideTheList_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("negative") << -1;
    // Count is the first invalid index, which catches an off-by-one in the range check.
    QTest::newRow("past the list") << BitRates::Count;
    QTest::newRow("far past") << 255;
}

void TestBitRates::outsideTheList()
{
    QFETCH(int, index);
    QVERIFY(!BitRates::isValid(BusRateIndex{index}));
    QVERIFY(!BitRates::isValid(ModuleRateIndex{index}));
    QVERIFY(!BitRates::of(BusRateIndex{index}));
    // The answer -1 is itself an invalid index, so a failed conversion stays invalid when passed
    // on.
    QCOMPARE(BitRates::toModule(BusRateIndex{index}).value, -1);
    QCOMPARE(BitRates::toBus(ModuleRateIndex{index}).value, -1);
    QCOMPARE(BitRates::bitsPerSecond(BusRateIndex{index}), 0);
    QCOMPARE(BitRates::bitsPerSecond(ModuleRateIndex{index}), 0);
    QCOMPARE(int(BitRates::code(BusRateIndex{index})), 0);
    QCOMPARE(BitRates::name(BusRateIndex{index}), QString());
    QCOMPARE(BitRates::name(ModuleRateIndex{index}), QString());
    // From here on the checks ignore the fetched index and simply repeat for each data row.
    QVERIFY(!BitRates::ofBitsPerSecond(800000));
    QVERIFY(!BitRates::ofCode(0x1234));
    QCOMPARE(BitRates::bitsPerSecondOfCode(0x1234), 0);
    QVERIFY(!BitRates::ofName(QStringLiteral("800K")));
}

// Every row stands at its own place in each order, the bus page's falling
// and the modules' rising in rate, and converting there and back is the identity.
void TestBitRates::eachOrderIsThePermutation()
{
    for (int i = 0; i < BitRates::Count; ++i) {
        QCOMPARE(BitRates::Rows[i].bus.value, i);
        QCOMPARE(BitRates::toBus(BitRates::toModule(BusRateIndex{i})).value, i);
        QCOMPARE(BitRates::toModule(BitRates::toBus(ModuleRateIndex{i})).value, i);
        // Index 0 has no predecessor: index -1 answers rate 0, and 1000000 < 0 would fail.
        if (i > 0) {
            QVERIFY(BitRates::bitsPerSecond(BusRateIndex{i}) < BitRates::bitsPerSecond(BusRateIndex{i - 1}));
            QVERIFY(BitRates::bitsPerSecond(ModuleRateIndex{i}) > BitRates::bitsPerSecond(ModuleRateIndex{i - 1}));
        }
    }
}

void TestBitRates::namesText()
{
    // Names follow the bus order; the argument replaces only the last separator, " or " by
    // default.
    QCOMPARE(BitRates::namesText(), QStringLiteral("1M, 500K, 250K or 125K"));
    QCOMPARE(BitRates::namesText(QStringLiteral(" and ")), QStringLiteral("1M, 500K, 250K and 125K"));
}

QTEST_GUILESS_MAIN(TestBitRates)
#include "tst_bitrates.moc"
