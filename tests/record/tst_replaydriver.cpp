// The replay bus: pace, pause, speed, position, channels, sent frames and
// the discovery tags of the run that plays the log.
#include "can/clock.h"
#include "can/pcanstatus.h"
#include "record/replaydriver.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <cstring>

namespace {

// Drives a ReplayDriver through its bus calls on a ManualClock, so log time passes only when a
// test advances the clock and no test has to sleep. A typical test writes a short log into a fresh
// temporary directory, loads it, opens a channel and polls with readOne until the driver stops
// answering Ok. What a read returns depends on the clock and on earlier calls, so the order of
// load, initialize, advance and read is itself under test. The clock is shared by all tests and
// set back to zero before each one.
const quint16 Ch1 = 0x51; // slot 0
const quint16 Ch2 = 0x52; // slot 1

struct Read
{
    quint32 status;
    PcanRecord record;
};

// Starts from a zeroed record, so nothing from an earlier read can pass for a new frame when the
// status is not Ok.
Read readOne(ReplayDriver &replay, quint16 channel = Ch1)
{
    Read r{};
    r.status = replay.read(channel, &r.record);
    return r;
}

// Copies exactly six bytes, so the text needs at least six characters; its terminator is left out.
// The tag follows high byte first: 0xA001 becomes 0xA0, 0x01 in bytes 6 and 7.
PcanRecord request(quint32 id, const char *text, quint16 tag)
{
    PcanRecord r{};
    r.id = id;
    r.len = 8;
    std::memcpy(r.data, text, 6);
    r.data[6] = quint8(tag >> 8);
    r.data[7] = quint8(tag & 0xFF);
    return r;
}

} // namespace

class TestReplayDriver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void playsAtRecordedPace();
    void pauseSpeedAndSeek();
    void channelsByInterface();
    void announcementsTakeThisRunsTag();
    void writesGoNowhere();
    void refusesFilesWithoutFrames_data();
    void refusesFilesWithoutFrames();

private:
    QString write(const QByteArray &text);
    std::unique_ptr<QTemporaryDir> _dir;
    // Each test's driver holds a pointer to this clock, so it has to outlive them.
    ManualClock _clock;
};

// QtTest calls this before every test function and data row. Replacing the directory also deletes
// the previous one with its log.
void TestReplayDriver::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    _clock.setNs(0);
}

// A second call within one test overwrites the same file. The file is closed on return, so the
// text is on disk before load opens it. qFatal is used because QVERIFY returns without a value and
// only works in void functions.
QString TestReplayDriver::write(const QByteArray &text)
{
    const QString path = _dir->filePath("bus.log");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write the log");
    return path;
}

void TestReplayDriver::playsAtRecordedPace()
{
    ReplayDriver replay(&_clock);
    QString error;
    QVERIFY(replay.load(write("(100.000000) can0 101#01\n"
                              "(100.050000) can0 006#494D5544495300FF T\n"
                              "(100.100000) can0 102#0202\n"
                              "(100.600000) can0 103#030303\n"),
                        &error));
    QCOMPARE(replay.frameCount(), 3); // the sent one is not played
    // From the first played frame to the last: 100.6 - 100.0 s.
    QCOMPARE(replay.duration(), 0.6);
    // Nothing before the channel is opened.
    QCOMPARE(readOne(replay).status, PcanStatus::Initialize);
    QCOMPARE(replay.initialize(Ch1, PcanBaud::Baud1M), PcanStatus::Ok);
    QVERIFY(replay.isPlaying());
    // The first frame sits at offset 0, so it is due as soon as the channel opens, without any
    // clock advance.
    Read r = readOne(replay);
    QCOMPARE(r.status, PcanStatus::Ok);
    QCOMPARE(r.record.id, 0x101u);
    QCOMPARE(readOne(replay).status, PcanStatus::QRcvEmpty);
    // 99 ms and then 1 ms pin the boundary: the frame logged at 100 ms is not due early, and is
    // due at exactly 100 ms.
    _clock.advanceMs(99);
    QCOMPARE(readOne(replay).status, PcanStatus::QRcvEmpty);
    _clock.advanceMs(1);
    r = readOne(replay);
    QCOMPARE(r.status, PcanStatus::Ok);
    QCOMPARE(r.record.id, 0x102u);
    QCOMPARE(int(r.record.len), 2);
    QCOMPARE(int(r.record.data[1]), 2);
    _clock.advanceMs(500);
    QCOMPARE(readOne(replay).record.id, 0x103u);
    QVERIFY(replay.atEnd());
    _clock.advanceMs(1000);
    // The clock stands at 1.6 s, but the position stops at the log's length.
    QCOMPARE(replay.position(), 0.6);
    QCOMPARE(readOne(replay).status, PcanStatus::QRcvEmpty);
    QCOMPARE(replay.framesRead(), quint64(3));
}

void TestReplayDriver::pauseSpeedAndSeek()
{
    QByteArray log;
    // 100 frames, 0.1 s apart, 9.9 s in all. Adding 0x100 and keeping two digits pads the hex: 5
    // gives "105", then "05". Each data byte is thus the frame's index.
    for (int i = 0; i < 100; ++i)
        log += QByteArray("(") + QByteArray::number(50.0 + i * 0.1, 'f', 6) + ") can0 200#" + QByteArray::number(i + 0x100, 16).right(2) + "\n";
    ReplayDriver replay(&_clock);
    QString error;
    QVERIFY(replay.load(write(log), &error));
    replay.initialize(Ch1, PcanBaud::Baud1M);
    // Takes everything due now and returns the frame indices, so gaps, repeats and wrong order all
    // show up in one comparison.
    auto drain = [&] {
        QVector<int> got;
        for (Read r = readOne(replay); r.status == PcanStatus::Ok; r = readOne(replay))
            got << r.record.data[0];
        return got;
    };
    QCOMPARE(drain(), QVector<int>({0}));
    replay.pause();
    _clock.advanceMs(5000);
    QVERIFY(drain().isEmpty());
    QCOMPARE(replay.position(), 0.0);
    replay.play();
    replay.setSpeed(4.0);
    _clock.advanceMs(100); // 0.4 s of the log
    QCOMPARE(drain(), QVector<int>({1, 2, 3, 4}));
    replay.setSpeed(100.0); // clamped to 16x
    QCOMPARE(replay.speed(), ReplayDriver::MaxSpeed);
    // The lower clamp carries the next step: 400 ms at 0.25x moves the position from 0.4 to 0.5 s
    // and frees frame 5. At an unclamped 0.01x nothing would fall due.
    replay.setSpeed(0.01);
    QCOMPARE(replay.speed(), ReplayDriver::MinSpeed);
    _clock.advanceMs(400); // 0.1 s
    QCOMPARE(drain(), QVector<int>({5}));
    // A seek brings the refill span before the position at once.
    auto span = [](int first, int last) {
        QVector<int> v;
        for (int i = first; i <= last; ++i)
            v << i;
        return v;
    };
    // One frame each 0.1 s: the refill span in frames.
    const int refill = int(ReplayDriver::RefillSeconds * 10);
    // Both ends count: with a refill span of 3 s this would be frames 50 to 80, including the one
    // at the position itself.
    replay.seek(8.0);
    QCOMPARE(drain(), span(std::max(0, 80 - refill), 80));
    replay.seek(1.0); // backwards: as much as there is before it
    QCOMPARE(drain(), span(0, 10));
    replay.seek(100.0);
    // A target past the end is cut to the last frame's time.
    QCOMPARE(replay.position(), 9.9);
    QCOMPARE(drain(), span(std::max(0, 99 - refill), 99));
    // Play at the end starts over.
    replay.pause();
    replay.play();
    QCOMPARE(drain(), QVector<int>({0}));
    // Closing the last channel holds the position.
    replay.uninitialize(Ch1);
    QVERIFY(!replay.isPlaying());
}

void TestReplayDriver::channelsByInterface()
{
    ReplayDriver replay(&_clock);
    QString error;
    // candump -l of two interfaces, merged out of order.
    QVERIFY(replay.load(write("(10.000000) vcan1 111#11\n"
                              "(10.000000) can0 222#22\n"
                              "(9.000000) vcan1 333#33\n"
                              "junk\n"
                              "(10.000000) can0 20000080#0000000000000000\n"),
                        &error));
    // vcan1 takes slot 0 although can0 sorts before it by name, so Ch1 reads vcan1 and Ch2 reads
    // can0.
    QCOMPARE(replay.channelNames(), QVector<QByteArray>({"vcan1", "can0"}));
    // The junk line and the one with the eight-digit id; the other three are read back below.
    QCOMPARE(replay.skippedLines(), 2);
    quint32 condition = 0;
    QCOMPARE(replay.getValue(Ch2, PcanChannelCondition, &condition, sizeof condition), PcanStatus::Ok);
    QCOMPARE(condition, PcanCondition::Available);
    // Asking about a slot without an interface still succeeds; the answer is in the condition.
    // Only opening it fails.
    QCOMPARE(replay.getValue(0x53, PcanChannelCondition, &condition, sizeof condition), PcanStatus::Ok);
    QCOMPARE(condition, PcanCondition::Unavailable);
    QCOMPARE(replay.initialize(0x53, PcanBaud::Baud1M), PcanStatus::IllHw);
    replay.initialize(Ch1, PcanBaud::Baud1M);
    replay.initialize(Ch2, PcanBaud::Baud1M);
    // Third in the file but earliest in time, so it marks the start of the replay and the other
    // two follow 1 s later.
    QCOMPARE(readOne(replay, Ch1).record.id, 0x333u);
    QCOMPARE(readOne(replay, Ch2).status, PcanStatus::QRcvEmpty);
    _clock.advanceMs(1000);
    QCOMPARE(readOne(replay, Ch2).record.id, 0x222u);
    QCOMPARE(readOne(replay, Ch1).record.id, 0x111u);
}

void TestReplayDriver::announcementsTakeThisRunsTag()
{
    ReplayDriver replay(&_clock);
    QString error;
    // The recorded host asked with tags 0x1111 (IMU), 0x2222 (Kelvo8) and
    // 0x3333 (Ovira8); a second host asked the Ovira8 with 0x4444.
    QVERIFY(replay.load(write("(1.000000) can0 006#494D554449531111 T\n"
                              "(1.000000) can0 009#4B4F4B5638442222 T\n"
                              "(1.000000) can0 006#4F56495244533333 T\n"
                              "(1.000000) can0 006#4F56495244534444\n"
                              "(1.001000) can0 007#0470002003E91111\n"
                              "(1.002000) can0 014#0064960003E91111\n"
                              "(1.003000) can0 008#0480049603E92222\n"
                              "(1.004000) can0 006#0430029B07D13333\n"
                              "(1.005000) can0 006#0431029B07D24444\n"
                              "(1.006000) can0 008#43414E5350031111\n"),
                        &error));
    replay.initialize(Ch1, PcanBaud::Baud1M);
    // This run asks with its own tags.
    PcanRecord imu = request(0x006, "IMUDIS", 0xA001);
    PcanRecord kelvo8 = request(0x009, "KOKV8D", 0xA002);
    PcanRecord ovira = request(0x006, "OVIRDS", 0xA003);
    // Written before the clock moves, so this run's tags are known when the recorded answers, 1 ms
    // and later, fall due.
    QCOMPARE(replay.write(Ch1, &imu), PcanStatus::Ok);
    replay.write(Ch1, &kelvo8);
    replay.write(Ch1, &ovira);
    _clock.advanceMs(10);
    QVector<QPair<quint32, int>> got;
    for (Read r = readOne(replay); r.status == PcanStatus::Ok; r = readOne(replay))
        got.append({r.record.id, r.record.data[6] << 8 | r.record.data[7]});
    // Ten lines less the three sent ones. A tag is replaced only where it answers a recorded sent
    // request of the same module: 0x1111 on 0x007 becomes 0xA001, but on 0x008 it stays, because
    // the Kelvo8 was asked with 0x2222.
    const QVector<QPair<quint32, int>> expected = {
        {0x006, 0x4444},  // the other host's request, as it was
        {0x007, 0xA001},  // IMU announcement
        {0x014, 0xA001},  // IMU information
        {0x008, 0xA002},  // Kelvo8 announcement
        {0x006, 0xA003},  // Ovira8 announcement
        {0x006, 0x4444},  // answer to the other host: left alone
        {0x008, 0x1111},  // not an answer to a Kelvo8 request
    };
    QCOMPARE(got, expected);
}

void TestReplayDriver::writesGoNowhere()
{
    ReplayDriver replay(&_clock);
    QString error;
    QVERIFY(replay.load(write("(1.000000) can0 101#01\n"), &error));
    PcanRecord command = request(0x009, "CONFIG", 0x1234);
    QCOMPARE(replay.write(Ch1, &command), PcanStatus::Initialize);
    replay.initialize(Ch1, PcanBaud::Baud500K);
    QCOMPARE(replay.write(Ch1, &command), PcanStatus::Ok);
    // Two writes but a count of one: the write refused before initialize is not counted.
    QCOMPARE(replay.writesIgnored(), quint64(1));
    QCOMPARE(readOne(replay).record.id, 0x101u);
    QCOMPARE(readOne(replay).status, PcanStatus::QRcvEmpty); // nothing echoed
}

void TestReplayDriver::refusesFilesWithoutFrames_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("exists");
    // Has the same text as the next row; only the flag separates a missing file from an empty one.
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("not a log") << QByteArray("hello\nworld\n") << true;
    // The line parses, but a log with nothing to play is refused as well.
    QTest::newRow("only sent frames") << QByteArray("(1.000000) can0 006#01 T\n") << true;
}

void TestReplayDriver::refusesFilesWithoutFrames()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, exists);
    const QString path = exists ? write(text) : _dir->filePath("none.log");
    ReplayDriver replay(&_clock);
    QString error;
    QVERIFY(!replay.load(path, &error));
    // The message has to name the file, whichever reason led to the refusal.
    QVERIFY(error.contains(path));
}

// Needs no display: this main creates a QCoreApplication only.
QTEST_GUILESS_MAIN(TestReplayDriver)
#include "tst_replaydriver.moc"
