// Logs that must not break a replay: absurd and overlong times, time jumps,
// junk, too many interfaces, no frame at all. Each one loads (or is refused)
// with what was odd told once, and plays to its end.
#include "can/clock.h"
#include "can/pcanstatus.h"
#include "record/replaydriver.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Handle of the channel that jumpIsANewSegment() opens directly; playThrough() asks
// pcanHandleOfSlot() for its handles instead.
const quint16 FirstChannel = 0x51;

// KORVANE_LOG_FIXTURES has to be defined by the build as the fixture folder. The file need not
// exist, which the "missing" row uses.
QString fixture(const QString &name)
{
    return QDir(QStringLiteral(KORVANE_LOG_FIXTURES)).filePath(name);
}

// The warnings the replay logged while loading.
QStringList warnings;
// A Qt message handler is a plain function without a context argument, so it gathers its texts in
// the file-level list above. While it is installed, messages of other types are dropped.
void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        warnings << text;
}

// Opens every channel and plays the whole log; the identifiers in the order
// they came, channel by channel.
QVector<quint32> playThrough(ReplayDriver &replay, ManualClock &clock)
{
    for (int slot = 0; slot < replay.channelNames().size(); ++slot)
        replay.initialize(pcanHandleOfSlot(slot), PcanBaud::Baud1M);
    // Turning seconds into whole milliseconds cuts the rest off, so a second is added to reach
    // past the last frame: 0.000015 s gives 0 + 1000 ms, 0.75 s gives 1750 ms.
    clock.advanceMs(qint64(replay.duration() * 1000) + 1000);
    QVector<quint32> ids;
    PcanRecord record;
    for (int slot = 0; slot < replay.channelNames().size(); ++slot) {
        // Any status other than Ok ends the channel, so an early error shows up as missing ids in
        // the caller's comparison.
        while (replay.read(pcanHandleOfSlot(slot), &record) == PcanStatus::Ok)
            ids << record.id;
    }
    return ids;
}

} // namespace

// Loads prepared logs and compares what was skipped, noted and played. Time comes from a
// ManualClock, so even a log that spans years plays without waiting.
class TestHostileLogs : public QObject
{
    Q_OBJECT

private slots:
    void loads_data();
    void loads();
    void refused_data();
    void refused();
    void lineLongerThanAnyBuffer();
    void jumpIsANewSegment();

private:
    // Shared by the test functions and data rows and not set back between them, so each replay has
    // to start from whatever time the clock has reached.
    ManualClock _clock;
};

void TestHostileLogs::loads_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QVector<quint32>>("played"); // channel by channel
    QTest::addColumn<int>("skipped");
    QTest::addColumn<double>("duration");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("notes");

    QTest::newRow("14-digit seconds") << "overflow.log" << QVector<quint32>{0x124, 0x125} << 1 << 0.5 << 1
                                      << QStringList{"1 line skipped, first at line 1: \"(99999999999999.0) can0 123#11\""};
    // The jump itself adds nothing to the duration: 0.1 s before it and 0.1 s after it make 0.2 s.
    // The line with 18 digits is skipped as unreadable and does not count as a second jump.
    QTest::newRow("jump of years, then 18 digits")
        << "jump.log" << QVector<quint32>{0x101, 0x102, 0x103, 0x104} << 1 << 0.2 << 1
        << QStringList{"1 line skipped, first at line 5: \"(123456789012345678.000000) can0 105#05\"",
                       "time jumps from 0.100000 s to 2003764205205.900000 s at line 3: played on as a new segment"};
    // Three segments add up to 0.75 s: 0.5 s before the first jump, 0.25 s from 1000.000000 to
    // 1000.250000, and a last segment of one frame that has no length.
    QTest::newRow("jumps back and forth")
        << "backjump.log" << QVector<quint32>{0x101, 0x102, 0x103, 0x104, 0x105} << 0 << 0.75 << 1
        << QStringList{"time jumps from 1702212345.500000 s to 1000.000000 s at line 3: played on as a new segment",
                       "time jumps from 1000.250000 s to 1702212346.000000 s at line 5: played on as a new segment"};
    QTest::newRow("leading zeros") << "zeros.log" << QVector<quint32>{0x101, 0x102} << 0 << 0.5 << 1 << QStringList();
    // Ten bad lines give a single note that quotes the first of them, so a log full of junk cannot
    // flood the notes.
    QTest::newRow("junk of every kind")
        << "junk.log" << QVector<quint32>{0x101, 0x1FFFFFFF, 0x106, 0x107, 0x109} << 10 << 1.0 << 1
        << QStringList{"10 lines skipped, first at line 1: \"# a comment\""};
    QTest::newRow("no newline at the end") << "lastline.log" << QVector<quint32>{0x101, 0x102} << 0 << 1.0 << 1
                                           << QStringList();
    // One frame with the same id on each of the sixteen channels that fit. The three frames on
    // can16 and can17 are told in the note but are not skipped lines, so that count stays 0.
    QVector<quint32> first16;
    for (quint32 i = 0; i < 16; ++i)
        first16 << 0x100;
    QTest::newRow("18 interfaces") << "interfaces.log" << first16 << 0 << 0.000015 << 16
                                   << QStringList{"18 interfaces, 16 channel slots: can16, can17 left out (3 frames not played)"};
}

void TestHostileLogs::loads()
{
    QFETCH(QString, file);
    QFETCH(QVector<quint32>, played);
    QFETCH(int, skipped);
    QFETCH(double, duration);
    QFETCH(int, channels);
    QFETCH(QStringList, notes);

    ReplayDriver replay(&_clock);
    QString error;
    warnings.clear();
    // The handler is in place for the load alone and is put back before any check, because a
    // failing QVERIFY returns at once and would leave it installed for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    const bool loaded = replay.load(fixture(file), &error);
    qInstallMessageHandler(previous);
    QVERIFY2(loaded, qPrintable(error));
    QCOMPARE(replay.skippedLines(), skipped);
    QCOMPARE(replay.channelNames().size(), channels);
    // The tolerance must stay far below the shortest duration in the table, 0.000015 s, and still
    // allow for rounding in doubles.
    QVERIFY2(qAbs(replay.duration() - duration) < 1e-9, qPrintable(QString::number(replay.duration(), 'f', 6)));
    QCOMPARE(replay.notes(), notes);
    // Told once each, on stderr.
    QStringList expected;
    for (const QString &note : notes)
        expected << QStringLiteral("Replay of %1: %2").arg(file, note);
    // Comparing the whole list also catches a warning given twice or one that has no matching
    // note.
    QCOMPARE(warnings, expected);
    QCOMPARE(playThrough(replay, _clock), played);
    // Holds only after playThrough() has read the channels empty.
    QVERIFY(replay.atEnd());
}

void TestHostileLogs::refused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty") << "empty.log" << "holds no CAN frame in candump log format";
    // With unreadable lines the message adds their number and the first one's text, which helps to
    // tell a wrong file from an empty one.
    QTest::newRow("wholly unreadable")
        << "noframes.log" << "holds no CAN frame in candump log format (2 lines skipped, first at line 1: \"hello\")";
    QTest::newRow("missing") << "none.log" << "cannot read";
}

void TestHostileLogs::refused()
{
    QFETCH(QString, file);
    QFETCH(QString, says);
    ReplayDriver replay(&_clock);
    QString error;
    QVERIFY(!replay.load(fixture(file), &error));
    // The message must name the full path as well as the reason.
    QVERIFY2(error.contains(fixture(file)) && error.contains(says), qPrintable(error));
}

// A line of megabytes with no frame in it, between two frames: one skipped
// line, whether read in the load's large pieces or a channel's small ones.
void TestHostileLogs::lineLongerThanAnyBuffer()
{
    QTemporaryDir dir;
    QFile f(dir.filePath("long.log"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The long line starts like a real frame, with a time and an interface, so it cannot be
    // dismissed by its first characters.
    f.write("(1.000000) can0 101#01\n(1.1) can0 ");
    f.write(QByteArray(5 * 1024 * 1024, 'x'));
    f.write("\n(1.200000) can0 102#02\n");
    // Closing writes the buffered text out; the load opens the file by its name and would
    // otherwise miss the end.
    f.close();
    ReplayDriver replay(&_clock);
    QString error;
    QtMessageHandler previous = qInstallMessageHandler(collect);
    QVERIFY(replay.load(f.fileName(), &error));
    qInstallMessageHandler(previous);
    QCOMPARE(replay.skippedLines(), 1);
    // Lines count from 1, and the five megabytes count as one line however many pieces they are
    // read in.
    QCOMPARE(replay.firstSkippedLine(), qint64(2));
    QCOMPARE(playThrough(replay, _clock), QVector<quint32>({0x101, 0x102}));
}

// The replay goes on across a jump at the log's pace, with no wait for the
// years between.
void TestHostileLogs::jumpIsANewSegment()
{
    ReplayDriver replay(&_clock);
    QString error;
    QtMessageHandler previous = qInstallMessageHandler(collect);
    QVERIFY(replay.load(fixture("jump.log"), &error));
    qInstallMessageHandler(previous);
    QCOMPARE(replay.jumps().size(), 1);
    QCOMPARE(replay.jumps().at(0).line, qint64(3));
    replay.initialize(FirstChannel, PcanBaud::Baud1M);
    PcanRecord record;
    // The log's first frame is due as soon as the channel is open, before the clock has moved.
    QCOMPARE(replay.read(FirstChannel, &record), PcanStatus::Ok);
    _clock.advanceMs(100);
    QCOMPARE(replay.read(FirstChannel, &record), PcanStatus::Ok);
    QCOMPARE(record.id, 0x102u);
    // The first frame after the jump follows at once; the next 0.1 s later.
    QCOMPARE(replay.read(FirstChannel, &record), PcanStatus::Ok);
    QCOMPARE(record.id, 0x103u);
    // Empty here means not yet due: 0x104 comes 0.1 s after 0x103, and the clock has not moved
    // since.
    QCOMPARE(replay.read(FirstChannel, &record), PcanStatus::QRcvEmpty);
    _clock.advanceMs(100);
    QCOMPARE(replay.read(FirstChannel, &record), PcanStatus::Ok);
    QCOMPARE(record.id, 0x104u);
    // The position counts played time, 0.1 s in each segment, and leaves out the years between
    // them.
    QCOMPARE(replay.position(), 0.2);
}

QTEST_GUILESS_MAIN(TestHostileLogs)
#include "tst_hostilelogs.moc"
