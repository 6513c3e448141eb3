// The session core on its own, no widget and no worker: virtual modules'
// frames fed straight in on a stepped clock.
#include "can/clock.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"
#include "record/recorder.h"
#include "session/session.h"
#include "sim/modules/moduleset.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const qint64 StepNs = 1000000; // 1 ms

// Collects what the modules put on the bus.
struct Wire : ModuleBus
{
    QVector<CANMessage> frames;
    void transmit(VirtualModule *, const CANMessage &frame, qint64) override { frames << frame; }
};

// A session with its recorder and clock, and the modules it hears.
struct Rig
{
    ManualClock clock{1000000000};
    ElapsedClock elapsed{&clock};
    Recorder recorder{&clock};
    std::unique_ptr<Session> session;
    std::vector<std::unique_ptr<VirtualModule>> modules;
    Wire wire;

    explicit Rig(const QVector<ModuleConfig> &configs)
    {
        elapsed.start();
        session.reset(new Session(&recorder, &elapsed));
        for (const ModuleConfig &c : configs)
            modules.push_back(createModule(c));
    }

    // Runs the request cycle for `ms`, feeding every frame heard; the
    // modules stay silent when `heard` is false.
    void run(int ms, bool heard = true)
    {
        for (int i = 0; i < ms; ++i) {
            clock.advanceNs(StepNs);
            const qint64 t = clock.nowNs();
            if (i % 100 == 0) {
                const CANMessage request = session->discovery().nextRequest();
                if (request.length > 0 && heard) {
                    for (auto &m : modules)
                        m->receive(request, t, wire);
                }
            }
            for (auto &m : modules) {
                if (heard)
                    m->advance(t, wire);
                else
                    m->skip(t);
            }
            for (const CANMessage &f : qAsConst(wire.frames))
                session->takeFrame(f, -1);
            wire.frames.clear();
        }
    }
};

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void foundAndDecoded_data();
    void foundAndDecoded();
    void refusedOncePerSerial();
    void silentModuleDeparts();
    void anotherHostsTagIsIgnored();
};

void TestSession::foundAndDecoded_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint16>("serial");
    QTest::addColumn<bool>("hasInfo");
    QTest::newRow("imu") << int(Device::KindImu) << quint16(1001) << true;
    QTest::newRow("ovira8") << int(Device::KindOvira) << quint16(2001) << false;
    QTest::newRow("kelvo8") << int(Device::KindKelvo8) << quint16(3001) << false;
}

void TestSession::foundAndDecoded()
{
    QFETCH(int, kind);
    QFETCH(quint16, serial);
    QFETCH(bool, hasInfo);
    ModuleConfig config;
    config.kind = kind;
    config.serialNumber = serial;
    config.firmware = kind == Device::KindImu ? DefaultImuFirmware
        : kind == Device::KindOvira           ? DefaultOviraFirmware
                                              : DefaultKelvo8Firmware;
    Rig rig({config});
    QSignalSpy found(rig.session.get(), &Session::moduleFound);
    QSignalSpy info(rig.session.get(), &Session::infoComplete);
    QSignalSpy decoded(rig.session.get(), &Session::decoded);
    // Whether the first set came before the information frames were complete.
    bool decodedEarly = false;
    connect(rig.session.get(), &Session::decoded, this, [&](Device *device) {
        if (!device->infoReceived && hasInfo)
            decodedEarly = true;
    });

    rig.run(2000);

    QCOMPARE(found.count(), 1);
    QCOMPARE(rig.session->devices().size(), 1);
    const Device *device = rig.session->devices().first();
    QCOMPARE(found.first().at(0).value<Device *>(), device);
    QCOMPARE(device->kind(), kind);
    QCOMPARE(device->serialNumber, serial);
    QCOMPARE(info.count(), hasInfo ? 1 : 0);
    QVERIFY(!decodedEarly);
    QVERIFY2(decoded.count() > 50, qPrintable(QString::number(decoded.count())));
    // Sets are placed at their arrival on the session's clock.
    const qint64 lastAt = decoded.last().at(2).toLongLong();
    QVERIFY(lastAt <= rig.clock.nowNs());
    QVERIFY(lastAt > rig.clock.nowNs() - 100 * StepNs);
    // The health monitor counts what was routed.
    QVERIFY(rig.session->health().entry(device) != nullptr);
}

void TestSession::refusedOncePerSerial()
{
    ModuleConfig old;
    old.kind = Device::KindImu;
    old.serialNumber = 1500;
    old.firmware = 1; // 0.1
    Rig rig({old});
    QSignalSpy refused(rig.session.get(), &Session::moduleRefused);
    QSignalSpy found(rig.session.get(), &Session::moduleFound);
    rig.run(3000); // several announcements
    QCOMPARE(found.count(), 0);
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.first().at(0).toInt(), int(Device::KindImu));
    QCOMPARE(refused.first().at(1).value<quint16>(), quint16(1500));
    QVERIFY(rig.session->devices().isEmpty());
}

void TestSession::silentModuleDeparts()
{
    Rig rig(defaultModuleList());
    rig.run(1500);
    QCOMPARE(rig.session->devices().size(), 3);
    QSignalSpy timedOut(rig.session.get(), &Session::timedOut);
    QSignalSpy departed(rig.session.get(), &Session::departed);

    // Just under the time-out: nobody leaves.
    rig.run(int(Session::DeviceTimeoutSeconds * 1000) - 500, false);
    rig.session->expireSilent();
    QCOMPARE(departed.count(), 0);

    rig.run(1500, false);
    rig.session->expireSilent();
    QCOMPARE(timedOut.count(), 3);
    QCOMPARE(departed.count(), 3);
    QVERIFY(rig.session->devices().isEmpty());
}

void TestSession::anotherHostsTagIsIgnored()
{
    Rig rig(defaultModuleList());
    QSignalSpy found(rig.session.get(), &Session::moduleFound);
    // Requests with tags this session did not draw: the modules answer them,
    // the session makes nothing of it.
    for (int round = 0; round < 2; ++round) {
        for (const ModuleKind *kind : ModuleKinds) {
            const quint16 tag = quint16(rig.session->tag(kind->code) + 1);
            const CANMessage other = discoveryRequest(kind->code, tag);
            for (auto &m : rig.modules)
                m->receive(other, rig.clock.nowNs(), rig.wire);
            for (int ms = 0; ms < 100; ++ms) {
                rig.clock.advanceNs(StepNs);
                for (auto &m : rig.modules)
                    m->advance(rig.clock.nowNs(), rig.wire);
            }
        }
    }
    // The modules did answer, with that tag.
    int answers = 0;
    for (const CANMessage &f : qAsConst(rig.wire.frames)) {
        if (moduleKindOfAnnouncement(f.id))
            ++answers;
        rig.session->takeFrame(f, -1);
    }
    QVERIFY(answers >= 2 * ModuleKindCount);
    QCOMPARE(found.count(), 0);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
