/*
 * Checks the words FrameDecoder gives for bus frames, and the error report it builds from two
 * BusHealth snapshots. A data function fills a table and Qt Test then runs the matching test once
 * per row, with a new decoder each time. Readings need setModules() first, fed with a device from
 * record(), while discovery, command and error words come out with no modules set. dataFrame()
 * builds the frames from hex text. An error report is itself a MonitorFrame, filled by
 * errorReport() and turned into words by errorText() or text().
 */
#include "monitor/framedecoder.h"

#include "can/busdriver.h"
#include "devices/imu.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "devices/modulekind.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"
#include "devices/protocol.h"

#include <QTest>

#include <cstring>
#include <memory>

namespace {

// Fills only identifier, format, length and data; kind and direction keep their MonitorFrame
// defaults, so a test that cares about them sets them afterwards. The copy is as long as the hex
// text, so the bytes must fit f.data.
MonitorFrame dataFrame(quint32 id, const char *hex, bool extended = false)
{
    MonitorFrame f;
    f.id = id;
    f.extended = extended;
    const QByteArray bytes = QByteArray::fromHex(hex);
    f.length = quint8(bytes.size());
    std::memcpy(f.data, bytes.constData(), size_t(bytes.size()));
    return f;
}

// A record as discovery leaves it: serial, base identifier and mode.
std::unique_ptr<Device> record(const QString &which)
{
    // The start of the text picks the type and its end picks the mode. Text that starts with
    // neither "imu" nor "ovira" gives a Kelvo8, so a misspelt module name in a row ends up there
    // and not in an error.
    if (which.startsWith(QLatin1String("imu"))) {
        auto imu = std::make_unique<IMU>();
        imu->serialNumber = 1001;
        imu->canId = 0x100;
        imu->canMode = which.endsWith(QLatin1String("compound")) ? IMU::CanModeCompound : IMU::CanModeStandard;
        return imu;
    }
    if (which.startsWith(QLatin1String("ovira"))) {
        auto ovira = std::make_unique<Ovira>();
        ovira->serialNumber = 2001;
        ovira->canId = 0x200;
        // Pressure is the fallback when the text ends in neither "both" nor "voltage".
        ovira->canMode = which.endsWith(QLatin1String("both"))      ? Ovira::CanModeBoth
                       : which.endsWith(QLatin1String("voltage")) ? Ovira::CanModeVoltage
                                                                   : Ovira::CanModePressure;
        return ovira;
    }
    auto kelvo8 = std::make_unique<Kelvo8>();
    kelvo8->serialNumber = 3001;
    // The same ending decides mode and base identifier, so the two must change together: D888 rows
    // use 0x0F0, Celsius rows 0x300.
    kelvo8->outputMode = which.endsWith(QLatin1String("d888")) ? Kelvo8::ModeD888F0 : Kelvo8::ModeCelsius;
    kelvo8->canId = which.endsWith(QLatin1String("d888")) ? 0x0F0 : 0x300;
    return kelvo8;
}

// Marks counters and events as known, since the expected words carry "(tx n, rx n)" only for
// snapshots made here. A default BusHealth, used in the last row of errorWords_data(), gives the
// state alone.
BusHealth healthOf(BusHealth::State state, int tx = 0, int rx = 0)
{
    BusHealth h;
    h.state = state;
    h.errorCountersKnown = true;
    h.txErrors = quint16(tx);
    h.rxErrors = quint16(rx);
    h.eventsKnown = true;
    return h;
}

} // namespace

// Qt Test keeps column values in QVariant, so BusHealth must be a known metatype before addColumn
// and QFETCH can use it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(BusHealth)

class TestFrameDecoder : public QObject
{
    Q_OBJECT

private slots:
    void decodesEachKind_data();
    void decodesEachKind();
    void namesDiscoveryAndCommands_data();
    void namesDiscoveryAndCommands();
    void leavesTheRecordAlone();
    void forgetsDepartedModules();
    void errorWords_data();
    void errorWords();
};

// Expected values follow from the bytes as big-endian 16-bit words, signed where a negative
// reading is expected. The identifier's distance from the record's base tells which group of
// readings the frame holds.
void TestFrameDecoder::decodesEachKind_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("text");

    // Words are thousandths of a kPa: 0x082A is 2090, so 2.090, and 0xFC18 is -1000 as a signed
    // word, so -1.000.
    QTest::newRow("Ovira8 pressure, ports 1-4")
        << "ovira pressure" << 0x200u << "082A0835 0000FC18" << false
        << "Ovira8 2001 · Port 1 2.090 kPa; Port 2 2.101 kPa; Port 3 0.000 kPa; Port 4 -1.000 kPa";
    // Base plus 1 holds ports 5 to 8. 0x02E4 is 740 thousandths, so 0.740 V.
    QTest::newRow("Ovira8 voltage, ports 5-8")
        << "ovira voltage" << 0x201u << "02E4000100020003" << false
        << "Ovira8 2001 · Port 5 0.740 V; Port 6 0.001 V; Port 7 0.002 V; Port 8 0.003 V";
    // In this mode base plus 3 starts the voltages again at port 1, whereas the single-quantity
    // modes stop at base plus 2.
    QTest::newRow("Ovira8 both, volts of ports 1-4")
        << "ovira both" << 0x203u << "02E4000000000000" << false
        << "Ovira8 2001 · Port 1 0.740 V; Port 2 0.000 V; Port 3 0.000 V; Port 4 0.000 V";
    // The two words scale differently: 0x2EE0 is 12000 thousandths of a volt, 0x00FF is 255 tenths
    // of a degree. The zero bytes after them must add no text.
    QTest::newRow("Ovira8 supply and board")
        << "ovira pressure" << 0x202u << "2EE000FF00000000" << false
        << "Ovira8 2001 · Battery 12.000 V; Board Temp 25.5 deg C";
    QTest::newRow("IMU standard, accelerations")
        << "imu standard" << 0x100u << "03E8FC180000" << false
        << "IMU 1001 · Lateral 1.000 g; Longitude -1.000 g; Vertical 0.000 g";
    // 0x001C is 28 counts, which must read as 10.0 deg/s. In standard mode the rates have their
    // own identifier, base plus 1.
    QTest::newRow("IMU standard, rates")
        << "imu standard" << 0x101u << "001C00000000" << false
        << "IMU 1001 · Yaw 10.0 deg/s; Pitch 0.0 deg/s; Roll 0.0 deg/s";
    // Compound mode sends rates on the base identifier itself, so the leading 01 has to tell them
    // from accelerations. The yaw word then starts at byte 2, not byte 0.
    QTest::newRow("IMU compound, rates by selector")
        << "imu compound" << 0x100u << "0100001C00000000" << false
        << "IMU 1001 · Yaw 10.0 deg/s; Pitch 0.0 deg/s; Roll 0.0 deg/s";
    // Tenths of a degree: 0x00FA is 250, so 25.0, and 0x0100 is 256, so 25.6.
    QTest::newRow("Kelvo8 Celsius, ports 1-4")
        << "kelvo8 celsius" << 0x300u << "00FA010000000000" << false
        << "Kelvo8 3001 · Port 1 25.0 deg C; Port 2 25.6 deg C; Port 3 0.0 deg C; Port 4 0.0 deg C";
    // Quarter degrees in the last two words: 0x0064 is 100, so 25.00, and 0x00C8 is 200, so 50.00.
    // Only ports 3 and 4 are named, so this frame must not produce text for other ports.
    QTest::newRow("Kelvo8 D888, ports 3-4")
        << "kelvo8 d888" << 0x0F0u << "20000000006400C8" << false
        << "Kelvo8 3001 · Port 3 25.00 deg C; Port 4 50.00 deg C";
    // A pressure record based at 0x200 covers 0x200 to 0x202, so 0x210 belongs to nobody and the
    // text is empty.
    QTest::newRow("not a module's identifier") << "ovira pressure" << 0x210u << "0102" << false << "";
    // Number and bytes would decode as pressures in an 11-bit frame. The module must be matched on
    // the format too, or foreign 29-bit traffic would be shown as readings.
    QTest::newRow("extended with a module's number") << "ovira pressure" << 0x200u << "082A0835" << true << "";
}

void TestFrameDecoder::decodesEachKind()
{
    QFETCH(QString, module);
    QFETCH(quint32, id);
    QFETCH(QString, bytes);
    QFETCH(bool, extended);
    QFETCH(QString, text);

    std::unique_ptr<Device> device = record(module);
    FrameDecoder decoder;
    decoder.setModules({device.get()});
    QCOMPARE(decoder.modules().size(), 1);
    // The temporary byte array lives until the end of the whole expression, so the pointer from
    // constData() stays valid while dataFrame() copies from it.
    QCOMPARE(decoder.text(dataFrame(id, bytes.toLatin1().replace(' ', "").constData(), extended)), text);
}

void TestFrameDecoder::namesDiscoveryAndCommands_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("text");

    // Takes exactly m.length bytes, so unused bytes of the CAN message never reach the row.
    auto bytesOf = [](const CANMessage &m) { return QByteArray(reinterpret_cast<const char *>(m.data), m.length); };
    for (int kind : {Device::KindImu, Device::KindOvira, Device::KindKelvo8}) {
        const CANMessage request = discoveryRequest(kind, 0x1388);
        QTest::addRow("%s request", moduleKind(kind)->name)
            << request.id << bytesOf(request) << true << QStringLiteral("%1 discovery request").arg(moduleKind(kind)->name);
    }
    // The serial number is read from the frame, as no record is set: 0x07D1 in bytes 4 and 5 is
    // 2001.
    QTest::newRow("Ovira8 announcement") << 0x006u << QByteArray::fromHex("02000A9B07D11388") << false
                                         << "Ovira8 2001 announcement";
    // Here the serial sits one byte earlier, in bytes 3 and 4: 0x03E9 is 1001.
    QTest::newRow("IMU announcement") << 0x007u << QByteArray::fromHex("01000003E9151388") << false
                                      << "IMU 1001 announcement";
    // 0x0BB9 in bytes 4 and 5 is 3001. This row is received at 0x008, an identifier that also
    // carries a sent bit-rate change below, so the identifier alone cannot decide the words.
    QTest::newRow("Kelvo8 announcement") << 0x008u << QByteArray::fromHex("030004960BB91388") << false
                                         << "Kelvo8 3001 announcement";
    const CANMessage rate = bitRateChangeFrame(FrameId::OviraCommand, 2, 0x1388);
    QTest::newRow("bit-rate change at 0x008") << rate.id << bytesOf(rate) << true << "IMU/Ovira8 bit-rate change";
    const CANMessage kelvoRate = bitRateChangeFrame(FrameId::Kelvo8Command, 2, 0x1388);
    QTest::newRow("bit-rate change at 0x011") << kelvoRate.id << bytesOf(kelvoRate) << true << "Kelvo8 bit-rate change";
    Ovira ovira;
    ovira.serialNumber = 2001;
    ovira.canId = 0x200;
    const CANMessage config = oviraConfigFrame(ovira, 0x1388);
    QTest::newRow("Ovira8 configuration") << config.id << bytesOf(config) << true << "Ovira8 configuration";
    const CANMessage kelvoConfig = kelvo8ConfigFrame(3001, Kelvo8::ModeCelsius, 0x300, 2);
    QTest::newRow("Kelvo8 configuration") << kelvoConfig.id << bytesOf(kelvoConfig) << true << "Kelvo8 configuration";
    // An identifier used for announcements is not enough: a sent frame with two bytes that fit no
    // known message must stay without words.
    QTest::newRow("a stranger at 0x007 sent") << 0x007u << QByteArray::fromHex("0102") << true << "";
}

void TestFrameDecoder::namesDiscoveryAndCommands()
{
    QFETCH(quint32, id);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, sent);
    QFETCH(QString, text);

    // Goes through hex text only to reuse dataFrame(). The direction must be set afterwards,
    // because dataFrame() leaves it at its default.
    MonitorFrame f = dataFrame(id, bytes.toHex().constData());
    f.direction = sent ? MonitorFrame::Tx : MonitorFrame::Rx;
    // No setModules() call here, so these words must not depend on which modules have been found.
    FrameDecoder decoder;
    QCOMPARE(decoder.text(f), text);
}

void TestFrameDecoder::leavesTheRecordAlone()
{
    std::unique_ptr<Device> device = record(QStringLiteral("ovira pressure"));
    auto *ovira = static_cast<Ovira *>(device.get());
    // A value the frame below does not carry: port 1 decodes to 2.090, so a decoder that wrote
    // into the caller's record would replace the 7.5.
    ovira->pressure[0] = 7.5;
    FrameDecoder decoder;
    decoder.setModules({device.get()});
    // Changing the record after: the decoder keeps its own copy.
    ovira->canId = 0x400;
    QVERIFY(decoder.text(dataFrame(0x200, "082A083500000000")).startsWith(QStringLiteral("Ovira8 2001 · Port 1 2.090")));
    QCOMPARE(ovira->pressure[0], 7.5);
    // The range also comes from the copy. The record now says 0x400, but the decoder still reports
    // the three identifiers of pressure mode, 0x200 to 0x202.
    QCOMPARE(decoder.modules().first().firstId, 0x200u);
    QCOMPARE(decoder.modules().first().lastId, 0x202u);
}

void TestFrameDecoder::forgetsDepartedModules()
{
    std::unique_ptr<Device> device = record(QStringLiteral("imu standard"));
    FrameDecoder decoder;
    decoder.setModules({device.get()});
    // Shows first that the frame does decode, so the empty text at the end can only come from the
    // module having been removed.
    QVERIFY(!decoder.text(dataFrame(0x100, "03E8FC180000")).isEmpty());
    // The device is destroyed while the decoder still lists it, so the following setModules() must
    // drop the old entry without touching the record.
    device.reset();
    decoder.setModules({});
    QCOMPARE(decoder.text(dataFrame(0x100, "03E8FC180000")), QString());
}

void TestFrameDecoder::errorWords_data()
{
    QTest::addColumn<BusHealth>("before");
    QTest::addColumn<BusHealth>("now");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<QString>("words");

    const BusHealth active = healthOf(BusHealth::ErrorActive);
    QTest::newRow("nothing moved") << active << active << false << "";
    // The state is the same on both sides, so the words name the counters. Once the state changes,
    // the state name takes their place, as in the rows that follow.
    QTest::newRow("counters moved") << active << healthOf(BusHealth::ErrorActive, 5, 1) << true
                                    << "error counters (tx 5, rx 1)";
    QTest::newRow("to warning") << active << healthOf(BusHealth::ErrorWarning, 96, 0) << true
                                << "error warning (tx 96, rx 0)";
    QTest::newRow("to passive") << healthOf(BusHealth::ErrorWarning, 96, 0) << healthOf(BusHealth::ErrorPassive, 130, 0)
                                << true << "error passive (tx 130, rx 0)";
    QTest::newRow("bus off") << healthOf(BusHealth::ErrorPassive, 250, 0) << healthOf(BusHealth::BusOff, 255, 0) << true
                             << "bus off (tx 255, rx 0)";
    // An improving state is reported as well, not just a worsening one.
    QTest::newRow("back to active") << healthOf(BusHealth::ErrorPassive, 130, 0) << healthOf(BusHealth::ErrorActive, 90, 0)
                                    << true << "error active (tx 90, rx 0)";
    BusHealth overflow = active;
    overflow.rxOverflows = 2;
    QTest::newRow("receive overflow") << active << overflow << true << "receive overflow (tx 0, rx 0)";
    // State and counters stay equal, so only the two events cause a report. They are joined with a
    // comma, the restart first.
    BusHealth lost = active;
    lost.lostArbitrations = 1;
    lost.restarts = 1;
    QTest::newRow("restarted, lost arbitration") << active << lost << true << "restarted, lost arbitration (tx 0, rx 0)";
    // errorCountersKnown is not set on either side, so the words end without the tx and rx numbers
    // instead of showing zeros.
    BusHealth noCounters;
    noCounters.state = BusHealth::BusOff;
    QTest::newRow("bus off, no counters known") << BusHealth() << noCounters << true << "bus off";
}

void TestFrameDecoder::errorWords()
{
    QFETCH(BusHealth, before);
    QFETCH(BusHealth, now);
    QFETCH(bool, reported);
    QFETCH(QString, words);

    MonitorFrame report;
    QCOMPARE(FrameDecoder::errorReport(before, now, &report), reported);
    // With nothing to report the content of the frame is not checked, and the row's words are
    // empty.
    if (!reported)
        return;
    QCOMPARE(report.kind, MonitorFrame::Error);
    QCOMPARE(FrameDecoder::errorText(report), words);
    // The decoder gives error reports the same words.
    FrameDecoder decoder;
    QCOMPARE(decoder.text(report), words);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file must be included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFrameDecoder)
#include "tst_framedecoder.moc"
