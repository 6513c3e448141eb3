// The DBC writer: the message and signal lines of each kind and mode, the
// family at its factory identifiers, frames that share an identifier, numbers.
#include "dbc/dbcwriter.h"
#include "devices/device.h"
#include "devices/modulekind.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Builds a record by way of the kind's own applyAnnouncement(), so the settings byte is decoded by
// the device code and not by the test. `kind` must be a code that moduleKind() knows, because its
// result is used at once. The caller owns the record and must keep it alive while the writer works
// on its raw pointer.
std::unique_ptr<Device> record(int kind, quint16 serial, quint16 base, quint8 settings)
{
    const ModuleKind *k = moduleKind(kind);
    std::unique_ptr<Device> out(k->create());
    Announcement a;
    a.kind = kind;
    a.serialNumber = serial;
    a.baseId = base;
    a.settings = settings;
    k->applyAnnouncement(out.get(), a);
    return out;
}

// The lines of the message block that starts with `header`, up to the blank
// line that ends it; empty when there is none.
QStringList block(const QByteArray &text, const QString &header)
{
    // Text that ends with a newline splits into one last empty entry, which ends a block just as a
    // blank line does.
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    QStringList out;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith(header))
            continue;
        for (int j = i; j < lines.size() && !lines.at(j).isEmpty(); ++j)
            out << lines.at(j);
        // The first match is enough; going on would mix the signal lines of a second message with
        // the same prefix into the result.
        break;
    }
    return out;
}

// Matches at the start of a line only, so a search for "BO_ " skips the CM_ and BA_ lines that
// refer to a message further along.
QStringList linesStarting(const QByteArray &text, const QString &start)
{
    QStringList out;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (line.startsWith(start))
            out << line;
    }
    return out;
}

} // namespace

// Qt Test runs the private slots in turn and calls a slot once per row of the slot that has the
// same name with _data added. Each test builds its own records, so their order does not matter.
class TestDbcWriter : public QObject
{
    Q_OBJECT

private slots:
    void signalLines_data();
    void signalLines();
    void family();
    void sharedIdentifiers();
    void numbers_data();
    void numbers();
    void unwritablePath();
};

// In a signal line, start|length@0 means big-endian with the start at the top bit: 7 is the top of
// byte 0, 23 of byte 2, 39 of byte 4 and 55 of byte 6. The sign after it marks a signed (-) or
// unsigned (+) raw value, followed by (factor,offset) and [minimum|maximum].
void TestDbcWriter::signalLines_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("settings");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("lines");

    // DBC identifiers are decimal, so base 0x470 appears as 1136. The limits follow the configured
    // range of 4 g and not the 32.767 g that 16 bits at 0.001 could hold.
    QTest::newRow("IMU Standard 4G accelerations")
        << int(Device::KindImu) << 0x01 << 0x470 << "BO_ 1136 IMU_1001_Accelerations: 8 IMU_1001"
        << QStringList{" SG_ Lateral : 7|16@0- (0.001,0) [-4|4] \"g\" Host",
                       " SG_ Vertical : 39|16@0- (0.001,0) [-4|4] \"g\" Host"};
    // Settings 0x04 puts 1 in bits 2 and 3, the gyro range, which gives the 500 deg/s limits.
    // Rates go out at base + 1, 0x471 or 1137, and the factor is 1 / 2.8.
    QTest::newRow("IMU Standard 500 deg/sec rates")
        << int(Device::KindImu) << 0x04 << 0x470 << "BO_ 1137 IMU_1001_Rates: 8 IMU_1001"
        << QStringList{" SG_ Yaw : 7|16@0- (0.35714285714285715,0) [-500|500] \"deg/s\" Host",
                       " SG_ Roll : 39|16@0- (0.35714285714285715,0) [-500|500] \"deg/s\" Host"};
    // 0x1B is binary 1 10 11: Compound mode, gyro range 2, acceleration range 3. Both sets share
    // the one identifier 0x300, so byte 0 becomes the multiplexer (M), and m0 and m1 mark the
    // signals present when it reads 0 or 1.
    QTest::newRow("IMU Compound 16G 2000 deg/sec")
        << int(Device::KindImu) << 0x1B << 0x300 << "BO_ 768 IMU_1001_Data: 8 IMU_1001"
        << QStringList{" SG_ Set M : 7|8@0+ (1,0) [0|255] \"\" Host",
                       " SG_ Lateral m0 : 23|16@0- (0.001,0) [-16|16] \"g\" Host",
                       " SG_ Roll m1 : 55|16@0- (0.35714285714285715,0) [-2000|2000] \"deg/s\" Host"};
    // The second group of four ports is one identifier above the base: 0x431 is 1073. The limits
    // are the full signed 16-bit span, -32768 to 32767 times 0.001.
    QTest::newRow("Ovira8 Pressure")
        << int(Device::KindOvira) << 0x02 << 0x430 << "BO_ 1073 Ovira8_1001_Pressures5to8: 8 Ovira8_1001"
        << QStringList{" SG_ Port5_Pressure : 7|16@0- (0.001,0) [-32.768|32.767] \"kPa\" Host",
                       " SG_ Port8_Pressure : 55|16@0- (0.001,0) [-32.768|32.767] \"kPa\" Host"};
    // Settings 0x02, 0x0A and 0x12 differ only in bits 3 and 4, which hold 0, 1 and 2 for
    // Pressure, Voltage and Both. With voltages alone the first group sits at the base itself,
    // 0x430 or 1072.
    QTest::newRow("Ovira8 Voltage at the base")
        << int(Device::KindOvira) << 0x0A << 0x430 << "BO_ 1072 Ovira8_1001_Volts1to4: 8 Ovira8_1001"
        << QStringList{" SG_ Port1_Voltage : 7|16@0- (0.001,0) [-32.768|32.767] \"V\" Host"};
    QTest::newRow("Ovira8 status")
        << int(Device::KindOvira) << 0x0A << 0x430 << "BO_ 1074 Ovira8_1001_Status: 8 Ovira8_1001"
        << QStringList{" SG_ Supply : 7|16@0- (0.001,0) [-32.768|32.767] \"V\" Host",
                       " SG_ BoardTemp : 23|16@0- (0.1,0) [-3276.8|3276.7] \"deg C\" Host"};
    // With both quantities sent, the voltages come after the other frames, so ports 5 to 8 are at
    // 0x500 + 4 = 0x504, or 1284.
    QTest::newRow("Ovira8 Both voltages at B+4")
        << int(Device::KindOvira) << 0x12 << 0x500 << "BO_ 1284 Ovira8_1001_Volts5to8: 8 Ovira8_1001"
        << QStringList{" SG_ Port5_Voltage : 7|16@0- (0.001,0) [-32.768|32.767] \"V\" Host"};
    // The board temperature factor is 1 / 15.55. Its upper limit is 65535 / 15.55, written with 12
    // significant digits, while the factor keeps the digits it needs to read back unchanged.
    QTest::newRow("Kelvo8 Celsius status")
        << int(Device::KindKelvo8) << 4 << 0x480 << "BO_ 1154 Kelvo8_1001_Status: 8 Kelvo8_1001"
        << QStringList{" SG_ SerialNumber : 7|16@0+ (1,0) [0|65535] \"\" Host",
                       " SG_ Supply : 39|16@0+ (0.001,0) [0|65.535] \"V\" Host",
                       " SG_ BoardTemp : 55|16@0+ (0.06430868167202572,0) [0|4214.46945338] \"deg C\" Host"};
    QTest::newRow("Kelvo8 millivolts")
        << int(Device::KindKelvo8) << 5 << 0x480 << "BO_ 1152 Kelvo8_1001_Channels1to4: 8 Kelvo8_1001"
        << QStringList{" SG_ Channel1 : 7|16@0+ (1,0) [0|65535] \"mV\" Host"};
    // This mode ignores the base: 248 is 0x0F8 although the record has 0x480. Channel7 and
    // Channel8 occupy the same bytes 2 and 3 and are told apart only by the group number in byte
    // 0, 96 or 128.
    QTest::newRow("Kelvo8 D888 at 0x0F8 channel groups")
        << int(Device::KindKelvo8) << 2 << 0x480 << "BO_ 248 Kelvo8_1001_Channels: 8 Kelvo8_1001"
        << QStringList{" SG_ Group M : 7|8@0+ (1,0) [0|255] \"\" Host",
                       " SG_ Channel2 m0 : 55|16@0+ (0.25,0) [0|16383.75] \"deg C\" Host",
                       " SG_ Channel7 m96 : 23|16@0+ (0.25,0) [0|16383.75] \"deg C\" Host",
                       " SG_ Channel8 m128 : 23|16@0+ (0.25,0) [0|16383.75] \"deg C\" Host"};
    // Here the multiplexer is only the upper four bits of byte 0, hence 7|4 and a maximum of 15.
    QTest::newRow("Kelvo8 D888 status")
        << int(Device::KindKelvo8) << 2 << 0x480 << "BO_ 249 Kelvo8_1001_Status: 8 Kelvo8_1001"
        << QStringList{" SG_ Content M : 7|4@0+ (1,0) [0|15] \"\" Host",
                       " SG_ BoardTemp m0 : 39|16@0+ (0.1,0) [0|6553.5] \"deg C\" Host",
                       " SG_ Supply m1 : 55|16@0+ (0.01,0) [0|655.35] \"V\" Host"};
}

void TestDbcWriter::signalLines()
{
    QFETCH(int, kind);
    QFETCH(int, settings);
    QFETCH(int, base);
    QFETCH(QString, header);
    QFETCH(QStringList, lines);
    // The serial 1001 is what gives the node and message names their _1001 ending in the expected
    // rows.
    const std::unique_ptr<Device> r = record(kind, 1001, quint16(base), quint8(settings));
    const Dbc::Result result = Dbc::write(Dbc::presentModules({r.get()}), QStringLiteral("test"));
    const QStringList found = block(result.text, header);
    QVERIFY2(!found.isEmpty(), result.text.constData());
    // Compares whole lines, so a change in spacing, factor or unit fails. A row may list only some
    // of the signals; further lines in the block are accepted.
    for (const QString &line : lines)
        QVERIFY2(found.contains(line), qPrintable(line + QLatin1String("\nnot in\n") + found.join('\n')));
    QVERIFY(result.leftOut.isEmpty());
    // The node is listed and described.
    QVERIFY(result.text.contains("BU_: Host " + Dbc::nodeName(*r).toLatin1() + '\n'));
    // Exactly one description is wanted, so a duplicate fails as well as a missing one.
    QCOMPARE(linesStarting(result.text, "CM_ BU_ " + Dbc::nodeName(*r)).size(), 1);
}

// Writes the whole family into one file, where variants of a kind compete for the same
// identifiers, and checks that what remains is unique and covers the factory setups.
void TestDbcWriter::family()
{
    const Dbc::Family family;
    const Dbc::Result result = Dbc::write(family.modules(), QStringLiteral("family"));
    QVERIFY(result.leftOut.isEmpty());
    const QStringList messages = linesStarting(result.text, "BO_ ");
    QCOMPARE(messages.size(), result.frames);
    QSet<QString> ids;
    QSet<QString> names;
    for (const QString &line : messages) {
        // A line reads "BO_ 1136 Name: 8 Node", so part 1 is the identifier and part 2 the name
        // with its colon.
        const QStringList parts = line.split(QLatin1Char(' '));
        ids.insert(parts.at(1));
        names.insert(parts.at(2));
    }
    // A set drops duplicates, so equal sizes prove that no identifier and no name occurs twice.
    QCOMPARE(ids.size(), messages.size());
    QCOMPARE(names.size(), messages.size());
    // Every kind at its factory identifier in its factory mode, and the
    // D888 modes at their fixed identifiers.
    for (const ModuleKind *kind : ModuleKinds) {
        // The first entry of layoutModes serves as the settings byte here, and is taken as the
        // factory mode.
        const std::unique_ptr<Device> r = record(kind->code, 0, kind->defaultBaseId, kind->layoutModes[0]);
        for (const FrameLayout &frame : frameLayouts(*r))
            QVERIFY2(ids.contains(QString::number(r->canId + frame.offset)), kind->name);
    }
    for (int id : {0x0F0, 0x0F1, 0x0F4, 0x0F5, 0x0F8, 0x0F9, 0x0FC, 0x0FD})
        QVERIFY(ids.contains(QString::number(id)));
    // Both mode's voltages join the Ovira8's pressures.
    QVERIFY(ids.contains(QString::number(0x433)) && ids.contains(QString::number(0x434)));
    // A Compound IMU would take the Standard one's identifier with another layout.
    QVERIFY(!result.text.contains("IMU_Data"));
    // value(0) gives an empty string when no line matches, so a missing line fails the comparison
    // instead of indexing an empty list.
    QCOMPARE(linesStarting(result.text, "BU_: ").value(0), QString("BU_: Host IMU Kelvo8 Ovira8"));
    // 1072 is 0x430, and a cycle time of 4 ms stands for 250 frames a second.
    QCOMPARE(linesStarting(result.text, "BA_ \"GenMsgCycleTime\" BO_ 1072 ").value(0),
             QString("BA_ \"GenMsgCycleTime\" BO_ 1072 4;"));
}

void TestDbcWriter::sharedIdentifiers()
{
    // A Kelvo8 told the Ovira8's base: its first two frames cannot be described.
    const std::unique_ptr<Device> ovira = record(Device::KindOvira, 2001, 0x430, 0x02);
    // The Ovira8 holds 0x430 to 0x432 and this Kelvo8 wants 0x431 to 0x433, so they collide on two
    // identifiers and only 0x433 is free.
    const std::unique_ptr<Device> kelvo8 = record(Device::KindKelvo8, 3001, 0x431, 4);
    const Dbc::Result result = Dbc::write(Dbc::presentModules({ovira.get(), kelvo8.get()}), QStringLiteral("t"));
    QCOMPARE(result.leftOut, QStringList({"Kelvo8_3001 Channels1to4 at 0x431", "Kelvo8_3001 Channels5to8 at 0x432"}));
    // Three Ovira8 frames plus the one Kelvo8 status frame: a collision drops single frames, not
    // the whole module.
    QCOMPARE(result.frames, 4);
    QCOMPARE(linesStarting(result.text, "BO_ 1073 ").value(0), QString("BO_ 1073 Ovira8_2001_Pressures5to8: 8 Ovira8_2001"));
    QCOMPARE(linesStarting(result.text, "BO_ 1075 ").value(0), QString("BO_ 1075 Kelvo8_3001_Status: 8 Kelvo8_3001"));
}

// The texts must be short and still exact: 0.001 without trailing digits, but 1 / 2.8 with all 17
// decimals. Very small values may use an exponent.
void TestDbcWriter::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("thousandth") << 0.001 << QByteArray("0.001");
    QTest::newRow("rate step") << 1.0 / 2.8 << QByteArray("0.35714285714285715");
    QTest::newRow("whole") << 250.0 << QByteArray("250");
    QTest::newRow("negative") << -32.768 << QByteArray("-32.768");
    QTest::newRow("tiny") << 1e-20 << QByteArray("1e-20");
}

void TestDbcWriter::numbers()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(Dbc::number(value), text);
    // QCOMPARE allows doubles a small relative difference, so the text comparison above is the
    // stricter of the two checks.
    QCOMPARE(Dbc::number(value).toDouble(), value);
}

void TestDbcWriter::unwritablePath()
{
    QTemporaryDir dir;
    const std::unique_ptr<Device> r = record(Device::KindImu, 1001, 0x470, 0x01);
    Dbc::Result result;
    QString error;
    // The parent folders do not exist and writeFile() does not create them; it must return false
    // and fill in the error text.
    QVERIFY(!Dbc::writeFile(dir.filePath("no/such/folder/x.dbc"), Dbc::presentModules({r.get()}), "t", &result, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(Dbc::writeFile(dir.filePath("x.dbc"), Dbc::presentModules({r.get()}), "t", &result, &error));
    QFile written(dir.filePath("x.dbc"));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file is read without text translation, so its bytes must equal the text in the result,
    // line endings included.
    QCOMPARE(written.readAll(), result.text);
}

// The class is declared in a .cpp file, so the moc output has to be included below for Q_OBJECT to
// link.
QTEST_MAIN(TestDbcWriter)
#include "tst_dbcwriter.moc"
