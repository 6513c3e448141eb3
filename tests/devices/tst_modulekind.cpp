/*
 * Checks the table of module kinds by passing frames through the encoders and decoders of three
 * protocols and comparing the results with one row of facts per kind. Tests that use kinds() look
 * the kind up by code, and several build a record with its create function; an announcement fills
 * the record, which then yields settings, accepted identifiers and column layout. Functions stored
 * in a kind must agree with the general ones that take a code, so some tests call both on the same
 * bytes. Highest identifiers and configuration reading have rows of their own.
 */
#include "tests/devices/framebytes.h"
#include "devices/datastream.h"
#include "devices/device.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "devices/modulekind.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"
#include "devices/protocol.h"

#include <QtTest>

#include <memory>

// The kind table against the frames: each row's facts, read back through
// the protocol's own encoders and decoders.
class TestModuleKind : public QObject
{
    Q_OBJECT

private slots:
    void rowsByCode();
    // Qt Test looks for a data slot named after the test, so a test that shares the table needs
    // its own small wrapper.
    void discoveryRequest_data() { kinds(); }
    void discoveryRequest();
    void announcement_data() { kinds(); }
    void announcement();
    void bitRateCommand_data() { kinds(); }
    void bitRateCommand();
    void version_data() { kinds(); }
    void version();
    void settingFields_data() { kinds(); }
    void settingFields();
    void dataLayout_data() { kinds(); }
    void dataLayout();
    void highestFrameId_data();
    void highestFrameId();
    void configurationReadBack_data();
    void configurationReadBack();

private:
    void kinds();
};

namespace {

// The settings byte of the configuration frame the kind's page sends for `device`.
quint8 configuredSettings(const Device &device)
{
    switch (device.kind()) {
    case Device::KindImu: {
        const auto &imu = static_cast<const IMU &>(device);
        return imuConfigFrameA(imu.canId, imu.canMode, imu.gyroRange, imu.accelRange, imu.serialNumber, 0).data[2];
    }
    case Device::KindOvira:
        return oviraConfigFrame(static_cast<const Ovira &>(device), 0).data[2];
    case Device::KindKelvo8: {
        const auto &kelvo8 = static_cast<const Kelvo8 &>(device);
        // The Kelvo8 frame begins with period and serial number, so its mode sits in byte 4, not
        // in byte 2 as for the other two.
        return kelvo8ConfigFrame(kelvo8.serialNumber, kelvo8.outputMode, kelvo8.canId, 0).data[4];
    }
    default:
        // A kind without a case yields 0, so the settings test fails at its first value above 0.
        return 0;
    }
}

} // namespace

// Tests run for the rows listed here, not for the table itself, so a new kind needs a row to be
// covered. A test fetches just the columns it uses.
void TestModuleKind::kinds()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("requestId");
    QTest::addColumn<QByteArray>("requestText");
    QTest::addColumn<int>("announcementId");
    QTest::addColumn<int>("commandId");
    // Where the announcement keeps the serial number and the version byte.
    QTest::addColumn<int>("serialByte");
    QTest::addColumn<int>("versionByte");
    QTest::addColumn<int>("lowestVersionByte");
    QTest::addColumn<float>("lowestVersion");
    QTest::addColumn<QStringList>("settingKeys");
    QTest::addColumn<int>("columnCount");
    QTest::newRow("imu") << Device::KindImu << "IMU" << 0x006 << QByteArray("IMUDIS") << 0x007 << 0x008 << 3 << 5
                         << 20 << 2.0f << QStringList{"Mode", "Accel range", "Gyro range"} << 6;
    // The identifiers overlap between kinds: 0x008 is the Kelvo8 announcement and also the command
    // identifier of the other two, and IMU and Ovira share request identifier 0x006. An identifier
    // alone therefore does not say which kind a request is for.
    QTest::newRow("kelvo8") << Device::KindKelvo8 << "Kelvo8" << 0x009 << QByteArray("KOKV8D") << 0x008 << 0x011
                            << 4 << 3 << 147 << 1.47f << QStringList{"Mode"} << 10;
    QTest::newRow("ovira8") << Device::KindOvira << "Ovira8" << 0x006 << QByteArray("OVIRDS") << 0x006 << 0x008
                            << 4 << 3 << 151 << 1.51f << QStringList{"Mode", "Rate"} << 10;
}

void TestModuleKind::rowsByCode()
{
    for (int i = 0; i < ModuleKindCount; ++i) {
        const ModuleKind *kind = ModuleKinds[i];
        QCOMPARE(moduleKind(kind->code), kind);
        QCOMPARE(moduleKindIndex(kind->code), i);
        // The record from create() belongs to the caller; unique_ptr frees it even when a failing
        // QCOMPARE returns early.
        const std::unique_ptr<Device> record(kind->create());
        QCOMPARE(record->kind(), kind->code);
    }
    QVERIFY(!moduleKind(0));
    QVERIFY(!moduleKind(99));
    QCOMPARE(moduleKindIndex(0), -1);
    // Discovery asks in this order.
    QCOMPARE(ModuleKinds[0]->code, Device::KindImu);
    QCOMPARE(ModuleKinds[1]->code, Device::KindKelvo8);
    QCOMPARE(ModuleKinds[2]->code, Device::KindOvira);
}

void TestModuleKind::discoveryRequest()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(int, requestId);
    QFETCH(QByteArray, requestText);
    // moduleKind returns null for an unknown code, so this dereference, repeated in the tests
    // below, depends on the rows naming known kinds.
    const ModuleKind &kind = *moduleKind(code);
    QCOMPARE(QString::fromLatin1(kind.name), name);
    // The :: is needed because the test slot of the same name hides the free function inside the
    // class.
    const CANMessage request = ::discoveryRequest(code, 0x1A2B);
    QCOMPARE(int(request.id), requestId);
    QCOMPARE(int(kind.requestId), requestId);
    QCOMPARE(frameBytes(request), requestText + hexBytes("1A2B"));
    // The request is told apart from every other kind's by its bytes.
    QCOMPARE(moduleKindOfRequest(request.id, request.data), &kind);
    CANMessage other = request;
    // Flipping 0x20 changes the case of the first letter, I (0x49) to i (0x69), which must be
    // enough to make the request unknown.
    other.data[0] ^= 0x20;
    QVERIFY(!moduleKindOfRequest(other.id, other.data));
}

void TestModuleKind::announcement()
{
    QFETCH(int, code);
    QFETCH(int, announcementId);
    QFETCH(int, serialByte);
    QFETCH(int, versionByte);
    QFETCH(int, lowestVersionByte);
    const ModuleKind &kind = *moduleKind(code);
    QCOMPARE(int(kind.announcementId), announcementId);
    QCOMPARE(announcementKind(quint32(announcementId)), code);
    QCOMPARE(moduleKindOfAnnouncement(quint32(announcementId)), &kind);

    // Base 0x0430 (a standard Kelvo8 mode keeps it), settings 4, serial 0x07D1.
    quint8 data[8] = {0x04, 0x30, 0x04, 0, 0, 0, 0x5A, 0xA5};
    // The layout differs per kind: the serial number goes in bytes 3-4 for the IMU and 4-5 for the
    // others, and the version byte takes the one left of bytes 3 to 5.
    putBigEndian16(data + serialByte, 0x07D1);
    data[versionByte] = quint8(lowestVersionByte + 3);
    const Announcement a = parseAnnouncement(code, data);
    QCOMPARE(a.kind, code);
    QCOMPARE(int(a.serialNumber), 0x07D1);
    QCOMPARE(int(a.baseId), 0x0430);
    QCOMPARE(int(a.settings), 4);
    QCOMPARE(int(a.versionByte), lowestVersionByte + 3);
    QCOMPARE(int(a.tag), 0x5AA5);
    QCOMPARE(kind.parseAnnouncement(data).serialNumber, a.serialNumber);

    const std::unique_ptr<Device> record(kind.create());
    QVERIFY(applyAnnouncement(record.get(), a));
    QCOMPARE(int(record->serialNumber), 0x07D1);
    QCOMPARE(int(record->canId), 0x0430);
    QCOMPARE(record->version, a.version);
    QCOMPARE(kind.settingsByte(*record), quint8(4 & kind.settingsMask));
    // The hook is optional and may be null; where it exists, it must not discard an announcement
    // that has a base and a serial number, both set above.
    if (kind.ignoresAnnouncement)
        QVERIFY(!kind.ignoresAnnouncement(a));
}

void TestModuleKind::bitRateCommand()
{
    QFETCH(int, code);
    QFETCH(int, commandId);
    const ModuleKind &kind = *moduleKind(code);
    QCOMPARE(int(bitRateCommandId(code)), commandId);
    QCOMPARE(int(kind.commandId), commandId);
    const CANMessage change = bitRateChangeFrame(kind.commandId, BaudIndex::Baud250K, 0x1234);
    QVERIFY(isBitRateChangeText(change));
    QCOMPARE(frameBytes(change), QByteArray("CANSP") + hexBytes("011234"));
    // No kind's configuration reading mistakes the change for a rate it was told.
    double setsPerSecond = -1.0;
    // Kelvo8 takes bit rate changes and configurations on the same identifier, 0x011. Read as a
    // configuration, the leading C and A would be a period of 0x4341, or 17217 ms.
    if (kind.sentSetsPerSecond)
        QVERIFY(!kind.sentSetsPerSecond(change, &setsPerSecond));
}

void TestModuleKind::version()
{
    QFETCH(int, code);
    QFETCH(int, lowestVersionByte);
    QFETCH(float, lowestVersion);
    const ModuleKind &kind = *moduleKind(code);
    QCOMPARE(int(kind.lowestVersionByte), lowestVersionByte);
    QCOMPARE(versionOfByte(code, quint8(lowestVersionByte)), lowestVersion);
    QVERIFY(isSupportedVersion(code, quint8(lowestVersionByte)));
    QVERIFY(!isSupportedVersion(code, quint8(lowestVersionByte - 1)));
    // The version shown with the kind's decimals reads the byte back.
    int scale = 1;
    // The scale undoes the kind's decimals: 147 is shown as 1.47, and 1.47 * 100 rounds back to
    // 147. Rounding is needed because 1.47 has no exact float form.
    for (int i = 0; i < kind.firmwareDecimals; ++i)
        scale *= 10;
    QCOMPARE(qRound(versionOfByte(code, quint8(lowestVersionByte)) * scale), lowestVersionByte);
}

void TestModuleKind::settingFields()
{
    QFETCH(int, code);
    QFETCH(QStringList, settingKeys);
    const ModuleKind &kind = *moduleKind(code);
    QStringList keys;
    int usedBits = 0;
    for (int i = 0; i < kind.settingFieldCount; ++i) {
        const SettingField &field = kind.settingFields[i];
        keys << QString::fromLatin1(field.key);
        // The mask is stored unshifted, so a mask of 0x03 at shift 3 would occupy 0x18 in the
        // settings byte.
        const int bits = field.mask << field.shift;
        // Fields do not overlap and lie within the bits a configuration sets.
        QCOMPARE(usedBits & bits, 0);
        QCOMPARE(bits & ~int(kind.settingsMask), 0);
        usedBits |= bits;
        QVERIFY(field.otherText);
        // Every listed value survives announcement -> record -> configuration frame.
        for (int value = 0; value < field.nameCount; ++value) {
            quint8 data[8] = {0x04, 0x30, quint8(value << field.shift), 0, 0, 0, 0, 0};
            // The version byte is at 5 for the IMU and 3 for the others, so writing both spots
            // serves either layout; the spare one lands in the serial number, which is not
            // compared here.
            data[3] = data[5] = kind.lowestVersionByte;
            const std::unique_ptr<Device> record(kind.create());
            QVERIFY(applyAnnouncement(record.get(), parseAnnouncement(code, data)));
            const quint8 settings = kind.settingsByte(*record);
            // >> binds tighter than &, so the field is shifted down before it is masked.
            QCOMPARE(settings >> field.shift & field.mask, value);
            QCOMPARE(int(configuredSettings(*record) & kind.settingsMask), int(settings));
            QVERIFY(field.names[value] && *field.names[value]);
        }
    }
    QCOMPARE(keys, settingKeys);
}

void TestModuleKind::dataLayout()
{
    QFETCH(int, code);
    QFETCH(int, columnCount);
    const ModuleKind &kind = *moduleKind(code);
    const std::unique_ptr<Device> record(kind.create());
    // Setting the identifier directly leaves the record in its initial mode. In Kelvo8 mode 0 an
    // announcement would have replaced 0x430 with 0x0F0.
    record->canId = 0x430;
    const DataStream stream = dataStream(*record);
    QCOMPARE(int(stream.baseId), 0x430);
    QVERIFY(stream.framesPerSet > 0);
    QVERIFY(stream.isSetFrame(0x430));
    // Every frame of a set is one the record accepts.
    for (quint32 offset = 0; offset < 32; ++offset) {
        if (stream.isSetFrame(0x430 + offset))
            QVERIFY(record->accepts(0x430 + offset));
    }
    QCOMPARE(kind.columns(*record).size(), columnCount);
    QCOMPARE(kind.values(*record, 0).size(), columnCount);
    QCOMPARE(kind.decimals(*record).size(), columnCount);
    QVERIFY(kind.rowSets != 0);
    const quint8 zero[8] = {};
    QCOMPARE(record->decode(0x7FF, zero), int(Device::NoSet));
}

// The last identifier a module's frames use, by mode: the last one its
// record accepts, status frames included.
void TestModuleKind::highestFrameId_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("settings"); // as announced
    QTest::addColumn<int>("highest");  // for base 0x400

    QTest::newRow("imu standard") << Device::KindImu << int(imuSettingsByte(0, 2, 3)) << 0x401;
    QTest::newRow("imu compound") << Device::KindImu << int(imuSettingsByte(1, 0, 1)) << 0x400;
    QTest::newRow("ovira8 pressure") << Device::KindOvira << int(oviraSettingsByte(0, 2)) << 0x402;
    QTest::newRow("ovira8 voltage") << Device::KindOvira << int(oviraSettingsByte(1, 0)) << 0x402;
    QTest::newRow("ovira8 both") << Device::KindOvira << int(oviraSettingsByte(2, 4)) << 0x404;
    QTest::newRow("kelvo8 celsius") << Device::KindKelvo8 << int(Kelvo8::ModeCelsius) << 0x402;
    QTest::newRow("kelvo8 millivolts") << Device::KindKelvo8 << int(Kelvo8::ModeMillivolts) << 0x402;
    // This mode ignores the announced base 0x400 and uses 0x0FC with one identifier after it,
    // hence 0x0FD.
    QTest::newRow("kelvo8 d888 0x0FC") << Device::KindKelvo8 << int(Kelvo8::ModeD888FC) << 0x0FD;
}

void TestModuleKind::highestFrameId()
{
    QFETCH(int, code);
    QFETCH(int, settings);
    QFETCH(int, highest);
    QCOMPARE(::highestFrameId(code, 0x400, quint8(settings)), qint64(highest));
    const ModuleKind &kind = *moduleKind(code);
    const std::unique_ptr<Device> record(kind.create());
    Announcement a;
    a.kind = code;
    a.baseId = 0x400;
    a.settings = quint8(settings);
    kind.applyAnnouncement(record.get(), a);
    QVERIFY(record->accepts(quint32(highest)));
    // Accepting the highest identifier and refusing the next ties the computed value to the
    // record's own filter, so the two cannot drift apart unnoticed for these modes.
    QVERIFY(!record->accepts(quint32(highest) + 1));
    QCOMPARE(::highestFrameId(0, 0x400, 0), qint64(-1));
}


// What each kind's configuration frames ask, read back from the frames.
void TestModuleKind::configurationReadBack_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<CANMessage>("frame");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("baseId");
    QTest::addColumn<int>("settings");
    QTest::addColumn<int>("settingsMask");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<double>("setsPerSecond");

    QTest::newRow("imu a") << Device::KindImu << imuConfigFrameA(0x520, 1, 2, 3, 1001, 7) << true << 0x520
                           << int(imuSettingsByte(1, 2, 3)) << 0x1F << QByteArray() << 0.0;
    QTest::newRow("imu b") << Device::KindImu << imuConfigFrameB(11, 22, 33, 44, 1001, 7) << true << 0 << 0 << 0
                           << QByteArray("\x0b\x16\x21\x2c") << 0.0;
    QTest::newRow("imu zero") << Device::KindImu << imuZeroFrame(1001, 7) << false << 0 << 0 << 0 << QByteArray() << 0.0;
    Ovira o;
    o.canId = 0x431;
    o.canMode = 2;
    o.transmitRate = 4;
    // Rate code 4 comes back inside the settings byte, 2 << 3 | 4 = 0x14, so no separate
    // sets-per-second value is expected.
    QTest::newRow("ovira8") << Device::KindOvira << oviraConfigFrame(o, 7) << true << 0x431
                            << int(oviraSettingsByte(2, 4)) << 0x1F << QByteArray() << 0.0;
    // Rate index 2 is encoded as 100 ms, which reads back as 10 sets per second.
    QTest::newRow("kelvo8 10 Hz") << Device::KindKelvo8 << kelvo8ConfigFrame(3001, 5, 0x481, 2) << true << 0x481 << 5
                                  << 0xFF << QByteArray() << 10.0;
    // In this mode the period field is the constant 1, which must not be read as 1 ms, or 1000
    // sets per second.
    QTest::newRow("kelvo8 d888") << Device::KindKelvo8 << kelvo8ConfigFrame(3001, 1, 0x0F4, 2) << true << 0x0F4 << 1
                                 << 0xFF << QByteArray() << 0.0;
    QTest::newRow("kelvo8 bit rate") << Device::KindKelvo8 << bitRateChangeFrame(FrameId::Kelvo8Command, 1, 7) << false
                                     << 0 << 0 << 0 << QByteArray() << 0.0;
}

void TestModuleKind::configurationReadBack()
{
    QFETCH(int, code);
    QFETCH(CANMessage, frame);
    QFETCH(bool, read);
    QFETCH(int, baseId);
    QFETCH(int, settings);
    QFETCH(int, settingsMask);
    QFETCH(QByteArray, info);
    QFETCH(double, setsPerSecond);
    SentConfiguration sent;
    QCOMPARE(moduleKind(code)->readConfiguration(frame, &sent), read);
    if (!read)
        return;
    QCOMPARE(int(sent.baseId), baseId);
    QCOMPARE(int(sent.settings), settings);
    QCOMPARE(int(sent.settingsMask), settingsMask);
    // One bit per info byte: four bytes give (1 << 4) - 1 = 0xF.
    QCOMPARE(sent.infoMask, info.isEmpty() ? 0u : (1u << info.size()) - 1);
    for (int i = 0; i < info.size(); ++i)
        QCOMPARE(int(sent.info[i]), int(quint8(info.at(i))));
    QCOMPARE(sent.setsPerSecond, setsPerSecond);
}

QTEST_GUILESS_MAIN(TestModuleKind)
#include "tst_modulekind.moc"
