/*
 * Runs PcanLibraryDriver against test double libraries loaded from disk and checks that arguments,
 * status codes and raw record bytes pass through unchanged. The driver and the FakePcanControl
 * resolve the same library file, so an answer set through the control is what the driver receives,
 * and the control reports the arguments and call counts seen there. That state belongs to the
 * library and outlives a test, so it is reset before each one. Some tests put a CANControl worker
 * on top of the driver, and others use a manual clock to age a hung call or hold time still. The
 * last ones cover libraries that cannot be loaded or lack a function.
 */
#include "can/cancontrol.h"
#include "can/clock.h"
#include "can/drivercalls.h"
#include "can/pcan/pcanlibrarydriver.h"
#include "can/pcanstatus.h"
#include "tests/can/fakepcan/fakepcancontrol.h"

#include <QLibrary>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>

// Paths of the test double libraries, from the build.
#ifndef FAKEPCAN_LIBRARY
#error "FAKEPCAN_LIBRARY must name the test double library"
#endif
#ifndef FAKEPCAN_NOWRITE_LIBRARY
#error "FAKEPCAN_NOWRITE_LIBRARY must name the test double library without CAN_Write"
#endif

namespace {
// An upper limit in milliseconds, not a delay: the waits below end as soon as their condition
// holds.
const int Timeout = 20000;
const quint16 Channel = 0x51;
// The double's function numbers (FakePcan_SetResult, FakePcan_LastCall).
enum Function { Initialize, Uninitialize, GetStatus, Read, Write, GetValue };

// The double's control functions, resolved by name like the driver's.
using FakeControl = FakePcanControl;

// Every operation of a driver that has no usable library.
void verifyEveryOperationAnswersNoDriver(PcanLibraryDriver &driver)
{
    PcanRecord record = {};
    // Starts as Available, so the check further down proves that the driver itself wrote
    // Unavailable even though the call failed.
    quint32 condition = PcanCondition::Available;
    QCOMPARE(driver.initialize(Channel, PcanBaud::Baud500K), PcanStatus::NoDriver);
    QCOMPARE(driver.uninitialize(Channel), PcanStatus::NoDriver);
    QCOMPARE(driver.getStatus(Channel), PcanStatus::NoDriver);
    QCOMPARE(driver.read(Channel, &record), PcanStatus::NoDriver);
    QCOMPARE(driver.write(Channel, &record), PcanStatus::NoDriver);
    QCOMPARE(driver.getValue(Channel, PcanChannelCondition, &condition, sizeof condition),
             PcanStatus::NoDriver);
    QCOMPARE(condition, PcanCondition::Unavailable);

    // The same seen through the worker: no slot may look available, and opening one must fail.
    CANControl control(&driver);
    for (int i = 0; i < control.channelCount(); ++i)
        QVERIFY(!control.isChannelAvailable(i));
    QVERIFY(!control.initializeChannel(0));
}
}

class TestPcanLibraryDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loadsByPath();
    void initializeArguments();
    void statusesPassThrough_data();
    void statusesPassThrough();
    void readRecordLayout();
    void writeRecordLayout();
    void channelCondition_data();
    void channelCondition();
    void callsAreSerialised();
    void workerReadsThroughLibrary();
    void overrunKeepsTheChannel_data();
    void overrunKeepsTheChannel();
    void callBehindAStuckOneGivesUp();
    void unloadablePath();
    void missingFunction();
    void standardName();

private:
    // Loaded once and shared by the tests. Workers only borrow it through get(), so it has to
    // outlive them.
    std::unique_ptr<PcanLibraryDriver> _driver;
    FakeControl _fake;
};

void TestPcanLibraryDriver::initTestCase()
{
    // Worker tests receive CANMessage through signals that cross threads, which needs the
    // registered type.
    registerCANMessageType();
    _driver.reset(new PcanLibraryDriver(QStringLiteral(FAKEPCAN_LIBRARY)));
    QVERIFY2(_driver->loaded(), qPrintable(_driver->loadError()));
    // If this or the load above fails, Qt Test runs none of the test functions, so they can rely
    // on both being ready.
    QVERIFY(_fake.resolve(QStringLiteral(FAKEPCAN_LIBRARY)));
}

void TestPcanLibraryDriver::init()
{
    // Results, records and call counts left by the previous test live in the library, not in this
    // object, so a new test would otherwise inherit them.
    _fake.reset();
}

void TestPcanLibraryDriver::loadsByPath()
{
    QVERIFY(_driver->loaded());
    QVERIFY(_driver->loadError().isEmpty());
    QVERIFY(_driver->lastErrorText(Channel).isEmpty());
    QVERIFY(!_driver->libraryFileName().isEmpty());
    QCOMPARE(_driver->name(), QStringLiteral("PCAN library"));
}

void TestPcanLibraryDriver::initializeArguments()
{
    _fake.setResult(Initialize, PcanStatus::Ok);
    // The handle 0x509 needs more than eight bits; cut to one byte it would arrive as 0x09 and
    // fail the check below.
    QCOMPARE(_driver->initialize(0x509, PcanBaud::Baud250K), PcanStatus::Ok);
    int calls = 0;
    // Handle, bit-rate code, then hardware type, I/O port and interrupt all 0.
    QCOMPARE(_fake.args(Initialize, &calls), (QVector<quint32>{0x509, 0x011C, 0, 0, 0}));
    QCOMPARE(calls, 1);

    QCOMPARE(_driver->uninitialize(0x510), PcanStatus::Ok);
    QCOMPARE(_fake.args(Uninitialize).at(0), 0x510u);
}

void TestPcanLibraryDriver::statusesPassThrough_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<quint32>("status");

    QTest::newRow("initialize net in use") << int(Initialize) << 0x800u;
    QTest::newRow("uninitialize not initialised") << int(Uninitialize) << 0x4000000u;
    QTest::newRow("status bus heavy") << int(GetStatus) << 0x08u;
    QTest::newRow("status bus off") << int(GetStatus) << 0x10u;
    QTest::newRow("read queue empty") << int(Read) << 0x20u;
    QTest::newRow("write queue full") << int(Write) << 0x80u;
    QTest::newRow("value illegal hardware") << int(GetValue) << 0x1400u;
    // Sets the top bit as well as low ones. Narrowed to 16 bits it would come back as 0x1F, so the
    // row proves that the full width survives.
    QTest::newRow("full 32 bits") << int(GetStatus) << 0x8000001Fu;
}

void TestPcanLibraryDriver::statusesPassThrough()
{
    QFETCH(int, function);
    QFETCH(quint32, status);

    // The same number picks the function in the double and the case in the switch below, so the
    // enum has to agree with the double's numbering.
    _fake.setResult(function, status);
    PcanRecord record = {};
    quint32 value = 0;
    quint32 result = 0;
    switch (function) {
    case Initialize: result = _driver->initialize(Channel, PcanBaud::Baud1M); break;
    case Uninitialize: result = _driver->uninitialize(Channel); break;
    case GetStatus: result = _driver->getStatus(Channel); break;
    case Read: result = _driver->read(Channel, &record); break;
    case Write: result = _driver->write(Channel, &record); break;
    case GetValue:
        result = _driver->getValue(Channel, PcanChannelCondition, &value, sizeof value);
        break;
    }
    QCOMPARE(result, status);
    int calls = 0;
    // The channel is the first argument of each function in the table, so one check serves every
    // row.
    QCOMPARE(_fake.args(function, &calls).at(0), quint32(Channel));
    // Exactly one call: an error status must not make the driver try again.
    QCOMPARE(calls, 1);
}

// The library writes the record as raw bytes: identifier (little-endian) at
// 0, type at 4, length at 5, data at 6..13.
void TestPcanLibraryDriver::readRecordLayout()
{
    // The bytes 78 56 34 12 read as 0x12345678. The length says 5, yet all eight data bytes must
    // arrive, and the two 0xEE bytes lie behind the data and must not show up in it.
    const unsigned char raw[16] = {0x78, 0x56, 0x34, 0x12, 0x82, 0x05, 0xA0, 0xA1,
                                   0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xEE, 0xEE};
    _fake.setReadRecord(raw);
    _fake.setResult(Read, PcanStatus::Ok);

    PcanRecord record = {};
    QCOMPARE(_driver->read(0x53, &record), PcanStatus::Ok);
    QCOMPARE(record.id, 0x12345678u);
    QCOMPARE(record.msgType, quint8(0x82));
    QCOMPARE(record.len, quint8(5));
    const quint8 data[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    QCOMPARE(std::memcmp(record.data, data, sizeof data), 0);
    // Channel, a record, and no time-stamp record.
    QCOMPARE(_fake.args(Read).mid(0, 3), (QVector<quint32>{0x53, 1, 0}));
}

void TestPcanLibraryDriver::writeRecordLayout()
{
    PcanRecord record = {};
    // Four different bytes, so a wrong byte order is visible: the library has to see F0 DE BC 1A.
    record.id = 0x1ABCDEF0;
    record.msgType = PcanMessageType::Extended;
    record.len = 3;
    const quint8 data[8] = {0x01, 0x02, 0x03, 0, 0, 0, 0, 0};
    std::memcpy(record.data, data, sizeof data);

    QCOMPARE(_driver->write(0x58, &record), PcanStatus::Ok);
    // Sixteen bytes are fetched but only the first 14 compared, because the data ends at offset 13
    // and what follows has no defined content here.
    unsigned char raw[16];
    _fake.lastWrite(raw);
    const unsigned char expected[14] = {0xF0, 0xDE, 0xBC, 0x1A, 0x02, 0x03, 0x01,
                                        0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(raw), 14),
             QByteArray(reinterpret_cast<const char *>(expected), 14));
    QCOMPARE(_fake.args(Write).at(0), 0x58u);
}

void TestPcanLibraryDriver::channelCondition_data()
{
    QTest::addColumn<quint32>("condition");
    QTest::addColumn<bool>("available");
    QTest::newRow("available") << 1u << true;
    // Only condition 1 counts as available; a channel that exists but is occupied is refused just
    // like a missing one.
    QTest::newRow("occupied") << 2u << false;
    QTest::newRow("unavailable") << 0u << false;
}

// Through the worker, which asks for parameter 0x0D into a 4-byte value.
void TestPcanLibraryDriver::channelCondition()
{
    QFETCH(quint32, condition);
    QFETCH(bool, available);

    _fake.setCondition(condition);
    CANControl control(_driver.get());
    QCOMPARE(control.isChannelAvailable(8), available);
    // Handle of slot 8, parameter, a buffer, its length.
    QCOMPARE(_fake.args(GetValue), (QVector<quint32>{0x509, 0x0D, 1, 4, 0}));
}

// Two threads call the one driver as fast as they can, and the double records how many calls were
// inside it at the same time. A peak of 1 shows that the driver lets in one call at a time,
// whichever function is called.
void TestPcanLibraryDriver::callsAreSerialised()
{
    _fake.setSpins(20);
    const int callsPerThread = 300;
    auto hammer = [this, callsPerThread] {
        PcanRecord record = {};
        for (int i = 0; i < callsPerThread; ++i) {
            // Alternating two functions lets a read meet a status call, so a separate lock for
            // each function would not be enough to pass.
            _driver->read(Channel, &record);
            _driver->getStatus(Channel);
        }
    };
    std::unique_ptr<QThread> first(QThread::create(hammer));
    std::unique_ptr<QThread> second(QThread::create(hammer));
    first->start();
    second->start();
    QVERIFY(first->wait(Timeout * 3));
    QVERIFY(second->wait(Timeout * 3));

    // The driver's lock orders this thread after the hammering ones.
    _driver->getStatus(Channel);
    int reads = 0;
    _fake.args(Read, &reads);
    // 2 * 300 = 600 reads: waiting for the lock must delay a call, never drop it.
    QCOMPARE(reads, 2 * callsPerThread);
    QCOMPARE(_fake.maxConcurrentCalls(), 1);
}

// A frame the library hands over reaches the worker's message signal intact.
void TestPcanLibraryDriver::workerReadsThroughLibrary()
{
    const unsigned char raw[16] = {0x23, 0x01, 0x00, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
    _fake.setReadRecord(raw);
    _fake.setResult(Read, PcanStatus::Ok);

    CANControl control(_driver.get());
    QVector<CANMessage> received;
    // With this as context the lambda runs on the test's thread, so the vector needs no lock.
    connect(&control, &CANControl::message, this,
            [&received](int, CANMessage msg) { received.append(msg); });
    QVERIFY(control.initializeChannel(0));
    control.setReceive(true);
    control.start();
    // The double goes on answering Ok, so more than one frame may arrive; only the first is
    // examined.
    QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty(), Timeout);
    control.stop();
    // The worker must have ended before control is destroyed.
    QVERIFY(control.wait(Timeout));

    const CANMessage &msg = received.first();
    QCOMPARE(msg.id, 0x123u);
    QCOMPARE(msg.length, quint8(8));
    QCOMPARE(msg.extended, 0);
    const quint8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    QCOMPARE(std::memcmp(msg.data, data, sizeof data), 0);
}

void TestPcanLibraryDriver::overrunKeepsTheChannel_data()
{
    QTest::addColumn<quint32>("status");
    QTest::addColumn<QString>("name");
    QTest::newRow("receive queue overrun") << PcanStatus::QOverrun << "QOVERRUN";
    QTest::newRow("controller overrun") << PcanStatus::Overrun << "OVERRUN";
}

// The library's overrun, answered to read after read: the worker counts
// each, tells it once, keeps the channel and reads on; the frames that come
// after it arrive.
void TestPcanLibraryDriver::overrunKeepsTheChannel()
{
    QFETCH(quint32, status);
    QFETCH(QString, name);

    ManualClock clock;
    // The manual clock is never advanced here, so however long the test takes, no time passes for
    // the worker's reports.
    CANControl control(_driver.get(), nullptr, &clock);
    QStringList errors;
    int received = 0;
    connect(&control, &CANControl::error, this, [&errors](int, const QString &err) { errors << err; });
    connect(&control, &CANControl::message, this, [&received](int, CANMessage) { ++received; });
    _fake.setResult(Read, status);
    QVERIFY(control.initializeChannel(0));
    control.start();
    // Several overruns must be counted before the answer changes; a single one would not show that
    // repeats stay silent.
    QTRY_VERIFY_WITH_TIMEOUT(control.traffic(0).overruns >= 5, Timeout);
    // Channel 0 is still enabled after at least five overruns.
    QCOMPARE(control.enabledChannels(), QList<int>{0});

    const unsigned char raw[16] = {0x23, 0x01, 0x00, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};
    // The record is set before the result. The worker is reading all the while, and in the other
    // order an Ok read could hand over a record not yet filled in.
    _fake.setReadRecord(raw);
    _fake.setResult(Read, PcanStatus::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(received > 0, Timeout);
    control.stop();
    QVERIFY(control.wait(Timeout));
    // Delivers signals still queued when the worker ended, so a surplus error report cannot escape
    // the comparison.
    QCoreApplication::sendPostedEvents();
    // The clock stood still: one report for all of them.
    QCOMPARE(errors, (QStringList{"OK", name}));
}

// A read that hangs holds the library: the calls behind it wait while it is
// young and give up once it has been inside for StuckMs, saying why; when
// it returns, the library is used again.
void TestPcanLibraryDriver::callBehindAStuckOneGivesUp()
{
    ManualClock clock;
    // A second driver on the same library, so _fake controls it too, but with a clock that the
    // test moves by hand.
    PcanLibraryDriver driver(QStringLiteral(FAKEPCAN_LIBRARY), &clock);
    // A status other than Unknown, so a real answer can be told from a call that gave up.
    _fake.setResult(GetStatus, PcanStatus::BusHeavy);
    _fake.hang(Read, 1);
    std::unique_ptr<QThread> reader(QThread::create([&driver] {
        PcanRecord record = {};
        driver.read(Channel, &record);
    }));
    reader->start();
    // The read has to be inside the library before the second thread starts; otherwise the status
    // call could get in first and return normally.
    QTRY_COMPARE_WITH_TIMEOUT(_fake.hung(), 1, Timeout);

    // A value that none of the expected answers has, marking that the call has not returned. It is
    // atomic because the asking thread writes it while this one reads.
    std::atomic<quint32> waited{0xFFFFFFFF};
    std::unique_ptr<QThread> asker(QThread::create([&driver, &waited] { waited = driver.getStatus(Channel); }));
    asker->start();
    // These 50 ms are real time, while the driver's clock stands still, so they must not count
    // towards StuckMs.
    QTest::qWait(50);
    QCOMPARE(waited.load(), 0xFFFFFFFFu); // still waiting its turn
    // Moves the clock by exactly StuckMs, which must already be enough for the waiting call to
    // give up.
    clock.advanceMs(PcanLibraryDriver::StuckMs);
    QVERIFY(asker->wait(Timeout));
    QCOMPARE(waited.load(), PcanStatus::Unknown);
    QCOMPARE(driver.lastErrorText(Channel), QString::fromLatin1(DriverStoppedText));
    // Later calls give up at once, without entering the library.
    QCOMPARE(driver.getStatus(Channel), PcanStatus::Unknown);
    // Starts at -1, so the 0 below has to come from the double. It shows that neither the waiting
    // call nor the later one entered the library.
    int statusCalls = -1;
    _fake.args(GetStatus, &statusCalls);
    QCOMPARE(statusCalls, 0);
    QCOMPARE(_fake.maxConcurrentCalls(), 1);

    _fake.unhang();
    // The driver stays blocked until the hung read is back, so the reader has to finish before the
    // next call can be expected to work.
    QVERIFY(reader->wait(Timeout));
    QCOMPARE(driver.getStatus(Channel), PcanStatus::BusHeavy);
    // The stopped text must not outlast the trouble: once a call gets through, it is empty again.
    QVERIFY(driver.lastErrorText(Channel).isEmpty());
}

void TestPcanLibraryDriver::unloadablePath()
{
    const QString path = QStringLiteral("/nonexistent/libnosuchpcan.so");
    PcanLibraryDriver driver(path);
    QVERIFY(!driver.loaded());
    QVERIFY2(driver.loadError().contains(path), qPrintable(driver.loadError()));
    // Without a library there is no status to put into words, so the load error is given for any
    // channel.
    QCOMPARE(driver.lastErrorText(Channel), driver.loadError());
    QVERIFY(driver.libraryFileName().isEmpty());
    verifyEveryOperationAnswersNoDriver(driver);
}

void TestPcanLibraryDriver::missingFunction()
{
    PcanLibraryDriver driver(QStringLiteral(FAKEPCAN_NOWRITE_LIBRARY));
    // One missing function makes the whole library unusable: reads and status calls answer
    // NoDriver as well, not just writes.
    QVERIFY(!driver.loaded());
    QVERIFY2(driver.loadError().contains(QLatin1String("CAN_Write")), qPrintable(driver.loadError()));
    // Named alone, with the file that lacks it, for the window's message.
    QCOMPARE(driver.missingFunctions(), QStringList{"CAN_Write"});
    // Unlike with an unloadable path, the file name is kept although loaded() is false.
    QVERIFY(driver.libraryFileName().endsWith(QLatin1String("nowrite.so")));
    verifyEveryOperationAnswersNoDriver(driver);
}

// By its standard name from the library search path. The build registers a
// second run with only "libpcanbasic.so.4" on LD_LIBRARY_PATH and
// KORVANE_EXPECT_PCANBASIC naming it, to see the fall-back to version 4.
void TestPcanLibraryDriver::standardName()
{
    const QString expected = QString::fromLocal8Bit(qgetenv("KORVANE_EXPECT_PCANBASIC"));
    PcanLibraryDriver driver;
    if (expected.isEmpty()) {
        // A library installed on the machine would be picked up here, and the checks for a missing
        // driver would not apply to it.
        if (driver.loaded())
            QSKIP("a pcanbasic library is installed on this machine");
        QVERIFY2(driver.loadError().contains(QLatin1String("pcanbasic")),
                 qPrintable(driver.loadError()));
        verifyEveryOperationAnswersNoDriver(driver);
        return;
    }

    QVERIFY2(driver.loaded(), qPrintable(driver.loadError()));
    QVERIFY2(driver.libraryFileName().endsWith(expected), qPrintable(driver.libraryFileName()));
    FakeControl fake;
    // Resolves the very file the driver chose, so that the control and the driver share one loaded
    // library.
    QVERIFY(fake.resolve(driver.libraryFileName()));
    // init() reset only the library behind _fake; this one is resolved separately and needs its
    // own reset.
    fake.reset();
    fake.setResult(GetStatus, PcanStatus::BusOff);
    // A matching status and channel prove that calls really reach the library found by name, not
    // merely that it loaded.
    QCOMPARE(driver.getStatus(0x52), PcanStatus::BusOff);
    QCOMPARE(fake.args(GetStatus).at(0), 0x52u);
}

// Needs no display, yet still provides the application object and event loop that queued signals
// and the QTRY waits depend on.
QTEST_GUILESS_MAIN(TestPcanLibraryDriver)
#include "tst_pcanlibrarydriver.moc"
