/*
 * Runs virtual modules on a simulated bus and checks what a host hears on one channel. Each test
 * adds modules to a Host, opens the channel at a bit rate, may send request or configuration
 * frames, and steps a manual clock; run() reads the channel after every step and appends each
 * frame to heard with the clock time. The checks filter that list by identifier and start time, so
 * a test notes the clock just before the stretch it wants to judge.
 */
#include "can/clock.h"
#include "devices/device.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "sim/modules/moduleset.h"
#include "devices/ovira.h"
#include "can/pcanstatus.h"
#include "devices/protocol.h"
#include "sim/simbus.h"
#include "sim/modules/virtualimu.h"
#include "sim/modules/virtualkelvo8.h"
#include "sim/modules/virtualovira8.h"

#include <QtTest>

#include <cstring>
#include <memory>

namespace {
const qint64 Ms = 1000000;
const quint16 Channel = 0x51; // adapter slot 0
// Each kind is asked with its own tag, so an answer that echoed another kind's request would fail
// the tag comparison.
const quint16 ImuTag = 0x1A2B;
const quint16 OviraTag = 0x3C4D;
const quint16 Kelvo8Tag = 0x5E6F;

struct Received
{
    CANMessage frame;
    // Clock time at which the frame was read, not sent; under run() it can lag the bus by up to
    // one 1 ms step.
    qint64 atNs = 0;
};

// The host side of a simulated bus on a manual clock: writes frames and
// collects what the channel hears while the clock is stepped.
class Host
{
public:
    Host() : bus(&clock, 1) {}

    // QCOMPARE leaves the function it stands in with a plain return, so the helpers that use it
    // must return void.
    void open(quint16 code) { QCOMPARE(bus.initialize(Channel, code), PcanStatus::Ok); }
    void close() { QCOMPARE(bus.uninitialize(Channel), PcanStatus::Ok); }

    void send(const CANMessage &frame)
    {
        PcanRecord record;
        // Zeroes whatever is not set below. The data copy takes the whole array whatever the
        // length, so bytes past len go out as they stand in the frame.
        std::memset(&record, 0, sizeof record);
        record.id = frame.id;
        record.msgType = PcanMessageType::Standard;
        record.len = frame.length;
        std::memcpy(record.data, frame.data, sizeof record.data);
        QCOMPARE(bus.write(Channel, &record), PcanStatus::Ok);
    }

    // Steps the clock by `ns` in 1 ms steps, reading everything heard.
    void run(qint64 ns)
    {
        const qint64 endNs = clock.nowNs() + ns;
        while (clock.nowNs() < endNs) {
            // The last step is cut to what remains, so the clock stops exactly at endNs: a run of
            // 2.5 ms steps 1, 1 and 0.5 ms.
            clock.advanceNs(qMin(Ms, endNs - clock.nowNs()));
            drain();
        }
    }

    void drain()
    {
        PcanRecord record;
        quint32 status;
        // Reads until the channel reports something other than Ok. Only an empty queue is a proper
        // end; any other status fails the check after the loop.
        while ((status = bus.read(Channel, &record)) == PcanStatus::Ok) {
            Received r;
            r.frame = CANMessage(record.id, record.msgType, record.len, record.data, 0);
            r.atNs = clock.nowNs();
            heard.append(r);
        }
        QCOMPARE(status, PcanStatus::QRcvEmpty);
    }

    // The bound is exclusive: a frame read at exactly fromNs counts as earlier. The default of -1
    // admits everything, since the clock starts at 1000 ms.
    QVector<Received> withId(quint32 id, qint64 fromNs = -1) const
    {
        QVector<Received> out;
        for (const Received &r : heard) {
            if (r.frame.id == id && r.atNs > fromNs)
                out.append(r);
        }
        return out;
    }

    // Must stay above bus: members are built in declaration order and destroyed in reverse, so the
    // clock exists for as long as the bus that points to it.
    ManualClock clock{1000 * Ms};
    SimBus bus;
    QVector<Received> heard;
};
}

class TestModulesOnSimBus : public QObject
{
    Q_OBJECT

private slots:
    void discoveryOfDefaultSet();
    void bitRateChange();
    void moduleAtOtherRateNotHeard();
    void imuDataThroughBus();
    void oviraBothRateThroughBus();
};

void TestModulesOnSimBus::discoveryOfDefaultSet()
{
    Host host;
    for (const ModuleConfig &config : defaultModuleList())
        host.bus.addModule(createModule(config));
    host.open(PcanBaud::Baud1M);
    host.run(50 * Ms);

    const struct { int kind; quint16 tag; int serial; } asks[] = {
        {Device::KindImu, ImuTag, 1001}, {Device::KindKelvo8, Kelvo8Tag, 3001}, {Device::KindOvira, OviraTag, 2001}};
    for (const auto &ask : asks) {
        const qint64 sentNs = host.clock.nowNs();
        host.send(discoveryRequest(ask.kind, ask.tag));
        host.run(5 * Ms);
        // Exactly the asked kind answers, with the request's tag.
        for (int kind : {Device::KindImu, Device::KindKelvo8, Device::KindOvira}) {
            const QVector<Received> answers = host.withId(announcementId(kind), sentNs);
            QCOMPARE(answers.size(), kind == ask.kind ? 1 : 0);
            if (kind != ask.kind)
                continue;
            const Announcement a = parseAnnouncement(kind, answers[0].frame.data);
            QCOMPARE(a.tag, ask.tag);
            QCOMPARE(int(a.serialNumber), ask.serial);
            QVERIFY(isSupportedVersion(kind, a.versionByte));
        }
        // The IMU follows its announcement with two information frames; a request to another kind
        // must not trigger them.
        QCOMPARE(host.withId(FrameId::ImuInfo, sentNs).size(), ask.kind == Device::KindImu ? 2 : 0);
        host.run(100 * Ms);
    }
}

void TestModulesOnSimBus::bitRateChange()
{
    Host host;
    host.bus.addModule(std::make_unique<VirtualImu>(ModuleIdentity{1001, 21, 1000000, 1}));
    host.bus.addModule(std::make_unique<VirtualOvira8>(ModuleIdentity{2001, 155, 1000000, 2}));
    host.open(PcanBaud::Baud1M);
    host.send(discoveryRequest(Device::KindImu, ImuTag));
    host.run(20 * Ms);
    QCOMPARE(host.withId(FrameId::ImuAnnouncement).size(), 1);

    // Another host's tag changes nothing.
    host.send(bitRateChangeFrame(FrameId::ImuCommand, BaudIndex::Baud500K, ImuTag ^ 0x100));
    // The changed tag is 0x1B2B instead of 0x1A2B. The module must still stream at 1M: 100 Hz over
    // 100 ms is 10 frames, with one allowed to fall outside the window.
    host.run(20 * Ms);
    qint64 fromNs = host.clock.nowNs();
    host.run(100 * Ms);
    QVERIFY(host.withId(0x470, fromNs).size() >= 9);

    host.send(bitRateChangeFrame(FrameId::ImuCommand, BaudIndex::Baud500K, ImuTag));
    host.run(5 * Ms);
    // Taken 5 ms after the command, so frames from before the change do not count as sound at the
    // old rate.
    fromNs = host.clock.nowNs();
    host.run(200 * Ms);
    // Silent at the old rate; the Ovira8 is still heard there.
    QCOMPARE(host.withId(0x470, fromNs).size(), 0);
    QCOMPARE(host.withId(0x471, fromNs).size(), 0);
    QVERIFY(host.withId(0x430, fromNs).size() >= 45);
    host.send(discoveryRequest(Device::KindImu, ImuTag));
    host.run(20 * Ms);
    QCOMPARE(host.withId(FrameId::ImuAnnouncement, fromNs).size(), 0);

    // Heard once the host initialises at the new rate, and then only it.
    host.close();
    host.open(PcanBaud::Baud500K);
    fromNs = host.clock.nowNs();
    host.run(200 * Ms);
    QVERIFY(host.withId(0x470, fromNs).size() >= 19);
    QCOMPARE(host.withId(0x430, fromNs).size(), 0);
    // The request sent at the old rate must not be answered late: exactly one announcement is
    // allowed since the channel was reopened.
    host.send(discoveryRequest(Device::KindImu, ImuTag));
    host.run(20 * Ms);
    QCOMPARE(host.withId(FrameId::ImuAnnouncement, fromNs).size(), 1);
}

void TestModulesOnSimBus::moduleAtOtherRateNotHeard()
{
    Host host;
    QVector<ModuleConfig> list;
    QVERIFY(parseModuleList(QStringLiteral("kelvo8:3001:1.50:250K"), &list, nullptr));
    host.bus.addModule(createModule(list[0]));
    host.open(PcanBaud::Baud1M);
    host.send(discoveryRequest(Device::KindKelvo8, Kelvo8Tag));
    host.run(200 * Ms);
    // Neither data nor an answer to the request may get through while the rates differ, so the
    // whole list must be empty.
    QCOMPARE(host.heard.size(), 0);
    host.close();
    host.open(PcanBaud::Baud250K);
    host.send(discoveryRequest(Device::KindKelvo8, Kelvo8Tag));
    host.run(200 * Ms);
    QCOMPARE(host.withId(FrameId::Kelvo8Announcement).size(), 1);
    QVERIFY(host.withId(0x481).size() >= 9);
}

void TestModulesOnSimBus::imuDataThroughBus()
{
    Host host;
    ImuSettings settings;
    settings.canMode = IMU::CanModeCompound;
    host.bus.addModule(std::make_unique<VirtualImu>(ModuleIdentity{1001, 21, 1000000, 3}, settings));
    host.open(PcanBaud::Baud1M);
    host.run(1000 * Ms);

    IMU record;
    record.canId = 0x470;
    record.canMode = IMU::CanModeCompound;
    record.infoReceived = true;
    int accelSets = 0;
    double sum[3] = {0, 0, 0};
    for (const Received &r : host.heard) {
        QVERIFY(record.accepts(r.frame.id));
        if (record.decodeFrame(r.frame.id, r.frame.data) == IMU::DecodedAccel) {
            ++accelSets;
            for (int i = 0; i < 3; ++i)
                sum[i] += record.accel[i];
        }
    }
    // Checked before the averages, so the divisions below never see a zero count. At rest the mean
    // is 0, 0 and 1 on the three axes.
    QVERIFY(qAbs(accelSets - 100) <= 2);
    QVERIFY(qAbs(sum[0] / accelSets) < 0.05);
    QVERIFY(qAbs(sum[1] / accelSets) < 0.05);
    QVERIFY(qAbs(sum[2] / accelSets - 1.0) < 0.05);

    // Reconfigured through the bus to Standard at 0x123: accel and rate there.
    host.send(imuConfigFrameA(0x123, IMU::CanModeStandard, 0, 1, 1001, ImuTag));
    host.run(5 * Ms);
    const qint64 fromNs = host.clock.nowNs();
    host.run(1000 * Ms);
    QVERIFY(qAbs(host.withId(0x123, fromNs).size() - 100) <= 2);
    QVERIFY(qAbs(host.withId(0x124, fromNs).size() - 100) <= 2);
    QCOMPARE(host.withId(0x470, fromNs).size(), 0);
}

void TestModulesOnSimBus::oviraBothRateThroughBus()
{
    Host host;
    Ovira8Settings settings;
    settings.canMode = Ovira::CanModeBoth;
    settings.transmitRate = 0; // 1000 Hz
    host.bus.addModule(std::make_unique<VirtualOvira8>(ModuleIdentity{2001, 155, 1000000, 4}, settings));
    host.open(PcanBaud::Baud1M);
    host.run(100 * Ms);
    // The first 100 ms are left out of the count; the following second should give 1000 sets,
    // within 2%.
    const qint64 fromNs = host.clock.nowNs();
    host.run(1000 * Ms);

    Ovira record;
    record.canId = 0x430;
    record.canMode = Ovira::CanModeBoth;
    int sets = 0;
    for (const Received &r : host.heard) {
        if (r.atNs > fromNs && record.accepts(r.frame.id) && record.decodeFrame(r.frame.id, r.frame.data))
            ++sets;
    }
    QVERIFY2(qAbs(sets - 1000) <= 20, qPrintable(QString::number(sets)));
    QCOMPARE(host.bus.droppedModuleFrames(), quint64(0));
}

// No application object is created; the tests advance the manual clock themselves. The moc include
// below is needed because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestModulesOnSimBus)
#include "tst_modulesonsimbus.moc"
