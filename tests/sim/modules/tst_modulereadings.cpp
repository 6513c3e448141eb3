/*
 * Runs virtual modules on a recording bus in simulated time and checks what the host's own record
 * classes make of their frames. A test builds a module, moves the bus on with runFor() and only
 * then walks bus.sent in order, since decoding can depend on earlier frames. The IMU tests share
 * decodeImu(), which boils a stretch of frames down to means and extremes. Time moves only through
 * the bus, so the expected number of sets is simply rate times span. The last test skips decoding
 * and compares raw bytes.
 */
#include "tests/sim/modules/fakemodulebus.h"

#include "devices/device.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "devices/kelvo8.h"
#include "devices/ovira.h"
#include "sim/modules/virtualimu.h"
#include "sim/modules/virtualkelvo8.h"
#include "sim/modules/virtualovira8.h"

#include <QtTest>

#include <cmath>

// What the streamed frames read as, decoded by the host's own records.
class TestModuleReadings : public QObject
{
    Q_OBJECT

private slots:
    void imuAtRest_data();
    void imuAtRest();
    void imuZeroRecentres();
    void oviraOnBench_data();
    void oviraOnBench();
    void kelvo8OnBench_data();
    void kelvo8OnBench();
    void reproducibleNoise();
};

namespace {
const qint64 Ms = 1000000;
const qint64 Second = 1000 * Ms;

// The seed is the part that matters for noise: reproducibleNoise() changes it alone and expects
// other bytes.
ModuleIdentity identity(quint16 serial, quint32 seed)
{
    ModuleIdentity id;
    id.serialNumber = serial;
    id.firmware = 150;
    id.seed = seed;
    return id;
}

// accel and rate hold sums while decodeImu() walks the frames and become means only at its end.
// The two maxima come from single samples and are never divided.
struct ImuMeans
{
    double accel[3] = {0, 0, 0};
    double rate[3] = {0, 0, 0};
    double maxAccelError = 0; // largest distance of a sample from 0, 0, 1 g
    double maxRate = 0;
    int accelSets = 0;
    int rateSets = 0;
};

// Feeds the frames sent after fromNs to a fresh record. The bound is exclusive: a frame stamped
// exactly fromNs is left out.
ImuMeans decodeImu(const FakeModuleBus &bus, const ImuSettings &settings, qint64 fromNs)
{
    IMU record;
    record.canId = settings.canId;
    record.canMode = settings.canMode;
    // No information exchange takes place in these tests, so the flag is set by hand.
    record.infoReceived = true;
    const double rest[3] = {0.0, 0.0, 1.0};
    ImuMeans m;
    for (const FakeModuleBus::Sent &s : bus.sent) {
        // Frames the record does not accept are passed over here, while the Ovira and Kelvo8 tests
        // fail on them.
        if (s.atNs <= fromNs || !record.accepts(s.frame.id))
            continue;
        const int result = record.decodeFrame(s.frame.id, s.frame.data);
        // Values are added only when the record reports that set as decoded, so an older reading
        // still in the record is not counted twice.
        if (result == IMU::DecodedAccel) {
            ++m.accelSets;
            for (int i = 0; i < 3; ++i) {
                m.accel[i] += record.accel[i];
                m.maxAccelError = qMax(m.maxAccelError, qAbs(record.accel[i] - rest[i]));
            }
        } else if (result == IMU::DecodedRate) {
            ++m.rateSets;
            for (int i = 0; i < 3; ++i) {
                m.rate[i] += record.rate[i];
                m.maxRate = qMax(m.maxRate, qAbs(record.rate[i]));
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        // With no sets the divisor is 1 and the means stay 0, which a caller notices because the z
        // axis is then not near 1 g.
        m.accel[i] /= qMax(1, m.accelSets);
        m.rate[i] /= qMax(1, m.rateSets);
    }
    return m;
}
}

void TestModuleReadings::imuAtRest_data()
{
    QTest::addColumn<int>("canMode");
    // A range code, not a number of g: by the row names 0 is 2G, 1 is 4G and 3 is 16G.
    QTest::addColumn<int>("accelRange");
    QTest::newRow("standard 4G") << 0 << 1;
    QTest::newRow("compound 2G") << 1 << 0;
    QTest::newRow("compound 16G") << 1 << 3;
}

void TestModuleReadings::imuAtRest()
{
    QFETCH(int, canMode);
    QFETCH(int, accelRange);
    ImuSettings settings;
    settings.canMode = canMode;
    settings.accelRange = accelRange;
    VirtualImu imu(identity(1001, 7), settings);
    // The bus keeps a pointer to the module and advances it once on construction, so the module is
    // declared first and outlives it.
    FakeModuleBus bus(&imu);
    bus.runFor(2 * Second);

    const ImuMeans m = decodeImu(bus, settings, 0);
    // 100 Hz over 2 s; the first tick follows power-on by up to a period.
    QVERIFY(qAbs(m.accelSets - 200) <= 1);
    QVERIFY(qAbs(m.rateSets - 200) <= 1);
    // The means may be off by 0.05 g and a single sample by 0.08 g, which leaves room for noise on
    // top of a fixed offset. The rate limits, 1.5 and 3.0, work the same way.
    QVERIFY(qAbs(m.accel[0]) < 0.05);
    QVERIFY(qAbs(m.accel[1]) < 0.05);
    QVERIFY(qAbs(m.accel[2] - 1.0) < 0.05);
    QVERIFY2(m.maxAccelError < 0.08, qPrintable(QString::number(m.maxAccelError)));
    for (double r : m.rate)
        QVERIFY(qAbs(r) < 1.5);
    QVERIFY2(m.maxRate < 3.0, qPrintable(QString::number(m.maxRate)));
}

void TestModuleReadings::imuZeroRecentres()
{
    VirtualImu imu(identity(1001, 7));
    FakeModuleBus bus(&imu);
    bus.runFor(Second);
    const ImuMeans before = decodeImu(bus, imu.settings(), 0);
    // The serial number has to be the one given to identity() above, as the frame is addressed by
    // it.
    bus.hostSends(imuZeroFrame(1001, 0x1234));
    // Sending does not move the clock, so this is the moment the command was heard. Only frames
    // stamped later count as "after".
    const qint64 zeroNs = bus.nowNs();
    bus.runFor(Second);
    const ImuMeans after = decodeImu(bus, imu.settings(), zeroNs);

    // Much tighter than the 0.05 allowed in imuAtRest(): the offset has to be gone, not just
    // small.
    QVERIFY(qAbs(after.accel[0]) < 0.006);
    QVERIFY(qAbs(after.accel[1]) < 0.006);
    QVERIFY(qAbs(after.accel[2] - 1.0) < 0.006);
    for (double r : after.rate)
        QVERIFY(qAbs(r) < 0.2);
    // It had an offset to remove.
    double moved = 0;
    // Takes the largest change on one axis. Without this check a module that starts with no offset
    // would pass the limits above even if the command did nothing.
    for (int i = 0; i < 3; ++i)
        moved = qMax(moved, qAbs(before.accel[i] - after.accel[i]));
    QVERIFY2(moved > 0.005, qPrintable(QString::number(moved)));
}

void TestModuleReadings::oviraOnBench_data()
{
    QTest::addColumn<int>("canMode");
    // A code, not a frequency: 2 stands for 250 Hz, 4 for 100 Hz and 0 for 1000 Hz.
    QTest::addColumn<int>("rateCode");
    QTest::addColumn<int>("sets"); // complete sets in 1 s
    QTest::newRow("pressure 250Hz") << 0 << 2 << 250;
    QTest::newRow("voltage 100Hz") << 1 << 4 << 100;
    QTest::newRow("both 1000Hz") << 2 << 0 << 1000;
}

void TestModuleReadings::oviraOnBench()
{
    QFETCH(int, canMode);
    QFETCH(int, rateCode);
    QFETCH(int, sets);
    Ovira8Settings settings;
    settings.canMode = quint8(canMode);
    settings.transmitRate = quint8(rateCode);
    VirtualOvira8 module(identity(2001, 11), settings);
    FakeModuleBus bus(&module);
    bus.runFor(2 * Second);
    // Only the third second is judged; the first two are run and decoded but not counted.
    const qint64 fromNs = bus.nowNs();
    bus.runFor(Second);

    Ovira record;
    record.canId = settings.canId;
    record.canMode = settings.canMode;
    int complete = 0;
    int statusFrames = 0;
    double previous[8] = {};
    double maxStep = 0;
    for (const FakeModuleBus::Sent &s : bus.sent) {
        QVERIFY(record.accepts(s.frame.id));
        // Decoded before the time check, so that a set begun before fromNs can still be completed
        // inside the window.
        const bool done = record.decodeFrame(s.frame.id, s.frame.data);
        if (s.atNs <= fromNs)
            continue;
        // The frame two above the base ID brings battery voltage and board temperature. It is
        // checked and counted apart, so it never adds to the complete sets.
        if (s.frame.id == quint32(settings.canId) + 2) {
            ++statusFrames;
            QVERIFY2(record.batteryVolts > 11.8 && record.batteryVolts < 12.2, qPrintable(QString::number(record.batteryVolts)));
            QVERIFY2(record.boardTemp > 29.0 && record.boardTemp < 31.0, qPrintable(QString::number(record.boardTemp)));
            continue;
        }
        if (!done)
            continue;
        for (int i = 0; i < 8; ++i) {
            // Mode 0 sends pressure, 1 voltage and 2 both, so pressure is skipped in mode 1 and
            // voltage in mode 0.
            if (canMode != 1) {
                QVERIFY2(record.pressure[i] > 1.0 && record.pressure[i] < 32.0, qPrintable(QString::number(record.pressure[i])));
                // The first set has no predecessor: previous is still zero, and a pressure of 20
                // would pass for a step of 20.
                if (complete > 0)
                    maxStep = qMax(maxStep, qAbs(record.pressure[i] - previous[i]));
                previous[i] = record.pressure[i];
            }
            if (canMode != 0)
                QVERIFY2(record.voltage[i] >= 0.5 && record.voltage[i] <= 4.5, qPrintable(QString::number(record.voltage[i])));
            // A straight line from 0.5 V at 0 to 4.5 V at 35: a pressure of 17.5 should read 0.5 +
            // 4.0 * 17.5 / 35 = 2.5 V.
            if (canMode == 2) // the sensor's voltage follows its pressure
                QVERIFY2(qAbs(record.voltage[i] - (0.5 + 4.0 * record.pressure[i] / 35.0)) < 0.01, qPrintable(QStringLiteral("%1 %2").arg(record.voltage[i]).arg(record.pressure[i])));
        }
        ++complete;
    }
    QVERIFY(qAbs(complete - sets) <= 1);
    // About ten status frames a second, whatever the rate code of the row.
    QVERIFY(statusFrames >= 9 && statusFrames <= 11);
    // Pressures wander slowly: noise only from one set to the next.
    QVERIFY2(maxStep < 0.5, qPrintable(QString::number(maxStep)));
    // The ports do not all read the same.
    if (canMode != 1)
        QVERIFY2(record.pressure[7] - record.pressure[0] > 20.0, qPrintable(QStringLiteral("%1 %2").arg(record.pressure[0]).arg(record.pressure[7])));
}

void TestModuleReadings::kelvo8OnBench_data()
{
    QTest::addColumn<int>("outputMode");
    // The limits are in the unit of the row's mode, so the millivolt row has a range of its own.
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("d888 0x0F0") << 0 << 18.0 << 27.0;
    QTest::newRow("d888 0x0FC") << 3 << 18.0 << 27.0;
    QTest::newRow("celsius") << 4 << 18.0 << 27.0;
    QTest::newRow("millivolts") << 5 << 0.0 << 2.0;
}

void TestModuleReadings::kelvo8OnBench()
{
    QFETCH(int, outputMode);
    QFETCH(double, low);
    QFETCH(double, high);
    Kelvo8Settings settings;
    settings.outputMode = quint8(outputMode);
    VirtualKelvo8 module(identity(3001, 5), settings);
    FakeModuleBus bus(&module);
    bus.runFor(Second);
    const qint64 fromNs = bus.nowNs();
    bus.runFor(Second);

    Kelvo8 record;
    record.serialNumber = 3001;
    record.outputMode = settings.outputMode;
    // The base ID is asked of the module, as the settings here do not fix it.
    record.canId = module.baseId();
    int complete = 0;
    for (const FakeModuleBus::Sent &s : bus.sent) {
        QVERIFY(record.accepts(s.frame.id));
        const bool done = record.decodeFrame(s.frame.id, s.frame.data);
        if (s.atNs <= fromNs || !done)
            continue;
        ++complete;
        for (double value : record.channel)
            QVERIFY2(value >= low && value <= high, qPrintable(QString::number(value)));
    }
    // 50 sets a second in each of the output modes listed.
    QVERIFY(qAbs(complete - 50) <= 1);
    // Looks at the last values left in the record, not at each status frame as oviraOnBench()
    // does.
    QVERIFY2(record.batteryVolts > 11.8 && record.batteryVolts < 12.2, qPrintable(QString::number(record.batteryVolts)));
    QVERIFY2(record.boardTemp > 29.0 && record.boardTemp < 31.0, qPrintable(QString::number(record.boardTemp)));
}

void TestModuleReadings::reproducibleNoise()
{
    // Builds a new module for each call, so nothing but the seed differs between runs. IDs and
    // send times are left out of the comparison.
    const auto frames = [](quint32 seed) {
        VirtualOvira8 module(identity(2001, seed));
        FakeModuleBus bus(&module);
        bus.runFor(100 * Ms);
        QByteArray bytes;
        for (const FakeModuleBus::Sent &s : bus.sent)
            bytes.append(reinterpret_cast<const char *>(s.frame.data), 8);
        return bytes;
    };
    QCOMPARE(frames(42), frames(42));
    // Guards against a seed that is ignored, which the line above would not notice.
    QVERIFY(frames(42) != frames(43));
}

QTEST_APPLESS_MAIN(TestModuleReadings)
#include "tst_modulereadings.moc"
