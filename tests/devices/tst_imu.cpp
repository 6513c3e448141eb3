/*
 * Tests the IMU's side of the protocol: which identifiers a record accepts, how frames become
 * readings, how announcement and info frames fill the record, and which bytes the host sends back.
 * Most tests are tables of hex frames that run through the parser and then, where there is one,
 * the function that applies the result to an IMU. An announcement sets identity, ranges and mode,
 * while the filters arrive later in two info sub-frames whose order matters. Multi-byte fields are
 * big-endian throughout.
 */
#include "tests/devices/framebytes.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"

#include <QtTest>

namespace {
const quint16 Base = 0x470;
// Forms the last two bytes of the info and configuration frames below, where it can be seen as
// BEEF.
const quint16 Tag = 0xBEEF;
// A reading that no row decodes to, so an axis that still holds it was not written.
const double Untouched = 99.0;

// Fills both sets of readings with the marker, so a test can tell "decoded as zero" from "left
// alone".
IMU makeImu(int canMode, quint16 canId = Base)
{
    IMU imu;
    imu.canMode = canMode;
    imu.canId = canId;
    for (int i = 0; i < 3; ++i) {
        imu.accel[i] = Untouched;
        imu.rate[i] = Untouched;
    }
    return imu;
}
}

class TestImu : public QObject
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
    void info_data();
    void info();
    void infoOrder();
    void configFrameA_data();
    void configFrameA();
    void configFrameB();
    void zeroFrame();
};

// Zero is also a valid range and mode index, so a new record looks like a Standard one until it is
// announced.
void TestImu::construction()
{
    IMU imu;
    QCOMPARE(imu.kind(), Device::KindImu);
    QCOMPARE(imu.accelRange, 0);
    QCOMPARE(imu.gyroRange, 0);
    QCOMPARE(imu.canMode, 0);
    QCOMPARE(imu.latFilter, quint8(0));
    QCOMPARE(imu.longFilter, quint8(0));
    QCOMPARE(imu.vertFilter, quint8(0));
    QCOMPARE(imu.gyroFilter, quint8(0));
    QCOMPARE(values(imu.accel, 3), QVector<double>(3, 0.0));
    QCOMPARE(values(imu.rate, 3), QVector<double>(3, 0.0));
}

// Standard mode uses two identifiers, B for accelerations and B+1 for rates; Compound uses B
// alone. The rows at 0 and 0xFFFF guard the arithmetic at the ends of the 16-bit base.
void TestImu::accepts_data()
{
    addAcceptsColumns("canMode");

    QTest::newRow("standard B-1") << 0 << int(Base) << quint32(Base - 1) << false;
    QTest::newRow("standard B") << 0 << int(Base) << quint32(Base) << true;
    QTest::newRow("standard B+1") << 0 << int(Base) << quint32(Base + 1) << true;
    QTest::newRow("standard B+2") << 0 << int(Base) << quint32(Base + 2) << false;
    QTest::newRow("compound B-1") << 1 << int(Base) << quint32(Base - 1) << false;
    QTest::newRow("compound B") << 1 << int(Base) << quint32(Base) << true;
    QTest::newRow("compound B+1") << 1 << int(Base) << quint32(Base + 1) << false;
    // 0xFFFFFFFF is what 0 - 1 gives in 32 bits, and it must not count as a neighbour of base 0.
    QTest::newRow("B=0 wrap below") << 0 << 0 << quint32(0xFFFFFFFFu) << false;
    QTest::newRow("B=0 B") << 0 << 0 << quint32(0) << true;
    QTest::newRow("B=0 B+1") << 0 << 0 << quint32(1) << true;
    // B+1 must be worked out in more than 16 bits: 0xFFFF + 1 is 0x10000, and cutting it to 16
    // bits would wrongly accept identifier 0.
    QTest::newRow("B=FFFF no wrap to 0") << 0 << 0xFFFF << quint32(0) << false;
    QTest::newRow("B=FFFF B+1") << 0 << 0xFFFF << quint32(0x10000) << true;
}

void TestImu::accepts()
{
    QFETCH(int, canMode);
    QFETCH(int, canId);
    QFETCH(quint32, id);
    QFETCH(bool, expected);
    const IMU imu = makeImu(canMode, quint16(canId));
    QCOMPARE(imu.accepts(id), expected);
}

// The result is 0 when accelerations were decoded, 1 for rates and -1 when the frame was not used.
// Only the set named by the result may change; the other keeps the marker.
void TestImu::decodeFrame_data()
{
    QTest::addColumn<int>("canMode");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QVector<double>>("accel");
    QTest::addColumn<QVector<double>>("rate");

    const QVector<double> same(3, Untouched);
    // Each axis is a signed 16-bit word in thousandths of a g: 0x03E8 is 1000, or 1.0, and 0xFF38
    // is -200, or -0.2.
    QTest::newRow("standard accel") << 0 << quint32(Base) << hexBytes("03E8FF3800000000")
                                    << 0 << QVector<double>{1.0, -0.2, 0.0} << same;
    // Rates are the raw word divided by 2.8: 7 / 2.8 = 2.5, and 0xFFF9 is -7, giving -2.5.
    QTest::newRow("standard rate") << 0 << quint32(Base + 1) << hexBytes("00070000FFF90000")
                                   << 1 << same << QVector<double>{2.5, 0.0, -2.5};
    // The fourth word, 0x1234, belongs to no axis and must be ignored.
    QTest::newRow("standard accel extremes") << 0 << quint32(Base) << hexBytes("7FFF8000FFFF1234")
                                             << 0 << QVector<double>{32.767, -32.768, -0.001} << same;
    QTest::newRow("standard rate extremes") << 0 << quint32(Base + 1) << hexBytes("7FFF8000FFFF0000")
                                            << 1 << same
                                            << QVector<double>{32767 / 2.8, -32768 / 2.8, -1 / 2.8};
    QTest::newRow("standard other id") << 0 << quint32(Base + 2) << hexBytes("03E8000000000000")
                                       << -1 << same << same;
    // In Compound mode byte 0 selects the set and the axes start at byte 2, so the FF in byte 1
    // has no effect. 0xFC18 is -1000, or -1.0.
    QTest::newRow("compound accel") << 1 << quint32(Base) << hexBytes("00FF03E8FC1803E8")
                                    << 0 << QVector<double>{1.0, -1.0, 1.0} << same;
    // Selector 1 means rates: 0x000E is 14, and 14 / 2.8 = 5.0.
    QTest::newRow("compound rate") << 1 << quint32(Base) << hexBytes("0100000E00000000")
                                   << 1 << same << QVector<double>{5.0, 0.0, 0.0};
    QTest::newRow("compound rate extremes") << 1 << quint32(Base) << hexBytes("01007FFF8000FFFF")
                                            << 1 << same
                                            << QVector<double>{32767 / 2.8, -32768 / 2.8, -1 / 2.8};
    // Any selector other than 0 or 1 must be refused without touching the readings, even though
    // the bytes after it would decode.
    QTest::newRow("compound selector 2") << 1 << quint32(Base) << hexBytes("0200000E00000000")
                                         << -1 << same << same;
    QTest::newRow("compound selector FF") << 1 << quint32(Base) << hexBytes("FF00000E00000000")
                                          << -1 << same << same;
    // In Compound mode the identifier is not examined.
    QTest::newRow("compound any id") << 1 << quint32(0x123) << hexBytes("000003E800000000")
                                     << 0 << QVector<double>{1.0, 0.0, 0.0} << same;
    QTest::newRow("unknown mode") << 2 << quint32(Base) << hexBytes("0000000000000000")
                                  << -1 << same << same;
}

void TestImu::decodeFrame()
{
    QFETCH(int, canMode);
    QFETCH(quint32, id);
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(QVector<double>, accel);
    QFETCH(QVector<double>, rate);
    // The decoder gets a bare pointer with no length, so a mistyped hex string has to be caught
    // before the call.
    QCOMPARE(bytes.size(), 8);

    IMU imu = makeImu(canMode);
    QCOMPARE(imu.decodeFrame(id, bytePointer(bytes)), result);
    // Compared with a tolerance, since scaled values such as -200 * 0.001 need not be bit-equal to
    // the literal.
    COMPARE_READINGS(values(imu.accel, 3), accel);
    COMPARE_READINGS(values(imu.rate, 3), rate);
}

// The bytes are base (0-1), settings (2), serial number (3-4) and version in tenths (5). In the
// settings, bits 0-1 are the acceleration range, bits 2-3 the gyro range and bit 4 the mode.
void TestImu::announcement_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("serial");
    QTest::addColumn<float>("version");
    QTest::addColumn<bool>("supported");
    QTest::addColumn<int>("accelRange");
    QTest::addColumn<int>("gyroRange");
    QTest::addColumn<int>("canMode");

    // 0x1B is binary 1 10 11, so mode 1, gyro range 2 and acceleration range 3. Version byte 0x15
    // is 21, read as 2.1.
    QTest::newRow("compound 2000 16G v2.1") << hexBytes("04701B123415ABCD")
                                           << 0x470 << 0x1234 << 2.1f << true << 3 << 2 << 1;
    QTest::newRow("standard 250 4G v2.0") << hexBytes("04700103E914ABCD")
                                         << 0x470 << 1001 << 2.0f << true << 1 << 0 << 0;
    // 0x13 is 19, version 1.9, just below the 2.0 that the row above accepts. Settings 0x08 give
    // gyro range 2 and zeros elsewhere.
    QTest::newRow("version 1.9 refused") << hexBytes("01000812341300AB")
                                        << 0x100 << 0x1234 << 1.9f << false << 0 << 2 << 0;
    // Bits 5-7 of byte 2 carry nothing.
    QTest::newRow("high bits ignored") << hexBytes("0470FFFFFFFF0000")
                                      << 0x470 << 0xFFFF << 25.5f << true << 3 << 3 << 1;
}

void TestImu::announcement()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, base);
    QFETCH(int, serial);
    QFETCH(float, version);
    QFETCH(bool, supported);
    QFETCH(int, accelRange);
    QFETCH(int, gyroRange);
    QFETCH(int, canMode);

    const Announcement a = parseImuAnnouncement(bytePointer(bytes));
    QCOMPARE(int(a.baseId), base);
    // Support is a separate question from parsing: the refused version is still parsed and applied
    // below, so a caller has to ask for itself.
    QCOMPARE(isSupportedImuVersion(a.versionByte), supported);

    IMU imu;
    applyImuAnnouncement(&imu, a);
    VERIFY_ANNOUNCED(a, imu, bytes, Device::KindImu, serial, version);
    QCOMPARE(int(imu.canId), base);
    QCOMPARE(imu.accelRange, accelRange);
    QCOMPARE(imu.gyroRange, gyroRange);
    QCOMPARE(imu.canMode, canMode);
    // An announcement does not carry the filters, so it must not mark the record as complete.
    QCOMPARE(imu.infoReceived, false);
}

// The serial number moves between the sub-frames: bytes 3-4 in sub-frame 0, bytes 4-5 in sub-frame
// 1. The two values stay in bytes 1 and 2, for example 0x64 = 100 and 0x5A = 90.
void TestImu::info_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("subFrame");
    QTest::addColumn<int>("serial");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");

    QTest::newRow("sub-frame 0") << hexBytes("00645A1234FFBEEF") << true << 0 << 0x1234 << 100 << 90;
    QTest::newRow("sub-frame 1") << hexBytes("016496FF1234BEEF") << true << 1 << 0x1234 << 100 << 150;
    QTest::newRow("sub-frame 2") << hexBytes("02645A123412BEEF") << false << 0 << 0 << 0 << 0;
    QTest::newRow("sub-frame FF") << hexBytes("FF645A123412BEEF") << false << 0 << 0 << 0 << 0;
}

void TestImu::info()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(int, subFrame);
    QFETCH(int, serial);
    QFETCH(int, first);
    QFETCH(int, second);

    ImuInfo info;
    QCOMPARE(parseImuInfo(bytePointer(bytes), &info), valid);
    // For a refused frame only the return value counts, so the zeros in those rows are never
    // compared.
    if (!valid)
        return;
    QCOMPARE(info.subFrame, subFrame);
    QCOMPARE(int(info.serialNumber), serial);
    QCOMPARE(int(info.first), first);
    QCOMPARE(int(info.second), second);
    QCOMPARE(info.tag, quint16(Tag));
}

// Sub-frame 0 carries the lateral and gyro filters, sub-frame 1 the longitudinal and vertical
// ones. applyImuInfo() returns true only for the call that completes the record, which is the
// arrival of sub-frame 1.
void TestImu::infoOrder()
{
    const QByteArray filters = hexBytes("00645A1234FFBEEF");
    const QByteArray axes = hexBytes("016496FF1234BEEF");
    ImuInfo sub0, sub1;
    QVERIFY(parseImuInfo(bytePointer(filters), &sub0));
    QVERIFY(parseImuInfo(bytePointer(axes), &sub1));

    // In order: sub-frame 1 completes the record with all four filters.
    IMU inOrder;
    QCOMPARE(applyImuInfo(&inOrder, sub0), false);
    QCOMPARE(inOrder.infoReceived, false);
    QCOMPARE(applyImuInfo(&inOrder, sub1), true);
    QCOMPARE(inOrder.infoReceived, true);
    QCOMPARE(inOrder.latFilter, quint8(100));
    QCOMPARE(inOrder.gyroFilter, quint8(90));
    QCOMPARE(inOrder.longFilter, quint8(100));
    QCOMPARE(inOrder.vertFilter, quint8(150));

    // Sub-frame 1 first: complete with lateral and gyro still 0; the late
    // sub-frame 0 and a repeated sub-frame 1 change nothing.
    IMU reversed;
    QCOMPARE(applyImuInfo(&reversed, sub1), true);
    QCOMPARE(applyImuInfo(&reversed, sub0), false);
    ImuInfo again = sub1;
    // A changed value makes the repeat visible: had it been applied, longFilter would read 1 below
    // and not 100.
    again.first = 1;
    QCOMPARE(applyImuInfo(&reversed, again), false);
    QCOMPARE(reversed.infoReceived, true);
    QCOMPARE(reversed.latFilter, quint8(0));
    QCOMPARE(reversed.gyroFilter, quint8(0));
    QCOMPARE(reversed.longFilter, quint8(100));
    QCOMPARE(reversed.vertFilter, quint8(150));
}

// The settings byte is mode << 4 | gyro << 2 | acceleration, the same layout the announcement
// uses. In the masked row mode 2 keeps one bit (0), gyro 4 two bits (0) and acceleration 5 two
// bits (1), which gives 0x01.
void TestImu::configFrameA_data()
{
    QTest::addColumn<int>("canId");
    QTest::addColumn<int>("canMode");
    QTest::addColumn<int>("gyroRange");
    QTest::addColumn<int>("accelRange");
    QTest::addColumn<int>("serial");
    QTest::addColumn<QByteArray>("bytes");

    // 1 << 4 | 2 << 2 | 3 is 0x1B. The serial number follows, then a fixed FF and the tag.
    QTest::newRow("compound 2000 16G") << 0x470 << 1 << 2 << 3 << 0x1234 << hexBytes("04701B1234FFBEEF");
    QTest::newRow("defaults") << 0x470 << 0 << 0 << 1 << 1001 << hexBytes("04700103E9FFBEEF");
    QTest::newRow("largest id") << 0xFFF << 0 << 1 << 0 << 0xFFFF << hexBytes("0FFF04FFFFFFBEEF");
    // A bad index must not spill into the neighbouring field.
    QTest::newRow("masked") << 0x100 << 2 << 4 << 5 << 1 << hexBytes("0100010001FFBEEF");
}

void TestImu::configFrameA()
{
    QFETCH(int, canId);
    QFETCH(int, canMode);
    QFETCH(int, gyroRange);
    QFETCH(int, accelRange);
    QFETCH(int, serial);
    QFETCH(QByteArray, bytes);

    VERIFY_HOST_FRAME(imuConfigFrameA(quint16(canId), canMode, gyroRange, accelRange,
                                      quint16(serial), Tag),
                      0x008, bytes);
}

// The four filters have different values, so two swapped bytes would show: 100, 101, 150 and 90
// become 64 65 96 5A, in the order lateral, longitudinal, vertical, gyro.
void TestImu::configFrameB()
{
    IMU imu;
    imu.serialNumber = 0x1234;
    imu.latFilter = 100;
    imu.longFilter = 101;
    imu.vertFilter = 150;
    imu.gyroFilter = 90;
    VERIFY_HOST_FRAME(imuConfigFrameB(imu, Tag), 0x015, hexBytes("6465965A1234BEEF"));
    // The overload that takes single values must build the same frame as the one that reads them
    // from the record.
    VERIFY_HOST_FRAME(imuConfigFrameB(100, 101, 150, 90, 0x1234, Tag), 0x015,
                      frameBytes(imuConfigFrameB(imu, Tag)));
}

void TestImu::zeroFrame()
{
    // Sent on 0x008 like configuration frame A, with the serial number again in bytes 3-4 and the
    // tag in the last two. The serial number and tag differ, so exchanging the arguments would
    // fail.
    VERIFY_HOST_FRAME(imuZeroFrame(0x1234, 0x0102), 0x008, hexBytes("0002041234060102"));
}

// No application object is created; these tests need no event loop.
QTEST_APPLESS_MAIN(TestImu)
#include "tst_imu.moc"
