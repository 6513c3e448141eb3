// The recorder and its writer thread on their own: folders, whole lines,
// the bounded queue and every way a recording can be cut short.
#include "record/candumplog.h"
#include "can/clock.h"
#include "devices/imu.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"
#include "devices/protocol.h"
#include "record/modulecsv.h"
#include "record/recorder.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Both the switch and the argument for the child process: when it is set, main() runs
// fullDiskChild() in the folder it names and no tests.
const char ChildEnv[] = "KORVANE_TST_RECORDER_FSIZE_CHILD";
// A bus.log line with can0, a standard id and eight bytes takes 46 bytes, so the limit leaves room
// for 1424 whole lines.
const rlim_t ChildFileSizeLimit = 64 * 1024;
// Enough to run into the limit for certain: 20000 lines of 46 bytes would need 920000 bytes.
const int ChildFrames = 20000;

// Frame i of a recognisable sequence.
CANMessage numbered(int i)
{
    CANMessage msg(quint32(i % 0x7FF));
    for (int b = 0; b < 8; ++b)
        msg.data[b] = quint8((i >> (b % 4 * 8)) + b);
    return msg;
}

// Builds the text by itself instead of calling frameText(), so an error there cannot hide in both
// sides of a comparison. Frame 1 gives 001#0101020305050607.
QString numberedLine(int i)
{
    const CANMessage msg = numbered(i);
    QString out = QString::number(msg.id, 16).toUpper().rightJustified(3, QLatin1Char('0')) + QLatin1Char('#');
    // Adding 0x100 keeps the leading zero: 0x0A becomes 10a, and its last two characters give 0A.
    for (quint8 b : msg.data)
        out += QString::number(b + 0x100, 16).right(2).toUpper();
    return out;
}

// A file that cannot be opened reads as empty, so a missing file shows up in the callers' content
// checks.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Drops the empty piece that split() leaves after the final newline, so the size is the number of
// lines. A missing or empty file gives an empty list.
QList<QByteArray> lines(const QString &path)
{
    QList<QByteArray> out = readAll(path).split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Checks that bus.log holds frames 0, 1, 2, ... of numbered(), each line whole.
int countNumberedFrames(const QString &busLog)
{
    const QByteArray text = readAll(busLog);
    // This has to look at the raw text, because lines() gives the same result with or without the
    // last newline.
    if (!text.isEmpty() && !text.endsWith('\n')) {
        qWarning("bus.log ends inside a line");
        return -1;
    }
    int n = 0;
    for (const QByteArray &line : lines(busLog)) {
        LogFrame f;
        // The inner search finds the space after the time, the outer one the space after the
        // interface; what follows must equal the frame's text exactly. A sent mark would therefore
        // count as a mismatch too.
        if (!parseLogLine(line, &f) || line.mid(line.indexOf(' ', line.indexOf(' ') + 1) + 1) != numberedLine(n).toLatin1()) {
            qWarning("line %d is not frame %d: %s", n, n, line.constData());
            return -1;
        }
        ++n;
    }
    return n;
}

// Run in a child with a file-size limit: records until the limit stops it,
// then prints how many frames were queued and why it stopped.
int fullDiskChild(const QString &parent)
{
    // The limit holds for each file the process writes and stands in for a full disk. Beyond it a
    // write raises SIGXFSZ, which by default kills the process, or fails with "File too large"
    // when the signal is ignored.
    struct rlimit limit = {ChildFileSizeLimit, ChildFileSizeLimit};
    // Each step that can fail has its own exit code, 3 to 5, so the parent's result tells which
    // one did.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 3;
    ManualClock clock;
    Recorder recorder(&clock);
    if (!recorder.start(parent, {"can0"}, QStringLiteral("test")))
        return 4;
    QString problem;
    QObject::connect(&recorder, &Recorder::stopped, [&](const QString &, const QString &p) { problem = p; });
    int sent = 0;
    for (; sent < ChildFrames && recorder.isRecording(); ++sent) {
        // Steps the clock by 100 microseconds, so each frame gets its own time in the log.
        clock.advanceNs(100000);
        recorder.frameReceived(0, numbered(sent));
        // Pauses briefly every 500 frames so that the event loop runs and the writer gets time.
        // Without this the loop could queue everything before it hears that the recording has
        // stopped.
        if (sent % 500 == 0)
            QTest::qWait(5);
    }
    // The loop may also end because its frames ran out, with the writer still short of the limit;
    // the stop then has up to ten seconds to arrive.
    if (!QTest::qWaitFor([&] { return !recorder.isRecording(); }, 10000))
        return 5;
    // The parent reads this by line: the count first, then the problem.
    std::printf("%d\n%s\n", sent, qPrintable(problem));
    return 0;
}

// A module whose settings and readings the tests know in advance: baudIndex 3 shows as 1M,
// transmitRate 2 as 250 Hz, and the ports read 0.5 to 7.5. canMode keeps its default, which shows
// as Pressure.
Ovira makeOvira()
{
    Ovira ovira;
    ovira.serialNumber = 2001;
    ovira.canId = 0x430;
    ovira.version = 1.55f;
    ovira.baudIndex = 3;
    ovira.transmitRate = 2;
    for (int i = 0; i < 8; ++i)
        ovira.pressure[i] = i + 0.5;
    ovira.batteryVolts = 12.1;
    ovira.boardTemp = 29.5;
    return ovira;
}

// The "# Key,Value" line of `key`, or empty.
QByteArray settingLine(const QList<QByteArray> &csv, const QByteArray &key)
{
    for (const QByteArray &line : csv) {
        // The comma belongs to the match, so a key does not also find a longer key that starts
        // with the same words.
        if (line.startsWith("# " + key + ','))
            return line;
    }
    return QByteArray();
}

// Rows after the "Time [s]" line.
QList<QByteArray> rowsOf(const QList<QByteArray> &csv)
{
    // Without a header line the search runs off the end and the result is empty, the same as for a
    // file with a header and no rows.
    int header = 0;
    while (header < csv.size() && !csv.at(header).startsWith("Time [s]"))
        ++header;
    return csv.mid(header + 1);
}

} // namespace

// Tests the recorder without a bus or real modules: frames and device records are handed to it
// directly, and the files it leaves are read back. The ManualClock makes times in the files exact,
// while the writer works in real time. Most checks therefore call stop() before they read; those
// that look at a running recording wait with qWaitFor().
class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void folderNamedByStartTime();
    void framesKeepOrderAndMarks();
    void flushesWhileRecording();
    void overflowIsCountedAndReported();
    void fullQueueWaitsWhenAsked_data();
    void fullQueueWaitsWhenAsked();
    void wallStartNamesFolderAndTimesLog();
    void moduleCsvHeaderAndParts();
    void imuRowHoldsBothSets();
    void imuFileHoldsFiltersToldAfterItsAnnouncement();
    void rowsKeepTheirArrival();
    void numberAtResolution_data();
    void numberAtResolution();
    void kelvo8AtItsResolution();
    void partAfterCommand_data();
    void partAfterCommand();
    void unwritableFolderRefusesToStart_data();
    void unwritableFolderRefusesToStart();
    void removedFileStopsRecording();
    void fullDiskStopsWithWholeLines();

private:
    // Held by pointer so that init() can replace it; replacing it also deletes the former folder.
    std::unique_ptr<QTemporaryDir> _dir;
};

// Qt Test calls this before each test function and each data row, so no recording finds the
// folders of another.
void TestRecorder::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
}

void TestRecorder::folderNamedByStartTime()
{
    ManualClock clock;
    Recorder recorder(&clock);
    // Folder names have whole seconds, so a start at 10.9 s is named 10 and would seem to come
    // before the test began; a second of slack allows for that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    const QString first = QFileInfo(recorder.folder()).fileName();
    recorder.stop();
    // Two recordings in one second get two folders.
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    const QString second = QFileInfo(recorder.folder()).fileName();
    recorder.stop();
    QVERIFY(first != second);
    // Only the first name is read as a time. The second has to differ from it, and its form is
    // left open.
    const QDateTime named = QDateTime::fromString(first, QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    QVERIFY2(named.isValid(), qPrintable(first));
    QVERIFY(named >= before && named <= QDateTime::currentDateTime().addSecs(1));
    // A colon is not allowed in file names on some systems, so the time is written with dashes.
    QVERIFY(!first.contains(QLatin1Char(':')));
    // With no module announced there are just the bus log and the events, and folder() still
    // answers after stop().
    QCOMPARE(QDir(recorder.folder()).entryList(QDir::Files), QStringList({"bus.log", "events.csv"}));
}

void TestRecorder::framesKeepOrderAndMarks()
{
    ManualClock clock;
    Recorder recorder(&clock);
    QVERIFY(recorder.start(_dir->path(), {"can0", "can1"}, QStringLiteral("test")));
    recorder.frameReceived(0, numbered(0));
    clock.advanceMs(1);
    recorder.frameSent(1, numbered(1));
    clock.advanceMs(1);
    // Two interfaces were named at the start, so slot 7 has none and its frame is logged under
    // plain "can" and not dropped.
    recorder.frameReceived(7, numbered(2)); // a slot without a name
    recorder.stop();
    const QList<QByteArray> log = lines(QDir(recorder.folder()).filePath("bus.log"));
    QCOMPARE(log.size(), 3);
    LogFrame f[3];
    for (int i = 0; i < 3; ++i)
        QVERIFY(parseLogLine(log.at(i), &f[i]));
    QCOMPARE(f[0].interface, QByteArray("can0"));
    QVERIFY(!f[0].sent);
    QCOMPARE(f[1].interface, QByteArray("can1"));
    QVERIFY(f[1].sent);
    QCOMPARE(f[2].interface, QByteArray("can"));
    // One millisecond on the clock must be 1000 microseconds in the log, whatever wall time the
    // recording began at.
    QCOMPARE(f[1].timeUs - f[0].timeUs, qint64(1000));
    QCOMPARE(f[2].timeUs - f[1].timeUs, qint64(1000));
    // Nothing is taken once the recording is over.
    recorder.frameReceived(0, numbered(3));
    QCOMPARE(lines(QDir(recorder.folder()).filePath("bus.log")).size(), 3);
}

void TestRecorder::flushesWhileRecording()
{
    ManualClock clock;
    Recorder recorder(&clock);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    const QString busLog = QDir(recorder.folder()).filePath("bus.log");
    for (int i = 0; i < 10; ++i)
        recorder.frameReceived(0, numbered(i));
    // Written out while the recording goes on, well within a second.
    QVERIFY(QTest::qWaitFor([&] { return lines(busLog).size() == 10; }, 1500));
    QCOMPARE(countNumberedFrames(busLog), 10);
    QVERIFY(recorder.isRecording());
    QVERIFY(recorder.bytesWritten() > 0);
    recorder.stop();
}

void TestRecorder::overflowIsCountedAndReported()
{
    ManualClock clock;
    Recorder recorder(&clock);
    // Set before start(), with room for far fewer frames than the loop below pushes without a
    // pause, so that the writer falls behind.
    recorder.setQueueCapacity(10);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    const int pushed = 2000;
    for (int i = 0; i < pushed; ++i)
        recorder.frameReceived(0, numbered(i));
    recorder.stop();
    // Read after stop(), when the writer has finished and the count no longer changes.
    const quint64 dropped = recorder.droppedFrames();
    QVERIFY(dropped > 0);
    // Every frame is either in the log or counted as lost.
    const int logged = lines(QDir(recorder.folder()).filePath("bus.log")).size();
    QCOMPARE(quint64(logged) + dropped, quint64(pushed));
    QCOMPARE(recorder.framesRecorded(), quint64(logged));
    // events.csv says how many, and the counts add up.
    quint64 reported = 0;
    bool stopSays = false;
    for (const QByteArray &line : lines(QDir(recorder.folder()).filePath("events.csv"))) {
        if (line.contains(",queue overflow,")) {
            // The details are the fifth field and begin with the number lost. Overflow may be
            // reported in several rows, each with its own share, so the shares are added up: rows
            // of 300 and 200 would make 500.
            const QByteArray details = line.split(',').at(4);
            reported += details.left(details.indexOf(' ')).toULongLong();
        }
        // The stop row repeats the total, so the loss can be seen without adding up the rows.
        if (line.contains(",record stop,") && line.contains(QByteArray::number(dropped) + " frames"))
            stopSays = true;
    }
    QCOMPARE(reported, dropped);
    QVERIFY(stopSays);
}

// An offline conversion may go only as fast as the writer: its full queue
// waits instead of refusing, and every frame is kept in order.
void TestRecorder::fullQueueWaitsWhenAsked_data()
{
    QTest::addColumn<bool>("wait");
    QTest::newRow("refusing") << false;
    QTest::newRow("waiting") << true;
}

void TestRecorder::fullQueueWaitsWhenAsked()
{
    QFETCH(bool, wait);
    ManualClock clock;
    Recorder recorder(&clock);
    recorder.setQueueCapacity(10);
    // With waiting on, frameReceived() blocks the caller until there is room. That suits a
    // conversion, but it would hold up whoever delivers live frames.
    recorder.setWaitWhenFull(wait);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    const int pushed = 20000;
    for (int i = 0; i < pushed; ++i)
        recorder.frameReceived(0, numbered(i));
    recorder.stop();
    const QString busLog = QDir(recorder.folder()).filePath("bus.log");
    // This row shows that the load really overfills the queue; without it, the other row could
    // pass with a writer that simply kept up.
    if (!wait) {
        QVERIFY(recorder.droppedFrames() > 0);
        return;
    }
    QCOMPARE(recorder.droppedFrames(), quint64(0));
    QCOMPARE(countNumberedFrames(busLog), pushed);
}

void TestRecorder::wallStartNamesFolderAndTimesLog()
{
    // The clock starts at 5 s and not at 0, to show that log times count from the start of the
    // recording and do not include the clock's own reading.
    ManualClock clock(5000000000LL);
    Recorder recorder(&clock);
    const qint64 startUs = qint64(1702212345) * 1000000 + 250000;
    recorder.setWallStartUs(startUs);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    clock.advanceMs(2);
    recorder.frameReceived(0, numbered(0));
    recorder.stop();
    // The name is in local time, made by the same conversion as here, so the test holds in any
    // time zone.
    const QString expected = QDateTime::fromMSecsSinceEpoch(startUs / 1000).toString("yyyy-MM-ddTHH-mm-ss");
    QCOMPARE(QFileInfo(recorder.folder()).fileName(), expected);
    const QList<QByteArray> log = lines(QDir(recorder.folder()).filePath("bus.log"));
    QCOMPARE(log.size(), 1);
    LogFrame f;
    QVERIFY(parseLogLine(log.first(), &f));
    // The 2 ms passed since the start are added to the given wall time: 1702212345.250000 becomes
    // 1702212345.252000.
    QCOMPARE(f.timeUs, startUs + 2000);
}

void TestRecorder::moduleCsvHeaderAndParts()
{
    ManualClock clock;
    Recorder recorder(&clock);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    Ovira ovira = makeOvira();
    recorder.moduleFound(&ovira);
    clock.advanceMs(250);
    recorder.readings(&ovira, 0);
    // A configuration to Both mode starts a second file with both units.
    ovira.canMode = Ovira::CanModeBoth;
    recorder.commandSent(&ovira, CANMessage(0x009), {0});
    ovira.voltage[0] = 4.25;
    clock.advanceMs(250);
    recorder.readings(&ovira, 0);
    recorder.moduleLost(&ovira, QStringLiteral("timed out"));
    recorder.readings(&ovira, 0); // no record, no row
    recorder.stop();

    const QDir dir(recorder.folder());
    const QList<QByteArray> first = lines(dir.filePath("Ovira8-2001.csv"));
    QVERIFY(first.contains("# Kind,Ovira8"));
    QVERIFY(first.contains("# Serial,2001"));
    QVERIFY(first.contains("# Firmware,1.55"));
    QVERIFY(first.contains("# CAN ID,0x430"));
    QVERIFY(first.contains("# Bit rate,1M"));
    QVERIFY(first.contains("# Mode,Pressure"));
    // The header stands just above the rows, and this file has one row, so the header is the last
    // line but one.
    QVERIFY(first.contains("# Rate,250 Hz"));
    QCOMPARE(first.at(first.size() - 2),
             QByteArray("Time [s],Port 1 [kPa],Port 2 [kPa],Port 3 [kPa],Port 4 [kPa],Port 5 [kPa],Port 6 [kPa],"
                        "Port 7 [kPa],Port 8 [kPa],Battery [V],Board Temp [deg C]"));
    QCOMPARE(first.last(), QByteArray("0.250000,0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,12.1,29.5"));
    const QList<QByteArray> second = lines(dir.filePath("Ovira8-2001-2.csv"));
    QVERIFY(second.contains("# Mode,Both"));
    QVERIFY(second.at(second.size() - 2).startsWith("Time [s],Port 1 [kPa],Port 1 [V],Port 2 [kPa]"));
    // In Both mode each port has two columns side by side: 0.5 kPa and 4.25 V for port 1, then 1.5
    // kPa for port 2.
    QVERIFY(second.last().startsWith("0.500000,0.5,4.25,1.5,"));
    // Each part is complete by itself: the same number of lines for settings, header and its one
    // row.
    QCOMPARE(second.size(), first.size());

    const QByteArray events = readAll(dir.filePath("events.csv"));
    QVERIFY(events.contains(",module found,Ovira8-2001,"));
    QVERIFY(events.contains(",configuration sent,Ovira8-2001,,009#0000000000000000"));
    // The event names the file that goes on, so a reader of events.csv can follow a module across
    // its parts.
    QVERIFY(events.contains(",new file,Ovira8-2001,settings changed: readings continue in Ovira8-2001-2.csv,"));
    QVERIFY(events.contains(",module lost,Ovira8-2001,timed out,"));
}

// Acceleration and rate are handed over separately, and a row is complete when the rate follows an
// acceleration. Three pairs therefore give three rows.
void TestRecorder::imuRowHoldsBothSets()
{
    ManualClock clock;
    Recorder recorder(&clock);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    IMU imu;
    imu.serialNumber = 1001;
    imu.infoReceived = true;
    recorder.moduleFound(&imu);
    // Rates before any acceleration make no row: half a set.
    recorder.readings(&imu, IMU::DecodedRate);
    for (int set = 0; set < 3; ++set) {
        clock.advanceMs(10);
        // The expected rows keep three decimals for acceleration and one for rate: 0.1234 becomes
        // 0.123, 30 / 2.8 = 10.71 becomes 10.7, and -1 / 2.8 = -0.357 becomes -0.4.
        imu.accel[0] = 0.1234 + set;
        imu.accel[1] = -0.25;
        imu.accel[2] = 1.0;
        recorder.readings(&imu, IMU::DecodedAccel);
        imu.rate[0] = 30 / 2.8;
        imu.rate[1] = -1 / 2.8;
        imu.rate[2] = set;
        recorder.readings(&imu, IMU::DecodedRate);
    }
    recorder.stop();
    const QList<QByteArray> rows = rowsOf(lines(QDir(recorder.folder()).filePath("IMU-1001.csv")));
    QCOMPARE(rows, QList<QByteArray>({"0.010000,0.123,-0.25,1,10.7,-0.4,0", "0.020000,1.123,-0.25,1,10.7,-0.4,1",
                                      "0.030000,2.123,-0.25,1,10.7,-0.4,2"}));
}

// An IMU announces its ranges; its filters come in the information frames
// after, before its first reading: the file's header has them.
void TestRecorder::imuFileHoldsFiltersToldAfterItsAnnouncement()
{
    ManualClock clock;
    Recorder recorder(&clock);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    IMU imu;
    imu.serialNumber = 1001;
    // The filters are not known yet at this point. The header can hold them only if it is made up
    // later than the announcement, with the first reading.
    recorder.moduleFound(&imu);
    imu.latFilter = 100;
    imu.longFilter = 101;
    imu.vertFilter = 150;
    imu.gyroFilter = 90;
    imu.infoReceived = true;
    clock.advanceMs(10);
    // Both halves are needed for the one row checked at the end.
    recorder.readings(&imu, IMU::DecodedAccel);
    recorder.readings(&imu, IMU::DecodedRate);
    recorder.stop();
    const QList<QByteArray> csv = lines(QDir(recorder.folder()).filePath("IMU-1001.csv"));
    QCOMPARE(settingLine(csv, "Lateral filter"), QByteArray("# Lateral filter,100"));
    QCOMPARE(settingLine(csv, "Longitudinal filter"), QByteArray("# Longitudinal filter,101"));
    QCOMPARE(settingLine(csv, "Vertical filter"), QByteArray("# Vertical filter,150"));
    QCOMPARE(settingLine(csv, "Gyro filter"), QByteArray("# Gyro filter,90"));
    QCOMPARE(settingLine(csv, "Confirmed"), QByteArray("# Confirmed,announced by the module"));
    QCOMPARE(rowsOf(csv).size(), 1);
}

// Sets handed on together in one batch keep the times their frames came at,
// not the time of the hand-off.
void TestRecorder::rowsKeepTheirArrival()
{
    ManualClock clock;
    Recorder recorder(&clock);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    Ovira ovira = makeOvira();
    recorder.moduleFound(&ovira);
    // Taken before the clock moves on, as arrival times are given on the recorder's clock and the
    // rows count from its start.
    const qint64 startNs = clock.nowNs();
    clock.advanceMs(100);
    // Arrivals at 40, 44 and 48 ms are handed over at 100 ms; times taken at the hand-off would
    // give three rows at 0.100000.
    for (int i = 0; i < 3; ++i)
        recorder.readings(&ovira, 0, startNs + (40 + 4 * i) * 1000000LL);
    recorder.readings(&ovira, 0); // no arrival known: now
    recorder.stop();
    QList<QByteArray> times;
    for (const QByteArray &row : rowsOf(lines(QDir(recorder.folder()).filePath("Ovira8-2001.csv"))))
        times << row.left(row.indexOf(','));
    QCOMPARE(times, QList<QByteArray>({"0.040000", "0.044000", "0.048000", "0.100000"}));
}

void TestRecorder::numberAtResolution_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("board temp 473/15.55") << 473 / 15.55 << 2 << QByteArray("30.42");
    // 273 * 0.1 is slightly more than 27.3 as a double; rounding to the step size keeps the stray
    // digits out of the file.
    QTest::newRow("0.1 steps") << 273 * 0.1 << 1 << QByteArray("27.3");
    QTest::newRow("trailing zeros") << 12.1 << 3 << QByteArray("12.1");
    QTest::newRow("whole") << 4.0 << 3 << QByteArray("4");
    QTest::newRow("no decimals") << 1399.0 << 0 << QByteArray("1399");
    QTest::newRow("negative") << -32.768 << 3 << QByteArray("-32.768");
    // Rounding gives minus zero, which must be written as 0 without its sign.
    QTest::newRow("rounds to zero") << -0.0004 << 3 << QByteArray("0");
    // A value that is not a number leaves its cell empty, and the row keeps its columns.
    QTest::newRow("NaN") << std::nan("") << 2 << QByteArray();
}

void TestRecorder::numberAtResolution()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QByteArray, text);
    QCOMPARE(ModuleCsv::number(value, decimals), text);
}

// Raw counts are turned into units with the protocol's own factors and must come back as round
// steps: 250 to 257 become 25 to 25.7, 12345 becomes 12.345 and 473 becomes 30.42. The clock
// stands still, so the row is at 0.000000.
void TestRecorder::kelvo8AtItsResolution()
{
    ManualClock clock;
    Recorder recorder(&clock);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    Kelvo8 kelvo8;
    kelvo8.serialNumber = 3001;
    kelvo8.outputMode = Kelvo8::ModeCelsius;
    for (int i = 0; i < 8; ++i)
        kelvo8.channel[i] = (250 + i) * Kelvo8CelsiusFactor;
    kelvo8.batteryVolts = 12345 / Kelvo8StandardSupplyDivisor;
    kelvo8.boardTemp = 473 / Kelvo8StandardBoardTempDivisor;
    recorder.moduleFound(&kelvo8);
    recorder.readings(&kelvo8, 0);
    recorder.stop();
    const QList<QByteArray> csv = lines(QDir(recorder.folder()).filePath("Kelvo8-3001.csv"));
    QCOMPARE(rowsOf(csv), QList<QByteArray>({"0.000000,25,25.1,25.2,25.3,25.4,25.5,25.6,25.7,12.345,30.42"}));
    QCOMPARE(settingLine(csv, "Confirmed"), QByteArray("# Confirmed,announced by the module"));
}

// A command holds the rows back until its check concludes; then a new part
// says what the module confirmed, or the same part goes on when nothing changed.
void TestRecorder::partAfterCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QByteArray>("changedLine");
    QTest::addColumn<QByteArray>("confirmedLine");
    QTest::newRow("rate confirmed") << "rate" << true << QByteArray("# Rate,100 Hz")
                                    << QByteArray("# Confirmed,yes: Configuration applied: the module reports 100 Hz");
    QTest::newRow("rate not confirmed") << "rate" << false << QByteArray("# Rate,100 Hz")
                                        << QByteArray("# Confirmed,no: Not confirmed after 2 s: the module still reports 250 Hz");
    QTest::newRow("bit rate") << "bitrate" << true << QByteArray("# Bit rate,250K")
                              << QByteArray("# Confirmed,yes: Bit rate 250K applied");
    // An empty changedLine tells the test to expect no second file.
    QTest::newRow("nothing changed") << "same" << true << QByteArray() << QByteArray();
    // The module goes away before its check concludes, so the row held back must still be written,
    // under the settings that were sent.
    QTest::newRow("module lost") << "lost" << false << QByteArray("# Rate,100 Hz")
                                 << QByteArray("# Confirmed,no: the module was lost (timed out) before it confirmed");
}

void TestRecorder::partAfterCommand()
{
    QFETCH(QString, command);
    QFETCH(bool, confirmed);
    QFETCH(QByteArray, changedLine);
    QFETCH(QByteArray, confirmedLine);
    ManualClock clock;
    Recorder recorder(&clock);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    Ovira ovira = makeOvira();
    recorder.moduleFound(&ovira);
    clock.advanceMs(100);
    recorder.readings(&ovira, 0);
    QVERIFY(!recorder.awaitsConfirmation(&ovira));
    if (command == "bitrate") {
        // The page sends first and writes the record afterwards.
        recorder.commandSent(&ovira, bitRateChangeFrame(FrameId::OviraCommand, 1, 0), {0});
        ovira.baudIndex = 1;
    } else {
        // A transmitRate of 4 shows as 100 Hz. The "same" command sends the settings unchanged and
        // still has to wait for its check.
        if (command != "same")
            ovira.transmitRate = 4;
        recorder.commandSent(&ovira, oviraConfigFrame(ovira, 0), {0});
    }
    QVERIFY(recorder.awaitsConfirmation(&ovira));
    // Read while the module has not answered: held for the part it belongs to.
    clock.advanceMs(100);
    recorder.readings(&ovira, 0);
    clock.advanceMs(100);
    if (command == "lost") {
        recorder.moduleLost(&ovira, QStringLiteral("timed out"));
    } else {
        // Hands over the part after the first ": " of the expected line, as the recorder puts yes
        // or no in front itself. Later colons stay in the text. For the empty line of "nothing
        // changed" this gives an empty message.
        recorder.settingsConcluded(&ovira, confirmed, confirmedLine.mid(confirmedLine.indexOf(": ") + 2));
        QVERIFY(!recorder.awaitsConfirmation(&ovira));
        clock.advanceMs(100);
        recorder.readings(&ovira, 0);
    }
    recorder.stop();

    const QDir dir(recorder.folder());
    const QList<QByteArray> first = lines(dir.filePath("Ovira8-2001.csv"));
    QCOMPARE(settingLine(first, "Rate"), QByteArray("# Rate,250 Hz"));
    QCOMPARE(settingLine(first, "Bit rate"), QByteArray("# Bit rate,1M"));
    // Rows are read at 100, 200 and 400 ms. The last one needs a module that is still there, so
    // "lost" has two.
    const int total = command == "lost" ? 2 : 3;
    // Settings that turn out the same do not split the file: the held row goes into the first part
    // and the later one follows it.
    if (changedLine.isEmpty()) {
        QVERIFY(!dir.exists("Ovira8-2001-2.csv"));
        QCOMPARE(rowsOf(first).size(), total);
        return;
    }
    // Just the row from before the command belongs to the old settings; the other two, or one when
    // the module is lost, go to the second part.
    QCOMPARE(rowsOf(first).size(), 1);
    const QList<QByteArray> second = lines(dir.filePath("Ovira8-2001-2.csv"));
    QVERIFY2(second.contains(changedLine), second.join('\n').constData());
    QCOMPARE(settingLine(second, "Confirmed"), confirmedLine);
    // The held row keeps the time it was read at.
    const QList<QByteArray> rows = rowsOf(second);
    QCOMPARE(rows.size(), total - 1);
    QVERIFY(rows.first().startsWith("0.200000,"));
}

void TestRecorder::unwritableFolderRefusesToStart_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<bool>("needsNonRoot");
    // A folder cannot be made below a plain file, whoever asks, so this row holds for root too.
    QTest::newRow("inside a file") << QStringLiteral("FILE/recordings") << false;
    QTest::newRow("read-only file system") << QStringLiteral("/proc/korvane-recordings") << false;
    QTest::newRow("no permission") << QStringLiteral("LOCKED") << true;
}

void TestRecorder::unwritableFolderRefusesToStart()
{
    QFETCH(QString, parent);
    QFETCH(bool, needsNonRoot);
    // Root is not bound by permission bits and could write to the locked folder, so the refusal
    // could not be seen.
    if (needsNonRoot && geteuid() == 0)
        QSKIP("root writes everywhere");
    QFile file(_dir->filePath("FILE"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QDir(_dir->path()).mkdir("LOCKED");
    // The folder can be read and entered but not written to, so making the recording's folder
    // inside it fails.
    QFile::setPermissions(_dir->filePath("LOCKED"), QFile::ReadOwner | QFile::ExeOwner);
    parent.replace(QLatin1String("FILE"), _dir->filePath("FILE")).replace(QLatin1String("LOCKED"), _dir->filePath("LOCKED"));

    ManualClock clock;
    Recorder recorder(&clock);
    QSignalSpy started(&recorder, &Recorder::started);
    QVERIFY(!recorder.start(parent, {"can0"}, QStringLiteral("test")));
    QVERIFY(!recorder.isRecording());
    QVERIFY(recorder.lastError().startsWith(QLatin1String("Cannot record")));
    // A refused start must not tell listeners that a recording began.
    QCOMPARE(started.count(), 0);
    recorder.frameReceived(0, numbered(0)); // harmless
    QFile::setPermissions(_dir->filePath("LOCKED"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// On Unix an open file can be removed and writes to it still succeed, so no write error tells of
// the loss; the recorder has to notice by itself that the name is gone.
void TestRecorder::removedFileStopsRecording()
{
    ManualClock clock;
    Recorder recorder(&clock);
    QSignalSpy stopped(&recorder, &Recorder::stopped);
    QVERIFY(recorder.start(_dir->path(), {"can0"}, QStringLiteral("test")));
    const QString busLog = QDir(recorder.folder()).filePath("bus.log");
    recorder.frameReceived(0, numbered(0));
    // Waits until the first frame is on disk, so that the file is removed in the middle of a
    // working recording.
    QVERIFY(QTest::qWaitFor([&] { return lines(busLog).size() == 1; }, 2000));
    QVERIFY(QFile::remove(busLog));
    recorder.frameReceived(0, numbered(1));
    QVERIFY(stopped.wait(3000));
    QVERIFY(!recorder.isRecording());
    const QString problem = stopped.first().at(1).toString();
    QVERIFY2(problem.contains(QLatin1String("bus.log was removed")), qPrintable(problem));
    // The reason stays available after the signal, for code that asks later.
    QCOMPARE(recorder.lastError(), problem);
    // What else was written is whole and says why it ended.
    const QByteArray events = readAll(QDir(recorder.folder()).filePath("events.csv"));
    QVERIFY(events.endsWith('\n'));
    QVERIFY(events.contains(",recording stopped,,bus.log was removed"));
}

// Runs in a child process because the size limit holds for a whole process and would also hit the
// files of this test run.
void TestRecorder::fullDiskStopsWithWholeLines()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(ChildEnv), _dir->path());
    child.setProcessEnvironment(env);
    // Starts this same program again; the variable set above makes its main() record instead of
    // test.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit); // not killed by SIGXFSZ
    QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
    const QStringList out = QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    QVERIFY(out.size() >= 2);
    const int queued = out.at(0).toInt();
    // Part of this text is the system's wording for the error, so it depends on the language the
    // child runs in.
    QVERIFY2(out.at(1).contains(QLatin1String("Cannot write bus.log: File too large")), qPrintable(out.at(1)));

    const QStringList folders = QDir(_dir->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    const QDir folder(_dir->filePath(folders.first()));
    const QString busLog = folder.filePath("bus.log");
    QVERIFY(QFileInfo(busLog).size() <= qint64(ChildFileSizeLimit));
    // Every line before the stop is there and whole, in order.
    const int kept = countNumberedFrames(busLog);
    // The limit leaves room for about 1424 lines, so fewer than 1000 would mean that frames were
    // lost before it was reached.
    QVERIFY(kept > 1000);
    // Frames still in the queue when the write failed are lost, so the log may hold fewer than
    // were handed over.
    QVERIFY(kept <= queued);
    const QByteArray events = readAll(folder.filePath("events.csv"));
    QVERIFY(events.endsWith('\n'));
    QVERIFY(events.contains(",recording stopped,,Cannot write bus.log: File too large"));
}

// Written out instead of using a QTEST macro, because the child has to branch off before any test
// runs. The application object comes first, as both ways need an event loop.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString childFolder = qEnvironmentVariable(ChildEnv);
    if (!childFolder.isEmpty())
        return fullDiskChild(childFolder);
    TestRecorder test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_recorder.moc"
