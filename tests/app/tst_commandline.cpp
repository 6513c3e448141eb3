#include "app/commandline.h"

#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void rejected_data();
    void rejected();
    void replayAndRecord_data();
    void replayAndRecord();
    void givenAndResetFlags();
};

void TestCommandLine::accepted_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("simModules");

    const int run = int(CommandLineResult::Run);
    QTest::newRow("none") << QStringList() << run << QString("auto") << QStringList() << QString();
    QTest::newRow("sim") << QStringList{"--bus", "sim"} << run << QString("sim") << QStringList() << QString();
    QTest::newRow("bus=pcan") << QStringList{"--bus=pcan"} << run << QString("pcan") << QStringList() << QString();
    QTest::newRow("socketcan+interfaces")
        << QStringList{"--bus", "socketcan", "--interfaces", "can0,vcan0"} << run
        << QString("socketcan") << QStringList{"can0", "vcan0"} << QString();
    QTest::newRow("auto+interfaces") << QStringList{"--interfaces=can1"} << run << QString("auto")
                                     << QStringList{"can1"} << QString();
    QTest::newRow("sim-modules") << QStringList{"--bus", "sim", "--sim-modules", "imu:7:2.1:500K"} << run
                                 << QString("sim") << QStringList() << QString("imu:7:2.1:500K");
    QTest::newRow("qt options pass") << QStringList{"-platform", "offscreen", "-style=fusion", "--bus", "sim", "-reverse"}
                                     << run << QString("sim") << QStringList() << QString();
    QTest::newRow("help") << QStringList{"--help"} << int(CommandLineResult::Help) << QString("auto")
                          << QStringList() << QString();
    QTest::newRow("version") << QStringList{"--bus", "sim", "--version"} << int(CommandLineResult::Version)
                             << QString("sim") << QStringList() << QString();
}

void TestCommandLine::accepted()
{
    QFETCH(QStringList, args);
    QFETCH(int, result);
    QFETCH(QString, bus);
    QFETCH(QStringList, interfaces);
    QFETCH(QString, simModules);

    args.prepend("korvane-manager");
    CommandLineOptions options;
    QString error;
    QCOMPARE(int(parseCommandLine(args, &options, &error)), result);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(options.bus, bus);
    QCOMPARE(options.interfaces, interfaces);
    QCOMPARE(options.simModules, simModules);
}

void TestCommandLine::rejected_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "--frobnicate";
    QTest::newRow("bad bus") << QStringList{"--bus", "usb"} << "usb";
    QTest::newRow("bus without value") << QStringList{"--bus"} << "--bus";
    QTest::newRow("stray argument") << QStringList{"sim"} << "sim";
    QTest::newRow("bad interface") << QStringList{"--interfaces", "can0,../x"} << "../x";
    QTest::newRow("empty interface") << QStringList{"--interfaces", "can0,"} << "interface";
    QTest::newRow("twice") << QStringList{"--interfaces", "can0,can0"} << "can0";
    QTest::newRow("interfaces on sim") << QStringList{"--bus", "sim", "--interfaces", "can0"} << "--interfaces";
    QTest::newRow("modules without sim") << QStringList{"--sim-modules", "imu"} << "--bus sim";
    QTest::newRow("reset with a value") << QStringList{"--reset-settings=yes"} << "--reset-settings";
    QTest::newRow("modules empty") << QStringList{"--bus", "sim", "--sim-modules="} << "--sim-modules";
    QTest::newRow("replay without file") << QStringList{"--bus", "replay:"} << "replay:";
    QTest::newRow("record without folder") << QStringList{"--bus", "sim", "--record"} << "--record";
    QTest::newRow("record empty") << QStringList{"--record="} << "--record";
}

void TestCommandLine::rejected()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);

    args.prepend("korvane-manager");
    CommandLineOptions options;
    QString error;
    QCOMPARE(int(parseCommandLine(args, &options, &error)), int(CommandLineResult::Error));
    QVERIFY2(error.contains(mentions), qPrintable(error));
    QVERIFY(!error.contains('\n'));
}

void TestCommandLine::replayAndRecord_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("replayFile");
    QTest::addColumn<QString>("recordFolder");
    QTest::newRow("replay") << QStringList{"--bus", "replay:/tmp/run 1/bus.log"} << QString("replay")
                            << "/tmp/run 1/bus.log" << QString();
    QTest::newRow("bus=replay, '=' in the name") << QStringList{"--bus=replay:a=b.log"} << QString("replay")
                                                 << "a=b.log" << QString();
    QTest::newRow("record") << QStringList{"--bus", "sim", "--record", "/data/rig"} << QString("sim")
                            << QString() << "/data/rig";
    QTest::newRow("replay and record") << QStringList{"--record=out", "--bus", "replay:in.log"}
                                       << QString("replay") << "in.log" << "out";
}

void TestCommandLine::replayAndRecord()
{
    QFETCH(QStringList, args);
    QFETCH(QString, bus);
    QFETCH(QString, replayFile);
    QFETCH(QString, recordFolder);
    args.prepend("korvane-manager");
    CommandLineOptions options;
    QString error;
    QCOMPARE(int(parseCommandLine(args, &options, &error)), int(CommandLineResult::Run));
    QCOMPARE(options.bus, bus);
    QCOMPARE(options.replayFile, replayFile);
    QCOMPARE(options.recordFolder, recordFolder);
}

// What the remembered settings need to know of a command line.
void TestCommandLine::givenAndResetFlags()
{
    CommandLineOptions options;
    QString error;
    QCOMPARE(parseCommandLine({"korvane-manager"}, &options, &error), CommandLineResult::Run);
    QVERIFY(!options.busGiven);
    QVERIFY(!options.resetSettings);
    QCOMPARE(parseCommandLine({"korvane-manager", "--reset-settings", "--bus=auto"}, &options, &error),
             CommandLineResult::Run);
    QVERIFY(options.busGiven);
    QVERIFY(options.resetSettings);
    QCOMPARE(parseCommandLine({"korvane-manager", "--reset-settings", "--help"}, &options, &error),
             CommandLineResult::Help);
    QVERIFY(options.resetSettings);
}

QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
