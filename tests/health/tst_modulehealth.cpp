// Rate meter and gap counting of one module, and overlap warnings, on
// hand-made time: frames are fed as routing would feed them.
#include "devices/datastream.h"
#include "health/healthmonitor.h"
#include "devices/imu.h"
#include "devices/kelvo8.h"
#include "health/modulehealth.h"
#include "devices/ovira.h"

#include <QtTest>

namespace {

const qint64 Ms = 1000000;

Ovira oviraAt(quint16 canId, quint8 rateCode, quint8 mode = Ovira::CanModePressure)
{
    Ovira o;
    o.canId = canId;
    o.transmitRate = rateCode;
    o.canMode = mode;
    o.serialNumber = 2001;
    return o;
}

// Sends B, B+1 and every 25th set the status frame B+2, one set per period,
// leaving out the sets whose time falls in [skipFrom, skipTo).
void stream(ModuleHealth &h, quint32 base, qint64 fromNs, qint64 toNs, qint64 periodNs, qint64 skipFrom = -1,
            qint64 skipTo = -1, qint64 tickEveryNs = 500 * Ms)
{
    qint64 nextTick = fromNs + tickEveryNs;
    int n = 0;
    for (qint64 t = fromNs; t < toNs; t += periodNs, ++n) {
        while (t >= nextTick) {
            h.tick(nextTick);
            nextTick += tickEveryNs;
        }
        if (t >= skipFrom && t < skipTo)
            continue;
        h.frame(base, t);
        h.frame(base + 1, t);
        if (n % 25 == 0)
            h.frame(base + 2, t);
    }
    h.tick(toNs);
}

} // namespace

class TestModuleHealth : public QObject
{
    Q_OBJECT

private slots:
    void streamOfEachKind_data();
    void streamOfEachKind();
    void steadyRateMatchesAnnounced();
    void starvedModuleShowsGap();
    void silenceNowCountsOnce();
    void unannouncedRateIsMeasured();
    void closedConnectionIsNoGap();
    void busyWindowIsNoGap();
    void hostStallIsNoGap();
    void gatheredFramesKeepTheirTimes_data();
    void gatheredFramesKeepTheirTimes();
    void arrivalTimesStartingOverStartAWindow();
    void overlapWarnsOnceNamingBoth();
};

void TestModuleHealth::streamOfEachKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<int>("framesPerSet");
    QTest::addColumn<double>("setsPerSecond");
    QTest::newRow("ovira8 pressure 250 Hz") << Device::KindOvira << 0 << 0x3u << 2 << 250.0;
    QTest::newRow("ovira8 both 250 Hz") << Device::KindOvira << 2 << 0x1Bu << 4 << 250.0;
    QTest::newRow("imu standard") << Device::KindImu << 0 << 0x3u << 2 << 0.0;
    QTest::newRow("imu compound") << Device::KindImu << 1 << 0x1u << 2 << 0.0;
    QTest::newRow("kelvo8 d888") << Device::KindKelvo8 << 1 << 0x1u << 5 << 0.0;
    QTest::newRow("kelvo8 celsius") << Device::KindKelvo8 << 4 << 0x3u << 2 << 0.0;
}

void TestModuleHealth::streamOfEachKind()
{
    QFETCH(int, kind);
    QFETCH(int, mode);
    QFETCH(quint32, mask);
    QFETCH(int, framesPerSet);
    QFETCH(double, setsPerSecond);
    Ovira ovira = oviraAt(0x430, 2, quint8(mode));
    IMU imu;
    imu.canMode = mode;
    Kelvo8 kelvo8;
    kelvo8.outputMode = quint8(mode);
    const Device &d = kind == Device::KindOvira ? static_cast<const Device &>(ovira)
                    : kind == Device::KindImu   ? static_cast<const Device &>(imu)
                                                : static_cast<const Device &>(kelvo8);
    const DataStream s = dataStream(d);
    QCOMPARE(s.setFrameMask, mask);
    QCOMPARE(s.framesPerSet, framesPerSet);
    QCOMPARE(s.setsPerSecond, setsPerSecond);
}

void TestModuleHealth::steadyRateMatchesAnnounced()
{
    ModuleHealth h;
    h.setStream(dataStream(oviraAt(0x430, 2)), 0);
    stream(h, 0x430, 0, 3000 * Ms, 4 * Ms);
    const ModuleHealthFigures f = h.figures();
    QVERIFY(f.measured);
    QCOMPARE(f.expectedSetsPerSecond, 250.0);
    QCOMPARE(f.expectedFramesPerSecond, 500.0);
    QVERIFY2(qAbs(f.setsPerSecond - 250.0) <= 5.0, qPrintable(QString::number(f.setsPerSecond)));
    QVERIFY2(qAbs(f.framesPerSecond - 500.0) <= 10.0, qPrintable(QString::number(f.framesPerSecond)));
    QCOMPARE(f.gaps, 0);
    QCOMPARE(f.missingFrames, quint64(0));
    // Status frames are counted as frames but not as set frames.
    QVERIFY(f.frames > quint64(2 * 750));
}

void TestModuleHealth::starvedModuleShowsGap()
{
    ModuleHealth h;
    h.setStream(dataStream(oviraAt(0x430, 2)), 0);
    // 100 ms without data: 25 sets, 50 set frames.
    stream(h, 0x430, 0, 2000 * Ms, 4 * Ms, 1000 * Ms, 1100 * Ms, 10 * Ms);
    const ModuleHealthFigures f = h.figures();
    QCOMPARE(f.gaps, 1);
    QCOMPARE(f.missingFrames, quint64(50));
    QVERIFY(!f.silent);
    // Two periods late is no gap.
    ModuleHealth late;
    late.setStream(dataStream(oviraAt(0x430, 0)), 0); // 1000 Hz: the floor decides
    stream(late, 0x430, 0, 1000 * Ms, 1 * Ms, 500 * Ms, 515 * Ms, 10 * Ms);
    QCOMPARE(late.figures().gaps, 0);
}

void TestModuleHealth::silenceNowCountsOnce()
{
    ModuleHealth h;
    h.setStream(dataStream(oviraAt(0x430, 2)), 0);
    stream(h, 0x430, 0, 1000 * Ms, 4 * Ms);
    h.tick(1005 * Ms);
    QVERIFY(!h.figures().silent);
    h.tick(1100 * Ms);
    h.tick(1600 * Ms);
    QCOMPARE(h.figures().gaps, 1);
    QVERIFY(h.figures().silent);
    // The data come back: still one gap, with the frames it left out.
    h.frame(0x430, 2000 * Ms);
    QCOMPARE(h.figures().gaps, 1);
    QVERIFY(!h.figures().silent);
    QVERIFY(h.figures().missingFrames >= quint64(2 * 240));
}

void TestModuleHealth::unannouncedRateIsMeasured()
{
    IMU imu;
    imu.canId = 0x470;
    ModuleHealth h;
    h.setStream(dataStream(imu), 0);
    // No gap can be told before a rate is known.
    stream(h, 0x470, 0, 500 * Ms, 10 * Ms);
    QVERIFY(!h.figures().measured);
    stream(h, 0x470, 500 * Ms, 2000 * Ms, 10 * Ms, -1, -1, 100 * Ms);
    const ModuleHealthFigures f = h.figures();
    QVERIFY(f.measured);
    QCOMPARE(f.expectedFramesPerSecond, 0.0);
    QVERIFY2(qAbs(f.setsPerSecond - 100.0) < 3.0, qPrintable(QString::number(f.setsPerSecond)));
    // Against the measured period, 200 ms without data is a gap of 19 sets.
    stream(h, 0x470, 2000 * Ms, 3000 * Ms, 10 * Ms, 2200 * Ms, 2400 * Ms, 100 * Ms);
    QCOMPARE(h.figures().gaps, 1);
    QCOMPARE(h.figures().missingFrames, quint64(2 * 20));
    // A rate the host sent stands in for the announcement.
    h.setKnownSetsPerSecond(50.0);
    QCOMPARE(h.figures().expectedFramesPerSecond, 100.0);
}

void TestModuleHealth::closedConnectionIsNoGap()
{
    ModuleHealth h;
    h.setStream(dataStream(oviraAt(0x430, 2)), 0);
    stream(h, 0x430, 0, 1000 * Ms, 4 * Ms);
    h.pause(1000 * Ms);
    h.tick(3000 * Ms);
    h.frame(0x430, 3500 * Ms);
    QCOMPARE(h.figures().gaps, 0);
    QCOMPARE(h.figures().missingFrames, quint64(0));
}

// The event loop was held up for 100 ms: the frames reach the window late,
// all at once, but the worker read them on time.
void TestModuleHealth::busyWindowIsNoGap()
{
    ModuleHealth h;
    h.setStream(dataStream(oviraAt(0x430, 2)), 0);
    for (qint64 read = 0; read < 1000 * Ms; read += 4 * Ms) {
        const qint64 arrival = read >= 400 * Ms && read < 500 * Ms ? 500 * Ms : read;
        h.frame(0x430, read, arrival);
        h.frame(0x431, read, arrival);
    }
    h.tick(1000 * Ms);
    QCOMPARE(h.figures().gaps, 0);
    // Read late too: that is a gap.
    h.frame(0x430, 1100 * Ms, 1100 * Ms);
    QCOMPARE(h.figures().gaps, 1);
}

// The worker itself was held up for 100 ms and read the sets of that time all
// at once when it ran again: nothing was missing on the bus. When fewer sets
// come after the silence than it left out, the rest is missing.
void TestModuleHealth::hostStallIsNoGap()
{
    ModuleHealth h;
    h.setStream(dataStream(oviraAt(0x430, 2)), 0);
    for (qint64 sent = 0; sent < 1000 * Ms; sent += 4 * Ms) {
        const qint64 read = sent >= 400 * Ms && sent < 500 * Ms ? 500 * Ms - (500 * Ms - sent) / 1000 : sent;
        h.frame(0x430, read, read);
        h.frame(0x431, read, read);
        if (sent % (100 * Ms) == 0)
            h.tick(read);
    }
    h.tick(1000 * Ms);
    QCOMPARE(h.figures().gaps, 0);
    QCOMPARE(h.figures().missingFrames, quint64(0));

    for (qint64 sent = 1000 * Ms; sent < 2000 * Ms; sent += 4 * Ms) {
        const bool held = sent >= 1400 * Ms && sent < 1500 * Ms;
        if (held && sent % (8 * Ms) == 0)
            continue; // 13 of the 25 held sets never came
        const qint64 read = held ? 1500 * Ms - (1500 * Ms - sent) / 1000 : sent;
        h.frame(0x430, read, read);
        h.frame(0x431, read, read);
    }
    h.tick(2000 * Ms);
    QCOMPARE(h.figures().gaps, 1);
    QCOMPARE(h.figures().missingFrames, quint64(2 * 13));
}

// The worker hands frames on in gatherings (while nobody looks) with the
// times they arrived: that makes no gap, no silence and no other rate; a
// hole in the stream still counts. Ticks fall between deliveries.
void TestModuleHealth::gatheredFramesKeepTheirTimes_data()
{
    QTest::addColumn<int>("gatherMs");
    QTest::addColumn<bool>("toldHeldUp");
    QTest::addColumn<bool>("hole"); // no sets in [1300, 1700) ms
    QTest::addColumn<int>("gaps");
    QTest::addColumn<bool>("everSilent");

    QTest::newRow("handed on at once") << 0 << true << false << 0 << false;
    QTest::newRow("gathered 15 ms") << 15 << true << false << 0 << false;
    QTest::newRow("gathered 50 ms") << 50 << true << false << 0 << false;
    QTest::newRow("gathered 100 ms") << 100 << true << false << 0 << false;
    QTest::newRow("gathered 50 ms, a hole") << 50 << true << true << 1 << true;
    QTest::newRow("gathered 50 ms, hold-up not told") << 50 << false << false << 0 << true;
}

void TestModuleHealth::gatheredFramesKeepTheirTimes()
{
    QFETCH(int, gatherMs);
    QFETCH(bool, toldHeldUp);
    QFETCH(bool, hole);
    QFETCH(int, gaps);
    QFETCH(bool, everSilent);

    ModuleHealth h;
    if (toldHeldUp)
        h.setHeldUpNs(gatherMs * Ms);
    h.setStream(dataStream(oviraAt(0x430, 2)), 0); // 250 sets/s of two frames
    const qint64 gather = gatherMs * Ms;
    qint64 nextTick = 537 * Ms;
    bool silent = false;
    qint64 seen = 0;
    qint64 boundary = 0;
    int gatherings = 0;
    for (qint64 arrived = 0; arrived < 3000 * Ms; arrived += 4 * Ms) {
        if (hole && arrived >= 1300 * Ms && arrived < 1700 * Ms)
            continue;
        // Gatherings last their time and up to half as long again (the
        // worker's wake), so deliveries do not keep step with the ticks.
        while (gather > 0 && boundary < arrived) {
            boundary += gather + (++gatherings * 7 % 6) * gather / 10;
        }
        seen = gather > 0 ? boundary + Ms : arrived + Ms / 10;
        for (; nextTick <= seen; nextTick += 500 * Ms) {
            h.tick(nextTick);
            silent = silent || h.figures().silent;
        }
        h.frame(0x430, arrived, seen);
        h.frame(0x431, arrived, seen);
    }
    h.tick(seen + Ms);

    const ModuleHealthFigures f = h.figures();
    QCOMPARE(f.gaps, gaps);
    QCOMPARE(f.missingFrames, quint64(hole ? 2 * 100 : 0));
    QCOMPARE(silent, everSilent);
    QVERIFY(f.measured);
    // The last window closed at 2 s: [1, 2) s, the hole in it.
    const double rate = hole ? 300.0 : 500.0;
    QVERIFY2(qAbs(f.framesPerSecond - rate) < 1.0, qPrintable(QString::number(f.framesPerSecond)));
}

// Frames of an hour-long run, then of a new worker whose times start at 0
// (frames the window takes after it reopened): the rate goes on being
// measured; a frame a little out of order (another channel) is no new start.
void TestModuleHealth::arrivalTimesStartingOverStartAWindow()
{
    ModuleHealth h;
    h.setStream(dataStream(oviraAt(0x430, 2)), 0);
    const qint64 hour = 3600LL * 1000 * Ms;
    for (qint64 t = hour; t < hour + 1500 * Ms; t += 4 * Ms)
        h.frame(0x430, t, t - hour + Ms);
    QVERIFY(qAbs(h.figures().framesPerSecond - 250.0) < 1.0);
    // Half the rate now, on times from 0 seen from 1.6 s on the window's clock.
    for (qint64 t = 0; t < 2500 * Ms; t += 8 * Ms) {
        const qint64 seen = 1600 * Ms + t;
        h.frame(0x430, t, seen);
        if (t == 1200 * Ms)
            h.frame(0x430, t - 10000, seen); // read after the next, from another channel
        h.tick(seen);
    }
    QVERIFY2(qAbs(h.figures().framesPerSecond - 125.0) < 1.5, qPrintable(QString::number(h.figures().framesPerSecond)));
    QCOMPARE(h.figures().gaps, 0);
}

void TestModuleHealth::overlapWarnsOnceNamingBoth()
{
    Ovira ovira = oviraAt(0x430, 2);
    Kelvo8 kelvo8;
    kelvo8.serialNumber = 3001;
    kelvo8.outputMode = Kelvo8::ModeCelsius;
    kelvo8.canId = 0x432;
    IMU imu;
    imu.serialNumber = 1001;
    imu.canId = 0x470;
    HealthMonitor m;
    const QVector<Device *> devices{&ovira, &kelvo8, &imu};
    for (Device *d : devices)
        m.track(d, 0);
    const QStringList first = m.tick(devices, 500 * Ms);
    QCOMPARE(first.size(), 1);
    QVERIFY2(first.at(0).contains("Ovira8 2001") && first.at(0).contains("Kelvo8 3001"), qPrintable(first.at(0)));
    QVERIFY(first.at(0).contains("0x432"));
    QVERIFY(m.entry(&ovira)->overlap.contains("Kelvo8 3001"));
    QVERIFY(m.entry(&kelvo8)->overlap.contains("Ovira8 2001"));
    QVERIFY(m.entry(&imu)->overlap.isEmpty());
    QVERIFY(m.tick(devices, 1000 * Ms).isEmpty());
    // Moved apart, the note goes; together again, no second warning.
    kelvo8.canId = 0x480;
    QVERIFY(m.tick(devices, 1500 * Ms).isEmpty());
    QVERIFY(m.entry(&ovira)->overlap.isEmpty());
    kelvo8.canId = 0x431;
    QVERIFY(m.tick(devices, 2000 * Ms).isEmpty());
    QVERIFY(!m.entry(&ovira)->overlap.isEmpty());
}

QTEST_GUILESS_MAIN(TestModuleHealth)
#include "tst_modulehealth.moc"
