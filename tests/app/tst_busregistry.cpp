// Every bus driver's registry row: its --bus value parses, it makes its
// driver, knows that driver back, names the driver's channels and says what
// keeps it from an adapter.
#include "app/busfactory.h"
#include "app/busregistry.h"
#include "app/commandline.h"
#include "can/busdriver.h"

#include <QTemporaryDir>
#include <QtTest>

class TestBusRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyRow_data();
    void everyRow();
    void rowsAreNamedOnce();
    void foreignDriverHasNoRow();

private:
    QTemporaryDir _dir;
    QString _log;
};

// Writes the log that the replay row opens. Its two interfaces, can3 and then vcan7, are what that
// row expects as slots 0 and 1. The QFile closes on return, which flushes the lines before
// everyRow() reads them.
void TestBusRegistry::initTestCase()
{
    QVERIFY(_dir.isValid());
    _log = _dir.filePath(QStringLiteral("bus.log"));
    QFile file(_log);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("(1700000000.000000) can3 123#1122\n(1700000000.100000) vcan7 456#33\n");
}

void TestBusRegistry::everyRow_data()
{
    // Each row gives the arguments without the program name, the bus they should select, and what
    // the driver made from them should report.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("owner"); // the row that knows the made driver
    QTest::addColumn<QByteArray>("slot0");
    QTest::addColumn<QByteArray>("slot1");
    QTest::addColumn<bool>("remembered");

    // auto with interfaces named is SocketCAN.
    QTest::newRow("auto") << QStringList{"--interfaces", "vcan5,can9"} << "auto" << "socketcan"
                          << QByteArray("vcan5") << QByteArray("can9") << true;
    QTest::newRow("pcan") << QStringList{"--bus", "pcan"} << "pcan" << "pcan" << QByteArray("pcan0")
                          << QByteArray("pcan1") << true;
    // Only one interface is named here, so slot 1 has no interface of its own and falls back to
    // the vendor style name pcan1.
    QTest::newRow("socketcan") << QStringList{"--bus", "socketcan", "--interfaces", "can2"} << "socketcan"
                               << "socketcan" << QByteArray("can2") << QByteArray("pcan1") << true;
    QTest::newRow("sim") << QStringList{"--bus", "sim", "--sim-modules", "imu"} << "sim" << "sim"
                         << QByteArray("sim0") << QByteArray("sim1") << true;
    // LOG is a placeholder that everyRow() replaces with the path of the temporary log. Replay is
    // the one row here that is not remembered.
    QTest::newRow("replay") << QStringList{"--bus", "replay:LOG"} << "replay" << "replay" << QByteArray("can3")
                            << QByteArray("vcan7") << false;
}

// Follows one row all the way: parse the arguments, look the entry up by name, create the driver,
// then look the entry up again from the driver alone.
void TestBusRegistry::everyRow()
{
    QFETCH(QStringList, args);
    QFETCH(QString, bus);
    QFETCH(QString, owner);
    QFETCH(QByteArray, slot0);
    QFETCH(QByteArray, slot1);
    QFETCH(bool, remembered);

    // This replaces the text inside every argument, so "replay:LOG" becomes "replay:" plus the
    // path. The match is case-sensitive; a new row must not use capital LOG for anything else.
    args.replaceInStrings(QStringLiteral("LOG"), _log);
    args.prepend(QStringLiteral("korvane-manager"));
    CommandLineOptions options;
    QString error;
    QCOMPARE(parseCommandLine(args, &options, &error), CommandLineResult::Run);
    QCOMPARE(options.bus, bus);
    const BusEntry *entry = busEntry(bus);
    QVERIFY(entry);
    QCOMPARE(entry->remembered, remembered);

    std::unique_ptr<BusDriver> driver = createBus(options, &error);
    QVERIFY2(driver, qPrintable(error));
    // This can be another row than entry: "auto" with interfaces makes a SocketCAN driver, which
    // is known as "socketcan". Hence the separate owner column.
    const BusEntry *known = busEntryOf(driver.get());
    QVERIFY(known);
    QCOMPARE(QString::fromLatin1(known->name), owner);
    QCOMPARE(busChannelName(driver.get(), 0), slot0);
    QCOMPARE(busChannelName(driver.get(), 1), slot1);
    // A problem, when there is one, is one line.
    QVERIFY(!busProblem(driver.get()).contains(QLatin1Char('\n')));
}

void TestBusRegistry::rowsAreNamedOnce()
{
    QStringList names;
    for (const BusEntry &entry : busEntries()) {
        QVERIFY(entry.create);
        // An entry has both its argument and the parser for it, or neither.
        QCOMPARE(entry.argument != nullptr, entry.parseArgument != nullptr);
        names << QLatin1String(entry.name);
        // Compares addresses, so the lookup must return the row in the table itself and not a
        // copy.
        QCOMPARE(busEntry(names.last()), &entry);
    }
    // Removing duplicates shortens the list if two rows share a name, and the size check then
    // fails.
    names.removeDuplicates();
    QCOMPARE(names.size(), busEntries().size());
    // The default is held in two places, the registry and a fresh CommandLineOptions, and they
    // must agree.
    QCOMPARE(QString::fromLatin1(defaultBusEntry().name), CommandLineOptions().bus);
    QVERIFY(!busEntry(QStringLiteral("usb")));

    // A bad argument is refused by its row; a failing driver says why.
    CommandLineOptions options;
    QString error;
    QCOMPARE(parseCommandLine({"korvane-manager", "--bus", "replay:"}, &options, &error), CommandLineResult::Error);
    // Set by hand, without the parser, so the error checked below comes from creating the driver.
    options.bus = QStringLiteral("replay");
    options.replayFile = _dir.filePath(QStringLiteral("missing.log"));
    QVERIFY(!createBus(options, &error));
    QVERIFY2(error.contains(QLatin1String("missing.log")), qPrintable(error));
}

// A driver of no row (a test's own) gets the vendor library's channel names
// and no problem.
void TestBusRegistry::foreignDriverHasNoRow()
{
    class Foreign : public BusDriver
    {
    public:
        quint32 initialize(quint16, quint16) override { return 0; }
        quint32 uninitialize(quint16) override { return 0; }
        quint32 getStatus(quint16) override { return 0; }
        quint32 read(quint16, PcanRecord *) override { return 0x20; }
        quint32 write(quint16, const PcanRecord *) override { return 0; }
        quint32 getValue(quint16, quint8, void *, quint32) override { return 0; }
        QString name() const override { return QStringLiteral("foreign"); }
    } foreign;
    QVERIFY(!busEntryOf(&foreign));
    // The number in the name is the slot counted from zero, so slot 3 gives pcan3.
    QCOMPARE(busChannelName(&foreign, 3), QByteArray("pcan3"));
    QCOMPARE(busProblem(&foreign), QString());
}

QTEST_GUILESS_MAIN(TestBusRegistry)
#include "tst_busregistry.moc"
