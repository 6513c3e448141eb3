// candump log lines: our writer against our reader and against the readers
// of other tools (python-can's CanutilsLogReader, can-utils' log2asc).
#include "record/candumplog.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

// Lets a data table hold whole LogFrame values, since addColumn() and QFETCH go through Qt's
// meta-type system.
Q_DECLARE_METATYPE(LogFrame)

namespace {

// Prints one line per message with the fields in the order describe() uses: direction, time,
// channel, hex id, extended, remote, length, data. The two layouts must change together, because
// pythonCanReadsWhatWeWrite() compares them as text.
const char PythonReader[] =
    "import can, sys\n"
    "for m in can.io.CanutilsLogReader(sys.argv[1]):\n"
    "    print('%s %.6f %s %x %d %d %d %s' % ('R' if m.is_rx else 'T', m.timestamp, m.channel,\n"
    "          m.arbitration_id, int(m.is_extended_id), int(m.is_remote_frame), m.dlc, bytes(m.data).hex()))\n";

// Builds a data frame from its bytes and takes the length from how many are given. The bytes are
// stored without a bounds check, so pass no more than LogFrame's data holds.
LogFrame makeFrame(qint64 timeUs, const char *iface, quint32 id, std::initializer_list<int> bytes, bool sent = false)
{
    LogFrame f;
    f.timeUs = timeUs;
    f.interface = iface;
    f.id = id;
    // The extended flag follows from the id: 0x7FF is the largest 11-bit id and stays standard,
    // 0x1ABCDEF0 becomes extended. An extended frame with a small id therefore needs the flag set
    // by hand.
    f.extended = id > 0x7FF;
    f.sent = sent;
    int i = 0;
    for (int b : bytes)
        f.data[i++] = quint8(b);
    f.length = quint8(i);
    return f;
}

// Turns a frame into one line of text, so that a single comparison covers its fields and a failure
// prints them. A remote frame shows its length but no data, which leaves the line ending in a
// space.
QString describe(const LogFrame &f)
{
    // The time is split with integers and its remainder padded to six digits, so 1500000 becomes
    // 1.500000 without rounding. The id is lower-case hex without padding, as Python's %x prints
    // it.
    return QStringLiteral("%1 %2.%3 %4 %5 %6 %7 %8 %9")
        .arg(f.sent ? "T" : "R")
        .arg(f.timeUs / 1000000)
        .arg(f.timeUs % 1000000, 6, 10, QLatin1Char('0'))
        .arg(QString::fromLatin1(f.interface))
        .arg(f.id, 0, 16)
        .arg(int(f.extended))
        .arg(int(f.remote))
        .arg(f.length)
        .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(f.data), f.remote ? 0 : f.length).toHex()));
}

} // namespace

// Checks the log format from three sides: fixed lines written and parsed, random frames sent
// through our writer and back, and the same kind of random log read by two outside programs. An
// error shared by our writer and reader would pass the round trip, which is why the fixed lines
// and outside readers are needed.
class TestCandumpLog : public QObject
{
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
    void frameTextAlone();
    void parses_data();
    void parses();
    void roundTripsRandomFrames();
    void pythonCanReadsWhatWeWrite();
    void log2ascReadsWhatWeWrite();

private:
    QVector<LogFrame> randomFrames(int count);
    QString writeLog(const QVector<LogFrame> &frames);
    // Lives as long as the test object. Both tests with outside readers write random.log here, the
    // later one replacing the earlier file.
    QTemporaryDir _dir;
};

// The rows fix the exact layout: seconds padded to ten digits, microseconds to six, ids of three
// or eight upper-case digits, and a final T on sent frames alone.
void TestCandumpLog::formats_data()
{
    QTest::addColumn<LogFrame>("frame");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("IMU data") << makeFrame(1702212345123456, "can0", 0x470, {0x00, 0x0A, 0xFF, 0xF6, 0x03, 0xE8, 0x00, 0x00})
                              << QByteArray("(1702212345.123456) can0 470#000AFFF603E80000\n");
    QTest::newRow("sent request") << makeFrame(1702212345000001, "sim0", 0x006, {0x49, 0x4D}, true)
                                  << QByteArray("(1702212345.000001) sim0 006#494D T\n");
    QTest::newRow("extended") << makeFrame(5000000, "vcan1", 0x1ABCDEF0, {0x11})
                              << QByteArray("(0000000005.000000) vcan1 1ABCDEF0#11\n");
    QTest::newRow("no data") << makeFrame(1, "can0", 0x7FF, {})
                             << QByteArray("(0000000000.000001) can0 7FF#\n");
    // A remote frame carries no bytes but still has a length, so the length is set after
    // makeFrame() has made it 0. It appears as the 4 in R4.
    LogFrame rtr = makeFrame(2000000, "can0", 0x123, {});
    rtr.remote = true;
    rtr.length = 4;
    QTest::newRow("remote") << rtr << QByteArray("(0000000002.000000) can0 123#R4\n");
}

void TestCandumpLog::formats()
{
    QFETCH(LogFrame, frame);
    QFETCH(QByteArray, line);
    // appendLogLine() adds to what the array holds, so it starts empty here and the comparison
    // covers one line with its newline.
    QByteArray out;
    appendLogLine(&out, frame);
    QCOMPARE(out, line);
}

void TestCandumpLog::frameTextAlone()
{
    const quint8 data[8] = {0x43, 0x41, 0x4E, 0x53, 0x50, 0x02, 0xAB, 0xCD};
    QCOMPARE(frameText(0x008, false, 8, data), QByteArray("008#43414E535002ABCD"));
    // The length decides how much is printed: 2 takes 43 and 41 and leaves the other six bytes of
    // the array out.
    QCOMPARE(frameText(0x18FF0001, true, 2, data), QByteArray("18FF0001#4341"));
}

// The frame column holds the text describe() should give for the parsed line. It stays empty for
// refused lines, where parses() does not look at it.
void TestCandumpLog::parses_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("frame");
    QTest::newRow("candump -l") << QByteArray("(1702212345.123456) can0 470#000AFFF603E80000\n") << true
                                << "R 1702212345.123456 can0 470 0 0 8 000afff603e80000";
    QTest::newRow("sent mark") << QByteArray("(1702212345.123456) can0 006#0102 T") << true
                               << "T 1702212345.123456 can0 6 0 0 2 0102";
    // Covers three things at once: a short fraction, where .5 means 500000 microseconds, a Windows
    // line end, and an R mark that reads as received.
    QTest::newRow("received mark") << QByteArray("(1.5) can0 006#0102 R\r\n") << true << "R 1.500000 can0 6 0 0 2 0102";
    // Digits beyond the microseconds are cut off, not rounded: .1234567 gives 123456, where
    // rounding would give 123457.
    QTest::newRow("lower-case hex, long fraction") << QByteArray("(12.1234567) vcan0 1abcdef0#ff") << true
                                                   << "R 12.123456 vcan0 1abcdef0 1 0 1 ff";
    // An R without a digit means length 0. The expected text ends in a space because describe()
    // puts its empty data field there.
    QTest::newRow("remote") << QByteArray("(1.000000) can0 123#R") << true << "R 1.000000 can0 123 0 1 0 ";
    QTest::newRow("blank") << QByteArray("\n") << false << "";
    QTest::newRow("comment") << QByteArray("# a comment") << false << "";
    // 0x20000080 lies above 0x1FFFFFFF, the largest 29-bit id, so the line cannot be an ordinary
    // extended frame.
    QTest::newRow("error frame") << QByteArray("(1.000000) can0 20000080#0000000000000000") << false << "";
    QTest::newRow("CAN FD") << QByteArray("(1.000000) can0 123##1112233") << false << "";
    QTest::newRow("nine bytes") << QByteArray("(1.000000) can0 123#112233445566778899") << false << "";
    QTest::newRow("odd digit") << QByteArray("(1.000000) can0 123#112") << false << "";
    // Three digits mean a standard id, which ends at 7FF. 800 is refused and not taken for an
    // extended id.
    QTest::newRow("standard id too big") << QByteArray("(1.000000) can0 800#11") << false << "";
    QTest::newRow("no time") << QByteArray("can0 123#11") << false << "";
    QTest::newRow("trailing junk") << QByteArray("(1.000000) can0 123#11 X") << false << "";
}

void TestCandumpLog::parses()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, ok);
    QFETCH(QString, frame);
    LogFrame f;
    QCOMPARE(parseLogLine(line, &f), ok);
    if (ok)
        QCOMPARE(describe(f), frame);
}

// The fixed seed gives the same frames on each run, so a failure can be repeated. Remote frames
// are left out, which log2ascReadsWhatWeWrite() relies on when it compares data. Times may repeat
// but do not go back, as a step can be 0 microseconds.
QVector<LogFrame> TestCandumpLog::randomFrames(int count)
{
    QRandomGenerator random(20231210);
    QVector<LogFrame> frames;
    qint64 t = 1702212345000000;
    for (int i = 0; i < count; ++i) {
        LogFrame f;
        t += random.bounded(2000);
        f.timeUs = t;
        f.interface = random.bounded(2) ? "can0" : "sim1";
        f.extended = random.bounded(5) == 0;
        // bounded() excludes its limit, so extended ids reach 0x1FFFFFFF and standard ones 0x7FF.
        // In the same way bounded(9) below gives lengths from 0 to 8.
        f.id = f.extended ? random.bounded(0x20000000u) : random.bounded(0x800u);
        f.length = quint8(random.bounded(9));
        for (int b = 0; b < f.length; ++b)
            f.data[b] = quint8(random.bounded(256));
        f.sent = random.bounded(4) == 0;
        frames << f;
    }
    return frames;
}

QString TestCandumpLog::writeLog(const QVector<LogFrame> &frames)
{
    QByteArray text;
    for (const LogFrame &f : frames)
        appendLogLine(&text, f);
    const QString path = _dir.filePath(QStringLiteral("random.log"));
    QFile file(path);
    // QVERIFY returns without a value and so cannot be used in a function that returns a path;
    // qFatal ends the run instead. The file closes when it leaves scope, so its text is written
    // out before another program opens it.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestCandumpLog::roundTripsRandomFrames()
{
    const QVector<LogFrame> frames = randomFrames(2000);
    QByteArray text;
    for (const LogFrame &f : frames)
        appendLogLine(&text, f);
    const QList<QByteArray> lines = text.split('\n');
    // Each frame ends in a newline, so splitting 2000 lines gives 2001 pieces.
    QCOMPARE(lines.size(), frames.size() + 1); // the last is empty
    for (int i = 0; i < frames.size(); ++i) {
        LogFrame back;
        QVERIFY2(parseLogLine(lines.at(i), &back), lines.at(i).constData());
        QCOMPARE(describe(back), describe(frames.at(i)));
    }
}

void TestCandumpLog::pythonCanReadsWhatWeWrite()
{
    const QVector<LogFrame> frames = randomFrames(500);
    const QString path = writeLog(frames);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(PythonReader), path});
    // This also fails when python3 cannot be started, not just when it runs longer than a minute.
    QVERIFY2(python.waitForFinished(60000), "python3 did not finish");
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData()); // python3-can: tools/deps.sh
    const QStringList lines = QString::fromLatin1(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), frames.size());
    // Frames without data end in a space on both sides; trimming both keeps that space from
    // mattering.
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(lines.at(i).trimmed(), describe(frames.at(i)).trimmed());
}

void TestCandumpLog::log2ascReadsWhatWeWrite()
{
    const QVector<LogFrame> frames = randomFrames(300);
    const QString path = writeLog(frames);
    QProcess log2asc;
    // The interfaces are numbered from 1 in the order given here, so can0 comes out as 1 and sim1
    // as 2. The decoding below depends on this order.
    log2asc.start(QStringLiteral("log2asc"), {QStringLiteral("-I"), path, QStringLiteral("can0"), QStringLiteral("sim1")});
    QVERIFY2(log2asc.waitForStarted(10000), "log2asc missing: can-utils, see tools/deps.sh");
    QVERIFY(log2asc.waitForFinished(30000));
    QCOMPARE(log2asc.exitCode(), 0);
    // "   0.000000 1  470             Tx   d 8 00 0A FF ..." per frame.
    QStringList described;
    for (const QString &line : QString::fromLatin1(log2asc.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList parts = line.simplified().split(QLatin1Char(' '));
        // Header lines and other text have no Rx or Tx as their fourth word and are passed over.
        // The count check after the loop catches a frame line lost this way.
        if (parts.size() < 6 || (parts.at(3) != QLatin1String("Rx") && parts.at(3) != QLatin1String("Tx")))
            continue;
        QString id = parts.at(2).toLower();
        // An extended id is printed with an x after it: 1ABCDEF0x becomes 1abcdef0, the form that
        // arg(f.id, 0, 16) gives.
        id.remove(QLatin1Char('x'));
        described << QStringLiteral("%1 %2 %3 %4 %5")
                         .arg(parts.at(3).left(1) == QLatin1String("R") ? "R" : "T", parts.at(1) == QLatin1String("1") ? "can0" : "sim1", id,
                              parts.at(5), parts.mid(6).join(QString()).toLower());
    }
    QCOMPARE(described.size(), frames.size());
    for (int i = 0; i < frames.size(); ++i) {
        const LogFrame &f = frames.at(i);
        // Time is left out of both texts, so this test covers direction, interface, id, length and
        // data.
        const QString expected = QStringLiteral("%1 %2 %3 %4 %5")
                                     .arg(f.sent ? "T" : "R", QString::fromLatin1(f.interface))
                                     .arg(f.id, 0, 16)
                                     .arg(f.length)
                                     .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(f.data), f.length).toHex()));
        QCOMPARE(described.at(i), expected);
    }
}

QTEST_GUILESS_MAIN(TestCandumpLog)
#include "tst_candumplog.moc"
