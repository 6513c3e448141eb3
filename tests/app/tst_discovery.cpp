// Discovery without a window: the tags, the request cycle and what an
// announcement means; and the window's own cycle over a Release.
#include "session/discovery.h"
#include "app/busconnection.h"
#include "app/manager.h"
#include "can/cancontrol.h"
#include "can/canmessage.h"
#include "devices/device.h"
#include "can/pcanstatus.h"
#include "pages/messagebox.h"
#include "sim/modules/moduleset.h"
#include "sim/simbus.h"

#include <QDeadlineTimer>
#include <QPushButton>
#include <QThread>
#include <QtTest>

#include <cstring>
#include <memory>
#include <set>
#include <utility>

// The decide table stores this enum in a QVariant, and a column of the type does not compile until
// it is declared to the meta-type system. The macro has to stand in the global namespace, so it
// cannot move into the anonymous one below.
Q_DECLARE_METATYPE(Discovery::Decision)

namespace {

// One fixed tag out of each kind's range, so that the expected bytes are known: 5123 is 0x1403,
// 16789 is 0x4195 and 30001 is 0x7531.
const quint16 OviraTag = 5123;
const quint16 Kelvo8Tag = 16789;
const quint16 ImuTag = 30001;

// Bytes 0-5 of a request, "-" for the idle step's empty frame.
QString requestText(const CANMessage &msg)
{
    // Both the identifier and the length must be zero. A frame that lacks only one of them is
    // still turned into text and so shows up as a mismatch.
    if (msg.id == 0 && msg.length == 0)
        return QStringLiteral("-");
    // The length is given because the data has no terminating zero: bytes 6 and 7 follow at once
    // with the tag.
    return QString::fromLatin1(reinterpret_cast<const char *>(msg.data), 6);
}

// An announcement frame at `id`: base identifier, settings, the serial number
// and the version byte where `kind` keeps them, and `tag`.
CANMessage announcement(quint32 id, int kind, quint16 serial, quint8 versionByte, quint16 tag, quint16 base = 0x400)
{
    // All eight bytes get written for either layout; only bytes 3 to 5 change places. An IMU with
    // serial 1001 and version 21 has 03 E9 15 there, a Kelvo8 with serial 3001 and version 200 has
    // C8 0B B9.
    CANMessage msg(id);
    msg.data[0] = quint8(base >> 8);
    msg.data[1] = quint8(base & 0xFF);
    msg.data[2] = 0x01;
    const int serialAt = kind == Device::KindImu ? 3 : 4;
    const int versionAt = kind == Device::KindImu ? 5 : 3;
    msg.data[serialAt] = quint8(serial >> 8);
    msg.data[serialAt + 1] = quint8(serial & 0xFF);
    msg.data[versionAt] = versionByte;
    msg.data[6] = quint8(tag >> 8);
    msg.data[7] = quint8(tag & 0xFF);
    return msg;
}

} // namespace

// Four of the five tests have a _data slot that fills their table, and Qt Test runs the test once
// per row. Three tests work on a Discovery alone, one on a whole Manager window over a simulated
// bus, and one joins a Discovery to that bus by hand.
class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void tagsInTheirRangesAndDrawnPerRun();
    void cycle_data();
    void cycle();
    void decide_data();
    void decide();
    void windowCycleGoesOnAfterRelease_data();
    void windowCycleGoesOnAfterRelease();
    void everyModuleOfAFullSegmentWithinTwoCycles_data();
    void everyModuleOfAFullSegmentWithinTwoCycles();
};

void TestDiscovery::tagsInTheirRangesAndDrawnPerRun()
{
    // The default constructor draws the tags itself; the other tests pass fixed ones. The ranges
    // do not overlap, so no two kinds can end up with the same tag.
    const Discovery first;
    QVERIFY(first.tag(Device::KindOvira) >= 5000 && first.tag(Device::KindOvira) <= 14999);
    QVERIFY(first.tag(Device::KindKelvo8) >= 15000 && first.tag(Device::KindKelvo8) <= 24999);
    QVERIFY(first.tag(Device::KindImu) >= 25000 && first.tag(Device::KindImu) <= 34999);
    // Kind 0 stands for no module, as in the verdicts for ignored frames, and its tag 0 lies
    // outside all three ranges.
    QCOMPARE(first.tag(0), quint16(0));
    // All three equal by chance is a one-in-10^12 event.
    const Discovery second;
    // One differing tag is enough. With 10000 values per range a single pair coincides about once
    // in 10000 runs, so asking for three differences would fail now and then.
    QVERIFY(first.tag(Device::KindOvira) != second.tag(Device::KindOvira)
            || first.tag(Device::KindKelvo8) != second.tag(Device::KindKelvo8)
            || first.tag(Device::KindImu) != second.tag(Device::KindImu));
}

void TestDiscovery::cycle_data()
{
    // Each step adds one entry to the list, the idle step included, so the list is as long as the
    // number of steps.
    QTest::addColumn<int>("steps");
    QTest::addColumn<QStringList>("requests");

    QTest::newRow("first step asks the IMU") << 1 << QStringList{"IMUDIS"};
    QTest::newRow("one round, then idle") << 4 << QStringList{"IMUDIS", "KOKV8D", "OVIRDS", "-"};
    QTest::newRow("the next round starts again with the IMU")
        << 6 << QStringList{"IMUDIS", "KOKV8D", "OVIRDS", "-", "IMUDIS", "KOKV8D"};
    QTest::newRow("three rounds")
        << 12 << QStringList{"IMUDIS", "KOKV8D", "OVIRDS", "-", "IMUDIS", "KOKV8D", "OVIRDS", "-",
                             "IMUDIS", "KOKV8D", "OVIRDS", "-"};
}

void TestDiscovery::cycle()
{
    QFETCH(int, steps);
    QFETCH(QStringList, requests);

    Discovery discovery(OviraTag, Kelvo8Tag, ImuTag);
    // The counter names the step to be taken next, so a fresh cycle stands at 0.
    QCOMPARE(discovery.step(), 0);
    QStringList seen;
    for (int i = 0; i < steps; ++i) {
        const CANMessage msg = discovery.nextRequest();
        seen << requestText(msg);
        // Checked before the idle step is skipped, because that step moves the counter too: the
        // fourth call, with i = 3, brings it back to 0.
        QCOMPARE(discovery.step(), (i + 1) % Discovery::StepCount);
        if (seen.last() == QLatin1String("-"))
            continue;
        // Each request: its kind's identifier, eight bytes, the kind's tag high byte first.
        const bool kelvo8 = seen.last() == QLatin1String("KOKV8D");
        // The tag depends on the text just read. For the IMU, 30001 must arrive as 0x75 in byte 6
        // and 0x31 in byte 7.
        const quint16 tag = kelvo8 ? Kelvo8Tag : seen.last() == QLatin1String("IMUDIS") ? ImuTag : OviraTag;
        // The IMU and Ovira requests share identifier 0x006, so only their text and tag tell them
        // apart.
        QCOMPARE(msg.id, kelvo8 ? 0x009u : 0x006u);
        QCOMPARE(int(msg.length), 8);
        QVERIFY(msg.isStandardData());
        QCOMPARE(int(msg.data[6]), tag >> 8);
        QCOMPARE(int(msg.data[7]), tag & 0xFF);
    }
    QCOMPARE(seen, requests);
}

void TestDiscovery::decide_data()
{
    // The column "known" is the answer the lookup callback will give. Kind and serial are what the
    // verdict must carry, both 0 where the frame is not read as an announcement at all.
    QTest::addColumn<CANMessage>("frame");
    QTest::addColumn<bool>("known");
    QTest::addColumn<Discovery::Decision>("decision");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("serial");

    using D = Discovery::Decision;
    const int Imu = Device::KindImu;
    const int Kelvo8 = Device::KindKelvo8;
    const int Ovira = Device::KindOvira;

    // Each kind announces itself at its own identifier: IMU 0x007, Kelvo8 0x008, Ovira8 0x006.
    QTest::newRow("new IMU") << announcement(0x007, Imu, 1001, 21, ImuTag) << false << D::New << Imu << 1001;
    QTest::newRow("new Kelvo8") << announcement(0x008, Kelvo8, 3001, 200, Kelvo8Tag) << false << D::New << Kelvo8
                                << 3001;
    QTest::newRow("new Ovira8") << announcement(0x006, Ovira, 2001, 200, OviraTag) << false << D::New << Ovira
                                << 2001;
    // The thresholds themselves are managed.
    QTest::newRow("IMU at the lowest version") << announcement(0x007, Imu, 1001, 20, ImuTag) << false << D::New
                                               << Imu << 1001;
    QTest::newRow("Kelvo8 at the lowest version") << announcement(0x008, Kelvo8, 3001, 147, Kelvo8Tag) << false
                                                  << D::New << Kelvo8 << 3001;
    QTest::newRow("Ovira8 at the lowest version") << announcement(0x006, Ovira, 2001, 151, OviraTag) << false
                                                  << D::New << Ovira << 2001;

    // The same frames as in the first rows; only the callback's answer turns New into Known.
    QTest::newRow("known IMU") << announcement(0x007, Imu, 1001, 21, ImuTag) << true << D::Known << Imu << 1001;
    QTest::newRow("known Ovira8") << announcement(0x006, Ovira, 2001, 200, OviraTag) << true << D::Known << Ovira
                                  << 2001;
    // A record is kept whatever its module announces later.
    QTest::newRow("known IMU now too old") << announcement(0x007, Imu, 1001, 19, ImuTag) << true << D::Known << Imu
                                           << 1001;

    // One below each lowest version: 19 against 20, 146 against 147, 150 against 151.
    QTest::newRow("old IMU") << announcement(0x007, Imu, 1001, 19, ImuTag) << false << D::Refused << Imu << 1001;
    QTest::newRow("old Kelvo8") << announcement(0x008, Kelvo8, 3001, 146, Kelvo8Tag) << false << D::Refused << Kelvo8
                                << 3001;
    QTest::newRow("old Ovira8") << announcement(0x006, Ovira, 2001, 150, OviraTag) << false << D::Refused << Ovira
                                << 2001;
    // The version is looked at before the blank rule.
    QTest::newRow("old blank Ovira8") << announcement(0x006, Ovira, 0, 150, OviraTag, 0) << false << D::Refused
                                      << Ovira << 0;

    // Blank means that serial number and base identifier are both 0. The next row gives serial 0 a
    // base of 0x300, and the module counts as new.
    QTest::newRow("blank Ovira8") << announcement(0x006, Ovira, 0, 200, OviraTag, 0) << false << D::Ignored << Ovira
                                  << 0;
    QTest::newRow("Ovira8 serial 0 with an identifier")
        << announcement(0x006, Ovira, 0, 200, OviraTag, 0x300) << false << D::New << Ovira << 0;
    // The tag is compared with that of the kind the identifier belongs to, so a tag of this host's
    // own is not enough.
    QTest::newRow("IMU echoing another kind's tag") << announcement(0x007, Imu, 1001, 21, OviraTag) << false
                                                    << D::Ignored << 0 << 0;
    // 16790 is still within the Kelvo8 range. Only the exact tag counts, which keeps replies to
    // another host on the same bus apart.
    QTest::newRow("Kelvo8 echoing another host's tag") << announcement(0x008, Kelvo8, 3001, 200, Kelvo8Tag + 1)
                                                       << false << D::Ignored << 0 << 0;
    // Here and in the next row the tag bytes match but the identifier is not one for
    // announcements, as when streamed data happens to hold the tag's value.
    QTest::newRow("IMU information frame") << announcement(0x014, Imu, 1001, 21, ImuTag) << false << D::Ignored << 0
                                           << 0;
    QTest::newRow("data frame") << announcement(0x400, Imu, 1001, 21, ImuTag) << false << D::Ignored << 0 << 0;

    // Identifier and data equal those of the "new IMU" row, so the frame type alone must cause the
    // refusal to read it. The extended frame below works the same way.
    CANMessage remote = announcement(0x007, Imu, 1001, 21, ImuTag);
    remote.type = 0x01;
    QTest::newRow("remote request at 0x007") << remote << false << D::Ignored << 0 << 0;
    CANMessage extended = announcement(0x007, Imu, 1001, 21, ImuTag);
    extended.type = 0x02;
    extended.extended = 1;
    QTest::newRow("extended frame 0x00000007") << extended << false << D::Ignored << 0 << 0;
}

void TestDiscovery::decide()
{
    QFETCH(CANMessage, frame);
    QFETCH(bool, known);
    QFETCH(Discovery::Decision, decision);
    QFETCH(int, kind);
    QFETCH(int, serial);

    QVector<QPair<int, int>> asked;
    // The callback notes what it was asked and gives the row's answer. It holds references to
    // locals, so these are declared before the Discovery that calls it.
    Discovery discovery(OviraTag, Kelvo8Tag, ImuTag, [&](int k, quint16 s) {
        asked.append({k, s});
        return known;
    });
    const Discovery::Verdict verdict = discovery.decide(frame);
    QCOMPARE(verdict.decision, decision);
    // Refused and blank modules keep their kind and serial in the verdict too, and the lookup is
    // expected once for them as well.
    QCOMPARE(verdict.announcement.kind, kind);
    QCOMPARE(int(verdict.announcement.serialNumber), serial);
    // Only a frame that was read as an announcement asks after its module.
    if (kind != 0)
        QCOMPARE(asked, (QVector<QPair<int, int>>{{kind, serial}}));
    else
        QVERIFY(asked.isEmpty());
}

void TestDiscovery::windowCycleGoesOnAfterRelease_data()
{
    // The lists hold only what reached the bus. An idle step counts as a step but sends nothing,
    // so three steps after the IMU give just two requests.
    QTest::addColumn<int>("stepsBefore");
    QTest::addColumn<int>("stepsAfter");
    QTest::addColumn<QStringList>("sentBefore");
    QTest::addColumn<QStringList>("sentAfter");

    // A cycle that started over after Release would send IMUDIS first here instead of KOKV8D.
    QTest::newRow("released after the IMU") << 1 << 3 << QStringList{"IMUDIS"} << QStringList{"KOKV8D", "OVIRDS"};
    QTest::newRow("released after the Kelvo8") << 2 << 3 << QStringList{"IMUDIS", "KOKV8D"}
                                               << QStringList{"OVIRDS", "IMUDIS"};
    QTest::newRow("released before the idle step") << 3 << 2 << QStringList{"IMUDIS", "KOKV8D", "OVIRDS"}
                                                    << QStringList{"IMUDIS"};
    QTest::newRow("idle step first after Initialize") << 3 << 1 << QStringList{"IMUDIS", "KOKV8D", "OVIRDS"}
                                                       << QStringList{};
    QTest::newRow("released after a whole round") << 4 << 3 << QStringList{"IMUDIS", "KOKV8D", "OVIRDS"}
                                                   << QStringList{"IMUDIS", "KOKV8D", "OVIRDS"};
}

// The window's discovery steps are taken here by hand, with no event loop
// running in between, so its own 100 ms timer cannot add one.
void TestDiscovery::windowCycleGoesOnAfterRelease()
{
    QFETCH(int, stepsBefore);
    QFETCH(int, stepsAfter);
    QFETCH(QStringList, sentBefore);
    QFETCH(QStringList, sentAfter);

    registerCANMessageType();
    MessageBoxSeam::setHandler([](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                  QMessageBox::StandardButtons, QMessageBox::StandardButton) { return QMessageBox::Ok; });
    // The window works on this bus through a pointer, so the bus is declared first and outlives
    // it.
    SimBus bus(nullptr, 1);
    auto window = std::make_unique<Manager>(&bus);
    auto *enable = window->findChild<QPushButton *>("_pbCANEnable");
    // Connecting and releasing end some time after the click. qWaitFor keeps the event loop
    // running meanwhile, so the result can get back to the window.
    auto settled = [&window] { return !window->connection()->busy(); };
    window->findChild<QPushButton *>("_pbCANChannelsRefresh")->click();
    QVERIFY(QTest::qWaitFor(settled, 10000));

    // Initialize, then wait for the worker's first pass: it drops what was
    // queued before its loop began.
    auto initialize = [&window, enable, settled] {
        enable->click();
        if (!QTest::qWaitFor(settled, 10000))
            qWarning("Initialize did not end");
        // The count is read first and then watched for a change. The loop yields instead of
        // calling qWait, since handling events would let the window's timer take a step of its
        // own.
        const quint64 passes = window->can()->idlePassCount();
        const QDeadlineTimer deadline(10000);
        while (window->can()->idlePassCount() == passes && !deadline.hasExpired())
            QThread::yieldCurrentThread();
    };
    // What the worker wrote since the last look: a marker frame queued
    // behind the requests tells when all of them have gone.
    auto written = [&bus, &window] {
        // No request uses 0x7FF. If the marker does not show up in ten seconds, the frames seen so
        // far are returned and the comparison fails on them.
        CANMessage marker(0x7FF);
        window->can()->send(0, marker);
        const QDeadlineTimer deadline(10000);
        auto markerSeen = [&bus] {
            const QVector<SimHostFrame> frames = bus.hostFrames();
            return !frames.isEmpty() && frames.last().frame.id == 0x7FF;
        };
        while (!markerSeen() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        QStringList texts;
        for (const SimHostFrame &f : bus.hostFrames()) {
            if (f.frame.id != 0x7FF)
                texts << requestText(f.frame);
        }
        // Without this the old marker could still be the last frame at the next call, which would
        // then return too early and list the first requests again.
        bus.clearHostFrames();
        return texts;
    };

    initialize();
    // The window lives in this thread, so each invoked step has finished before the next begins.
    for (int i = 0; i < stepsBefore; ++i)
        QMetaObject::invokeMethod(window.get(), "onDiscoveryTimer");
    QCOMPARE(written(), sentBefore);
    enable->click();
    QVERIFY(QTest::qWaitFor(settled, 10000));
    QCOMPARE(enable->text(), QString("Initialize"));

    // The same window connects a second time; a new one would begin its own cycle and prove
    // nothing about Release.
    initialize();
    QCOMPARE(enable->text(), QString("Release"));
    for (int i = 0; i < stepsAfter; ++i)
        QMetaObject::invokeMethod(window.get(), "onDiscoveryTimer");
    QCOMPARE(written(), sentAfter);

    enable->click();
    QVERIFY(QTest::qWaitFor(settled, 10000));
    // The window goes before the handler, so that a message box opened while it closes is still
    // answered.
    window.reset();
    MessageBoxSeam::setHandler(nullptr);
}

void TestDiscovery::everyModuleOfAFullSegmentWithinTwoCycles_data()
{
    QTest::addColumn<int>("modules");

    QTest::newRow("one module") << 1;
    QTest::newRow("16 modules") << 16;
    QTest::newRow("a full segment, 128 modules") << 128;
}

// The request cycle on a simulated bus with that many modules streaming
// (imu, ovira8 and kelvo8 in turn), the clock stepped 1 ms at a time: within
// two cycles every module has announced itself with this host's tag.
void TestDiscovery::everyModuleOfAFullSegmentWithinTwoCycles()
{
    QFETCH(int, modules);

    const qint64 msNs = 1000000;
    const quint16 channel = 0x51; // slot 0
    QStringList kinds;
    // The kinds rotate, so 128 modules are 43 imu, 43 ovira8 and 42 kelvo8.
    for (int i = 0; i < modules; ++i)
        kinds << QStringList{"imu", "ovira8", "kelvo8"}.at(i % 3);
    QVector<ModuleConfig> list;
    QString error;
    QVERIFY2(parseModuleList(kinds.join(','), &list, &error), qPrintable(error));
    QCOMPARE(list.size(), modules);

    // Time moves only when the test advances this clock, so the result does not depend on the
    // speed of the machine.
    ManualClock clock(1000 * msNs);
    SimBus bus(&clock, 1);
    for (const ModuleConfig &config : qAsConst(list))
        bus.addModule(createModule(config));
    // The modules have been streaming a while, unheard, when the host joins.
    clock.advanceNs(3000 * msNs);
    QCOMPARE(bus.initialize(channel, PcanBaud::Baud1M), PcanStatus::Ok);

    // Kind and serial together identify a module. The lookup reads the same set, so once a module
    // is inserted its further announcements come back as Known.
    std::set<std::pair<int, quint16>> found;
    Discovery discovery(OviraTag, Kelvo8Tag, ImuTag, [&found](int kind, quint16 serial) {
        return found.count({kind, serial}) > 0;
    });
    const int steps = 2 * Discovery::StepCount;
    for (int step = 0; step < steps; ++step) {
        const CANMessage request = discovery.nextRequest();
        // The idle step writes nothing, but its interval still runs below and gives modules time
        // to answer.
        if (request.length > 0) {
            PcanRecord record;
            std::memset(&record, 0, sizeof record);
            record.id = request.id;
            record.msgType = PcanMessageType::Standard;
            record.len = request.length;
            std::memcpy(record.data, request.data, sizeof record.data);
            QCOMPARE(bus.write(channel, &record), PcanStatus::Ok);
        }
        for (int ms = 0; ms < Discovery::IntervalMs; ++ms) {
            clock.advanceNs(msNs);
            PcanRecord record;
            quint32 status;
            while ((status = bus.read(channel, &record)) == PcanStatus::Ok) {
                const CANMessage frame(record.id, record.msgType, record.len, record.data, 0);
                const Discovery::Verdict verdict = discovery.decide(frame);
                if (verdict.decision == Discovery::Decision::New)
                    found.insert({verdict.announcement.kind, verdict.announcement.serialNumber});
            }
            // The read loop ends on any status other than Ok. Only an empty queue is accepted, so
            // a bus error fails the test at the millisecond it occurs.
            QCOMPARE(status, PcanStatus::QRcvEmpty);
        }
    }
    // This loop names a missing module; the size check after it rules out extra ones.
    for (const ModuleConfig &config : qAsConst(list))
        QVERIFY2(found.count({config.kind, config.serialNumber}) > 0,
                 qPrintable(QStringLiteral("kind %1 serial %2 not found").arg(config.kind).arg(config.serialNumber)));
    QCOMPARE(int(found.size()), modules);
}

// The Manager window needs the application object this macro creates. The moc file is included
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
