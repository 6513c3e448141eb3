/*
 * Checks the helpers that build and read CAN frames for the three module kinds: discovery
 * requests, bit rate commands, version bytes and announcements. Most checks are table-driven: Qt
 * Test runs the slot ending in _data first, and the slot of the same name then runs once for each
 * row, fetching the columns by name and type. Expected frames are written out as bytes, so a
 * change of byte order or identifier shows up as a failed row. The slots share no state and can
 * run in any order.
 */
#include "tests/devices/framebytes.h"
#include "devices/imu.h"
#include "devices/kelvo8.h"
#include "devices/ovira.h"
#include "devices/protocol.h"

#include <QtTest>

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void frameTagByteOrder_data();
    void frameTagByteOrder();
    void discoveryRequest_data();
    void discoveryRequest();
    void bitRateChangeFrame_data();
    void bitRateChangeFrame();
    void baudIndex_data();
    void baudIndex();
    void versionThreshold_data();
    void versionThreshold();
    void announcementDispatch_data();
    void announcementDispatch();
    void applyAnnouncementKindMismatch();
};

void TestProtocol::frameTagByteOrder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("tag");
    // The tag is in bytes 6 and 7, high byte first: 0x12 * 256 + 0x34 = 0x1234. The leading FF
    // bytes must not leak into it.
    QTest::newRow("1234") << hexBytes("FFFFFFFFFFFF1234") << 0x1234;
    // Together with the next row this pins the byte order: read the wrong way round, 0x0001 would
    // come out as 0x0100.
    QTest::newRow("low byte only") << hexBytes("0000000000000001") << 0x0001;
    QTest::newRow("high byte only") << hexBytes("0000000000000100") << 0x0100;
    QTest::newRow("FFFF") << hexBytes("000000000000FFFF") << 0xFFFF;
}

void TestProtocol::frameTagByteOrder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, tag);
    QCOMPARE(int(frameTag(bytePointer(bytes))), tag);
}

void TestProtocol::discoveryRequest_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("tag");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("IMU") << Device::KindImu << 0xA1B2 << quint32(0x006) << QByteArray("IMUDIS\xA1\xB2", 8);
    // The explicit length of 8 is needed because the text contains a zero byte, at which a
    // QByteArray built from the bare literal would end.
    QTest::newRow("Kelvo8") << Device::KindKelvo8 << 0x0001 << quint32(0x009) << QByteArray("KOKV8D\x00\x01", 8);
    QTest::newRow("Ovira8") << Device::KindOvira << 0xFF00 << quint32(0x006) << QByteArray("OVIRDS\xFF\x00", 8);
}

void TestProtocol::discoveryRequest()
{
    QFETCH(int, kind);
    QFETCH(int, tag);
    QFETCH(quint32, id);
    QFETCH(QByteArray, bytes);
    // The leading :: is required, since inside the class the slot of the same name hides the free
    // function.
    const CANMessage request = ::discoveryRequest(kind, quint16(tag));
    VERIFY_HOST_FRAME(request, id, bytes);
    // The tag must survive the round trip, as frameTag reads back what the request builder wrote.
    QCOMPARE(int(frameTag(request.data)), tag);
    QCOMPARE(discoveryRequestId(kind), id);
}

void TestProtocol::bitRateChangeFrame_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("bytes");
    // Byte 5 is the baud index and bytes 6 and 7 the tag 0xBEEF. Byte 4 of these rows is never
    // compared, because the test replaces it with 'P'. For this row the expected frame is
    // therefore 43 41 4E 53 50 02 BE EF.
    QTest::newRow("IMU 500K") << Device::KindImu << 2 << quint32(0x008) << hexBytes("43414E530202BEEF");
    QTest::newRow("Ovira8 125K") << Device::KindOvira << 0 << quint32(0x008) << hexBytes("43414E530200BEEF");
    QTest::newRow("Kelvo8 1M") << Device::KindKelvo8 << 3 << quint32(0x011) << hexBytes("43414E530203BEEF");
}

void TestProtocol::bitRateChangeFrame()
{
    QFETCH(int, kind);
    QFETCH(int, baudIndex);
    QFETCH(quint32, id);
    QFETCH(QByteArray, bytes);
    QCOMPARE(bitRateCommandId(kind), id);
    // Bytes 0-4 spell "CANSP" (0x43 0x41 0x4E 0x53 0x50).
    bytes[4] = 'P';
    const CANMessage frame = ::bitRateChangeFrame(bitRateCommandId(kind), quint8(baudIndex), 0xBEEF);
    VERIFY_HOST_FRAME(frame, id, bytes);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(frame.data), 5), QByteArray("CANSP"));
}

// These indexes rise with the bit rate, from 125K at 0 to 1M at 3. The baud index of the host's
// connection, as used in the bus health test, runs the other way, with 1M at 0, so the two must
// not be mixed.
void TestProtocol::baudIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("bitRate");
    QTest::newRow("125K") << 0 << 125000;
    QTest::newRow("250K") << 1 << 250000;
    QTest::newRow("500K") << 2 << 500000;
    QTest::newRow("1M") << 3 << 1000000;
}

void TestProtocol::baudIndex()
{
    QFETCH(int, index);
    QFETCH(int, bitRate);
    QCOMPARE(baudIndexBitRate(index), bitRate);
    QCOMPARE(baudIndexOfBitRate(bitRate), index);
    // Outside 0 to 3 there is no rate and the answer is 0. The reverse lookup answers -1 for an
    // unlisted rate, because 0 is a valid index there.
    QCOMPARE(baudIndexBitRate(-1), 0);
    QCOMPARE(baudIndexBitRate(4), 0);
    QCOMPARE(baudIndexOfBitRate(800000), -1);
}

// The scale depends on the kind: an IMU byte counts tenths (20 is 2.0), an Ovira8 or Kelvo8 byte
// hundredths (151 is 1.51). The rows sit on both sides of each threshold, and an unknown kind
// gives version 0 and no support.
void TestProtocol::versionThreshold_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("versionByte");
    QTest::addColumn<float>("version");
    QTest::addColumn<bool>("supported");
    QTest::newRow("IMU 19") << Device::KindImu << 19 << 1.9f << false;
    QTest::newRow("IMU 20") << Device::KindImu << 20 << 2.0f << true;
    QTest::newRow("IMU 255") << Device::KindImu << 255 << 25.5f << true;
    QTest::newRow("Ovira8 150") << Device::KindOvira << 150 << 1.5f << false;
    QTest::newRow("Ovira8 151") << Device::KindOvira << 151 << 1.51f << true;
    QTest::newRow("Ovira8 0") << Device::KindOvira << 0 << 0.0f << false;
    QTest::newRow("Kelvo8 146") << Device::KindKelvo8 << 146 << 1.46f << false;
    QTest::newRow("Kelvo8 147") << Device::KindKelvo8 << 147 << 1.47f << true;
    QTest::newRow("Kelvo8 255") << Device::KindKelvo8 << 255 << 2.55f << true;
    QTest::newRow("unknown kind") << 0 << 200 << 0.0f << false;
}

void TestProtocol::versionThreshold()
{
    QFETCH(int, kind);
    QFETCH(int, versionByte);
    QFETCH(float, version);
    QFETCH(bool, supported);
    QCOMPARE(isSupportedVersion(kind, quint8(versionByte)), supported);
    // QCOMPARE compares floats with a relative tolerance, so rounding in the division does no
    // harm, but an expected 0.0 must be met exactly.
    QCOMPARE(versionOfByte(kind, quint8(versionByte)), version);
}

void TestProtocol::announcementDispatch_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("serial");
    QTest::addColumn<int>("canId");
    QTest::addColumn<float>("version");
    // Bytes 0 and 1 hold the identifier 0x0430, byte 3 the version (0x97 = 151, so 1.51), bytes 4
    // and 5 the serial number and bytes 6 and 7 the tag.
    QTest::newRow("Ovira8 0x006") << quint32(0x006) << Device::KindOvira << hexBytes("04300297ABCDBEEF")
                                  << 0xABCD << 0x430 << 1.51f;
    // The IMU order differs: the serial number is in bytes 3 and 4 (0x03E9 = 1001) and the version
    // in byte 5 (0x15 = 21, so 2.1).
    QTest::newRow("IMU 0x007") << quint32(0x007) << Device::KindImu << hexBytes("04700103E915BEEF")
                               << 1001 << 0x470 << 2.1f;
    QTest::newRow("Kelvo8 0x008") << quint32(0x008) << Device::KindKelvo8 << hexBytes("04700293ABCDBEEF")
                                  << 0xABCD << 0x0F8 << 1.47f;
    QTest::newRow("0x009") << quint32(0x009) << 0 << hexBytes("0000000000000000") << 0 << 0 << 0.0f;
    QTest::newRow("0x014") << quint32(0x014) << 0 << hexBytes("0000000000000000") << 0 << 0 << 0.0f;
}

void TestProtocol::announcementDispatch()
{
    QFETCH(quint32, id);
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, serial);
    QFETCH(int, canId);
    QFETCH(float, version);

    // An identifier alone does not tell direction: 0x006 also carries the host's IMU and Ovira8
    // requests, and 0x008 their bit rate command.
    QCOMPARE(announcementKind(id), kind);
    const Announcement a = parseAnnouncement(kind, bytePointer(bytes));
    QCOMPARE(a.kind, kind);
    // Kind 0 has no record to fill, and the last else below would otherwise make an Ovira for it.
    if (kind == 0)
        return;
    QCOMPARE(announcementId(kind), id);
    QCOMPARE(a.tag, quint16(0xBEEF));

    std::unique_ptr<Device> device;
    if (kind == Device::KindImu)
        device = std::make_unique<IMU>();
    else if (kind == Device::KindKelvo8)
        device = std::make_unique<Kelvo8>();
    else
        device = std::make_unique<Ovira>();
    QVERIFY(applyAnnouncement(device.get(), a));
    QCOMPARE(int(device->serialNumber), serial);
    QCOMPARE(int(device->canId), canId);
    QCOMPARE(device->version, version);
    QCOMPARE(device->baudIndex, quint8(0));
}

// A refused announcement must leave the record as it was. The frame has a nonzero serial number
// and identifier, so a partly applied one would show.
void TestProtocol::applyAnnouncementKindMismatch()
{
    // The temporary byte array lives only to the end of this statement, so the pointer is good for
    // the call and no longer.
    const Announcement ovira = parseAnnouncement(Device::KindOvira, bytePointer(hexBytes("04301297ABCDBEEF")));
    IMU imu;
    QVERIFY(!applyAnnouncement(&imu, ovira));
    QCOMPARE(imu.serialNumber, quint16(0));
    QCOMPARE(imu.canId, quint16(0));
    QCOMPARE(imu.canMode, 0);
    QVERIFY(!applyAnnouncement(nullptr, ovira));
    QVERIFY(!applyAnnouncement(&imu, Announcement()));
    // An unknown kind yields an empty frame with identifier 0 and length 0.
    const CANMessage none = ::discoveryRequest(0, 0x1234);
    QCOMPARE(none.id, quint32(0));
    QCOMPARE(none.length, quint8(0));
    QCOMPARE(bitRateCommandId(99), quint32(0)); // no such kind
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
