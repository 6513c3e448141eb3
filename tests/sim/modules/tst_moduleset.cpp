/*
 * Checks the --sim-modules list from its text to finished modules. goodLists() compares parsed
 * entries with ones built by config(), and badLists() wants the exact error text and an untouched
 * output list. defaults() ties the built-in list to the text that should mean the same, and
 * createModule() carries a parsed entry on through the factory and reads its values back from the
 * module.
 */
#include "devices/device.h"
#include "sim/modules/moduleset.h"
#include "sim/modules/simmodule.h"

#include <QtTest>

// Lets the test tables carry QVector<ModuleConfig> columns; it has to stand before the first
// addColumn() or QFETCH with that type.
Q_DECLARE_METATYPE(ModuleConfig)

namespace {
// Firmware is a single byte whose scale depends on the kind: tenths for the IMU, so 21 is 2.1, and
// hundredths for the other two, so 155 is 1.55.
ModuleConfig config(int kind, int serial, int firmware, int bitRate = 1000000)
{
    ModuleConfig c;
    c.kind = kind;
    c.serialNumber = quint16(serial);
    c.firmware = quint8(firmware);
    c.bitRate = bitRate;
    return c;
}
const int Imu = Device::KindImu;
const int Ovira = Device::KindOvira;
const int Kelvo8 = Device::KindKelvo8;
}

class TestModuleSet : public QObject
{
    Q_OBJECT

private slots:
    void goodLists_data();
    void goodLists();
    void badLists_data();
    void badLists();
    void defaults();
    void createModule_data();
    void createModule();
};

void TestModuleSet::goodLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVector<ModuleConfig>>("expected");

    // A bare kind gets the first default serial of its kind, 1001, 2001 or 3001, with default
    // firmware and 1M.
    QTest::newRow("one of each") << "imu,ovira8,kelvo8"
                                 << QVector<ModuleConfig>{config(Imu, 1001, 21), config(Ovira, 2001, 155),
                                                          config(Kelvo8, 3001, 150)};
    // Blanks around an entry and letter case make no difference, and a given serial replaces only
    // the serial.
    QTest::newRow("case and spaces") << " IMU , Ovira8:7 ,KELVO8 "
                                     << QVector<ModuleConfig>{config(Imu, 1001, 21), config(Ovira, 7, 155),
                                                              config(Kelvo8, 3001, 150)};
    QTest::newRow("same kind counts up") << "kelvo8,kelvo8,kelvo8"
                                         << QVector<ModuleConfig>{config(Kelvo8, 3001, 150), config(Kelvo8, 3002, 150),
                                                                  config(Kelvo8, 3003, 150)};
    // The third entry would be next in line for 1002, but that one is given in the list, so it
    // moves on to 1003.
    QTest::newRow("defaults skip given serials") << "imu,imu:1002,imu"
                                                 << QVector<ModuleConfig>{config(Imu, 1001, 21), config(Imu, 1002, 21),
                                                                          config(Imu, 1003, 21)};
    // A given serial wins even when it comes later, so the first entry gets 1002. Handing out
    // defaults strictly from left to right would give it 1001 and cause a clash.
    QTest::newRow("given serial later") << "imu,imu:1001"
                                        << QVector<ModuleConfig>{config(Imu, 1002, 21), config(Imu, 1001, 21)};
    // Serial numbers need to be unique only within a kind.
    QTest::newRow("same serial other kinds") << "imu:5,ovira8:5,kelvo8:5"
                                             << QVector<ModuleConfig>{config(Imu, 5, 21), config(Ovira, 5, 155),
                                                                      config(Kelvo8, 5, 150)};
    // The digits are scaled by kind: 1.9 is 19 for the IMU, while 1.5 is 150 for the Ovira8.
    QTest::newRow("firmware") << "imu:1:1.9,ovira8:2:1.5,kelvo8:3:2.55"
                              << QVector<ModuleConfig>{config(Imu, 1, 19), config(Ovira, 2, 150),
                                                       config(Kelvo8, 3, 255)};
    // Both ends of the byte are taken, and so are a version without a dot and surplus zeros: 1.470
    // is 147, while badLists refuses 1.475.
    QTest::newRow("firmware extremes") << "imu:1:0,imu:2:25.5,ovira8:3:0.00,kelvo8:4:1.470"
                                       << QVector<ModuleConfig>{config(Imu, 1, 0), config(Imu, 2, 255),
                                                                config(Ovira, 3, 0), config(Kelvo8, 4, 147)};
    QTest::newRow("bit rates") << "imu:1:2.1:1M,ovira8:2:1.55:500k,kelvo8:3:1.50:250K,imu:4:2.0:125K"
                               << QVector<ModuleConfig>{config(Imu, 1, 21, 1000000), config(Ovira, 2, 155, 500000),
                                                        config(Kelvo8, 3, 150, 250000), config(Imu, 4, 20, 125000)};
    // An empty field keeps its default without ending the entry: in "kelvo8:::500K" the bit rate
    // still counts.
    QTest::newRow("empty fields default") << "kelvo8:::500K,imu::1.9"
                                          << QVector<ModuleConfig>{config(Kelvo8, 3001, 150, 500000),
                                                                   config(Imu, 1001, 19)};
    // Both ends of the 16-bit range are taken, without 0. Leading zeros do not switch to octal, so
    // 00042 is 42.
    QTest::newRow("serial limits") << "imu:1,imu:65535,ovira8:00042"
                                   << QVector<ModuleConfig>{config(Imu, 1, 21), config(Imu, 65535, 21),
                                                            config(Ovira, 42, 155)};
    // A full segment is taken, one more is not (badLists).
    QVector<ModuleConfig> full;
    // Default serials run on without a gap, from 3001 to 3128 for 128 modules.
    for (int i = 0; i < MaxSimModules; ++i)
        full << config(Kelvo8, quint16(3001 + i), 150);
    // chopped(1) drops the comma after the last repeat, which would otherwise be refused as an
    // empty entry.
    QTest::newRow("128 modules") << QString("kelvo8,").repeated(MaxSimModules).chopped(1) << full;
}

void TestModuleSet::goodLists()
{
    QFETCH(QString, text);
    QFETCH(QVector<ModuleConfig>, expected);
    QVector<ModuleConfig> parsed;
    QString error;
    QVERIFY2(parseModuleList(text, &parsed, &error), qPrintable(error));
    // Sizes are compared first, so the loop below cannot index past the end of expected.
    QCOMPARE(parsed.size(), expected.size());
    for (int i = 0; i < parsed.size(); ++i) {
        // Compared field by field, so that a failure shows which one is wrong.
        QCOMPARE(parsed[i].kind, expected[i].kind);
        QCOMPARE(parsed[i].serialNumber, expected[i].serialNumber);
        QCOMPARE(parsed[i].firmware, expected[i].firmware);
        QCOMPARE(parsed[i].bitRate, expected[i].bitRate);
    }
    // Success must not leave a message behind.
    QVERIFY(error.isEmpty());
}

// The messages are compared word for word, so a change of wording in the parser has to be made
// here as well. An entry is quoted as it was typed, and a fault of the whole list says "list"
// instead.
void TestModuleSet::badLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown kind") << "foo" << "bad --sim-modules entry 'foo': unknown kind (imu, ovira8 or kelvo8)";
    // The kind has to be written out in full; a beginning such as "ovira" is not completed.
    QTest::newRow("kind prefix") << "imu,ovira" << "bad --sim-modules entry 'ovira': unknown kind (imu, ovira8 or kelvo8)";
    QTest::newRow("empty list") << "" << "bad --sim-modules list: no modules given";
    // One more than the "128 modules" row of goodLists. The message gives the number found as well
    // as the limit.
    QTest::newRow("129 modules") << QString("imu,").repeated(MaxSimModules + 1).chopped(1)
                                 << "bad --sim-modules list: 129 modules, at most 128 on one bus";
    // Blanks alone count as no list at all, not as a list with one empty entry, so the message
    // differs from the next row.
    QTest::newRow("blank list") << "  " << "bad --sim-modules list: no modules given";
    QTest::newRow("empty entry") << "imu,,kelvo8" << "bad --sim-modules entry '': empty entry";
    QTest::newRow("trailing comma") << "imu," << "bad --sim-modules entry '': empty entry";
    QTest::newRow("serial 0") << "imu:0" << "bad --sim-modules entry 'imu:0': serial number must be 1 to 65535";
    QTest::newRow("serial 65536") << "imu:65536" << "bad --sim-modules entry 'imu:65536': serial number must be 1 to 65535";
    QTest::newRow("serial negative") << "imu:-1" << "bad --sim-modules entry 'imu:-1': serial number must be 1 to 65535";
    // Serials are read as decimal only.
    QTest::newRow("serial hex") << "imu:0x10" << "bad --sim-modules entry 'imu:0x10': serial number must be 1 to 65535";
    // Too large for 32 bits: it has to be refused as out of range, not wrapped into a valid
    // serial.
    QTest::newRow("serial huge") << "imu:99999999999" << "bad --sim-modules entry 'imu:99999999999': serial number must be 1 to 65535";
    // The IMU counts in tenths, so 2.15 cannot be held and is refused, not rounded.
    QTest::newRow("imu firmware hundredths") << "imu:1:2.15"
        << "bad --sim-modules entry 'imu:1:2.15': firmware must be a version such as 2.1 from 0.0 to 25.5";
    // 25.6 would be 256 tenths, one more than a byte holds. The Ovira8 row with 2.56 meets the
    // same limit in hundredths.
    QTest::newRow("imu firmware 25.6") << "imu:1:25.6"
        << "bad --sim-modules entry 'imu:1:25.6': firmware must be a version such as 2.1 from 0.0 to 25.5";
    QTest::newRow("ovira8 firmware 2.56") << "ovira8:1:2.56"
        << "bad --sim-modules entry 'ovira8:1:2.56': firmware must be a version such as 1.55 from 0.00 to 2.55";
    QTest::newRow("kelvo8 firmware thousandths") << "kelvo8:1:1.475"
        << "bad --sim-modules entry 'kelvo8:1:1.475': firmware must be a version such as 1.55 from 0.00 to 2.55";
    QTest::newRow("firmware text") << "kelvo8:1:v1.5"
        << "bad --sim-modules entry 'kelvo8:1:v1.5': firmware must be a version such as 1.55 from 0.00 to 2.55";
    QTest::newRow("firmware negative") << "imu:1:-2.0"
        << "bad --sim-modules entry 'imu:1:-2.0': firmware must be a version such as 2.1 from 0.0 to 25.5";
    // A dot needs a digit after it, though "0" without a dot is taken in goodLists.
    QTest::newRow("firmware dot only") << "imu:1:2."
        << "bad --sim-modules entry 'imu:1:2.': firmware must be a version such as 2.1 from 0.0 to 25.5";
    QTest::newRow("bit rate 800K") << "imu:1:2.1:800K"
        << "bad --sim-modules entry 'imu:1:2.1:800K': bit rate must be 1M, 500K, 250K or 125K";
    // Only the four short names are taken, even where the number equals one of them.
    QTest::newRow("bit rate number") << "imu:1:2.1:1000000"
        << "bad --sim-modules entry 'imu:1:2.1:1000000': bit rate must be 1M, 500K, 250K or 125K";
    QTest::newRow("five fields") << "imu:1:2.1:1M:x"
        << "bad --sim-modules entry 'imu:1:2.1:1M:x': too many fields (KIND[:SERIAL[:FIRMWARE[:BITRATE]]])";
    // The IMU with serial 5 is no clash, as it is another kind; the third entry repeats the first.
    QTest::newRow("duplicate serial") << "ovira8:5,imu:5,ovira8:5"
        << "bad --sim-modules entry 'ovira8:5': duplicate serial number 5";
    // The clash is between the two given serials. The bare kelvo8 alone would have made way, as
    // "given serial later" shows.
    QTest::newRow("duplicate default") << "kelvo8,kelvo8:3001,kelvo8:3001"
        << "bad --sim-modules entry 'kelvo8:3001': duplicate serial number 3001";
}

void TestModuleSet::badLists()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    // Starts with one recognisable entry, so that a parser which clears, replaces or extends the
    // list before it fails is found out below.
    QVector<ModuleConfig> parsed{config(Imu, 9, 9)};
    QString message;
    QVERIFY(!parseModuleList(text, &parsed, &message));
    QCOMPARE(message, error);
    QVERIFY(!message.contains(QLatin1Char('\n')));
    // The caller's list is left as it was.
    QCOMPARE(parsed.size(), 1);
    QCOMPARE(parsed[0].serialNumber, quint16(9));
}

void TestModuleSet::defaults()
{
    const QVector<ModuleConfig> list = defaultModuleList();
    QCOMPARE(list.size(), 3);
    QVERIFY(list[0] == config(Imu, 1001, 21));
    QVERIFY(list[1] == config(Ovira, 2001, 155));
    QVERIFY(list[2] == config(Kelvo8, 3001, 150));
    QVector<ModuleConfig> parsed;
    // Also shows that a caller who wants no message may pass a null error pointer; createModule()
    // relies on it too.
    QVERIFY(parseModuleList(QStringLiteral("imu,ovira8,kelvo8"), &parsed, nullptr));
    QVERIFY(parsed == list);
}

void TestModuleSet::createModule_data()
{
    // The description is in a fixed form, not as typed: "1.5" becomes v1.50 and "125k" becomes
    // 125K, while the IMU shows one decimal.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");
    QTest::newRow("imu") << "imu" << "IMU 1001 v2.1 @1M";
    QTest::newRow("ovira8") << "ovira8:2002:1.51:500K" << "Ovira8 2002 v1.51 @500K";
    QTest::newRow("kelvo8") << "kelvo8:7:1.5:125k" << "Kelvo8 7 v1.50 @125K";
}

void TestModuleSet::createModule()
{
    QFETCH(QString, text);
    QFETCH(QString, description);
    QVector<ModuleConfig> parsed;
    QVERIFY(parseModuleList(text, &parsed, nullptr));
    // The leading :: is needed because this test method has the same name and would hide the free
    // function.
    const std::unique_ptr<VirtualModule> module = ::createModule(parsed[0]);
    QVERIFY(module);
    QCOMPARE(module->describe(), description);
    QCOMPARE(module->bitRate(), parsed[0].bitRate);
    // Kind, serial number and firmware are read through SimModule, so the cast has to succeed
    // before they can be checked.
    const auto *sim = dynamic_cast<const SimModule *>(module.get());
    QVERIFY(sim);
    QCOMPARE(sim->kind(), parsed[0].kind);
    QCOMPARE(sim->serialNumber(), parsed[0].serialNumber);
    QCOMPARE(sim->firmware(), parsed[0].firmware);

    // Only the kind is changed, so the null result can come from nothing else. An unknown kind
    // gives no module, not a default one.
    ModuleConfig unknown = parsed[0];
    unknown.kind = 0;
    QVERIFY(!::createModule(unknown));
}

QTEST_APPLESS_MAIN(TestModuleSet)
#include "tst_moduleset.moc"
