// Whether a sent command took effect, judged from the announcements that follow.
#include "health/configcheck.h"
#include "health/healthmonitor.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "devices/ovira.h"
#include "devices/modulekind.h"
#include "devices/oviraprotocol.h"
#include "sim/modules/moduleset.h"
#include "sim/modules/simmodule.h"
#include "tests/sim/modules/fakemodulebus.h"

#include <QtTest>

#include <memory>

namespace {

const qint64 Ms = 1000000;
const quint16 Tag = 20000;
// Indexes as ConfigCheck and the bit rate frame take them. BusLoad::bitRateOfBaudIndex() numbers
// the other way round, with 0 for 1M and 3 for 125K, so the two must not be mixed.
const int Baud1M = 3;
const int Baud250K = 1;
// Wall-clock time, used for the "Sent at" text; the waiting itself is measured on the nanosecond
// times passed beside it.
const QTime At(14, 2, 11);

// The settings byte holds the rate in its low three bits and the mode above them: mode 2 with rate
// 4 gives 2 * 8 + 4 = 20. A rate above 7 would spill into the mode.
Announcement oviraReport(quint16 base, quint8 mode, quint8 rate)
{
    Announcement a;
    a.kind = Device::KindOvira;
    a.serialNumber = 2001;
    a.baseId = base;
    a.settings = quint8(mode << 3 | rate);
    return a;
}

// Rates are codes, not Hz: 0 is 1000 Hz, 1 is 500 Hz, 2 is 250 Hz and 4 is 100 Hz. The serial
// number is the one oviraReport() uses, so both speak of the same module.
Ovira sentOvira(quint16 canId, quint8 mode, quint8 rate)
{
    Ovira o;
    o.serialNumber = 2001;
    o.canId = canId;
    o.canMode = mode;
    o.transmitRate = rate;
    return o;
}

// Fits configurations only; a bit rate change and an IMU zero have wordings of their own. The time
// must agree with At.
QString sentText(const QString &settings)
{
    return QString("Sent at 14:02:11: %1; waiting for the module's announcement").arg(settings);
}

// The module's defaults (sim/modules): what each row's record holds before the change.
const char ImuBefore[] = "CAN ID 0x470, Standard, 4G, 250 deg/sec";
// The same four values are the default arguments of imuFrames(). If the virtual module's defaults
// change, both places must follow, or a row would change more than the setting it names.
const char ImuFilters[] = "filters lat/long/vert/gyro 100/100/150/90";
const char OviraBefore[] = "CAN ID 0x430, Pressure, 250 Hz";
const char Kelvo8Before[] = "CAN ID 0x480, Standard Mode - Temp Celcius";

// Frame A carries the identifier, mode and ranges, frame B the filters, and both are sent even
// when one value changes. Gyro comes before accel here but after it in the text: (0x470, 0, 0, 2)
// reads "Standard, 8G, 250 deg/sec".
QVector<CANMessage> imuFrames(quint16 canId, int mode, int gyro, int accel, quint8 lat = 100, quint8 lng = 100,
                              quint8 vert = 150, quint8 gyroFilter = 90)
{
    return {imuConfigFrameA(canId, mode, gyro, accel, 1001, Tag),
            imuConfigFrameB(lat, lng, vert, gyroFilter, 1001, Tag)};
}

QVector<CANMessage> oviraFrames(quint16 canId, quint8 mode, quint8 rate)
{
    return {oviraConfigFrame(sentOvira(canId, mode, rate), Tag)};
}

// The rate is an index into periods: 0 is 50 Hz, 1 is 20 Hz, 2 is 10 Hz, 4 is 1 Hz and 5 is 1/10
// Hz.
QVector<CANMessage> kelvo8Frames(quint16 canId, quint8 mode, int rateIndex)
{
    return {kelvo8ConfigFrame(3001, mode, canId, rateIndex)};
}

// The check's text right after the last frame was sent, and again when waiting ended. Both stay
// empty if the module never announced itself, which fails the comparison in the test.
struct CheckRun
{
    QString sentText;
    QString finalText;
};

// The page's side against a virtual module on a recording bus: the record
// as the module announced itself (the settings before the change), then the
// frames sent, then discovery every 100 ms until the check concludes. A
// module at another bit rate is not heard.
CheckRun runAgainstModule(int kind, const QVector<CANMessage> &frames, bool ignores)
{
    ModuleConfig config;
    config.kind = kind;
    // These must equal the serial numbers written into the frames by imuFrames(), oviraFrames()
    // and kelvo8Frames(), since the frames are addressed with them.
    config.serialNumber = kind == Device::KindImu ? 1001 : kind == Device::KindOvira ? 2001 : 3001;
    config.firmware = kind == Device::KindImu ? DefaultImuFirmware : DefaultOviraFirmware;
    std::unique_ptr<VirtualModule> module = createModule(config);
    // Set before the first discovery, so an ignoring module must still answer discovery: the rows
    // for ignored commands expect it to go on reporting its old settings.
    static_cast<SimModule *>(module.get())->setIgnoresCommands(ignores);
    FakeModuleBus bus(module.get());
    const ModuleKind *k = moduleKind(kind);

    bus.hostSends(discoveryRequest(kind, Tag));
    bus.runFor(10 * Ms);
    const auto announced = bus.withId(k->announcementId);
    if (announced.isEmpty())
        return {};
    std::unique_ptr<Device> record(k->create());
    k->applyAnnouncement(record.get(), k->parseAnnouncement(announced.first().frame.data));
    // Set by hand to the rate the module is heard at, before the check is given the record.
    record->baudIndex = Baud1M;

    ConfigCheck check;
    for (const CANMessage &frame : frames) {
        // The check is told before the frame goes out, so no answer can precede its start. Both
        // IMU frames go to one check, which joins them into a single expectation.
        check.sent(*record, frame, Baud1M, bus.nowNs(), At);
        bus.hostSends(frame);
    }
    CheckRun run;
    run.sentText = check.text();
    // What the bus has recorded up to here is skipped, so the check is fed only with frames that
    // follow the command.
    int next = bus.sent.size();
    // A stop for a check that never concludes: 200 s of bus time, well above the longest expected
    // wait of 31 s. The text would then still be the waiting one and the comparison fails.
    const qint64 endNs = bus.nowNs() + 200000 * Ms;
    while (check.state() == ConfigCheck::State::Waiting && bus.nowNs() < endNs) {
        // True on whole 100 ms marks. This relies on the bus time moving in 10 ms steps from a
        // multiple of 10 ms; with a step that does not divide 100, requests would be left out.
        if (bus.nowNs() / Ms % 100 == 0)
            bus.hostSends(discoveryRequest(kind, Tag));
        bus.runFor(10 * Ms, 10 * Ms);
        // Taken once per step, after the bus has run, and applied to all frames of that step.
        // Frames not heard are still stepped over, so they cannot be handed on later.
        const bool heard = baudIndexOfBitRate(module->bitRate()) == Baud1M;
        for (; next < bus.sent.size(); ++next) {
            const FakeModuleBus::Sent &s = bus.sent.at(next);
            if (!heard)
                continue;
            // The order matters: announcements and information frames are told apart by identifier
            // first, and what remains counts as data, wanted only while a rate is being measured.
            // An infoId of 0 means the kind has no information frames.
            if (s.frame.id == k->announcementId)
                check.announced(*record, k->parseAnnouncement(s.frame.data), Baud1M, s.atNs);
            else if (k->infoId != 0 && s.frame.id == k->infoId)
                check.info(*record, s.frame.data, s.atNs);
            else if (check.measuresRate())
                check.dataFrame(s.frame.id, s.atNs, s.atNs);
        }
        // Ticks come after the step's frames, so an announcement in the same step counts before
        // the deadline is judged. The host stays at 1M even after a bit rate change, which is why
        // those rows end with the module gone from 1M.
        check.tick(Baud1M, bus.nowNs());
    }
    run.finalText = check.text();
    return run;
}

} // namespace

// addColumn() and QFETCH need the type registered with Qt's meta-type system, and the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(QVector<CANMessage>)

class TestConfigCheck : public QObject
{
    Q_OBJECT

private slots:
    void acceptedConfigurationIsApplied();
    void ignoredConfigurationIsNotConfirmed();
    void silentModuleIsNotConfirmed();
    void earlyMismatchWaits();
    void kelvo8D888UsesFixedIdentifier();
    void imuZero();
    void bitRateLeavesOldRate();
    void bitRateStillAtOldRate();
    void bitRateFollowed();
    void disconnectedWaitsForConnection();
    // Qt Test finds the rows by name: the function with the suffix _data feeds the test of the
    // same name.
    void describeSettings_data();
    void describeSettings();
    void kelvo8SentPeriodGivesExpectedRate();
    void everySettingOfEveryKind_data();
    void everySettingOfEveryKind();
    void imuFiltersWaitForInformationFrames();
    void kelvo8RateMeasuredOnArrivalTimes();
};

void TestConfigCheck::acceptedConfigurationIsApplied()
{
    const Ovira o = sentOvira(0x520, 0, 1);
    ConfigCheck c;
    c.sent(o, oviraConfigFrame(o, Tag), Baud1M, 0, At);
    QCOMPARE(c.state(), ConfigCheck::State::Waiting);
    QCOMPARE(c.text(), QString("Sent at 14:02:11: CAN ID 0x520, Pressure, 500 Hz; waiting for the module's announcement"));
    // Identifier, mode and rate all agree, so the announcement confirms at once, without waiting
    // for a tick.
    c.announced(o, oviraReport(0x520, 0, 1), Baud1M, 400 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Confirmed);
    QVERIFY(c.text().startsWith("Configuration applied"));
}

void TestConfigCheck::ignoredConfigurationIsNotConfirmed()
{
    const Ovira o = sentOvira(0x520, 0, 1);
    ConfigCheck c;
    c.sent(o, oviraConfigFrame(o, Tag), Baud1M, 0, At);
    // A mismatch does not end the check by itself, it is only remembered for the text. The verdict
    // falls on the tick at exactly 2000 ms; at 1999 ms the module still has time.
    c.announced(o, oviraReport(0x430, 0, 2), Baud1M, 400 * Ms);
    c.tick(Baud1M, 1999 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Waiting);
    c.tick(Baud1M, 2000 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::NotConfirmed);
    QCOMPARE(c.text(), QString("Not confirmed after 2 s: the module still reports CAN ID 0x430, Pressure, 250 Hz"));
}

void TestConfigCheck::silentModuleIsNotConfirmed()
{
    const Ovira o = sentOvira(0x520, 0, 1);
    ConfigCheck c;
    c.sent(o, oviraConfigFrame(o, Tag), Baud1M, 0, At);
    c.tick(Baud1M, 2500 * Ms);
    // The text names the limit of 2 s, not the 2.5 s that had passed at the tick. With no
    // announcement at all there are no settings to quote, hence the other wording.
    QCOMPARE(c.text(), QString("Not confirmed after 2 s: the module did not announce itself"));
}

// An answer to an earlier request may still report the old settings.
void TestConfigCheck::earlyMismatchWaits()
{
    const Ovira o = sentOvira(0x520, 0, 1);
    ConfigCheck c;
    c.sent(o, oviraConfigFrame(o, Tag), Baud1M, 0, At);
    c.announced(o, oviraReport(0x430, 0, 2), Baud1M, 1 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Waiting);
    // A mismatch seen earlier does not stick: the first matching announcement within the limit
    // still confirms.
    c.announced(o, oviraReport(0x520, 0, 1), Baud1M, 401 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Confirmed);
}

void TestConfigCheck::kelvo8D888UsesFixedIdentifier()
{
    Kelvo8 k;
    k.serialNumber = 3001;
    k.outputMode = Kelvo8::ModeD888F4;
    k.canId = 0x480; // typed, but the D888 modes use 0x0F4
    ConfigCheck c;
    c.sent(k, kelvo8ConfigFrame(k.serialNumber, k.outputMode, k.canId, 0), Baud1M, 0, At);
    Announcement a;
    a.kind = Device::KindKelvo8;
    a.baseId = 0x0F4;
    a.settings = Kelvo8::ModeD888F4;
    // The announced 0x0F4 is held against the mode's fixed identifier, not the typed 0x480. The
    // announcement alone is enough here: in a D888 mode no rate is waited for, unlike in the
    // standard modes.
    c.announced(k, a, Baud1M, 500 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Confirmed);
    QVERIFY(c.text().contains("D888 Mode @ ID 0x0F4"));
}

// Zeroing changes no setting that an announcement could show, so the check takes any announcement
// that comes late enough to be an answer after the command: one after 10 ms is too early, one
// after 500 ms confirms.
void TestConfigCheck::imuZero()
{
    IMU imu;
    imu.serialNumber = 1001;
    ConfigCheck c;
    c.sent(imu, imuZeroFrame(1001, Tag), Baud1M, 0, At);
    QVERIFY(c.text().startsWith("Zero sent at 14:02:11"));
    Announcement a;
    a.kind = Device::KindImu;
    c.announced(imu, a, Baud1M, 10 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Waiting);
    c.announced(imu, a, Baud1M, 500 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Confirmed);
    // The filter frame on its own asks for the filters only.
    imu.latFilter = 120;
    imu.longFilter = 100;
    imu.vertFilter = 150;
    imu.gyroFilter = 90;
    // A fresh check given frame B alone: its text names neither identifier nor ranges, because
    // that frame carries none.
    ConfigCheck b;
    b.sent(imu, imuConfigFrameB(imu, Tag), Baud1M, 0, At);
    QCOMPARE(b.state(), ConfigCheck::State::Waiting);
    QCOMPARE(b.text(), sentText("filters lat/long/vert/gyro 120/100/150/90"));
}

// Silence at the old rate is the evidence here, so the result can only say that the module left
// 1M, not that it runs at 250K.
void TestConfigCheck::bitRateLeavesOldRate()
{
    Ovira o = sentOvira(0x430, 0, 2);
    ConfigCheck c;
    c.sent(o, bitRateChangeFrame(bitRateCommandId(o.kind()), Baud250K, Tag), Baud1M, 0, At);
    QCOMPARE(c.requestedBaud(), Baud250K);
    QCOMPARE(c.text(), QString("Bit rate 250K sent at 14:02:11; waiting for the module to leave 1M"));
    // An answer already on its way does not count.
    c.announced(o, oviraReport(0x430, 0, 2), Baud1M, 2 * Ms);
    c.tick(Baud1M, 2100 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Confirmed);
    QCOMPARE(c.text(), QString("Bit rate change taken: the module no longer answers at 1M; Initialize at 250K to reach it"));
}

void TestConfigCheck::bitRateStillAtOldRate()
{
    Ovira o = sentOvira(0x430, 0, 2);
    ConfigCheck c;
    c.sent(o, bitRateChangeFrame(bitRateCommandId(o.kind()), Baud250K, Tag), Baud1M, 0, At);
    // The same announcement as in the test before, but after 800 ms instead of 2 ms: late enough
    // to show that the module stayed.
    c.announced(o, oviraReport(0x430, 0, 2), Baud1M, 800 * Ms);
    c.tick(Baud1M, 2100 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::NotConfirmed);
    QCOMPARE(c.text(), QString("Not confirmed after 2 s: the module still answers at 1M"));
}

void TestConfigCheck::bitRateFollowed()
{
    Ovira o = sentOvira(0x430, 0, 2);
    ConfigCheck c;
    c.sent(o, bitRateChangeFrame(bitRateCommandId(o.kind()), Baud250K, Tag), Baud1M, 0, At);
    // The host itself now listens at 250K. Hearing the module there settles it at once, although
    // its reported settings are the old ones.
    c.announced(o, oviraReport(0x430, 0, 2), Baud250K, 300 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Confirmed);
    QCOMPARE(c.text(), QString("Bit rate 250K applied: the module answers at 250K"));
    // Followed, but nothing answers at the new rate.
    ConfigCheck lost;
    lost.sent(o, bitRateChangeFrame(bitRateCommandId(o.kind()), Baud250K, Tag), Baud1M, 0, At);
    // The rate given to tick() decides what silence means: at the old 1M it shows the change was
    // taken, at the new 250K it shows the module was not found.
    lost.tick(Baud250K, 2500 * Ms);
    QCOMPARE(lost.text(), QString("Not confirmed after 2 s: the module does not answer at 250K"));
}

void TestConfigCheck::disconnectedWaitsForConnection()
{
    const Ovira o = sentOvira(0x520, 0, 1);
    ConfigCheck c;
    c.sent(o, oviraConfigFrame(o, Tag), Baud1M, 0, At);
    // A rate of -1 stands for no connection, and time spent without one does not count. The check
    // still waits at 6000 ms and gives up at 7000 ms, 2 s after this last tick without a
    // connection.
    c.tick(-1, 5000 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Waiting);
    c.tick(Baud1M, 6000 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Waiting);
    c.tick(Baud1M, 7000 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::NotConfirmed);
}

void TestConfigCheck::describeSettings_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("settings");
    QTest::addColumn<QString>("text");
    QTest::newRow("ovira8 both 100 Hz") << Device::KindOvira << 0x430 << (2 << 3 | 4) << "CAN ID 0x430, Both, 100 Hz";
    // 0x1B is 1 10 11 in bits: mode 1 is Compound, gyro 2 is 2000 deg/sec and accel 3 is 16G.
    QTest::newRow("imu compound 16G 2000") << Device::KindImu << 0x470 << 0x1B << "CAN ID 0x470, Compound, 16G, 2000 deg/sec";
    // 0x0C is 0 11 00 in bits. Gyro code 3 has no range of its own, so the number is shown instead
    // of a wrong value.
    QTest::newRow("imu gyro 3") << Device::KindImu << 0x470 << 0x0C << "CAN ID 0x470, Standard, 2G, gyro range 3";
    QTest::newRow("kelvo8 mV") << Device::KindKelvo8 << 0x480 << 5 << "CAN ID 0x480, Standard Mode - Millivolts";
    // The mode's fixed identifier replaces the base passed in: 0x480 goes in, 0x0f8 is shown.
    QTest::newRow("kelvo8 d888 f8") << Device::KindKelvo8 << 0x480 << 2 << "CAN ID 0x0f8, D888 Mode @ ID 0x0F8";
}

void TestConfigCheck::describeSettings()
{
    QFETCH(int, kind);
    QFETCH(int, base);
    QFETCH(int, settings);
    QFETCH(QString, text);
    QCOMPARE(ConfigCheck::describeSettings(kind, quint16(base), quint8(settings)), text);
}

void TestConfigCheck::kelvo8SentPeriodGivesExpectedRate()
{
    Kelvo8 k;
    k.serialNumber = 3001;
    k.outputMode = Kelvo8::ModeCelsius;
    k.canId = 0x480;
    HealthMonitor m;
    m.track(&k, 0);
    m.connectionOpened(Baud1M, 0);
    // The announcement carries no rate for this kind, so until a configuration is sent nothing is
    // expected; 0 means unknown here.
    QCOMPARE(m.entry(&k)->health.figures().expectedFramesPerSecond, 0.0);
    m.sent(&k, kelvo8ConfigFrame(k.serialNumber, k.outputMode, k.canId, 1), 0, At); // 20 Hz
    // Two frames go out each period, so 20 Hz makes 40 frames per second. The one sent() call
    // feeds both the health figures and the check.
    QCOMPARE(m.entry(&k)->health.figures().expectedFramesPerSecond, 40.0);
    QCOMPARE(m.entry(&k)->check.state(), ConfigCheck::State::Waiting);
}

// Each row changes one setting (or the bit rate) from the module's defaults,
// as the page sends it; the record still holds the settings before. The
// check must name what was sent, confirm it when the module takes it, and
// say what the module still reports when it ignores the command.
void TestConfigCheck::everySettingOfEveryKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVector<CANMessage>>("frames");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("confirmed");
    QTest::addColumn<QString>("ignored");

    const QString applied = "Configuration applied: the module reports %1";
    const QString still = "Not confirmed after 2 s: the module still reports %1";
    const QString imuBefore = QString("%1, %2").arg(ImuBefore, ImuFilters);
    // A taken command must be reported back with the very settings that were sent, so one text
    // serves both columns; an ignored one falls back to the defaults for every row.
    const auto imuRow = [&](const char *name, const QVector<CANMessage> &frames, const QString &after) {
        QTest::newRow(name) << Device::KindImu << frames << sentText(after) << applied.arg(after)
                            << still.arg(imuBefore);
    };
    imuRow("imu accel 4G to 8G", imuFrames(0x470, 0, 0, 2), QString("CAN ID 0x470, Standard, 8G, 250 deg/sec, %1").arg(ImuFilters));
    imuRow("imu accel 4G to 2G", imuFrames(0x470, 0, 0, 0), QString("CAN ID 0x470, Standard, 2G, 250 deg/sec, %1").arg(ImuFilters));
    imuRow("imu gyro 250 to 500", imuFrames(0x470, 0, 1, 1), QString("CAN ID 0x470, Standard, 4G, 500 deg/sec, %1").arg(ImuFilters));
    imuRow("imu mode compound", imuFrames(0x470, 1, 0, 1), QString("CAN ID 0x470, Compound, 4G, 250 deg/sec, %1").arg(ImuFilters));
    imuRow("imu can id", imuFrames(0x520, 0, 0, 1), QString("CAN ID 0x520, Standard, 4G, 250 deg/sec, %1").arg(ImuFilters));
    // Frame A repeats the defaults here, so the announcement matches even if the command is
    // ignored. Only the filters from the information frames can tell the two outcomes apart.
    imuRow("imu lat filter", imuFrames(0x470, 0, 0, 1, 120),
           QString("%1, filters lat/long/vert/gyro 120/100/150/90").arg(ImuBefore));
    imuRow("imu long filter", imuFrames(0x470, 0, 0, 1, 100, 80),
           QString("%1, filters lat/long/vert/gyro 100/80/150/90").arg(ImuBefore));
    imuRow("imu vert filter", imuFrames(0x470, 0, 0, 1, 100, 100, 60),
           QString("%1, filters lat/long/vert/gyro 100/100/60/90").arg(ImuBefore));
    imuRow("imu gyro filter", imuFrames(0x470, 0, 0, 1, 100, 100, 150, 45),
           QString("%1, filters lat/long/vert/gyro 100/100/150/45").arg(ImuBefore));

    const auto oviraRow = [&](const char *name, const QVector<CANMessage> &frames, const QString &after) {
        QTest::newRow(name) << Device::KindOvira << frames << sentText(after) << applied.arg(after)
                            << still.arg(OviraBefore);
    };
    oviraRow("ovira8 mode voltage", oviraFrames(0x430, 1, 2), "CAN ID 0x430, Voltage, 250 Hz");
    oviraRow("ovira8 mode both", oviraFrames(0x430, 2, 2), "CAN ID 0x430, Both, 250 Hz");
    oviraRow("ovira8 rate 1000 Hz", oviraFrames(0x430, 0, 0), "CAN ID 0x430, Pressure, 1000 Hz");
    oviraRow("ovira8 can id", oviraFrames(0x520, 0, 2), "CAN ID 0x520, Pressure, 250 Hz");

    // The Kelvo8 announces no rate: its data show it.
    const QString k8 = Kelvo8Before;
    // The rate asked for appears as "50 Hz" and the one measured as "sends at 50 Hz". When the
    // announcement itself disagrees, the text names only that and leaves the rate out.
    QTest::newRow("kelvo8 mode millivolts")
        << Device::KindKelvo8 << kelvo8Frames(0x480, 5, 0) << sentText("CAN ID 0x480, Standard Mode - Millivolts, 50 Hz")
        << applied.arg("CAN ID 0x480, Standard Mode - Millivolts, sends at 50 Hz") << still.arg(k8);
    QTest::newRow("kelvo8 mode d888")
        << Device::KindKelvo8 << kelvo8Frames(0xf8, 2, 0) << sentText("CAN ID 0x0f8, D888 Mode @ ID 0x0F8")
        << applied.arg("CAN ID 0x0f8, D888 Mode @ ID 0x0F8") << still.arg(k8);
    QTest::newRow("kelvo8 can id")
        << Device::KindKelvo8 << kelvo8Frames(0x520, 4, 0) << sentText("CAN ID 0x520, Standard Mode - Temp Celcius, 50 Hz")
        << applied.arg("CAN ID 0x520, Standard Mode - Temp Celcius, sends at 50 Hz") << still.arg(k8);
    // Only the rate changes, so the announcement matches in both runs and the measured 50 Hz gives
    // the ignored command away.
    QTest::newRow("kelvo8 rate 10 Hz")
        << Device::KindKelvo8 << kelvo8Frames(0x480, 4, 2) << sentText(k8 + ", 10 Hz")
        << applied.arg(k8 + ", sends at 10 Hz")
        << QString("Not confirmed after 2 s: the module reports %1 but sends at 50 Hz").arg(k8);
    // Slow rates need a longer limit than 2 s, or a module that obeys would fail before its rate
    // shows. The 4 s here and the 31 s at 1/10 Hz are both three periods plus one second.
    QTest::newRow("kelvo8 rate 1 Hz")
        << Device::KindKelvo8 << kelvo8Frames(0x480, 4, 4) << sentText(k8 + ", 1 Hz")
        << applied.arg(k8 + ", sends at 1 Hz")
        << QString("Not confirmed after 4 s: the module reports %1 but sends at 50 Hz").arg(k8);
    QTest::newRow("kelvo8 rate 1/10 Hz")
        << Device::KindKelvo8 << kelvo8Frames(0x480, 4, 5) << sentText(k8 + ", 1/10 Hz")
        << applied.arg(k8 + ", sends at 1/10 Hz")
        << QString("Not confirmed after 31 s: the module reports %1 but sends at 50 Hz").arg(k8);

    // Walks the table of kinds, so a new kind gets its row here by itself; runAgainstModule() must
    // then know its serial number and firmware, as it treats anything but the first two as a
    // Kelvo8.
    for (const ModuleKind *k : ModuleKinds) {
        QTest::newRow(qPrintable(QString("%1 bit rate 250K").arg(k->name)))
            << k->code << QVector<CANMessage>{bitRateChangeFrame(k->commandId, Baud250K, Tag)}
            << QString("Bit rate 250K sent at 14:02:11; waiting for the module to leave 1M")
            << QString("Bit rate change taken: the module no longer answers at 1M; Initialize at 250K to reach it")
            << QString("Not confirmed after 2 s: the module still answers at 1M");
    }
}

void TestConfigCheck::everySettingOfEveryKind()
{
    QFETCH(int, kind);
    QFETCH(QVector<CANMessage>, frames);
    QFETCH(QString, sent);
    QFETCH(QString, confirmed);
    QFETCH(QString, ignored);

    // Each run builds its own module, so the change taken in the first cannot leak into the
    // second. The text after sending must be equal in both, as nothing has been heard yet.
    const CheckRun taken = runAgainstModule(kind, frames, false);
    QCOMPARE(taken.sentText, sent);
    QCOMPARE(taken.finalText, confirmed);
    const CheckRun lost = runAgainstModule(kind, frames, true);
    QCOMPARE(lost.sentText, sent);
    QCOMPARE(lost.finalText, ignored);
}

// The announcement that answers configuration A comes before the filters do.
void TestConfigCheck::imuFiltersWaitForInformationFrames()
{
    IMU imu;
    imu.serialNumber = 1001;
    ConfigCheck c;
    c.sent(imu, imuConfigFrameA(0x470, 0, 0, 2, 1001, Tag), Baud1M, 0, At);
    c.sent(imu, imuConfigFrameB(120, 100, 150, 90, 1001, Tag), Baud1M, 0, At);
    Announcement a;
    a.kind = Device::KindImu;
    a.baseId = 0x470;
    a.settings = imuSettingsByte(0, 0, 2);
    c.announced(imu, a, Baud1M, 400 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Waiting);
    // Lateral filter 120 and gyro filter 90, then 0x03E9, the serial number 1001. This is half of
    // the filters, so the check cannot decide yet.
    const quint8 filters[8] = {ImuInfoFilters, 120, 90, 0x03, 0xE9, 0, 0, 0};
    c.info(imu, filters, 401 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Waiting);
    // Longitudinal 100 and vertical 151, where 150 was sent. All four filters are known now, and a
    // difference of one is enough to keep the check from confirming.
    const quint8 axes[8] = {ImuInfoAxes, 100, 151, 0, 0x03, 0xE9, 0, 0};
    c.info(imu, axes, 402 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Waiting);
    c.tick(Baud1M, 2000 * Ms);
    QCOMPARE(c.text(), QString("Not confirmed after 2 s: the module still reports CAN ID 0x470, Standard, 8G, "
                               "250 deg/sec, filters lat/long/vert/gyro 120/100/151/90"));
}

// Frames handed on late or in batches are measured by when they arrived.
void TestConfigCheck::kelvo8RateMeasuredOnArrivalTimes()
{
    Kelvo8 k;
    k.serialNumber = 3001;
    ConfigCheck c;
    // The record keeps its default settings; the mode, identifier and rate to wait for come from
    // the frame.
    c.sent(k, kelvo8ConfigFrame(3001, Kelvo8::ModeMillivolts, 0x480, 2), Baud1M, 0, At); // 10 Hz
    Announcement a;
    a.kind = Device::KindKelvo8;
    a.baseId = 0x480;
    a.settings = Kelvo8::ModeMillivolts;
    c.announced(k, a, Baud1M, 350 * Ms);
    // The matching announcement moves the check on to measuring instead of confirming it; from
    // here on the caller has to hand it data frames.
    QVERIFY(c.measuresRate());
    // Arrived every 100 ms, all handed on together at 1.2 s.
    for (int i = 0; i < 4; ++i) {
        // Arrivals at 400, 500, 600 and 700 ms make three gaps of 100 ms, so 10 Hz; the hand-on
        // times are all equal and would give no period. Two identifiers arrive together, and
        // counting them as one stream would double the rate.
        c.dataFrame(0x481, (400 + 100 * i) * Ms, 1200 * Ms);
        c.dataFrame(0x480, (400 + 100 * i) * Ms, 1200 * Ms);
    }
    QCOMPARE(c.state(), ConfigCheck::State::Confirmed);
    QCOMPARE(c.text(), QString("Configuration applied: the module reports CAN ID 0x480, "
                               "Standard Mode - Millivolts, sends at 10 Hz"));
}

QTEST_GUILESS_MAIN(TestConfigCheck)
#include "tst_configcheck.moc"
