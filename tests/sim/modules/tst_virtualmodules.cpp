/*
 * Drives one virtual module at a time on a fake bus and checks how it answers discovery, takes or
 * refuses commands, and keeps its transmit schedule. Most tests are table driven: a row carries a
 * factory, the test builds a fresh module from it, sends frames made with the host's own builders
 * and runs the bus clock. Results are read both from the module's state and from the frames the
 * bus recorded after a noted time. Discovery comes before a bit-rate change, because the module
 * accepts that command only with the tag it learned from a discovery request.
 */
#include "tests/sim/modules/fakemodulebus.h"

#include "devices/device.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"
#include "devices/protocol.h"
#include "sim/modules/virtualimu.h"
#include "sim/modules/virtualkelvo8.h"
#include "sim/modules/virtualovira8.h"

#include <QtTest>

#include <functional>
#include <memory>

using ModuleFactory = std::function<std::unique_ptr<SimModule>()>;
// Lets QTest store the factory in a data column. Rows hold a factory rather than a module because
// column values are copied, which a unique_ptr does not allow, and because each row then starts
// from untouched state.
Q_DECLARE_METATYPE(ModuleFactory)

namespace {
const qint64 Ms = 1000000;
const qint64 Second = 1000 * Ms;
const quint16 Tag = 0x5A17;

// The seed follows the serial number, so a module behaves the same on each run while different
// serials get different seeds. Firmware is the version without its point: 21 reads as 2.1 for the
// IMU, 155 as 1.55 for the Ovira8.
ModuleIdentity identity(quint16 serial, quint8 firmware, int bitRate = 1000000)
{
    ModuleIdentity id;
    id.serialNumber = serial;
    id.firmware = firmware;
    id.bitRate = bitRate;
    id.seed = serial;
    return id;
}

ModuleFactory imuFactory(const ImuSettings &settings = ImuSettings(), quint8 firmware = 21)
{
    // Captures by value: the settings argument may be a temporary that is gone long before the
    // test calls the factory.
    return [=] { return std::make_unique<VirtualImu>(identity(1001, firmware), settings); };
}
ModuleFactory oviraFactory(const Ovira8Settings &settings = Ovira8Settings(), quint8 firmware = 155)
{
    return [=] { return std::make_unique<VirtualOvira8>(identity(2001, firmware), settings); };
}
ModuleFactory kelvo8Factory(const Kelvo8Settings &settings = Kelvo8Settings(), quint8 firmware = 150)
{
    return [=] { return std::make_unique<VirtualKelvo8>(identity(3001, firmware), settings); };
}

// All three fields show in the announced settings byte: 0x10 for compound mode, 2 shifted left by
// two for the gyro range and 3 for the accelerometer range add up to the 0x1B expected in
// discoveryAnswered_data().
ImuSettings compoundImu()
{
    ImuSettings s;
    s.canMode = IMU::CanModeCompound;
    s.gyroRange = 2;
    s.accelRange = 3;
    return s;
}
Ovira8Settings oviraBoth1000()
{
    Ovira8Settings s;
    s.canMode = Ovira::CanModeBoth;
    s.transmitRate = 0;
    s.configFlag = 1;
    return s;
}
// Rate codes 0 to 4 stand for 1000, 500, 250, 125 and 100 Hz, as the rows of dataRate_data() count
// them.
Ovira8Settings oviraAt(quint8 mode, quint8 rateCode)
{
    Ovira8Settings s;
    s.canMode = mode;
    s.transmitRate = rateCode;
    return s;
}
// The identifier takes effect only in some modes. In modes 0 to 3 the stream starts at 0x0F0 plus
// four times the mode, so mode 2 streams from 0x0F8 even with canId 0x470.
Kelvo8Settings kelvo8At(quint8 mode, int periodMs = 20, quint16 canId = 0x480)
{
    Kelvo8Settings s;
    s.outputMode = mode;
    s.transmitPeriodMs = periodMs;
    s.canId = canId;
    return s;
}

// Used both to find replies and to prove that there are none, so it must cover the announcements
// of all three kinds and the IMU's extra information frames.
bool isDiscoveryFrame(const CANMessage &f)
{
    return f.id == FrameId::OviraAnnouncement || f.id == FrameId::ImuAnnouncement
        || f.id == FrameId::Kelvo8Announcement || f.id == FrameId::ImuInfo;
}

// Identifiers of the module's data frames right now.
quint32 dataBaseId(const SimModule &module)
{
    // The casts are unchecked and rely on kind() matching the concrete class; anything but an IMU
    // or Ovira8 is taken for a Kelvo8. For that one baseId() is asked instead of the settings,
    // because some modes do not stream at the configured identifier.
    switch (module.kind()) {
    case Device::KindImu: return static_cast<const VirtualImu &>(module).settings().canId;
    case Device::KindOvira: return static_cast<const VirtualOvira8 &>(module).settings().canId;
    default: return static_cast<const VirtualKelvo8 &>(module).baseId();
    }
}
}

class TestVirtualModules : public QObject
{
    Q_OBJECT

private slots:
    void discoveryAnswered_data();
    void discoveryAnswered();
    void imuInformationFrames();
    void foreignRequestsIgnored_data();
    void foreignRequestsIgnored();
    void replyDelaysSpread();
    void configForOtherSerialIgnored_data();
    void configForOtherSerialIgnored();
    void configChangesStream_data();
    void configChangesStream();
    void bitRateChange_data();
    void bitRateChange();
    void dataRate_data();
    void dataRate();
    void kelvo8ZeroPeriodKeepsDefault();
    void oviraTakesNoKelvo8Request();
    void imuZeroCommand();
    void ignoresCommands_data();
    void ignoresCommands();
    void describe();
    void nextTransmitTold_data();
    void nextTransmitTold();
};

void TestVirtualModules::discoveryAnswered_data()
{
    QTest::addColumn<ModuleFactory>("factory");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("serial");
    QTest::addColumn<int>("canId");     // as the host computes it
    QTest::addColumn<quint8>("settings");
    QTest::addColumn<bool>("supported");

    QTest::newRow("imu defaults") << imuFactory() << Device::KindImu << 1001 << 0x470 << quint8(0x01) << true;
    QTest::newRow("imu compound 2000 16G") << imuFactory(compoundImu()) << Device::KindImu << 1001 << 0x470
                                           << quint8(0x1B) << true;
    // An old firmware still answers like any other; the last column covers only the host's verdict
    // on the version byte. The same holds for the Ovira8 row at 1.50 and the Kelvo8 row at 1.46.
    QTest::newRow("imu firmware 1.9") << imuFactory(ImuSettings(), 19) << Device::KindImu << 1001 << 0x470
                                      << quint8(0x01) << false;
    QTest::newRow("ovira8 defaults") << oviraFactory() << Device::KindOvira << 2001 << 0x430 << quint8(0x02) << true;
    QTest::newRow("ovira8 both 1000Hz flag") << oviraFactory(oviraBoth1000()) << Device::KindOvira << 2001
                                             << 0x430 << quint8(0x30) << true;
    QTest::newRow("ovira8 firmware 1.50") << oviraFactory(Ovira8Settings(), 150) << Device::KindOvira << 2001
                                          << 0x430 << quint8(0x02) << false;
    QTest::newRow("kelvo8 celsius") << kelvo8Factory() << Device::KindKelvo8 << 3001 << 0x480 << quint8(4) << true;
    // The host must arrive at 0x0F8 from the mode, not at the configured 0x470. A Kelvo8 announces
    // its output mode as the settings byte, hence 2 here and 4 for the default.
    QTest::newRow("kelvo8 mode 2") << kelvo8Factory(kelvo8At(2, 20, 0x470)) << Device::KindKelvo8 << 3001
                                   << 0x0F8 << quint8(2) << true;
    QTest::newRow("kelvo8 firmware 1.46") << kelvo8Factory(Kelvo8Settings(), 146) << Device::KindKelvo8 << 3001
                                          << 0x480 << quint8(4) << false;
}

void TestVirtualModules::discoveryAnswered()
{
    QFETCH(ModuleFactory, factory);
    QFETCH(int, kind);
    QFETCH(int, serial);
    QFETCH(int, canId);
    QFETCH(quint8, settings);
    QFETCH(bool, supported);

    std::unique_ptr<SimModule> module = factory();
    FakeModuleBus bus(module.get(), 5 * Ms);
    bus.runFor(100 * Ms);
    const qint64 requestNs = bus.nowNs();
    bus.hostSends(discoveryRequest(kind, Tag));
    // A step of 0.1 ms is finer than the reply window of 0.2 to 2 ms that is checked below.
    bus.runFor(10 * Ms, Ms / 10);

    const QVector<FakeModuleBus::Sent> answers = bus.withId(announcementId(kind), requestNs);
    QCOMPARE(answers.size(), 1);
    const qint64 delay = answers[0].atNs - requestNs;
    QVERIFY2(delay >= 200000 && delay <= 2000000, qPrintable(QString::number(delay)));
    QCOMPARE(answers[0].frame.length, quint8(8));
    QCOMPARE(answers[0].frame.extended, 0);

    const Announcement a = parseAnnouncement(kind, answers[0].frame.data);
    QCOMPARE(a.tag, Tag);
    QCOMPARE(int(a.serialNumber), serial);
    QCOMPARE(a.settings, settings);
    QCOMPARE(a.versionByte, module->firmware());
    QCOMPARE(isSupportedVersion(kind, a.versionByte), supported);
    // The module has to remember the tag of the request, since a later bit-rate change is matched
    // against it.
    QVERIFY(module->hasHostTag());
    QCOMPARE(module->hostTag(), Tag);

    std::unique_ptr<Device> record;
    if (kind == Device::KindImu)
        record = std::make_unique<IMU>();
    else if (kind == Device::KindOvira)
        record = std::make_unique<Ovira>();
    else
        record = std::make_unique<Kelvo8>();
    // Feeds the announcement to an empty host record of the matching class, so the identifier
    // compared next is the one the host derives, not the one the module holds.
    QVERIFY(applyAnnouncement(record.get(), a));
    QCOMPARE(int(record->canId), canId);
    QCOMPARE(bus.outOfWindow, 0);
}

void TestVirtualModules::imuInformationFrames()
{
    // Four different values, so two filters swapped between module and parser would show. The
    // serial 0xBEEF likewise has unequal bytes and its top bit set, which exposes swapped bytes or
    // a sign error.
    ImuSettings settings;
    settings.latFilter = 11;
    settings.gyroFilter = 22;
    settings.longFilter = 33;
    settings.vertFilter = 44;
    VirtualImu imu(identity(0xBEEF, 21), settings);
    FakeModuleBus bus(&imu);
    bus.runFor(20 * Ms);
    const qint64 requestNs = bus.nowNs();
    bus.hostSends(discoveryRequest(Device::KindImu, Tag));
    bus.runFor(10 * Ms);

    const auto replies = bus.matching(isDiscoveryFrame, requestNs);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies[0].frame.id, FrameId::ImuAnnouncement);
    QCOMPARE(replies[1].frame.id, FrameId::ImuInfo);
    QCOMPARE(replies[2].frame.id, FrameId::ImuInfo);
    // Equal times are allowed; what matters is that the announcement comes first and the two
    // information frames follow in order.
    QVERIFY(replies[0].atNs <= replies[1].atNs && replies[1].atNs <= replies[2].atNs);

    // The host's own parser completes a record from them.
    IMU record;
    ImuInfo info;
    QVERIFY(parseImuInfo(replies[1].frame.data, &info));
    QCOMPARE(info.subFrame, 0);
    QCOMPARE(info.serialNumber, quint16(0xBEEF));
    QCOMPARE(info.tag, Tag);
    // The record is complete only once both halves are in: the first sub-frame returns false, the
    // second true.
    QCOMPARE(applyImuInfo(&record, info), false);
    QVERIFY(parseImuInfo(replies[2].frame.data, &info));
    QCOMPARE(info.subFrame, 1);
    QCOMPARE(info.serialNumber, quint16(0xBEEF));
    QCOMPARE(info.tag, Tag);
    QCOMPARE(applyImuInfo(&record, info), true);
    QCOMPARE(record.latFilter, quint8(11));
    QCOMPARE(record.gyroFilter, quint8(22));
    QCOMPARE(record.longFilter, quint8(33));
    QCOMPARE(record.vertFilter, quint8(44));
}

void TestVirtualModules::foreignRequestsIgnored_data()
{
    QTest::addColumn<ModuleFactory>("factory");
    QTest::addColumn<CANMessage>("request");

    const CANMessage imuReq = discoveryRequest(Device::KindImu, Tag);
    const CANMessage kelvo8Req = discoveryRequest(Device::KindKelvo8, Tag);
    const CANMessage oviraReq = discoveryRequest(Device::KindOvira, Tag);
    // Each altered copy differs from a good request in one respect only: one letter, the
    // identifier or the length. The short frame keeps all its letters in data, so only a check of
    // the length can reject it.
    CANMessage misspelt = imuReq;
    misspelt.data[5] = 'X';
    CANMessage wrongId = kelvo8Req;
    wrongId.id = FrameId::ImuRequest;
    CANMessage shortFrame = imuReq;
    shortFrame.length = 6;

    QTest::newRow("imu hears kelvo8") << imuFactory() << kelvo8Req;
    QTest::newRow("imu hears ovira8") << imuFactory() << oviraReq;
    QTest::newRow("imu hears IMUDIX") << imuFactory() << misspelt;
    QTest::newRow("imu hears 6 bytes") << imuFactory() << shortFrame;
    QTest::newRow("ovira8 hears imu") << oviraFactory() << imuReq;
    QTest::newRow("ovira8 hears kelvo8") << oviraFactory() << kelvo8Req;
    QTest::newRow("kelvo8 hears imu") << kelvo8Factory() << imuReq;
    QTest::newRow("kelvo8 hears ovira8") << kelvo8Factory() << oviraReq;
    QTest::newRow("kelvo8 text on 0x006") << kelvo8Factory() << wrongId;
}

void TestVirtualModules::foreignRequestsIgnored()
{
    QFETCH(ModuleFactory, factory);
    QFETCH(CANMessage, request);
    std::unique_ptr<SimModule> module = factory();
    FakeModuleBus bus(module.get());
    bus.runFor(50 * Ms);
    const qint64 requestNs = bus.nowNs();
    bus.hostSends(request);
    bus.runFor(50 * Ms);
    QCOMPARE(bus.matching(isDiscoveryFrame, requestNs).size(), 0);
    // A refused request must not leave its tag behind, or a bit-rate change carrying that tag
    // would be accepted afterwards.
    QVERIFY(!module->hasHostTag());
    // Data keeps flowing regardless.
    QVERIFY(!bus.withId(dataBaseId(*module), requestNs).isEmpty());
}

void TestVirtualModules::replyDelaysSpread()
{
    // Modules of one kind with neighbouring serial numbers answer at
    // different times, all within 0.2 to 2 ms.
    QSet<qint64> delays;
    for (quint16 serial = 1001; serial <= 1010; ++serial) {
        VirtualImu imu(identity(serial, 21));
        const qint64 delay = imu.replyDelayNs();
        QVERIFY(delay >= 200000 && delay <= 2000000);
        delays.insert(delay);
    }
    // A set drops duplicates, so ten entries mean that no two of the ten serials share a delay.
    QCOMPARE(delays.size(), 10);
}

// The configuration frame the host's page would send for each kind, built
// with the host's own builders.
static CANMessage configFor(int kind, quint16 serial, quint16 canId, int mode, int rate)
{
    // The parameters do not mean the same for each kind. The IMU ignores rate and gets fixed
    // ranges, the Ovira8 reads rate as its rate code, and the Kelvo8 reads it as a rate index and
    // carries no tag in its frame.
    switch (kind) {
    case Device::KindImu:
        return imuConfigFrameA(canId, mode, 1, 2, serial, Tag);
    case Device::KindOvira: {
        Ovira record;
        record.canId = canId;
        record.canMode = quint8(mode);
        record.transmitRate = quint8(rate);
        record.serialNumber = serial;
        return oviraConfigFrame(record, Tag);
    }
    default:
        return kelvo8ConfigFrame(serial, quint8(mode), canId, rate);
    }
}

void TestVirtualModules::configForOtherSerialIgnored_data()
{
    QTest::addColumn<ModuleFactory>("factory");
    QTest::addColumn<int>("serial");
    QTest::newRow("imu") << imuFactory() << 1001;
    QTest::newRow("ovira8") << oviraFactory() << 2001;
    QTest::newRow("kelvo8") << kelvo8Factory() << 3001;
}

void TestVirtualModules::configForOtherSerialIgnored()
{
    QFETCH(ModuleFactory, factory);
    QFETCH(int, serial);
    std::unique_ptr<SimModule> module = factory();
    FakeModuleBus bus(module.get());
    bus.runFor(50 * Ms);
    const quint32 before = dataBaseId(*module);
    // The neighbours catch a comparison that ignores the low byte; adding 256 keeps the low byte
    // and catches one that ignores the high byte. For 1001, which is 0x3E9, the last one is 0x4E9.
    for (int other : {serial - 1, serial + 1, serial + 256}) {
        bus.hostSends(configFor(module->kind(), quint16(other), 0x555, 1, 1));
        if (module->kind() == Device::KindImu)
            bus.hostSends(imuConfigFrameB(1, 2, 3, 4, quint16(other), Tag));
    }
    const qint64 afterNs = bus.nowNs();
    bus.runFor(100 * Ms);
    // Checks the setting as well as the traffic: the old identifier must go on streaming and 0x555
    // must stay silent.
    QCOMPARE(dataBaseId(*module), before);
    QVERIFY(!bus.withId(before, afterNs).isEmpty());
    QVERIFY(bus.withId(0x555, afterNs).isEmpty());
    if (module->kind() == Device::KindImu)
        QCOMPARE(static_cast<VirtualImu &>(*module).settings().latFilter, quint8(100));
}

void TestVirtualModules::configChangesStream_data()
{
    QTest::addColumn<ModuleFactory>("factory");
    QTest::addColumn<int>("newId");   // as passed in the frame
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("rate");    // Ovira8 rate code, Kelvo8 rate index
    QTest::addColumn<int>("streamId"); // where frame B appears afterwards
    QTest::addColumn<int>("topId");    // highest identifier streamed afterwards
    QTest::addColumn<int>("perSecond"); // frames at streamId afterwards

    // In compound mode acceleration and rate share one identifier, so 0x500 carries twice 100
    // frames a second and is also the highest one. In standard mode each has its own, 100 a second
    // at 0x123 and 0x124.
    QTest::newRow("imu standard to compound") << imuFactory() << 0x500 << 1 << 0 << 0x500 << 0x500 << 200;
    QTest::newRow("imu compound to standard") << imuFactory(compoundImu()) << 0x123 << 0 << 0 << 0x123 << 0x124 << 100;
    QTest::newRow("ovira8 to both 1000Hz") << oviraFactory() << 0x440 << 2 << 0 << 0x440 << 0x444 << 1000;
    QTest::newRow("ovira8 to voltage 100Hz") << oviraFactory(oviraBoth1000()) << 0x200 << 1 << 4 << 0x200 << 0x202 << 100;
    // Mode 2 sends five frames at its base identifier in each period, so 50 Hz gives 250 a second;
    // 0x0F9 is its status. Rate indexes 2 and 3 in the rows below mean 10 and 5 Hz.
    QTest::newRow("kelvo8 celsius to d888 0x0F8") << kelvo8Factory() << 0x0F8 << 2 << 0 << 0x0F8 << 0x0F9 << 250;
    QTest::newRow("kelvo8 d888 to millivolts 10Hz") << kelvo8Factory(kelvo8At(0)) << 0x490 << 5 << 2 << 0x490 << 0x492 << 10;
    QTest::newRow("kelvo8 celsius to 5Hz") << kelvo8Factory() << 0x480 << 4 << 3 << 0x480 << 0x482 << 5;
}

void TestVirtualModules::configChangesStream()
{
    QFETCH(ModuleFactory, factory);
    QFETCH(int, newId);
    QFETCH(int, mode);
    QFETCH(int, rate);
    QFETCH(int, streamId);
    QFETCH(int, topId);
    QFETCH(int, perSecond);

    std::unique_ptr<SimModule> module = factory();
    FakeModuleBus bus(module.get());
    bus.runFor(100 * Ms);
    const quint32 oldBase = dataBaseId(*module);
    // Makes sure that the module was streaming before the change; otherwise silence outside the
    // new identifiers would prove little.
    QVERIFY(!bus.withId(oldBase).isEmpty());

    bus.hostSends(configFor(module->kind(), module->serialNumber(), quint16(newId), mode, rate));
    const qint64 configNs = bus.nowNs();
    bus.runFor(2 * Second);

    QCOMPARE(dataBaseId(*module), quint32(streamId));
    const int streamed = bus.withId(quint32(streamId), configNs).size();
    // Over two seconds the tolerance is 2% but at least one frame: 1000 a second allows 40 either
    // way of 2000, while 10 a second would round down to 0 and is raised to 1.
    QVERIFY2(qAbs(streamed - 2 * perSecond) <= qMax(1, perSecond / 25), qPrintable(QString::number(streamed)));
    QVERIFY(!bus.withId(quint32(topId), configNs).isEmpty());
    // Nothing after the change outside the new identifiers.
    const auto stray = bus.matching([&](const CANMessage &f) {
        // Catches any leftover of the old layout, such as a second identifier that ends with the
        // standard mode, as well as unexpected replies.
        return f.id < quint32(streamId) || f.id > quint32(topId);
    }, configNs);
    QCOMPARE(stray.size(), 0);
    QCOMPARE(bus.outOfWindow, 0);
}

void TestVirtualModules::bitRateChange_data()
{
    QTest::addColumn<ModuleFactory>("factory");
    QTest::addColumn<bool>("answerFirst"); // a discovery request was answered before
    QTest::addColumn<quint32>("commandId");
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("bitRate");     // afterwards

    // A change is taken only if three things hold: the identifier is the one for the kind (0x008
    // for IMU and Ovira8, 0x011 for Kelvo8), the tag matches the last discovery, and the index is
    // valid. Indexes 0, 1 and 2 give 125, 250 and 500 kbit/s. The refusing rows each break one
    // condition and keep 1000000.
    QTest::newRow("imu takes its tag") << imuFactory() << true << quint32(0x008) << int(Tag) << 2 << 500000;
    QTest::newRow("imu other tag") << imuFactory() << true << quint32(0x008) << int(Tag ^ 1) << 2 << 1000000;
    QTest::newRow("imu never asked") << imuFactory() << false << quint32(0x008) << int(Tag) << 2 << 1000000;
    QTest::newRow("imu on kelvo8 id") << imuFactory() << true << quint32(0x011) << int(Tag) << 2 << 1000000;
    QTest::newRow("imu bad index") << imuFactory() << true << quint32(0x008) << int(Tag) << 4 << 1000000;
    QTest::newRow("ovira8 125K") << oviraFactory() << true << quint32(0x008) << int(Tag) << 0 << 125000;
    QTest::newRow("ovira8 on 0x011") << oviraFactory() << true << quint32(0x011) << int(Tag) << 0 << 1000000;
    QTest::newRow("kelvo8 250K") << kelvo8Factory() << true << quint32(0x011) << int(Tag) << 1 << 250000;
    QTest::newRow("kelvo8 on 0x008") << kelvo8Factory() << true << quint32(0x008) << int(Tag) << 1 << 1000000;
    QTest::newRow("kelvo8 other tag") << kelvo8Factory() << true << quint32(0x011) << 0 << 1 << 1000000;
}

void TestVirtualModules::bitRateChange()
{
    QFETCH(ModuleFactory, factory);
    QFETCH(bool, answerFirst);
    QFETCH(quint32, commandId);
    QFETCH(int, tag);
    QFETCH(int, baudIndex);
    QFETCH(int, bitRate);

    std::unique_ptr<SimModule> module = factory();
    FakeModuleBus bus(module.get());
    bus.runFor(10 * Ms);
    // Without this exchange the module has no host tag, so even a well-formed change must be
    // refused.
    if (answerFirst) {
        bus.hostSends(discoveryRequest(module->kind(), Tag));
        bus.runFor(10 * Ms);
    }
    const quint32 base = dataBaseId(*module);
    bus.hostSends(bitRateChangeFrame(commandId, quint8(baudIndex), quint16(tag)));
    // The rate is compared before the clock moves on: the module handles a frame within
    // hostSends().
    QCOMPARE(module->bitRate(), bitRate);
    // A bit-rate change is never taken for a configuration.
    bus.runFor(10 * Ms);
    QCOMPARE(dataBaseId(*module), base);
}

void TestVirtualModules::dataRate_data()
{
    QTest::addColumn<ModuleFactory>("factory");
    QTest::addColumn<quint32>("id");       // identifier counted
    QTest::addColumn<int>("selector");     // byte 0 it must carry, -1 any
    QTest::addColumn<double>("hz");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<qint64>("stepNs");    // how the clock is stepped

    QTest::newRow("imu standard accel") << imuFactory() << quint32(0x470) << -1 << 100.0 << 1 << 1 * Ms;
    QTest::newRow("imu standard rate") << imuFactory() << quint32(0x471) << -1 << 100.0 << 1 << 7 * Ms;
    QTest::newRow("imu compound accel") << imuFactory(compoundImu()) << quint32(0x470) << 0 << 100.0 << 1 << 3 * Ms;
    QTest::newRow("imu compound rate") << imuFactory(compoundImu()) << quint32(0x470) << 1 << 100.0 << 1 << 3 * Ms;
    // Steps of 50 ms are longer than the 10 ms period, so the module has to catch up on several
    // frames per step without losing any: 60000 in ten minutes, give or take one.
    QTest::newRow("imu 10 min") << imuFactory() << quint32(0x470) << -1 << 100.0 << 600 << 50 * Ms;
    // A third of a millisecond is cut to 333333 ns, so the steps do not line up with the 1 ms
    // transmit period.
    QTest::newRow("ovira8 1000Hz") << oviraFactory(oviraAt(0, 0)) << quint32(0x431) << -1 << 1000.0 << 1 << Ms / 3;
    QTest::newRow("ovira8 500Hz") << oviraFactory(oviraAt(1, 1)) << quint32(0x430) << -1 << 500.0 << 1 << Ms;
    QTest::newRow("ovira8 250Hz") << oviraFactory(oviraAt(0, 2)) << quint32(0x430) << -1 << 250.0 << 1 << Ms;
    QTest::newRow("ovira8 125Hz") << oviraFactory(oviraAt(0, 3)) << quint32(0x430) << -1 << 125.0 << 1 << 5 * Ms;
    QTest::newRow("ovira8 100Hz") << oviraFactory(oviraAt(1, 4)) << quint32(0x431) << -1 << 100.0 << 1 << Ms;
    QTest::newRow("ovira8 both 1000Hz") << oviraFactory(oviraBoth1000()) << quint32(0x434) << -1 << 1000.0 << 1 << Ms;
    QTest::newRow("ovira8 125Hz 10 min") << oviraFactory(oviraAt(0, 3)) << quint32(0x430) << -1 << 125.0 << 600 << 100 * Ms;
    QTest::newRow("ovira8 status") << oviraFactory() << quint32(0x432) << -1 << 10.0 << 10 << Ms;
    QTest::newRow("kelvo8 celsius 50Hz") << kelvo8Factory() << quint32(0x481) << -1 << 50.0 << 1 << Ms;
    QTest::newRow("kelvo8 celsius status") << kelvo8Factory() << quint32(0x482) << -1 << 50.0 << 1 << Ms;
    QTest::newRow("kelvo8 millivolts 20Hz") << kelvo8Factory(kelvo8At(5, 50)) << quint32(0x480) << -1 << 20.0 << 1 << Ms;
    QTest::newRow("kelvo8 celsius 1Hz") << kelvo8Factory(kelvo8At(4, 1000)) << quint32(0x481) << -1 << 1.0 << 100 << 10 * Ms;
    // One frame a minute; 6000 seconds are needed to see 100 of them.
    QTest::newRow("kelvo8 1/60Hz") << kelvo8Factory(kelvo8At(4, 60000)) << quint32(0x480) << -1 << 1.0 / 60 << 6000 << Second;
    QTest::newRow("kelvo8 d888 group 0x00") << kelvo8Factory(kelvo8At(0)) << quint32(0x0F0) << 0x00 << 50.0 << 1 << Ms;
    QTest::newRow("kelvo8 d888 group 0x80") << kelvo8Factory(kelvo8At(1)) << quint32(0x0F4) << 0x80 << 50.0 << 1 << 3 * Ms;
    // The selector of -1 counts all the groups together: five frames per 20 ms period. The two
    // rows above pick out single groups by byte 0, each at 50 Hz.
    QTest::newRow("kelvo8 d888 all groups") << kelvo8Factory(kelvo8At(2)) << quint32(0x0F8) << -1 << 250.0 << 1 << Ms;
    // Temperature and supply status share 0x0FD and are told apart by byte 0. Each comes at 25 Hz,
    // half the rate of the 20 ms period.
    QTest::newRow("kelvo8 d888 temp status") << kelvo8Factory(kelvo8At(3)) << quint32(0x0FD) << 0x00 << 25.0 << 2 << Ms;
    QTest::newRow("kelvo8 d888 supply status") << kelvo8Factory(kelvo8At(3)) << quint32(0x0FD) << 0x10 << 25.0 << 2 << Ms;
}

void TestVirtualModules::dataRate()
{
    QFETCH(ModuleFactory, factory);
    QFETCH(quint32, id);
    QFETCH(int, selector);
    QFETCH(double, hz);
    QFETCH(int, seconds);
    QFETCH(qint64, stepNs);

    std::unique_ptr<SimModule> module = factory();
    FakeModuleBus bus(module.get(), 123 * Ms);
    bus.runFor(Second, stepNs); // settle
    const qint64 fromNs = bus.nowNs();
    // The product is formed in 64 bits because Second is a qint64; 6000 seconds in nanoseconds
    // would not fit an int.
    bus.runFor(seconds * Second, stepNs);
    const auto counted = bus.matching([&](const CANMessage &f) {
        return f.id == id && (selector < 0 || f.data[0] == selector);
    }, fromNs);
    const double expected = hz * seconds;
    // Within 2% over a second; over a long run the schedule must not drift
    // at all, so at most the one frame at either edge of the window.
    const double allowed = seconds > 1 ? 1.0 : qMax(1.0, 0.02 * expected);
    QVERIFY2(qAbs(counted.size() - expected) <= allowed,
             qPrintable(QStringLiteral("%1 frames, expected %2").arg(counted.size()).arg(expected)));
    QCOMPARE(bus.outOfWindow, 0);
}

void TestVirtualModules::kelvo8ZeroPeriodKeepsDefault()
{
    // Starts at 1000 ms, so that a zero period that was merely ignored would leave 1000 and fail.
    // The module has to fall back to 20 ms, which gives exactly 50 frames in the second that
    // follows.
    VirtualKelvo8 kelvo8(identity(3001, 150), kelvo8At(4, 1000));
    FakeModuleBus bus(&kelvo8);
    CANMessage config = kelvo8ConfigFrame(3001, 4, 0x480, 0);
    config.data[0] = 0;
    config.data[1] = 0; // a period of 0 ms
    bus.hostSends(config);
    QCOMPARE(kelvo8.settings().transmitPeriodMs, 20);
    const qint64 fromNs = bus.nowNs();
    bus.runFor(Second);
    QCOMPARE(bus.withId(0x481, fromNs).size(), 50);
}

// The second half matters to the first: once the module accepts a real configuration for this
// serial, its refusal of the request cannot be put down to a serial mismatch.
void TestVirtualModules::oviraTakesNoKelvo8Request()
{
    // "KOKV8D" on 0x009 has 'V', '8' where an Ovira8 configuration has its
    // serial number: an Ovira8 with serial 0x5638 must still not take it.
    VirtualOvira8 ovira(identity(0x5638, 155));
    FakeModuleBus bus(&ovira);
    bus.hostSends(discoveryRequest(Device::KindKelvo8, Tag));
    QCOMPARE(ovira.settings().canId, quint16(0x430));
    QCOMPARE(ovira.settings().transmitRate, quint8(2));
    // Its real configuration is taken.
    Ovira record;
    record.serialNumber = 0x5638;
    record.canId = 0x431;
    bus.hostSends(oviraConfigFrame(record, Tag));
    QCOMPARE(ovira.settings().canId, quint16(0x431));
}

void TestVirtualModules::imuZeroCommand()
{
    VirtualImu imu(identity(1001, 21));
    FakeModuleBus bus(&imu);
    // Neither frame is meant for this module, so both the zero command and the configuration for
    // 1002 must leave the counter at 0.
    bus.hostSends(imuZeroFrame(1002, Tag));
    bus.hostSends(imuConfigFrameA(0x470, 0, 0, 1, 1002, Tag));
    QCOMPARE(imu.zeroCount(), 0);
    bus.hostSends(imuZeroFrame(1001, Tag));
    QCOMPARE(imu.zeroCount(), 1);
    // A zero command is no configuration: identifier and mode stay.
    QCOMPARE(imu.settings().canId, quint16(0x470));
    QCOMPARE(imu.settings().accelRange, 1);
}

// The fault: every command heard, none taken; discovery and data go on.
void TestVirtualModules::ignoresCommands_data()
{
    QTest::addColumn<ModuleFactory>("factory");
    QTest::addColumn<int>("newId");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("rate");
    QTest::newRow("imu") << imuFactory() << 0x520 << 1 << 0;
    QTest::newRow("ovira8") << oviraFactory() << 0x520 << 2 << 0;
    QTest::newRow("kelvo8") << kelvo8Factory() << 0x520 << 5 << 2;
}

void TestVirtualModules::ignoresCommands()
{
    QFETCH(ModuleFactory, factory);
    QFETCH(int, newId);
    QFETCH(int, mode);
    QFETCH(int, rate);

    std::unique_ptr<SimModule> module = factory();
    module->setIgnoresCommands(true);
    QVERIFY(module->ignoresCommands());
    FakeModuleBus bus(module.get());
    // Gives the module a host tag first, so the bit-rate change sent below would be valid and only
    // the flag can be what stops it.
    bus.hostSends(discoveryRequest(module->kind(), Tag));
    bus.runFor(100 * Ms);
    const quint32 base = dataBaseId(*module);
    const int dataBefore = bus.withId(base).size();
    bus.hostSends(configFor(module->kind(), module->serialNumber(), quint16(newId), mode, rate));
    bus.hostSends(bitRateChangeFrame(bitRateCommandId(module->kind()), BaudIndex::Baud250K, Tag));
    if (module->kind() == Device::KindImu)
        bus.hostSends(imuZeroFrame(module->serialNumber(), Tag));
    const qint64 sentNs = bus.nowNs();
    bus.hostSends(discoveryRequest(module->kind(), Tag));
    bus.runFor(1 * Second);

    // Each command is checked through the state it would have changed: identifier, bit rate and,
    // for the IMU, the zero counter.
    QCOMPARE(dataBaseId(*module), base);
    QCOMPARE(module->bitRate(), 1000000);
    if (module->kind() == Device::KindImu)
        QCOMPARE(static_cast<VirtualImu &>(*module).zeroCount(), 0);
    // The earlier count covers 100 ms and this one a full second, so a stream that went on
    // unchanged must exceed it.
    QVERIFY(bus.withId(base, sentNs).size() > dataBefore);
    QVERIFY(bus.withId(quint32(newId), sentNs).isEmpty());
    QCOMPARE(bus.matching(isDiscoveryFrame, sentNs).isEmpty(), false);

    // Cleared, the same configuration is taken.
    module->setIgnoresCommands(false);
    bus.hostSends(configFor(module->kind(), module->serialNumber(), quint16(newId), mode, rate));
    // Works for the Kelvo8 too, because mode 5 streams at the configured identifier.
    QCOMPARE(dataBaseId(*module), quint32(newId));
}

void TestVirtualModules::describe()
{
    // The IMU version has one decimal and the others two, with the zero kept: 105 becomes 1.05,
    // not 1.5.
    QCOMPARE(VirtualImu(identity(1001, 21)).describe(), QStringLiteral("IMU 1001 v2.1 @1M"));
    QCOMPARE(VirtualOvira8(identity(2001, 155, 500000)).describe(), QStringLiteral("Ovira8 2001 v1.55 @500K"));
    QCOMPARE(VirtualKelvo8(identity(3001, 105, 125000)).describe(), QStringLiteral("Kelvo8 3001 v1.05 @125K"));
}

void TestVirtualModules::nextTransmitTold_data()
{
    QTest::addColumn<ModuleFactory>("factory");
    QTest::addColumn<int>("askedKind"); // a discovery request first, 0 for none

    QTest::newRow("imu") << imuFactory() << 0;
    QTest::newRow("imu compound") << imuFactory(compoundImu()) << 0;
    QTest::newRow("ovira8") << oviraFactory() << 0;
    QTest::newRow("ovira8 both 1000Hz") << oviraFactory(oviraBoth1000()) << 0;
    QTest::newRow("kelvo8") << kelvo8Factory() << 0;
    QTest::newRow("imu answering a request") << imuFactory() << int(Device::KindImu);
    QTest::newRow("kelvo8 answering a request") << kelvo8Factory() << int(Device::KindKelvo8);
}

// The bus sleeps until the time a module says it next transmits: nothing
// may go out before it (a frame sent would wait), and something must go out
// at it (else the bus wakes for nothing, or too late for the frame).
void TestVirtualModules::nextTransmitTold()
{
    QFETCH(ModuleFactory, factory);
    QFETCH(int, askedKind);

    std::unique_ptr<SimModule> module = factory();
    FakeModuleBus bus(module.get(), 5 * Ms);
    bus.runFor(50 * Ms);
    if (askedKind)
        bus.hostSends(discoveryRequest(askedKind, Tag));
    for (int step = 0; step < 40; ++step) {
        const qint64 next = module->nextTransmitNs();
        // The told time may be the present moment but never lie in the past.
        QVERIFY2(next > bus.nowNs() - 1, qPrintable(QStringLiteral("step %1").arg(step)));
        const int before = bus.sent.size();
        if (next > bus.nowNs()) {
            // Goes to one nanosecond before the told time and expects silence. This is skipped
            // when the frame is due right now, as no quiet stretch is left to check.
            bus.runTo(next - 1, next);
            QCOMPARE(bus.sent.size(), before);
        }
        // At the told time itself at least one frame must go out; several are fine, as when more
        // than one stream falls due together.
        bus.runTo(next, next);
        QVERIFY2(bus.sent.size() > before, qPrintable(QStringLiteral("step %1: nothing at %2").arg(step).arg(next)));
    }
    // The reply has to pass through the same schedule as the data, and exactly once over the 40
    // steps.
    if (askedKind)
        QCOMPARE(bus.withId(announcementId(askedKind)).size(), 1);
    QCOMPARE(bus.outOfWindow, 0);
}

// Needs no application object, since the tests step the time themselves. The moc include has to
// follow because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestVirtualModules)
#include "tst_virtualmodules.moc"
