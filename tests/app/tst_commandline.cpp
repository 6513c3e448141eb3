/*
 * Feeds argument lists to parseCommandLine() and checks the result code, the option fields and the
 * error message. Most checks are tables: a _data slot fills rows with arguments and expected
 * values, and the slot of the same name runs once per row with fresh options. Rows leave out the
 * program name, which the running slot puts in front, because the parser expects it first. An
 * accepted line is judged by its fields, a refused one by a piece of text its message must
 * contain. Paths and addresses in the rows are only compared as text here.
 */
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
    void publishing_data();
    void publishing();
    void replayAndRecord_data();
    void replayAndRecord();
    void unattended_data();
    void unattended();
    void givenAndResetFlags();
    void repeated_data();
    void repeated();
};

void TestCommandLine::accepted_data()
{
    QTest::addColumn<QStringList>("args");
    // Held as int, so CommandLineResult needs no metatype declaration to be a table column.
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("simModules");

    const int run = int(CommandLineResult::Run);
    // No arguments at all is a valid run, and the bus is then "auto".
    QTest::newRow("none") << QStringList() << run << QString("auto") << QStringList() << QString();
    QTest::newRow("sim") << QStringList{"--bus", "sim"} << run << QString("sim") << QStringList() << QString();
    QTest::newRow("bus=pcan") << QStringList{"--bus=pcan"} << run << QString("pcan") << QStringList() << QString();
    // The comma-separated value is split into a list that keeps its order.
    QTest::newRow("socketcan+interfaces")
        << QStringList{"--bus", "socketcan", "--interfaces", "can0,vcan0"} << run
        << QString("socketcan") << QStringList{"can0", "vcan0"} << QString();
    // Interfaces may be named without --bus; the option still reads "auto", and SocketCAN is
    // chosen later, when the driver is created.
    QTest::newRow("auto+interfaces") << QStringList{"--interfaces=can1"} << run << QString("auto")
                                     << QStringList{"can1"} << QString();
    // Unlike the interfaces, the module list stays one unsplit string, colons included.
    QTest::newRow("sim-modules") << QStringList{"--bus", "sim", "--sim-modules", "imu:7:2.1:500K"} << run
                                 << QString("sim") << QStringList() << QString("imu:7:2.1:500K");
    // The value "offscreen" belongs to Qt's -platform and must be passed over with it. Taken by
    // itself it would be a stray argument, which is an error, as the "stray argument" row shows
    // for "sim".
    QTest::newRow("qt options pass") << QStringList{"-platform", "offscreen", "-style=fusion", "--bus", "sim", "-reverse"}
                                     << run << QString("sim") << QStringList() << QString();
    QTest::newRow("help") << QStringList{"--help"} << int(CommandLineResult::Help) << QString("auto")
                          << QStringList() << QString();
    // Options ahead of --version are still stored, so the bus reads "sim" although the result is
    // Version and not Run.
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
    // A fragment the message must contain: mostly the offending option or value, and where
    // something is missing or misplaced, often the option that would be needed.
    QTest::addColumn<QString>("mentions");

    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "--frobnicate";
    QTest::newRow("bad bus") << QStringList{"--bus", "usb"} << "usb";
    QTest::newRow("bus without value") << QStringList{"--bus"} << "--bus";
    QTest::newRow("stray argument") << QStringList{"sim"} << "sim";
    QTest::newRow("bad interface") << QStringList{"--interfaces", "can0,../x"} << "../x";
    // The trailing comma leaves an empty second name, which is refused and not dropped.
    QTest::newRow("empty interface") << QStringList{"--interfaces", "can0,"} << "interface";
    QTest::newRow("twice") << QStringList{"--interfaces", "can0,can0"} << "can0";
    QTest::newRow("interfaces on sim") << QStringList{"--bus", "sim", "--interfaces", "can0"} << "--interfaces";
    // Without --bus the bus is "auto", and modules are accepted only for an explicit sim bus; the
    // message says which option to add.
    QTest::newRow("modules without sim") << QStringList{"--sim-modules", "imu"} << "--bus sim";
    // A plain flag takes no value, not even a "yes" that agrees with it.
    QTest::newRow("reset with a value") << QStringList{"--reset-settings=yes"} << "--reset-settings";
    QTest::newRow("modules empty") << QStringList{"--bus", "sim", "--sim-modules="} << "--sim-modules";
    QTest::newRow("replay without file") << QStringList{"--bus", "replay:"} << "replay:";
    QTest::newRow("record without folder") << QStringList{"--bus", "sim", "--record"} << "--record";
    QTest::newRow("record empty") << QStringList{"--record="} << "--record";
    // The channel is fine and only the rate after the @ is refused, so the message has to quote
    // the rate.
    QTest::newRow("connect bad rate") << QStringList{"--connect", "can0@2M"} << "2M";
    QTest::newRow("connect bad channel") << QStringList{"--connect=../can0"} << "../can0";
    // The first --connect takes no value, because an option follows it, and the second takes "1".
    // Both are valid alone; only the repetition is wrong.
    QTest::newRow("connect twice") << QStringList{"--connect", "--connect", "1"} << "--connect";
    QTest::newRow("headless with a value") << QStringList{"--headless=yes"} << "--headless";
    // --connect alone is not enough for --retry, which needs --headless.
    QTest::newRow("retry without headless") << QStringList{"--connect", "--retry", "5"} << "--retry";
    QTest::newRow("retry not a number") << QStringList{"--headless", "--retry", "soon"} << "--retry";
    // Written with '=' so that -1 is clearly the value and cannot be read as an option of its own.
    QTest::newRow("retry negative") << QStringList{"--headless", "--retry=-1"} << "--retry";
    QTest::newRow("retry without value") << QStringList{"--headless", "--retry"} << "--retry";
    // --convert and --out need each other: this row and the next leave out one of them, and the
    // message names the absent one.
    QTest::newRow("convert without out") << QStringList{"--convert", "bus.log"} << "--out";
    QTest::newRow("out without convert") << QStringList{"--out", "dir"} << "--convert";
    QTest::newRow("convert without log") << QStringList{"--convert"} << "--convert";
    // A conversion excludes options of a live run, here --headless and in the next row --bus, even
    // when --convert and --out are complete.
    QTest::newRow("convert with headless") << QStringList{"--convert", "a.log", "--out", "d", "--headless"}
                                           << "--headless";
    QTest::newRow("convert with a bus") << QStringList{"--convert", "a.log", "--out", "d", "--bus", "sim"}
                                        << "--bus";
    QTest::newRow("publish without address") << QStringList{"--publish"} << "--publish";
    // 99999 is above 65535, the highest port number.
    QTest::newRow("publish bad address") << QStringList{"--publish", "mqtt://h:99999/k"} << "port";
    QTest::newRow("publish twice") << QStringList{"--publish=mqtt://a/k", "--publish=mqtt://b/k"} << "more than once";
    // There is no option that takes the password itself; the message points to the one that reads
    // it from a file.
    QTest::newRow("password option") << QStringList{"--publish=mqtt://u@a/k", "--mqtt-password", "x"}
                                     << "--mqtt-password-file";
    // rejected() looks for the word "hunter2" in every message. Change the password here and that
    // check no longer tests anything, unless it is changed too.
    QTest::newRow("password in address") << QStringList{"--publish=mqtt://u:hunter2@a/k"} << "KORVANE_MQTT_PASSWORD";
    QTest::newRow("ca without publish") << QStringList{"--mqtt-ca", "ca.crt"} << "need --publish";
    QTest::newRow("ca on plain mqtt") << QStringList{"--publish=mqtt://a/k", "--mqtt-ca", "ca.crt"} << "mqtts://";
    QTest::newRow("rate without publish") << QStringList{"--publish-rate", "5"} << "need --publish";
    // Zero has to be refused, because publishRate is 0.0 when the option was not given, as the
    // "address only" row of publishing_data() expects.
    QTest::newRow("rate zero") << QStringList{"--publish=mqtt://a/k", "--publish-rate", "0"} << "--publish-rate";
    QTest::newRow("rate words") << QStringList{"--publish=mqtt://a/k", "--publish-rate", "fast"} << "--publish-rate";
}

// Beyond the expected fragment, every refusal must fit on one line.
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
    // A password given anyway is never shown back.
    QVERIFY(!error.contains("hunter2"));
}

void TestCommandLine::publishing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("ca");
    QTest::addColumn<QString>("passwordFile");
    // 0.0 stands for a rate that was not given; fractions such as 2.5 are accepted.
    QTest::addColumn<double>("rate");
    QTest::newRow("address only") << QStringList{"--publish", "mqtt://localhost/korvane"}
                                  << "mqtt://localhost/korvane" << QString() << QString() << 0.0;
    QTest::newRow("tls, file, rate") << QStringList{"--publish=mqtts://rig@h/k", "--mqtt-ca", "/etc/ca.crt",
                                                    "--mqtt-password-file=/run/pw", "--publish-rate", "2.5"}
                                     << "mqtts://rig@h/k" << "/etc/ca.crt" << "/run/pw" << 2.5;
}

void TestCommandLine::publishing()
{
    QFETCH(QStringList, args);
    args.prepend("korvane-manager");
    CommandLineOptions options;
    QString error;
    QCOMPARE(int(parseCommandLine(args, &options, &error)), int(CommandLineResult::Run));
    // QTEST compares with the column of that name directly, so these columns need no QFETCH; a
    // renamed column must be renamed here as well.
    QTEST(options.publishUrl, "url");
    QTEST(options.mqttCaFile, "ca");
    QTEST(options.mqttPasswordFile, "passwordFile");
    QTEST(options.publishRate, "rate");
}

void TestCommandLine::replayAndRecord_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("replayFile");
    QTest::addColumn<QString>("recordFolder");
    // Everything after "replay:" is the file name, with its space and slashes kept.
    QTest::newRow("replay") << QStringList{"--bus", "replay:/tmp/run 1/bus.log"} << QString("replay")
                            << "/tmp/run 1/bus.log" << QString();
    // Only the first '=' separates option and value: "--bus=replay:a=b.log" gives
    // "replay:a=b.log", and from that the file "a=b.log".
    QTest::newRow("bus=replay, '=' in the name") << QStringList{"--bus=replay:a=b.log"} << QString("replay")
                                                 << "a=b.log" << QString();
    QTest::newRow("record") << QStringList{"--bus", "sim", "--record", "/data/rig"} << QString("sim")
                            << QString() << "/data/rig";
    // The two may be combined, in either order: the log is read from one place while a new one
    // goes to another.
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

// --connect, --headless, --retry and --convert as the runs take them.
void TestCommandLine::unattended_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QString>("channel");
    // An index and not a bit rate: 500K is 1 and 125K is 3. -1 means no rate was named.
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("headless");
    QTest::addColumn<int>("retry");
    QTest::addColumn<QString>("convertLog");

    QTest::newRow("nothing") << QStringList{"--bus", "sim"} << false << QString() << -1 << false << 0 << QString();
    QTest::newRow("connect alone") << QStringList{"--connect"} << true << QString() << -1 << false << 0 << QString();
    // The value of --connect is optional, so the parser must see that "--bus" is the next option
    // and not a channel name.
    QTest::newRow("connect before an option") << QStringList{"--connect", "--bus", "sim"} << true << QString() << -1
                                              << false << 0 << QString();
    QTest::newRow("connect channel and rate") << QStringList{"--connect", "can1@500K"} << true << "can1" << 1
                                              << false << 0 << QString();
    // Nothing before the @ leaves the channel empty, and the lower-case k is accepted like the
    // capital one.
    QTest::newRow("connect rate only") << QStringList{"--connect=@125k"} << true << QString() << 3 << false << 0
                                       << QString();
    // A number stays text in the channel field; the parser does not turn it into an index.
    QTest::newRow("connect number") << QStringList{"--connect=2"} << true << "2" << -1 << false << 0 << QString();
    // --headless switches connect on by itself, with no channel and no rate named.
    QTest::newRow("headless connects") << QStringList{"--headless", "--bus", "sim"} << true << QString() << -1
                                       << true << 0 << QString();
    // --connect after --headless still supplies the channel, so the implied connect does not hide
    // a target given later.
    QTest::newRow("headless retry") << QStringList{"--headless", "--retry", "30", "--connect", "can0"} << true
                                    << "can0" << -1 << true << 30 << QString();
    // A conversion leaves connect off, as it works on a log and not on a bus.
    QTest::newRow("convert") << QStringList{"--convert", "in.log", "--out=dir"} << false << QString() << -1 << false
                             << 0 << "in.log";
}

void TestCommandLine::unattended()
{
    QFETCH(QStringList, args);
    QFETCH(bool, connect);
    QFETCH(QString, channel);
    QFETCH(int, rate);
    QFETCH(bool, headless);
    QFETCH(int, retry);
    QFETCH(QString, convertLog);
    args.prepend("korvane-manager");
    CommandLineOptions options;
    QString error;
    QCOMPARE(int(parseCommandLine(args, &options, &error)), int(CommandLineResult::Run));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(options.connect, connect);
    QCOMPARE(options.connectTarget.channel, channel);
    QCOMPARE(options.connectTarget.rate, rate);
    QCOMPARE(options.headless, headless);
    QCOMPARE(options.retrySeconds, retry);
    QCOMPARE(options.convertLog, convertLog);
    // The folder's text is not compared, only that it is set exactly when a log to convert is.
    QCOMPARE(options.convertOut.isEmpty(), convertLog.isEmpty());
}

// What the remembered settings need to know of a command line.
void TestCommandLine::givenAndResetFlags()
{
    // One object goes through all three parses, unlike in the table tests.
    CommandLineOptions options;
    QString error;
    QCOMPARE(parseCommandLine({"korvane-manager"}, &options, &error), CommandLineResult::Run);
    QVERIFY(!options.busGiven);
    QVERIFY(!options.resetSettings);
    // --bus=auto names the value that is already the default. options.bus looks the same either
    // way, so only busGiven can tell that the user asked for it.
    QCOMPARE(parseCommandLine({"korvane-manager", "--reset-settings", "--bus=auto"}, &options, &error),
             CommandLineResult::Run);
    QVERIFY(options.busGiven);
    QVERIFY(options.resetSettings);
    QCOMPARE(parseCommandLine({"korvane-manager", "--reset-settings", "--help"}, &options, &error),
             CommandLineResult::Help);
    QVERIFY(options.resetSettings);
}

// An option that takes one value is an error when given again (the last one
// won silently); the list options add up.
void TestCommandLine::repeated_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");        // the option the message names, empty: accepted
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("simModules");

    // A typed empty list, so that the stream operator fills the interfaces column with the type it
    // was declared with.
    const QStringList none;
    QTest::newRow("bus replay then sim") << QStringList{"--bus", "replay:F", "--bus", "sim"} << "--bus" << none
                                         << QString();
    // Repeating the same value is refused as well, and "--bus=sim" and "--bus sim" count as one
    // option.
    QTest::newRow("bus same value, both spellings") << QStringList{"--bus=sim", "--bus", "sim"} << "--bus" << none
                                                    << QString();
    QTest::newRow("record twice") << QStringList{"--bus", "sim", "--record", "A", "--record", "B"} << "--record"
                                  << none << QString();
    // The repetition is found even with another option between the two.
    QTest::newRow("record around the bus") << QStringList{"--record=A", "--bus", "sim", "--record=A"} << "--record"
                                           << none << QString();
    QTest::newRow("reset-settings twice") << QStringList{"--reset-settings", "--reset-settings"}
                                          << "--reset-settings" << none << QString();
    // The short form counts as the same option, and the message uses the long name. The next row
    // has the short form first and still expects --version.
    QTest::newRow("help and -h") << QStringList{"--help", "-h"} << "--help" << none << QString();
    QTest::newRow("-v and version") << QStringList{"-v", "--version"} << "--version" << none << QString();
    // Values from separate options are appended in the order given, whichever spelling is used.
    QTest::newRow("interfaces add up")
        << QStringList{"--bus", "socketcan", "--interfaces", "can0", "--interfaces=vcan0,can1"} << QString()
        << QStringList{"can0", "vcan0", "can1"} << QString();
    // The check for equal names covers the joined list, not each option's own, so the message
    // names the interface and not --interfaces.
    QTest::newRow("interfaces: a name again across lists")
        << QStringList{"--interfaces", "can0", "--interfaces", "can0"} << "can0" << none << QString();
    // The strings are joined with a comma: "imu:1001" and "ovira8:2001,kelvo8" become one list of
    // three modules.
    QTest::newRow("sim-modules add up")
        << QStringList{"--bus", "sim", "--sim-modules", "imu:1001", "--sim-modules=ovira8:2001,kelvo8"} << QString()
        << none << "imu:1001,ovira8:2001,kelvo8";
    // The rule against repeats is for the program's own options; -style may come twice, in both
    // spellings.
    QTest::newRow("Qt's options are Qt's") << QStringList{"-style", "fusion", "-style=windows", "--bus", "sim"}
                                           << QString() << none << QString();
}

void TestCommandLine::repeated()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QStringList, interfaces);
    QFETCH(QString, simModules);

    args.prepend("korvane-manager");
    CommandLineOptions options;
    QString message;
    const CommandLineResult result = parseCommandLine(args, &options, &message);
    if (!error.isEmpty()) {
        QCOMPARE(int(result), int(CommandLineResult::Error));
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY(!message.contains('\n'));
        // A refused line has no list values worth comparing, so its row ends here.
        return;
    }
    QCOMPARE(int(result), int(CommandLineResult::Run));
    QVERIFY2(message.isEmpty(), qPrintable(message));
    QCOMPARE(options.interfaces, interfaces);
    QCOMPARE(options.simModules, simModules);
}

// The parser gets its arguments as a plain list, so no application object is needed.
QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
