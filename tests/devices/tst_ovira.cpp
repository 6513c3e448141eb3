/*
 * Checks the Ovira record and its protocol functions: which identifiers a mode accepts, how frames
 * turn into readings, and how announcements and configuration frames pack the settings. A decoding
 * row names a mode, a frame and the state expected after it; the slot fills a fresh record with
 * marker readings, decodes that one frame and compares pressures, voltages, battery and
 * temperature together. The mode decides whether port values land in the pressure or the voltage
 * array and which frame ends a set.
 */
#include "tests/devices/framebytes.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"

#include <QtTest>

namespace {
const quint16 Base = 0x430;
const quint16 Tag = 0xBEEF;
// Readings a frame must not touch keep these.
const double OldPressure = 7.0;
const double OldVoltage = 8.0;
const double OldBattery = 9.0;
const double OldTemp = 10.0;

Ovira makeOvira(int canMode, quint16 canId = Base)
{
    Ovira ovira;
    ovira.canMode = quint8(canMode);
    ovira.canId = canId;
    // Both arrays are filled whatever the mode, because a single-quantity mode must leave the
    // other array as it was.
    for (int i = 0; i < 8; ++i) {
        ovira.pressure[i] = OldPressure;
        ovira.voltage[i] = OldVoltage;
    }
    ovira.batteryVolts = OldBattery;
    ovira.boardTemp = OldTemp;
    return ovira;
}
}

class TestOvira : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void accepts_data();
    void accepts();
    void decodeFrame_data();
    void decodeFrame();
    void announcement_data();
    void announcement();
    void blankAnnouncement();
    void configFrame_data();
    void configFrame();
    void transmitRateHz_data();
    void transmitRateHz();
};

void TestOvira::construction()
{
    Ovira ovira;
    QCOMPARE(ovira.kind(), Device::KindOvira);
    QCOMPARE(ovira.canMode, quint8(0));
    QCOMPARE(ovira.transmitRate, quint8(0));
    QCOMPARE(ovira.configFlag, quint8(0));
    QCOMPARE(ovira.batteryVolts, 0.0);
    QCOMPARE(ovira.boardTemp, 0.0);
    QCOMPARE(values(ovira.pressure, 8), QVector<double>(8, 0.0));
    QCOMPARE(values(ovira.voltage, 8), QVector<double>(8, 0.0));
}

void TestOvira::accepts_data()
{
    addAcceptsColumns("canMode");

    // top is the highest accepted offset. Mode 2 has five identifiers, 0x430 to 0x434, as voltages
    // follow the status frame at base + 2; mode 3 gets the shorter range of the single-quantity
    // modes.
    const struct { const char *name; int mode; int top; } modes[] = {
        {"pressure", 0, 2}, {"voltage", 1, 2}, {"both", 2, 4}, {"mode 3", 3, 2}};
    for (const auto &m : modes) {
        QTest::addRow("%s B-1", m.name) << m.mode << int(Base) << quint32(Base - 1) << false;
        QTest::addRow("%s B", m.name) << m.mode << int(Base) << quint32(Base) << true;
        QTest::addRow("%s top", m.name) << m.mode << int(Base) << quint32(Base + m.top) << true;
        QTest::addRow("%s top+1", m.name) << m.mode << int(Base) << quint32(Base + m.top + 1) << false;
    }
    QTest::newRow("both B+3") << 2 << int(Base) << quint32(Base + 3) << true;
    QTest::newRow("pressure B+3") << 0 << int(Base) << quint32(Base + 3) << false;
    // A base of 0 must not reach down to 0xFFFFFFFF, and in the last row a base of 0xFFFF must not
    // reach round to 0 by way of 16-bit arithmetic.
    QTest::newRow("B=0 wrap below") << 0 << 0 << quint32(0xFFFFFFFFu) << false;
    QTest::newRow("B=0 B") << 0 << 0 << quint32(0) << true;
    QTest::newRow("B=FFFF no wrap to 0") << 2 << 0xFFFF << quint32(0) << false;
}

void TestOvira::accepts()
{
    QFETCH(int, canMode);
    QFETCH(int, canId);
    QFETCH(quint32, id);
    QFETCH(bool, expected);
    const Ovira ovira = makeOvira(canMode, quint16(canId));
    QCOMPARE(ovira.accepts(id), expected);
}

void TestOvira::decodeFrame_data()
{
    QTest::addColumn<int>("canMode");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QVector<double>>("pressure");
    QTest::addColumn<QVector<double>>("voltage");
    QTest::addColumn<double>("battery");
    QTest::addColumn<double>("temp");

    // Port values are signed, 0.001 per count, high byte first: 0x7FFF is 32767, so 32.767, and
    // 0x8000 is -32768, so -32.768. Four different values also reveal ports stored in the wrong
    // order.
    const QByteArray ports = hexBytes("7FFF8000FFFF0001");
    const QVector<double> decoded{32.767, -32.768, -0.001, 0.001};
    const QVector<double> oldP = filled(8, OldPressure);
    const QVector<double> oldV = filled(8, OldVoltage);

    QTest::newRow("pressure B") << 0 << quint32(Base) << ports << false
                                << filled(8, OldPressure, 0, decoded) << oldV << OldBattery << OldTemp;
    QTest::newRow("pressure B+1") << 0 << quint32(Base + 1) << ports << true
                                  << filled(8, OldPressure, 4, decoded) << oldV << OldBattery << OldTemp;
    QTest::newRow("voltage B") << 1 << quint32(Base) << ports << false
                               << oldP << filled(8, OldVoltage, 0, decoded) << OldBattery << OldTemp;
    QTest::newRow("voltage B+1") << 1 << quint32(Base + 1) << ports << true
                                 << oldP << filled(8, OldVoltage, 4, decoded) << OldBattery << OldTemp;
    QTest::newRow("both B") << 2 << quint32(Base) << ports << false
                            << filled(8, OldPressure, 0, decoded) << oldV << OldBattery << OldTemp;
    // The same frame ends the set in pressure mode but not here, because the voltages in base + 3
    // and base + 4 are still to come.
    QTest::newRow("both B+1 incomplete") << 2 << quint32(Base + 1) << ports << false
                                         << filled(8, OldPressure, 4, decoded) << oldV << OldBattery << OldTemp;
    QTest::newRow("both B+3") << 2 << quint32(Base + 3) << ports << false
                              << oldP << filled(8, OldVoltage, 0, decoded) << OldBattery << OldTemp;
    QTest::newRow("both B+4 complete") << 2 << quint32(Base + 4) << ports << true
                                       << oldP << filled(8, OldVoltage, 4, decoded) << OldBattery << OldTemp;
    QTest::newRow("mode 3 B") << 3 << quint32(Base) << ports << false
                              << filled(8, OldPressure, 0, decoded) << oldV << OldBattery << OldTemp;
    // Mode 3 stores pressures as mode 0 does, yet the frame that ends a set there returns false
    // here, so code waiting for a complete set must not count on this frame.
    QTest::newRow("mode 3 B+1 never complete") << 3 << quint32(Base + 1) << ports << false
                                               << filled(8, OldPressure, 4, decoded) << oldV << OldBattery << OldTemp;
    QTest::newRow("status") << 0 << quint32(Base + 2) << hexBytes("2EE0012C12345678") << false
                            << oldP << oldV << 12.0 << 30.0;
    // Both status values are signed but scaled differently: 0xFF38 is -200, so -0.2 at 0.001 per
    // count, and 0xFFFF is -1, so -0.1 at 0.1 per count.
    QTest::newRow("status signed") << 1 << quint32(Base + 2) << hexBytes("FF38FFFF00000000") << false
                                   << oldP << oldV << -0.2 << -0.1;
    QTest::newRow("status extremes") << 2 << quint32(Base + 2) << hexBytes("7FFF800000000000") << false
                                     << oldP << oldV << 32.767 << -3276.8;
    QTest::newRow("B+5") << 2 << quint32(Base + 5) << ports << false << oldP << oldV << OldBattery << OldTemp;
    QTest::newRow("B-1") << 0 << quint32(Base - 1) << ports << false << oldP << oldV << OldBattery << OldTemp;
}

void TestOvira::decodeFrame()
{
    QFETCH(int, canMode);
    QFETCH(quint32, id);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, complete);
    QFETCH(QVector<double>, pressure);
    QFETCH(QVector<double>, voltage);
    QFETCH(double, battery);
    QFETCH(double, temp);
    QCOMPARE(bytes.size(), 8);

    Ovira ovira = makeOvira(canMode);
    QCOMPARE(ovira.decodeFrame(id, bytePointer(bytes)), complete);
    COMPARE_READINGS(values(ovira.pressure, 8), pressure);
    COMPARE_READINGS(values(ovira.voltage, 8), voltage);
    QCOMPARE(ovira.batteryVolts, battery);
    QCOMPARE(ovira.boardTemp, temp);
}

void TestOvira::announcement_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("serial");
    QTest::addColumn<float>("version");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<int>("transmitRate");
    QTest::addColumn<int>("canMode");
    QTest::addColumn<int>("configFlag");

    // Settings byte 0x2A is 101010 in binary: the low three bits give rate 2, the next two mode 1
    // and bit 5 the flag. Version byte 0x97 is 151, so 1.51.
    QTest::newRow("voltage 250Hz flag v1.51") << hexBytes("04302A971234BEEF")
                                             << 0x430 << 0x1234 << 1.51f << true << 2 << 1 << 1;
    QTest::newRow("both 1000Hz v1.55") << hexBytes("0430109B07D1BEEF")
                                      << 0x430 << 2001 << 1.55f << true << 0 << 2 << 0;
    // The refused version still fills the record with rate 4 and mode 0: parsing and applying
    // leave the version check to the caller.
    QTest::newRow("v1.50 refused") << hexBytes("0100049607D10000")
                                  << 0x100 << 2001 << 1.5f << false << 4 << 0 << 0;
    // The settings byte has its eight bits set, but rate, mode and flag stop at 7, 3 and 1, so the
    // top two bits must be masked away.
    QTest::newRow("mode 3, bits 6-7 ignored") << hexBytes("07FFFFFFFFFF0000")
                                             << 0x7FF << 0xFFFF << 2.55f << true << 7 << 3 << 1;
}

void TestOvira::announcement()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, base);
    QFETCH(int, serial);
    QFETCH(float, version);
    QFETCH(bool, supported);
    QFETCH(int, transmitRate);
    QFETCH(int, canMode);
    QFETCH(int, configFlag);

    const Announcement a = parseOviraAnnouncement(bytePointer(bytes));
    QCOMPARE(int(a.baseId), base);
    QCOMPARE(isSupportedOviraVersion(a.versionByte), supported);

    Ovira ovira;
    applyOviraAnnouncement(&ovira, a);
    VERIFY_ANNOUNCED(a, ovira, bytes, Device::KindOvira, serial, version);
    QCOMPARE(int(ovira.canId), base);
    QCOMPARE(int(ovira.transmitRate), transmitRate);
    QCOMPARE(int(ovira.canMode), canMode);
    QCOMPARE(int(ovira.configFlag), configFlag);
}

void TestOvira::blankAnnouncement()
{
    // Blank means that base and serial number are both zero; the version byte 0x97 and the tag
    // 0x1234 do not count. The temporary byte array lives until the end of the full expression, so
    // the pointer stays valid while it is parsed.
    QVERIFY(isBlankOviraAnnouncement(parseOviraAnnouncement(bytePointer(hexBytes("0000009700001234")))));
    QVERIFY(!isBlankOviraAnnouncement(parseOviraAnnouncement(bytePointer(hexBytes("0001009700001234")))));
    QVERIFY(!isBlankOviraAnnouncement(parseOviraAnnouncement(bytePointer(hexBytes("0000009700011234")))));
}

// Bytes 0-1 hold the identifier, 2 the rate and mode, 3-4 the serial number, 5 the flag and 6-7
// the tag. Unlike in the announcement, the flag has a byte of its own and does not go into the
// settings byte.
void TestOvira::configFrame_data()
{
    QTest::addColumn<int>("canId");
    QTest::addColumn<int>("canMode");
    QTest::addColumn<int>("transmitRate");
    QTest::addColumn<int>("configFlag");
    QTest::addColumn<int>("serial");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("pressure 250Hz flag") << 0x430 << 0 << 2 << 1 << 0x1234 << hexBytes("0430021234" "01BEEF");
    QTest::newRow("both 1000Hz") << 0x431 << 2 << 0 << 0 << 2001 << hexBytes("04311007D100BEEF");
    // Mode 1 and rate 4 pack to 1 << 3 | 4 = 0x0C; in the row above, mode 2 and rate 0 give 0x10.
    QTest::newRow("voltage 100Hz") << 0xFFF << 1 << 4 << 0 << 0xFFFF << hexBytes("0FFF0CFFFF00BEEF");
}

void TestOvira::configFrame()
{
    QFETCH(int, canId);
    QFETCH(int, canMode);
    QFETCH(int, transmitRate);
    QFETCH(int, configFlag);
    QFETCH(int, serial);
    QFETCH(QByteArray, bytes);

    Ovira ovira;
    ovira.canId = quint16(canId);
    ovira.canMode = quint8(canMode);
    ovira.transmitRate = quint8(transmitRate);
    ovira.configFlag = quint8(configFlag);
    ovira.serialNumber = quint16(serial);
    VERIFY_HOST_FRAME(oviraConfigFrame(ovira, Tag), 0x009, bytes);
}

// The codes tried outside 0 to 4 give 0, so a caller that divides by the result has to test it
// first. An announced rate can be as high as 7, so codes above 4 can reach a record.
void TestOvira::transmitRateHz_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("hz");
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("0") << 0 << 1000;
    QTest::newRow("1") << 1 << 500;
    QTest::newRow("2") << 2 << 250;
    QTest::newRow("3") << 3 << 125;
    QTest::newRow("4") << 4 << 100;
    QTest::newRow("5") << 5 << 0;
}

void TestOvira::transmitRateHz()
{
    QFETCH(int, code);
    QFETCH(int, hz);
    QCOMPARE(oviraTransmitRateHz(code), hz);
}

QTEST_APPLESS_MAIN(TestOvira)
#include "tst_ovira.moc"
