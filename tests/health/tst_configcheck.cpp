// Whether a sent command took effect, judged from the announcements that follow.
#include "health/configcheck.h"
#include "health/healthmonitor.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"

#include <QtTest>

namespace {

const qint64 Ms = 1000000;
const quint16 Tag = 20000;
const int Baud1M = 3;
const int Baud250K = 1;
const QTime At(14, 2, 11);

Announcement oviraReport(quint16 base, quint8 mode, quint8 rate)
{
    Announcement a;
    a.kind = Device::KindOvira;
    a.serialNumber = 2001;
    a.baseId = base;
    a.settings = quint8(mode << 3 | rate);
    return a;
}

Ovira sentOvira(quint16 canId, quint8 mode, quint8 rate)
{
    Ovira o;
    o.serialNumber = 2001;
    o.canId = canId;
    o.canMode = mode;
    o.transmitRate = rate;
    return o;
}

} // namespace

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
    void describeSettings_data();
    void describeSettings();
    void kelvo8SentPeriodGivesExpectedRate();
};

void TestConfigCheck::acceptedConfigurationIsApplied()
{
    const Ovira o = sentOvira(0x520, 0, 1);
    ConfigCheck c;
    c.sent(o, oviraConfigFrame(o, Tag), Baud1M, 0, At);
    QCOMPARE(c.state(), ConfigCheck::State::Waiting);
    QCOMPARE(c.text(), QString("Sent at 14:02:11: CAN ID 0x520, Pressure, 500 Hz; waiting for the module's announcement"));
    c.announced(o, oviraReport(0x520, 0, 1), Baud1M, 400 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Confirmed);
    QVERIFY(c.text().startsWith("Configuration applied"));
}

void TestConfigCheck::ignoredConfigurationIsNotConfirmed()
{
    const Ovira o = sentOvira(0x520, 0, 1);
    ConfigCheck c;
    c.sent(o, oviraConfigFrame(o, Tag), Baud1M, 0, At);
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
    c.announced(k, a, Baud1M, 500 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Confirmed);
    QVERIFY(c.text().contains("D888 Mode @ ID 0x0F4"));
}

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
    // The filter frame that follows configuration A does not start a check of its own.
    ConfigCheck b;
    b.sent(imu, imuConfigFrameB(imu, Tag), Baud1M, 0, At);
    QCOMPARE(b.state(), ConfigCheck::State::Idle);
}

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
    c.announced(o, oviraReport(0x430, 0, 2), Baud250K, 300 * Ms);
    QCOMPARE(c.state(), ConfigCheck::State::Confirmed);
    QCOMPARE(c.text(), QString("Bit rate 250K applied: the module answers at 250K"));
    // Followed, but nothing answers at the new rate.
    ConfigCheck lost;
    lost.sent(o, bitRateChangeFrame(bitRateCommandId(o.kind()), Baud250K, Tag), Baud1M, 0, At);
    lost.tick(Baud250K, 2500 * Ms);
    QCOMPARE(lost.text(), QString("Not confirmed after 2 s: the module does not answer at 250K"));
}

void TestConfigCheck::disconnectedWaitsForConnection()
{
    const Ovira o = sentOvira(0x520, 0, 1);
    ConfigCheck c;
    c.sent(o, oviraConfigFrame(o, Tag), Baud1M, 0, At);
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
    QTest::newRow("imu compound 16G 2000") << Device::KindImu << 0x470 << 0x1B << "CAN ID 0x470, Compound, 16G, 2000 deg/sec";
    QTest::newRow("imu gyro 3") << Device::KindImu << 0x470 << 0x0C << "CAN ID 0x470, Standard, 2G, gyro range 3";
    QTest::newRow("kelvo8 mV") << Device::KindKelvo8 << 0x480 << 5 << "CAN ID 0x480, Standard Mode - Millivolts";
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
    QCOMPARE(m.entry(&k)->health.figures().expectedFramesPerSecond, 0.0);
    m.sent(&k, kelvo8ConfigFrame(k.serialNumber, k.outputMode, k.canId, 1), 0, At); // 20 Hz
    QCOMPARE(m.entry(&k)->health.figures().expectedFramesPerSecond, 40.0);
    QCOMPARE(m.entry(&k)->check.state(), ConfigCheck::State::Waiting);
}

QTEST_GUILESS_MAIN(TestConfigCheck)
#include "tst_configcheck.moc"
