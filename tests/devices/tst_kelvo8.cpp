/*
 * Checks the Kelvo8 record and its protocol functions against hand-written frames: identifier
 * filtering, decoding, transmit periods, announcements and configuration encoding. Qt Test runs a
 * slot once per row of its matching _data slot, and the slot fetches the row's columns by name.
 * Decoding starts from a record that makeKelvo8 fills with marker readings, feeds it one frame and
 * compares all readings, so a value written to the wrong place shows up as well as a missing one.
 */
#include "tests/devices/framebytes.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"

#include <QtTest>

#include <climits>

namespace {
const quint16 Base = 0x470;
const quint16 Serial = 3001; // 0x0BB9
// Marker readings differ from the constructor's 0.0 and from the values the rows decode, so an
// untouched reading can be told from one that was reset or overwritten.
const double OldChannel = 7.0;
const double OldBattery = 9.0;
const double OldTemp = 10.0;

Kelvo8 makeKelvo8(int outputMode, quint16 canId = Base)
{
    Kelvo8 kelvo8;
    kelvo8.outputMode = quint8(outputMode);
    kelvo8.canId = canId;
    kelvo8.serialNumber = Serial;
    for (double &value : kelvo8.channel)
        value = OldChannel;
    kelvo8.batteryVolts = OldBattery;
    kelvo8.boardTemp = OldTemp;
    return kelvo8;
}
}

class TestKelvo8 : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void accepts_data();
    void accepts();
    void decodeFrame_data();
    void decodeFrame();
    void transmitPeriodMs_data();
    void transmitPeriodMs();
    void announcement_data();
    void announcement();
    void configFrame_data();
    void configFrame();
};

void TestKelvo8::construction()
{
    Kelvo8 kelvo8;
    QCOMPARE(kelvo8.kind(), Device::KindKelvo8);
    QCOMPARE(kelvo8.outputMode, quint8(0));
    QCOMPARE(kelvo8.boardTemp, 0.0);
    QCOMPARE(kelvo8.batteryVolts, 0.0);
    QCOMPARE(values(kelvo8.channel, 8), QVector<double>(8, 0.0));
}

void TestKelvo8::accepts_data()
{
    addAcceptsColumns("outputMode");

    // top is the highest accepted offset from the base. Modes 0 to 3 take two identifiers, 0x470
    // and 0x471; the listed modes from 4 up take three, ending at 0x472, and the unknown mode 255
    // belongs to that second group.
    const struct { int mode; int top; } modes[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {255, 2}};
    for (const auto &m : modes) {
        QTest::addRow("mode %d B-1", m.mode) << m.mode << int(Base) << quint32(Base - 1) << false;
        QTest::addRow("mode %d B", m.mode) << m.mode << int(Base) << quint32(Base) << true;
        QTest::addRow("mode %d top", m.mode) << m.mode << int(Base) << quint32(Base + m.top) << true;
        QTest::addRow("mode %d top+1", m.mode) << m.mode << int(Base) << quint32(Base + m.top + 1) << false;
    }
    // 0xFFFFFFFF is what 0 - 1 gives in 32-bit unsigned arithmetic, so a range check that wraps
    // would let it in.
    QTest::newRow("B=0 wrap below") << 4 << 0 << quint32(0xFFFFFFFFu) << false;
    QTest::newRow("B=0 B") << 0 << 0 << quint32(0) << true;
    // In 16 bits 0xFFFF + 1 is 0, so this row fails if the identifier arithmetic is cut to
    // quint16.
    QTest::newRow("B=FFFF no wrap to 0") << 4 << 0xFFFF << quint32(0) << false;
}

void TestKelvo8::accepts()
{
    QFETCH(int, outputMode);
    QFETCH(int, canId);
    QFETCH(quint32, id);
    QFETCH(bool, expected);
    const Kelvo8 kelvo8 = makeKelvo8(outputMode, quint16(canId));
    QCOMPARE(kelvo8.accepts(id), expected);
}

// complete is the expected return value; the reading columns give the full state after one frame,
// with marker readings wherever the frame must leave a value alone.
void TestKelvo8::decodeFrame_data()
{
    QTest::addColumn<int>("outputMode");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QVector<double>>("channels");
    QTest::addColumn<double>("battery");
    QTest::addColumn<double>("temp");

    const QVector<double> old = filled(8, OldChannel);
    // D888 frame B: selector in byte 0; 0x0064 = 25.0, 0xFFFF = 16383.75.
    QTest::newRow("d888 0x00") << 0 << quint32(Base) << hexBytes("001122330064FFFF") << false
                               << filled(8, OldChannel, 0, {25.0, 16383.75}) << OldBattery << OldTemp;
    // Selector 0x20 addresses channels 2 and 3 through bytes 4-5 and 6-7, at 0.25 per count:
    // 0x0064 is 100, so 25.0, and 0x0001 gives 0.25. Bytes 1 to 3 hold filler that must not reach
    // a channel.
    QTest::newRow("d888 0x20") << 1 << quint32(Base) << hexBytes("2011223300640001") << false
                               << filled(8, OldChannel, 2, {25.0, 0.25}) << OldBattery << OldTemp;
    QTest::newRow("d888 0x40") << 2 << quint32(Base) << hexBytes("40112233FFFF0000") << false
                               << filled(8, OldChannel, 4, {16383.75, 0.0}) << OldBattery << OldTemp;
    // Selector 0x60 carries one channel, and in bytes 2-3 instead of 4-5: 0x0064 gives 25.0 in
    // channel 6, and the 0x3333 and 0x4444 that follow are not decoded.
    QTest::newRow("d888 0x60") << 3 << quint32(Base) << hexBytes("6011006433334444") << false
                               << filled(8, OldChannel, 6, {25.0}) << OldBattery << OldTemp;
    // Channel 7 ends the set, so this frame returns true. The record has seen none of the other
    // selectors here, so completion depends on this selector and not on a count of frames.
    QTest::newRow("d888 0x80 completes") << 0 << quint32(Base) << hexBytes("8011FFFF33334444") << true
                                         << filled(8, OldChannel, 7, {16383.75}) << OldBattery << OldTemp;
    // The unlisted selectors 0x10, 0xA0 and 0xFF are treated as 0x00 and overwrite channels 0 and
    // 1: 0x0065 is 101 counts, so 25.25.
    QTest::newRow("d888 0x10 as 0x00") << 0 << quint32(Base) << hexBytes("1000000000640065") << false
                                       << filled(8, OldChannel, 0, {25.0, 25.25}) << OldBattery << OldTemp;
    QTest::newRow("d888 0xA0 as 0x00") << 0 << quint32(Base) << hexBytes("A000000000640065") << false
                                       << filled(8, OldChannel, 0, {25.0, 25.25}) << OldBattery << OldTemp;
    QTest::newRow("d888 0xFF as 0x00") << 0 << quint32(Base) << hexBytes("FF00000000640065") << false
                                       << filled(8, OldChannel, 0, {25.0, 25.25}) << OldBattery << OldTemp;
    // D888 frame B+1: high nibble of byte 0 selects the status value.
    QTest::newRow("d888 status 0x00 temp") << 0 << quint32(Base + 1) << hexBytes("00000000012C04B0") << false
                                           << old << OldBattery << 30.0;
    // The low nibble has no effect, and the temperature in bytes 4-5 is read unsigned: 0xFFFF
    // times 0.1 is 6553.5, not -0.1. With high nibble 1 the supply comes from bytes 6-7 instead,
    // at 0.01 per count, so 0x04B0 (1200) gives 12.0.
    QTest::newRow("d888 status 0x0F temp") << 0 << quint32(Base + 1) << hexBytes("0F000000FFFF04B0") << false
                                           << old << OldBattery << 6553.5;
    QTest::newRow("d888 status 0x10 supply") << 0 << quint32(Base + 1) << hexBytes("10000000012C04B0") << false
                                             << old << 12.0 << OldTemp;
    QTest::newRow("d888 status 0x1F supply") << 3 << quint32(Base + 1) << hexBytes("1F000000012CFFFF") << false
                                             << old << 655.35 << OldTemp;
    QTest::newRow("d888 status 0x20 nothing") << 0 << quint32(Base + 1) << hexBytes("20000000012C04B0") << false
                                              << old << OldBattery << OldTemp;
    QTest::newRow("d888 status 0xF0 nothing") << 0 << quint32(Base + 1) << hexBytes("F0000000012C04B0") << false
                                              << old << OldBattery << OldTemp;
    // Standard modes: unsigned values, factor 0.1 in mode 4, 1.0 otherwise.
    QTest::newRow("celsius B") << 4 << quint32(Base) << hexBytes("FFFF00FA80000001") << false
                               << filled(8, OldChannel, 0, {6553.5, 25.0, 3276.8, 0.1}) << OldBattery << OldTemp;
    QTest::newRow("celsius B+1 completes") << 4 << quint32(Base + 1) << hexBytes("00FA00FB00FC00FD") << true
                                           << filled(8, OldChannel, 4, {25.0, 25.1, 25.2, 25.3}) << OldBattery << OldTemp;
    QTest::newRow("millivolts B") << 5 << quint32(Base) << hexBytes("FFFF7FFF80000001") << false
                                  << filled(8, OldChannel, 0, {65535, 32767, 32768, 1}) << OldBattery << OldTemp;
    QTest::newRow("millivolts B+1") << 5 << quint32(Base + 1) << hexBytes("0001000200030004") << true
                                    << filled(8, OldChannel, 4, {1, 2, 3, 4}) << OldBattery << OldTemp;
    QTest::newRow("mode 6 factor 1") << 6 << quint32(Base) << hexBytes("00FA000000000000") << false
                                     << filled(8, OldChannel, 0, {250, 0, 0, 0}) << OldBattery << OldTemp;
    QTest::newRow("mode 255 B+1") << 255 << quint32(Base + 1) << hexBytes("00FA000000000000") << true
                                  << filled(8, OldChannel, 4, {250, 0, 0, 0}) << OldBattery << OldTemp;
    // Status is taken when bytes 0-1 match the record's serial number. Bytes 4-5 count thousandths
    // of a volt, 0x2EE0 = 12000 giving 12.0, and bytes 6-7 are divided by 15.55: 0x01D2 is 466,
    // about 29.97.
    QTest::newRow("status serial ok") << 4 << quint32(Base + 2) << hexBytes("0BB9FFFF2EE001D2") << false
                                      << old << 12.0 << 466 / 15.55;
    QTest::newRow("status unsigned extremes") << 5 << quint32(Base + 2) << hexBytes("0BB90000FFFFFFFF") << false
                                              << old << 65.535 << 65535 / 15.55;
    QTest::newRow("status wrong serial") << 4 << quint32(Base + 2) << hexBytes("0BBA00002EE001D2") << false
                                         << old << OldBattery << OldTemp;
    // The serial number is right here, so it is the identifier alone that keeps the frame out.
    QTest::newRow("standard B+3") << 4 << quint32(Base + 3) << hexBytes("0BB900002EE001D2") << false
                                  << old << OldBattery << OldTemp;
    QTest::newRow("below B") << 4 << quint32(Base - 1) << hexBytes("0BB900002EE001D2") << false
                             << old << OldBattery << OldTemp;
}

void TestKelvo8::decodeFrame()
{
    QFETCH(int, outputMode);
    QFETCH(quint32, id);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, complete);
    QFETCH(QVector<double>, channels);
    QFETCH(double, battery);
    QFETCH(double, temp);
    // decodeFrame gets a bare pointer without a length, so a row with a mistyped byte string has
    // to fail here, before it is read past its end.
    QCOMPARE(bytes.size(), 8);

    Kelvo8 kelvo8 = makeKelvo8(outputMode);
    QCOMPARE(kelvo8.decodeFrame(id, bytePointer(bytes)), complete);
    COMPARE_READINGS(values(kelvo8.channel, 8), channels);
    QCOMPARE(kelvo8.batteryVolts, battery);
    QCOMPARE(kelvo8.boardTemp, temp);
}

// The indexes tried outside 0 to 7 fall back to the 20 ms of index 0. The longest period, 60000,
// still fits the two-byte field that the configuration frame gives it.
void TestKelvo8::transmitPeriodMs_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("periodMs");
    QTest::newRow("-1") << -1 << 20;
    QTest::newRow("50 Hz") << 0 << 20;
    QTest::newRow("20 Hz") << 1 << 50;
    QTest::newRow("10 Hz") << 2 << 100;
    QTest::newRow("5 Hz") << 3 << 200;
    QTest::newRow("1 Hz") << 4 << 1000;
    QTest::newRow("1/10 Hz") << 5 << 10000;
    QTest::newRow("1/30 Hz") << 6 << 30000;
    QTest::newRow("1/60 Hz") << 7 << 60000;
    QTest::newRow("8") << 8 << 20;
    QTest::newRow("INT_MIN") << INT_MIN << 20;
}

void TestKelvo8::transmitPeriodMs()
{
    QFETCH(int, index);
    QFETCH(int, periodMs);
    QCOMPARE(Kelvo8::transmitPeriodMs(index), periodMs);
}

// Bytes 0-1 are the base, 2 the mode, 3 the version times 100 and 4-5 the serial number: 0x96 is
// 150, so 1.50. For modes 0 to 3 the announced 0x0470 is replaced by 0x0F0 + 4 * mode, so mode 3
// ends up at 0x0FC.
void TestKelvo8::announcement_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("serial");
    QTest::addColumn<float>("version");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<int>("outputMode");
    QTest::addColumn<int>("canId");

    QTest::newRow("mode 0") << hexBytes("0470009612340000") << 0x1234 << 1.5f << true << 0 << 0x0F0;
    QTest::newRow("mode 1") << hexBytes("0470019612340000") << 0x1234 << 1.5f << true << 1 << 0x0F4;
    QTest::newRow("mode 2") << hexBytes("0470029612340000") << 0x1234 << 1.5f << true << 2 << 0x0F8;
    QTest::newRow("mode 3") << hexBytes("0470039612340000") << 0x1234 << 1.5f << true << 3 << 0x0FC;
    QTest::newRow("mode 4") << hexBytes("0470049612340000") << 0x1234 << 1.5f << true << 4 << 0x470;
    QTest::newRow("mode 5") << hexBytes("0123059312340000") << 0x1234 << 1.47f << true << 5 << 0x123;
    // Version byte 0x92 is 146, one below the support limit, yet the mode and identifier are still
    // expected in the record: parsing and applying do not refuse a version, so callers must.
    QTest::newRow("mode 9") << hexBytes("0123099212340000") << 0x1234 << 1.46f << false << 9 << 0x123;
}

void TestKelvo8::announcement()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, serial);
    QFETCH(float, version);
    QFETCH(bool, supported);
    QFETCH(int, outputMode);
    QFETCH(int, canId);

    const Announcement a = parseKelvo8Announcement(bytePointer(bytes));
    QCOMPARE(isSupportedKelvo8Version(a.versionByte), supported);

    Kelvo8 kelvo8;
    applyKelvo8Announcement(&kelvo8, a);
    VERIFY_ANNOUNCED(a, kelvo8, bytes, Device::KindKelvo8, serial, version);
    QCOMPARE(int(kelvo8.outputMode), outputMode);
    QCOMPARE(int(kelvo8.canId), canId);
}

// The period is in bytes 0-1, the serial number in 2-3, the mode in 4, the base in 5-6 and zero in
// 7. The D888 rows expect a fixed 1 as period whatever the rate index; otherwise 0xEA60 is 60000
// ms.
void TestKelvo8::configFrame_data()
{
    QTest::addColumn<int>("serial");
    QTest::addColumn<int>("outputMode");
    QTest::addColumn<int>("canId");
    QTest::addColumn<int>("rateIndex");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("d888 ignores rate") << 0x0BB9 << 2 << 0x0F8 << 7 << hexBytes("00010BB90200F800");
    QTest::newRow("d888 mode 3") << 0x0BB9 << 3 << 0x0FC << 0 << hexBytes("00010BB90300FC00");
    QTest::newRow("celsius 1/60 Hz") << 0x0BB9 << 4 << 0x470 << 7 << hexBytes("EA600BB904047000");
    QTest::newRow("millivolts 50 Hz") << 0xFFFF << 5 << 0xFFF << 0 << hexBytes("0014FFFF050FFF00");
    QTest::newRow("millivolts 1 Hz") << 0x0001 << 5 << 0x100 << 4 << hexBytes("03E8000105010000");
    QTest::newRow("bad rate index") << 0x0001 << 4 << 0x100 << 8 << hexBytes("0014000104010000");
}

void TestKelvo8::configFrame()
{
    QFETCH(int, serial);
    QFETCH(int, outputMode);
    QFETCH(int, canId);
    QFETCH(int, rateIndex);
    QFETCH(QByteArray, bytes);

    VERIFY_HOST_FRAME(kelvo8ConfigFrame(quint16(serial), quint8(outputMode), quint16(canId), rateIndex),
                      0x011, bytes);
}

// The tests need no application object or event loop. The .moc include below is required because
// the Q_OBJECT class is declared in a source file, not in a header.
QTEST_APPLESS_MAIN(TestKelvo8)
#include "tst_kelvo8.moc"
