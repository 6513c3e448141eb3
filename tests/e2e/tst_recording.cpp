// Recording, replay and export through the main window on the simulated bus.
#include "tests/e2e/rig.h"

#include "record/candumplog.h"
#include "pages/pageexport.h"
#include "record/recorder.h"
#include "record/replaydriver.h"

#include <QBuffer>
#include <QDir>
#include <QDoubleSpinBox>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Prints one line per logged frame in exactly the layout describe() builds, so the two can be
// compared as plain strings. A change to one format needs the same change in the other.
const char PythonReader[] =
    "import can, sys\n"
    "for m in can.io.CanutilsLogReader(sys.argv[1]):\n"
    "    print('%s %s %x %d %s' % ('R' if m.is_rx else 'T', m.channel, m.arbitration_id, m.dlc, bytes(m.data).hex()))\n";

// Identifier and bytes come out in lower-case hex without padding, as Python's %x and hex() print
// them: a received 0x432 with the two bytes 2F 3A on sim0 gives "R sim0 432 2 2f3a".
QString describe(bool sent, const char *channel, const CANMessage &m)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(sent ? "T" : "R", QLatin1String(channel))
        .arg(m.id, 0, 16)
        .arg(m.length)
        .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(m.data), m.length).toHex()));
}

// A file that cannot be opened reads as empty, so a missing file shows up in the callers as
// missing rows or text.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// times and rows run in parallel: times[i] is the first cell of the line whose remaining cells are
// rows[i]. The columns line is kept whole, with its time heading.
struct Csv
{
    QList<QByteArray> settings; // "# ..." lines
    QByteArray columns;
    QVector<double> times;
    QList<QByteArray> rows; // the cells after the time
};

// Sorts lines by position as well as by mark: the first line without '#' is the column heading and
// later ones are data. "0.1,16.349,-0.2" becomes time 0.1 and row "16.349,-0.2".
Csv readCsv(const QString &path)
{
    Csv csv;
    for (const QByteArray &line : readAll(path).split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith('#')) {
            csv.settings << line;
        } else if (csv.columns.isEmpty()) {
            csv.columns = line;
        } else {
            const int comma = line.indexOf(',');
            csv.times << line.left(comma).toDouble();
            csv.rows << line.mid(comma + 1);
        }
    }
    return csv;
}

// Gives each event as its name, followed by its module if it has one: cells 2 and 3 "module lost"
// and "Ovira8-2001" become "module lost Ovira8-2001", while an empty cell 3 leaves just
// "connection opened". The size check also drops the empty piece after the last newline.
QList<QByteArray> eventsOf(const QString &folder)
{
    QList<QByteArray> names;
    for (const QByteArray &line : readAll(QDir(folder).filePath("events.csv")).split('\n')) {
        const QList<QByteArray> f = line.split(',');
        if (f.size() > 3 && f.at(0) != "Time [s]")
            names << f.at(2) + (f.at(3).isEmpty() ? QByteArray() : " " + f.at(3));
    }
    return names;
}

// A window on a replayed log, on its own manual clock.
struct ReplayRig
{
    // The qint64 cast matters: 5000 * 1000000 is 5,000,000,000, too large for a 32-bit int. The
    // clock member is declared before replay because replay is built with its address.
    explicit ReplayRig(const QString &log)
        : clock(qint64(5000) * 1000000), replay(&clock)
    {
        QString error;
        if (!replay.load(log, &error))
            qWarning("%s", qPrintable(error));
        window = new Manager(&replay, nullptr, &clock);
        window->resize(1100, 800);
        window->show();
        // run() compares this count with the driver's own to know when the frames read have
        // arrived in the window.
        QObject::connect(window->can(), &CANControl::message, window, [this](int, const CANMessage &) { ++framesSeen; });
    }
    // The window holds pointers to replay and clock. Deleting it in the destructor body ends it
    // before those members are destroyed.
    ~ReplayRig() { delete window; }

    // Opens the channel and lets the worker send one request of each kind
    // before time moves: the replay learns this run's tags from them, and an
    // announcement due before the worker wrote its request would be lost.
    void connectBus()
    {
        // Refresh and Initialize go on after the click returns, so each wait lets one action end
        // before the next step. A wait that fails only warns, and the test's own checks then
        // decide.
        auto settled = [this] { return !window->connection()->busy(); };
        window->findChild<QPushButton *>("_pbCANChannelsRefresh")->click();
        if (!QTest::qWaitFor(settled, 10000))
            qWarning("Refresh did not end");
        window->findChild<QPushButton *>("_pbCANEnable")->click();
        if (!QTest::qWaitFor(settled, 10000))
            qWarning("Initialize did not end");
        for (int i = 0; i < 4; ++i)
            QMetaObject::invokeMethod(window, "onDiscoveryTimer");
        if (!QTest::qWaitFor([this] { return replay.writesIgnored() >= 3; }, 10000))
            qWarning("no requests written");
    }
    void run(qint64 ms)
    {
        // Time moves in slices, and each slice is fully handled before the next begins. A length
        // that is no multiple of the slice is rounded up. simMs carries on from call to call, so
        // the 100 ms beat of the discovery timer is kept across several runs.
        for (qint64 t = 0; t < ms; t += Rig::SliceMs) {
            clock.advanceMs(Rig::SliceMs);
            simMs += Rig::SliceMs;
            if (simMs % 100 == 0)
                QMetaObject::invokeMethod(window, "onDiscoveryTimer");
            if (!QTest::qWaitFor([this] { return !window->connection()->busy(); }, 10000))
                qWarning("the connection's action did not end");
            // Both conditions are needed: the first says the driver has nothing left to hand out
            // at this clock time, the second that what it read has reached the window. Moving the
            // clock earlier could let frames arrive at a later simulated time than they were due.
            if (!QTest::qWaitFor([this] { return replay.framesDue() == 0 && replay.framesRead() == quint64(framesSeen); }, 10000))
                qWarning("replay not drained");
        }
    }

    ManualClock clock;
    ReplayDriver replay;
    Manager *window = nullptr;
    int framesSeen = 0;
    qint64 simMs = 0;
};

// Confirms every box: bit-rate changes need a Yes.
void answerYes()
{
    // A box that offers no Yes gets Ok, so plain notices are answered too and do not hold up the
    // test.
    MessageBoxSeam::setHandler([](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                  QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) {
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
}

} // namespace

class TestRecording : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void independentReaderSeesEveryFrame();
    void csvRowMatchesPageLabels();
    void replayOfRecordingGivesSameCsv();
    void eventsAcrossTimeoutBitRateAndConfiguration();
    void recordsFromFirstInitialize();
    void failureStopsRecordingNotTheBus();
    void overflowShowsOnScreen();
    void exportsPlotWindow();

private:
    // QtTest calls init() before each test function, so every test gets a fresh folder. Replacing
    // the pointer deletes the previous QTemporaryDir, which removes its recordings from disk.
    std::unique_ptr<QTemporaryDir> _dir;
};

void TestRecording::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

void TestRecording::independentReaderSeesEveryFrame()
{
    Rig rig;
    QStringList received;
    // Connected before the bus opens, as the recording is started before it, so that list and file
    // both begin with the first frame.
    QObject::connect(rig.window->can(), &CANControl::message, rig.window,
                     [&](int, const CANMessage &m) { received << describe(false, "sim0", m); });
    QVERIFY(rig.window->startRecording(_dir->path()));
    rig.connectBus();
    rig.run(1500);
    Recorder *recorder = rig.window->recorder();
    // Stopped before bus.log is read, and before anything else runs, so the file is finished and
    // covers the same frames as the lists.
    recorder->stop();
    // Without a minimum, an empty log would match an empty list and the comparison below would
    // prove nothing.
    QVERIFY(received.size() > 1000);

    QProcess python;
    // Needs python-can installed for this interpreter. If the import fails, the exit code is not
    // zero and Python's error text becomes the failure message.
    python.start("/usr/bin/python3", {"-c", PythonReader, QDir(recorder->folder()).filePath("bus.log")});
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    QStringList readRx;
    QStringList readTx;
    // Split by direction because the test has separate lists of received and sent frames. Order is
    // checked within each direction, not between them.
    for (const QString &line : QString::fromLatin1(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        (line.startsWith('T') ? readTx : readRx) << line;
    // Same identifiers, lengths, bytes and order as the window received.
    QCOMPARE(readRx, received);
    QStringList sent;
    // Compared with what the simulated bus took from the host, not with what the window believes
    // it sent.
    for (const SimHostFrame &f : rig.bus.hostFrames())
        sent << describe(true, "sim0", f.frame);
    QCOMPARE(readTx, sent);
    QCOMPARE(recorder->droppedFrames(), quint64(0));
}

void TestRecording::csvRowMatchesPageLabels()
{
    // With no simulated modules, the module's readings are just the frames injected below, so the
    // expected cells can be worked out by hand.
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    QVERIFY(rig.window->startRecording(_dir->path()));
    rig.tabs()->setCurrentIndex(0);
    // Announces base identifier 0x0430, Pressure mode at 250 Hz, version 1.55 and serial 0x07D1 =
    // 2001, then the tag learned from the request. Hence the page title, and data on 0x430 to
    // 0x432.
    rig.inject(frame(0x006, {0x04, 0x30, 0x02, 155, 0x07, 0xD1, tag >> 8, tag & 0xFF}));
    auto *page = rig.page<OviraWidget>("Ovira8: 2001");
    QVERIFY(page);
    rig.tabs()->setCurrentWidget(page);
    for (int set = 0; set < 5; ++set) {
        rig.clock.advanceMs(100);
        const int v = 12345 + 1001 * set;
        // Sent before the port frames because 0x431 completes the set, and the row takes the
        // status held by then. 0x2F3A = 12090 gives 12.09 V; in the last set 0x012C + 4 = 304
        // gives 30.4 degrees.
        rig.inject(frame(0x432, {0x2F, 0x3A, 0x01, 0x2C + set, 0, 0, 0, 0})); // 12.09 V, 30.0 degrees
        // Ports are signed 16-bit numbers, high byte first, in thousandths. In the last set v =
        // 12345 + 4004 = 16349, or 16.349; 0xFF38 is -200, or -0.2; 0x8000 is -32768, or -32.768.
        rig.inject(frame(0x430, {v >> 8, v & 0xFF, 0xFF, 0x38, 0, 7, 0x80, 0x00}));
        rig.inject(frame(0x431, {0x12, 0x34, 0, 0, 0x7F, 0xFF, 0, 1}));
    }
    rig.window->recorder()->stop();
    const Csv csv = readCsv(QDir(rig.window->recorder()->folder()).filePath("Ovira8-2001.csv"));
    QCOMPARE(csv.rows.size(), 5);
    QVERIFY(csv.settings.contains("# Mode,Pressure"));
    // The page's labels show the last set, to their two decimals.
    const QList<QByteArray> cells = csv.rows.last().split(',');
    // Eight ports, then battery volts at 8 and board temperature at 9; readCsv() has already taken
    // the time off.
    QCOMPARE(cells.size(), 10);
    const QList<QLabel *> labels = page->findChildren<QLabel *>();
    auto labelText = [&](const char *name) { return page->findChild<QLabel *>(name)->text(); };
    for (int port = 0; port < 8; ++port) {
        const QString shown = labelText(qPrintable(QStringLiteral("_lblPort%1").arg(port + 1)));
        // The file has more digits than the label, so the cell is rounded first: 16.349 must show
        // as "Port 1: 16.35 kpa".
        QCOMPARE(shown, QStringLiteral("Port %1: %2 kpa").arg(port + 1).arg(cells.at(port).toDouble(), 0, 'f', 2));
    }
    QCOMPARE(labelText("_lblBatVolts"), QStringLiteral("Battery Volt: %1").arg(cells.at(8).toDouble(), 0, 'f', 2));
    QCOMPARE(labelText("_lblBoardTemp"), QStringLiteral("Board Temp: %1").arg(cells.at(9).toDouble(), 0, 'f', 2));
    // And the numbers are the frames' own.
    QCOMPARE(cells.at(0), QByteArray("16.349"));
    QCOMPARE(cells.at(1), QByteArray("-0.2"));
    QCOMPARE(cells.at(3), QByteArray("-32.768"));
    QCOMPARE(cells.at(8), QByteArray("12.09"));
    QCOMPARE(cells.at(9), QByteArray("30.4"));
    // Rows are stamped in seconds since the recording began, 0.1 s apart.
    QCOMPARE(csv.times.at(4) - csv.times.at(3), 0.1);
}

void TestRecording::replayOfRecordingGivesSameCsv()
{
    // The folder names outlive the two blocks. The live window is gone before the replay window is
    // made, and the CSV files are compared after both have closed.
    QString first;
    {
        Rig rig;
        QVERIFY(rig.window->startRecording(_dir->filePath("live")));
        rig.connectBus();
        rig.run(3000);
        rig.window->recorder()->stop();
        first = rig.window->recorder()->folder();
    }
    QString second;
    {
        ReplayRig rig(QDir(first).filePath("bus.log"));
        QVERIFY(rig.window->startRecording(_dir->filePath("replayed")));
        rig.connectBus();
        // 200 ms longer than the live run, so that the log is played to its end, which atEnd()
        // checks.
        rig.run(3200);
        rig.window->recorder()->stop();
        second = rig.window->recorder()->folder();
        QVERIFY(rig.replay.atEnd());
        QVERIFY(rig.replay.writesIgnored() > 0);
    }
    for (const char *name : {"IMU-1001.csv", "Ovira8-2001.csv", "Kelvo8-3001.csv"}) {
        const Csv live = readCsv(QDir(first).filePath(name));
        const Csv replayed = readCsv(QDir(second).filePath(name));
        QVERIFY2(live.rows.size() > 100, name);
        QCOMPARE(replayed.settings, live.settings);
        QCOMPARE(replayed.columns, live.columns);
        // The replay finds the module at its first announcement after its own
        // first request, so it may start a few sets later, and its first sets
        // show the status values a new record starts with; from there on
        // every set is the same, at the same pace.
        const int settle = 5;
        // Tests whether replayed row i equals live row offset + i for all rows both have, after
        // the first few. The length check refuses an offset that leaves too little of the live
        // file: with 140 live and 138 replayed rows, 12 is the largest it lets through (128
        // against 128).
        auto matchesAt = [&](int offset) {
            if (live.rows.size() - offset < replayed.rows.size() - 10)
                return false;
            for (int i = settle; i < replayed.rows.size() && offset + i < live.rows.size(); ++i) {
                if (replayed.rows.at(i) != live.rows.at(offset + i))
                    return false;
            }
            return true;
        };
        int offset = 0;
        // Takes the smallest offset that fits; reaching 20 means none did.
        while (offset < 20 && !matchesAt(offset))
            ++offset;
        QVERIFY2(offset < 20, name);
        // A very short replay would match with hardly any row compared, so the lengths must agree
        // too. With over 100 live rows and an offset below 20, this leaves at least 73 replayed
        // rows, which also makes the index settle valid below.
        QVERIFY2(qAbs(live.rows.size() - offset - replayed.rows.size()) < 10, name);
        for (int i = settle; i < replayed.rows.size() && offset + i < live.rows.size(); ++i) {
            // Each recording counts time from its own start, so spans from row settle are
            // compared, not the times themselves.
            const double replayedSpan = replayed.times.at(i) - replayed.times.at(settle);
            const double liveSpan = live.times.at(offset + i) - live.times.at(offset + settle);
            QVERIFY(qAbs(replayedSpan - liveSpan) < 0.02);
        }
    }
}

void TestRecording::eventsAcrossTimeoutBitRateAndConfiguration()
{
    Rig rig;
    answerYes();
    QVERIFY(rig.window->startRecording(_dir->path()));
    rig.connectBus();
    rig.run(1000);
    auto *ovira = rig.page<OviraWidget>("Ovira8: 2001");
    auto *imu = rig.page<IMUTabWidget>("IMU: 1001");
    QVERIFY(ovira && imu);
    // A configuration: 250 Hz -> 100 Hz.
    ovira->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(4);
    ovira->findChild<QPushButton *>("_pbSendConfig")->click();
    imu->findChild<QPushButton *>("_pbZeroIMU")->click();
    rig.run(500);
    // A bit-rate change: the module goes quiet at 1M and times out.
    ovira->findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(2);
    ovira->findChild<QPushButton *>("_pbSetBaud")->click();
    // Twelve steps of 500 ms make 6 s, past the 5 s after which a silent module is dropped. The
    // sweep is called by hand after each step.
    for (int i = 0; i < 12; ++i) {
        rig.run(500);
        rig.sweepTimeouts();
    }
    QVERIFY(!rig.page<OviraWidget>("Ovira8: 2001"));
    // Back at 500K it returns.
    rig.release();
    rig.connectBus(1);
    rig.run(1000);
    QVERIFY(rig.page<OviraWidget>("Ovira8: 2001"));
    rig.window->recorder()->stop();

    const QString folder = rig.window->recorder()->folder();
    const QList<QByteArray> events = eventsOf(folder);
    const QList<QByteArray> expected = {
        "record start", "connection opened", "module found IMU-1001", "module found Kelvo8-3001",
        "module found Ovira8-2001", "configuration sent Ovira8-2001", "zero command sent IMU-1001",
        "new file Ovira8-2001", "bit-rate change to 500K sent Ovira8-2001", "module lost Ovira8-2001",
        "connection released", "connection opened", "module returned Ovira8-2001",
    };
    // Looks for the expected events in this order but lets others, such as bus status, come
    // between. at stops at the first one missing, which the message names; value() gives an empty
    // item when none is missing, where at() would be out of range.
    int at = 0;
    for (const QByteArray &e : events) {
        if (at < expected.size() && e == expected.at(at))
            ++at;
    }
    QVERIFY2(at == expected.size(), (events.join(" | ") + " -- missing: " + expected.value(at)).constData());
    QCOMPARE(events.last(), QByteArray("record stop"));
    const QByteArray text = readAll(QDir(folder).filePath("events.csv"));
    // Commands with their bytes: "CANSP", index 2, the tag.
    QVERIFY(text.contains(",bit-rate change to 500K sent,Ovira8-2001,,008#43414E535002"));
    // The time-out says when the module was last heard, in local time.
    QVERIFY(QRegularExpression(",module lost,Ovira8-2001,timed out; silent since \\d\\d:\\d\\d:\\d\\d,")
                .match(QString::fromUtf8(text))
                .hasMatch());
    QVERIFY(text.contains(",bus status,,channel 1: OK,"));
    // Readings at each setting are in their own file: 100 Hz from part 2 on,
    // and the returned module at 500K in a third.
    QVERIFY(readCsv(QDir(folder).filePath("Ovira8-2001.csv")).settings.contains("# Rate,250 Hz"));
    const Csv part2 = readCsv(QDir(folder).filePath("Ovira8-2001-2.csv"));
    QVERIFY(part2.settings.contains("# Rate,100 Hz"));
    QVERIFY(part2.rows.size() > 10);
    QVERIFY(readCsv(QDir(folder).filePath("Ovira8-2001-3.csv")).settings.contains("# Bit rate,500K"));
}

void TestRecording::recordsFromFirstInitialize()
{
    Rig rig;
    // This only arms the recorder: the 200 ms that follow must not start it, since the trigger is
    // Initialize and not time.
    rig.window->recordAtFirstInitialize(_dir->path());
    rig.run(200);
    QVERIFY(!rig.window->recorder()->isRecording());
    rig.connectBus();
    QVERIFY(rig.window->recorder()->isRecording());
    QVERIFY(rig.window->recorder()->folder().startsWith(QDir(_dir->path()).absolutePath()));
    rig.run(500);
    // A second Initialize does not start another recording.
    rig.release();
    // Stopped by hand, so that a recording after the next connectBus() could only come from a
    // second automatic start.
    rig.window->recorder()->stop();
    rig.connectBus();
    QVERIFY(!rig.window->recorder()->isRecording());
    const QList<QByteArray> events = eventsOf(rig.window->recorder()->folder());
    // The order shows that recording is under way before the connection opens, so the first frames
    // are not missed.
    QCOMPARE(events.mid(0, 2), QList<QByteArray>({"record start", "connection opened"}));
}

void TestRecording::failureStopsRecordingNotTheBus()
{
    Rig rig;
    QVERIFY(rig.window->startRecording(_dir->path()));
    rig.connectBus();
    rig.run(500);
    Recorder *recorder = rig.window->recorder();
    // Linux lets files be removed while a program has them open, so this works in the middle of a
    // recording.
    QVERIFY(QDir(recorder->folder()).removeRecursively());
    // The condition itself runs the bus on, so that frames keep coming for the recorder to write.
    // The 5000 ms limit is real time, not simulated time.
    QVERIFY(QTest::qWaitFor([&] {
        rig.run(10);
        return !recorder->isRecording();
    }, 5000));
    QVERIFY2(recorder->lastError().contains("removed"), qPrintable(recorder->lastError()));
    const QString shown = rig.window->findChild<QLabel *>("_lblRecordState")->text();
    QVERIFY2(shown.startsWith("Recording stopped: ") && shown.contains("removed"), qPrintable(shown));
    QCOMPARE(rig.window->findChild<QPushButton *>("_pbRecord")->text(), QString("Record"));
    // The connection and the live view go on.
    auto *page = rig.page<OviraWidget>("Ovira8: 2001");
    QVERIFY(page);
    rig.tabs()->setCurrentWidget(page);
    // A growing sample count shows that frames still reach the page after the recorder has given
    // up.
    const int before = Rig::samples(page, 0);
    rig.run(300);
    QVERIFY(Rig::samples(page, 0) > before);
    QCOMPARE(rig.status(), QString("OK"));
}

void TestRecording::overflowShowsOnScreen()
{
    Rig rig;
    // Four places are far too few for the traffic of a connected bus, so frames are dropped. The
    // size is set before recording starts.
    rig.window->recorder()->setQueueCapacity(4);
    QVERIFY(rig.window->startRecording(_dir->path()));
    rig.connectBus();
    rig.run(300);
    QVERIFY(rig.window->recorder()->droppedFrames() > 0);
    // The label may follow the drop with a delay, hence a wait and not a direct check.
    QVERIFY(QTest::qWaitFor([&] { return rig.window->findChild<QLabel *>("_lblRecordState")->text().contains("lost"); }, 2000));
    rig.window->recorder()->stop();
    QVERIFY(readAll(QDir(rig.window->recorder()->folder()).filePath("events.csv")).contains(",queue overflow,"));
}

void TestRecording::exportsPlotWindow()
{
    Rig rig;
    rig.connectBus();
    rig.run(1000);
    auto *page = rig.page<Kelvo8TabWidget>("Kelvo8: 3001");
    QVERIFY(page);
    rig.tabs()->setCurrentWidget(page);
    rig.run(500);
    auto *bar = rig.window->findChild<PageExportBar *>();
    QVERIFY(bar && bar->isVisible());
    QCOMPARE(bar->currentPage(), page);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(PageExport::writePlotCsv(page, &out));
    const QList<QByteArray> lines = out.data().split('\n');
    // The record's columns with their units, as the module's CSV file has them.
    QCOMPARE(lines.first(), QByteArray("Time [s],Port 1 [deg C],Port 2 [deg C],Port 3 [deg C],Port 4 [deg C],"
                                       "Port 5 [deg C],Port 6 [deg C],Port 7 [deg C],Port 8 [deg C],"
                                       "Battery [V],Board Temp [deg C]"));
    // Every set the module sent over the span the rows hold, not the one in
    // two the plot keeps at 50 sets/s (its 25 ms sample interval).
    const ostrel::LinePlot *line = page->plotView()->plotItem(0)->surface()->line(0);
    QVERIFY(line->count() > 5);
    const int rows = lines.size() - 2; // header and the last empty piece
    // With one set in two kept by the plot, the file should have about twice as many rows as the
    // plot has samples. The bound is one and a half times: 40 samples need more than 60 rows.
    QVERIFY2(rows > line->count() * 3 / 2, qPrintable(QString("%1 rows, %2 samples").arg(rows).arg(line->count())));
    const double first = lines.at(1).split(',').at(0).toDouble();
    const double last = lines.at(rows).split(',').at(0).toDouble();
    QVERIFY(first >= line->timeData()[0]);
    // Rate is intervals over span, so one less than the rows: 51 rows across 1 s are 50 sets/s.
    // Anything strictly between 45 and 55 passes.
    QVERIFY2(qAbs((rows - 1) / (last - first) - 50.0) < 5.0, qPrintable(QString::number((rows - 1) / (last - first))));
    // The plot's samples are among the rows, value for value at the file's resolution.
    int matched = 0;
    for (int i = 1; i <= rows; ++i) {
        const QList<QByteArray> cells = lines.at(i).split(',');
        // Rows between two plot samples have no counterpart, so only those whose time equals a
        // sample's are compared and counted.
        const int sample = line->indexAtTime(cells.at(0).toDouble());
        if (sample >= 0 && qFuzzyCompare(line->timeData()[sample], cells.at(0).toDouble())) {
            QVERIFY(qAbs(cells.at(1).toDouble() - line->valueData()[sample]) <= 0.05);
            // Cell 0 is the time, so port 8 is cell 8, while plot items count from 0 and have it
            // at 7.
            QVERIFY(qAbs(cells.at(8).toDouble()
                         - page->plotView()->plotItem(7)->surface()->line(0)->dataAtTime(cells.at(0).toDouble()))
                    <= 0.05);
            ++matched;
        }
    }
    // One sample may go without a matching row; more than that fails.
    QVERIFY2(matched >= line->count() - 1, qPrintable(QString("%1 of %2").arg(matched).arg(line->count())));
    const QString png = _dir->filePath("page.png");
    QVERIFY(PageExport::savePagePng(page, png));
    QImage image(png);
    // The image is in device pixels: on a screen with ratio 2 it is twice the page's logical width
    // and height.
    QCOMPARE(image.size(), page->size() * page->devicePixelRatioF());
    // The bus page has nothing to export.
    rig.tabs()->setCurrentIndex(0);
    QVERIFY(!bar->isVisible());
}

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
