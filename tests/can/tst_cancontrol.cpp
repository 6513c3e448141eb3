#include "can/cancontrol.h"
#include "can/pcanstatus.h"
#include "tests/can/scripteddriver.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <cstring>
#include <mutex>

Q_DECLARE_METATYPE(PcanRecord)

namespace {
const int Timeout = 20000; // generous: sanitizer builds on a loaded machine
const quint8 Bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

quint16 handle(int slot)
{
    return pcanHandleOfSlot(slot);
}

PcanRecord frameRecord(quint32 id, quint8 type = PcanMessageType::Standard, quint8 len = 8)
{
    PcanRecord record = {};
    record.id = id;
    record.msgType = type;
    record.len = len;
    std::memcpy(record.data, Bytes, sizeof Bytes);
    return record;
}

PcanRecord statusRecord()
{
    PcanRecord record = {};
    record.msgType = PcanMessageType::Status;
    record.len = 4;
    record.data[3] = 0x10;
    return record;
}

CANMessage frameToSend(quint32 id, quint8 length = 8, qint32 extended = 0)
{
    CANMessage msg(id);
    msg.length = length;
    msg.extended = extended;
    std::memset(msg.data, 0xA5, sizeof msg.data);
    return msg;
}

QByteArray bytesOf(const quint8 *data)
{
    return QByteArray(reinterpret_cast<const char *>(data), 8);
}
}

// What the worker signalled, as seen on the test (GUI) thread.
class Recorder : public QObject
{
    Q_OBJECT
public:
    struct Error
    {
        int channel;
        QString text;
    };
    struct Message
    {
        int channel;
        CANMessage msg;
        QThread *thread;
    };

    explicit Recorder(CANControl *control)
    {
        connect(control, &CANControl::error, this, [this](int channel, QString err) {
            errors.append({channel, err});
            if (keepEvents && err != QLatin1String("OK"))
                events << QStringLiteral("%1:%2").arg(channel).arg(err);
        });
        connect(control, &CANControl::message, this, [this](int channel, CANMessage msg) {
            messages.append({channel, msg, QThread::currentThread()});
        });
        connect(control, &CANControl::messages, this, [this](const FrameBatch &frames) {
            batches.append(frames);
            batchThreads.append(QThread::currentThread());
            if (!keepEvents)
                return;
            for (const ReceivedFrame &f : frames)
                events << QStringLiteral("%1:0x%2").arg(f.channel).arg(f.msg.id, 0, 16);
        });
        connect(control, &CANControl::quit, this, [this] { ++quits; });
    }

    // Errors other than the "OK" of a successful initialisation.
    QStringList failures() const
    {
        QStringList texts;
        for (const Error &e : errors) {
            if (e.text != QLatin1String("OK"))
                texts << QStringLiteral("%1:%2").arg(e.channel).arg(e.text);
        }
        return texts;
    }

    QVector<Error> errors;
    QVector<Message> messages;
    QVector<FrameBatch> batches;
    QVector<QThread *> batchThreads;
    // When kept: errors but OK ("1:ILLHW") and batched frames ("0:0x100") in
    // the order they came.
    bool keepEvents = false;
    QStringList events;
    int quits = 0;
};

// A scripted driver that waits the way a bus-waiting driver does: until
// wake(), or far longer than any test runs. Every wait is recorded.
class WaitingDriver : public ScriptedDriver
{
public:
    struct Wait
    {
        QVector<quint16> handles;
        unsigned long longestUs;
    };

    void waitForFrames(const quint16 *handles, int count, unsigned long longestUs) override
    {
        std::unique_lock<std::mutex> lock(_waitMutex);
        _waits.append({QVector<quint16>(handles, handles + count), longestUs});
        _waiting = true;
        _woken.wait_for(lock, std::chrono::seconds(120), [this] { return _wakePending; });
        _waiting = false;
        _wakePending = false;
    }
    // Whether the worker is in a wait that no wake has ended yet.
    bool isWaiting() const
    {
        std::lock_guard<std::mutex> lock(_waitMutex);
        return _waiting && !_wakePending;
    }
    void wake() override
    {
        std::lock_guard<std::mutex> lock(_waitMutex);
        _wakePending = true;
        _woken.notify_all();
    }
    QVector<Wait> waits() const
    {
        std::lock_guard<std::mutex> lock(_waitMutex);
        return _waits;
    }

private:
    mutable std::mutex _waitMutex;
    std::condition_variable _woken;
    bool _wakePending = false;
    bool _waiting = false;
    QVector<Wait> _waits;
};

// Tells, for each frame read, how long ago it arrived: the ages given, in
// order, then "cannot tell". On the reading thread only.
class AgingDriver : public ScriptedDriver
{
public:
    QVector<qint64> ages;

    quint32 readStamped(quint16 channel, PcanRecord *record, qint64 *ageNs) override
    {
        const quint32 status = read(channel, record);
        *ageNs = status == PcanStatus::Ok && _next < ages.size() ? ages.at(_next++) : -1;
        return status;
    }

private:
    int _next = 0;
};

// A fresh worker on a scripted driver and a manual clock.
struct Rig
{
    ScriptedDriver driver;
    ManualClock clock;
    CANControl control{&driver, nullptr, &clock};
    Recorder recorder{&control};

    // Stops the loop and waits for its end; every queued signal has then arrived.
    bool finish()
    {
        control.stop();
        if (!control.wait(Timeout))
            return false;
        QCoreApplication::sendPostedEvents();
        return recorder.quits >= 1;
    }
};

class TestCANControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void construction();
    void statusText_data();
    void statusText();
    void slotHandles();
    void bitRateCodes_data();
    void bitRateCodes();
    void initializeReportsBeforeReturning_data();
    void initializeReportsBeforeReturning();
    void channelAvailability_data();
    void channelAvailability();
    void invalidChannelIndices();
    void readOutcome_data();
    void readOutcome();
    void frameCrossesThreadsIntact();
    void queueDroppedAtStart();
    void sendToEveryEnabledChannel_data();
    void sendToEveryEnabledChannel();
    void closedSlotWrittenWhenStatusAllows();
    void transmitRecord_data();
    void transmitRecord();
    void failedWriteReportedAndDropped();
    void trafficCountedByShape();
    void overrunKeepsTheChannel_data();
    void overrunKeepsTheChannel();
    void oneReadAndOneWritePerPass();
    void setReceiveFalseEndsBeforeNextReadPass();
    void stopEndsAfterTransmitPass();
    void loopEndClosesEverySlotAndQuitsOnce();
    void releasedChannelIsNotReadAgain();
    void stopRightAfterStartEndsTheLoop();
    void batchesKeepOrderAndChannels_data();
    void batchesKeepOrderAndChannels();
    void busyWindowTakesManyPassesAtOnce_data();
    void busyWindowTakesManyPassesAtOnce();
    void backlogGoesOnInSlices();
    void framesReadOnTheWorkerThread();
    void busyBusHandedOnByAge();
    void framesBeforeAWriteErrorComeFirst();
    void waitEndsAtWake_data();
    void waitEndsAtWake();
    void gatheringKeepsEveryFrame();
    void framesCarryTheirArrival();
    void gatheringFollowsFramesOnly_data();
    void gatheringFollowsFramesOnly();
    void debugLineThroughCategory();
};

void TestCANControl::initTestCase()
{
    registerCANMessageType();
}

void TestCANControl::construction()
{
    Rig rig;
    QCOMPARE(rig.control.channelCount(), 16);
    QCOMPARE(rig.control.baud(), 0);
    QVERIFY(rig.control.enabledChannels().isEmpty());
    QVERIFY(!rig.control.isRunning());
    QCOMPARE(rig.control.driver(), static_cast<BusDriver *>(&rig.driver));
    QVERIFY(rig.driver.calls().isEmpty());
}

void TestCANControl::statusText_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("name");

    const struct {
        quint32 code;
        const char *name;
    } rows[] = {
        {0x0, "OK"}, {0x1, "XMTFULL"}, {0x2, "OVERRUN"}, {0x4, "BUSLIGHT"}, {0x8, "BUSHEAVY"},
        {0x10, "BUSOFF"}, {0x20, "QRCVEMPTY"}, {0x40, "QOVERRUN"}, {0x80, "QXMTFULL"},
        {0x100, "REGTEST"}, {0x200, "NODRIVER"}, {0x400, "HWINUSE"}, {0x800, "NETINUSE"},
        {0x1400, "ILLHW"}, {0x1800, "ILLNET"}, {0x1C00, "ILLCLIENT"}, {0x2000, "RESOURCE"},
        {0x4000, "ILLPARAMTYPE"}, {0x8000, "ILLPARAMVAL"}, {0x10000, "UNKNOWN"},
        {0x20000, "ILLDATA"}, {0x40000, "BUSPASSIVE"}, {0x4001C, "ANYBUSERR"},
        {0x2000000, "CAUTION"}, {0x4000000, "INITIALIZE"}, {0x8000000, "ILLOPERATION"},
        // Codes are compared whole: combinations and strays are unknown.
        {0x18, "WTF"}, {0x3, "WTF"}, {0x40008, "WTF"}, {0x1000, "WTF"}, {0xFFFFFFFF, "WTF"},
    };
    for (const auto &row : rows) {
        QTest::newRow(qPrintable(QStringLiteral("0x%1").arg(row.code, 0, 16)))
            << row.code << QString::fromLatin1(row.name);
    }
}

void TestCANControl::statusText()
{
    QFETCH(quint32, code);
    QFETCH(QString, name);
    Rig rig;
    QCOMPARE(rig.control.statusText(code), name);
}

void TestCANControl::slotHandles()
{
    Rig rig;
    for (int i = 0; i < 16; ++i)
        QVERIFY(rig.control.initializeChannel(i));
    const QVector<quint16> expected = {0x51,  0x52,  0x53,  0x54,  0x55,  0x56,  0x57,  0x58,
                                       0x509, 0x50A, 0x50B, 0x50C, 0x50D, 0x50E, 0x50F, 0x510};
    QVector<quint16> handles;
    for (const ScriptedDriver::Call &call : rig.driver.calls(ScriptedDriver::Initialize))
        handles << call.handle;
    QCOMPARE(handles, expected);
    QCOMPARE(rig.control.enabledChannels().size(), 16);
}

void TestCANControl::bitRateCodes_data()
{
    QTest::addColumn<int>("selector");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint16>("code");

    QTest::newRow("0 1M") << 0 << true << quint16(0x0014);
    QTest::newRow("1 500K") << 1 << true << quint16(0x001C);
    QTest::newRow("2 250K") << 2 << true << quint16(0x011C);
    QTest::newRow("3 125K") << 3 << true << quint16(0x031C);
    QTest::newRow("4 no such rate") << 4 << false << quint16(0);
    QTest::newRow("-1 no such rate") << -1 << false << quint16(0);
}

void TestCANControl::bitRateCodes()
{
    QFETCH(int, selector);
    QFETCH(bool, valid);
    QFETCH(quint16, code);

    Rig rig;
    rig.control.setBaud(selector);
    QCOMPARE(rig.control.baud(), selector);
    QCOMPARE(rig.control.initializeChannel(5), valid);

    const QVector<ScriptedDriver::Call> calls = rig.driver.calls(ScriptedDriver::Initialize);
    if (valid) {
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].handle, handle(5));
        QCOMPARE(calls[0].btr0btr1, code);
    } else {
        // An index outside the table never reaches the driver.
        QVERIFY(calls.isEmpty());
        QCOMPARE(rig.recorder.failures(), QStringList{QStringLiteral("5:ILLPARAMVAL")});
    }
}

void TestCANControl::initializeReportsBeforeReturning_data()
{
    QTest::addColumn<quint32>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opened");

    QTest::newRow("ok") << 0u << "OK" << true;
    QTest::newRow("net in use") << 0x800u << "NETINUSE" << false;
    QTest::newRow("no driver") << 0x200u << "NODRIVER" << false;
    QTest::newRow("combined status") << 0x18u << "WTF" << false;
}

// The status is signalled on the calling thread, with the lock released,
// before initializeChannel returns.
void TestCANControl::initializeReportsBeforeReturning()
{
    QFETCH(quint32, status);
    QFETCH(QString, text);
    QFETCH(bool, opened);

    Rig rig;
    // A channel that was open is closed by a failed initialisation.
    if (!opened)
        QVERIFY(rig.control.initializeChannel(4));
    rig.driver.setInitializeStatus(handle(4), status);

    QSignalSpy spy(&rig.control, &CANControl::error);
    QThread *signalledOn = nullptr;
    QList<int> enabledInSlot;
    connect(&rig.control, &CANControl::error, this, [&](int, QString) {
        signalledOn = QThread::currentThread();
        enabledInSlot = rig.control.enabledChannels(); // would deadlock if still locked
    });

    QCOMPARE(rig.control.initializeChannel(4), opened);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 4);
    QCOMPARE(spy.at(0).at(1).toString(), text);
    QCOMPARE(signalledOn, QThread::currentThread());
    QCOMPARE(enabledInSlot, (opened ? QList<int>{4} : QList<int>{}));
    QCOMPARE(rig.control.enabledChannels(), enabledInSlot);
    // Every initialisation ran on this thread.
    for (const ScriptedDriver::Call &call : rig.driver.calls(ScriptedDriver::Initialize))
        QCOMPARE(call.thread, QThread::currentThread());
}

void TestCANControl::channelAvailability_data()
{
    QTest::addColumn<quint32>("status");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<bool>("writesValue");
    QTest::addColumn<bool>("available");

    QTest::newRow("available") << 0u << 1u << true << true;
    QTest::newRow("occupied") << 0u << 2u << true << false;
    QTest::newRow("unavailable") << 0u << 0u << true << false;
    QTest::newRow("bit 0 among others") << 0u << 3u << true << true;
    QTest::newRow("available but failing status") << 0x1400u << 1u << true << false;
    // The value is cleared before asking, so an untouched one means unavailable.
    QTest::newRow("value left untouched") << 0u << 1u << false << false;
}

void TestCANControl::channelAvailability()
{
    QFETCH(quint32, status);
    QFETCH(quint32, value);
    QFETCH(bool, writesValue);
    QFETCH(bool, available);

    Rig rig;
    ScriptedDriver::Condition condition;
    condition.status = status;
    condition.value = value;
    condition.writesValue = writesValue;
    rig.driver.setCondition(handle(9), condition);

    QCOMPARE(rig.control.isChannelAvailable(9), available);
    const QVector<ScriptedDriver::Call> calls = rig.driver.calls(ScriptedDriver::GetValue);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].handle, handle(9));
    QCOMPARE(calls[0].parameter, quint8(0x0D));
    QCOMPARE(calls[0].length, 4u);
}

void TestCANControl::invalidChannelIndices()
{
    Rig rig;
    for (int channel : {-1, 16, 1000}) {
        QVERIFY(!rig.control.initializeChannel(channel));
        QCOMPARE(rig.control.releaseChannel(channel), PcanStatus::IllParamVal);
        QVERIFY(!rig.control.isChannelAvailable(channel));
    }
    QVERIFY(rig.driver.calls().isEmpty());
    QCOMPARE(rig.recorder.failures(),
             (QStringList{QStringLiteral("-1:ILLPARAMVAL"), QStringLiteral("16:ILLPARAMVAL"),
                          QStringLiteral("1000:ILLPARAMVAL")}));

    // Frames for a channel that does not exist are ignored; a frame queued
    // after them shows the transmit passes ran.
    rig.control.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.control.idlePassCount() > 0, Timeout);
    rig.control.send(16, frameToSend(0x16));
    rig.control.send(1000, frameToSend(0x1000));
    rig.control.send(15, frameToSend(0x15));
    QTRY_COMPARE_WITH_TIMEOUT(rig.driver.calls(ScriptedDriver::Write).size(), 1, Timeout);
    QVERIFY(rig.finish());
    const QVector<ScriptedDriver::Call> writes = rig.driver.calls(ScriptedDriver::Write);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes[0].handle, handle(15));
    QCOMPARE(writes[0].record.id, 0x15u);
}

void TestCANControl::readOutcome_data()
{
    QTest::addColumn<quint32>("status");
    QTest::addColumn<PcanRecord>("record");
    QTest::addColumn<bool>("staysEnabled");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("idle");

    const PcanRecord none = {};
    QTest::newRow("queue empty") << 0x20u << none << true << 0 << QString() << true;
    QTest::newRow("bus heavy") << 0x08u << none << true << 0 << QString() << true;
    QTest::newRow("frame") << 0u << frameRecord(0x321) << true << 5 << QString() << false;
    QTest::newRow("all-zero record counts as read")
        << 0u << none << true << 0 << QString() << false;
    // A status record emits nothing, but a record was read: no sleep.
    QTest::newRow("status record is no frame")
        << 0u << statusRecord() << true << 0 << QString() << false;
    QTest::newRow("status record with bus off")
        << 0x10u << statusRecord() << false << 0 << "BUSOFF" << true;
    QTest::newRow("not initialised") << 0x4000000u << none << false << 0 << "INITIALIZE" << true;
    // Frames were lost, the bus goes on: the channel is read on, the
    // overrun told once in the second the clock stands still.
    QTest::newRow("queue overrun") << 0x40u << frameRecord(0x321) << true << 0 << "QOVERRUN"
                                   << true;
    QTest::newRow("controller overrun") << 0x02u << frameRecord(0x321) << true << 0 << "OVERRUN"
                                        << true;
    QTest::newRow("combined status") << 0x28u << none << false << 0 << "WTF" << true;
}

// Channel 0 answers the same to every read; channel 1, always empty, counts
// the passes and stops the loop in its fifth.
void TestCANControl::readOutcome()
{
    QFETCH(quint32, status);
    QFETCH(PcanRecord, record);
    QFETCH(bool, staysEnabled);
    QFETCH(int, messages);
    QFETCH(QString, error);
    QFETCH(bool, idle);

    const int passes = 5;
    Rig rig;
    rig.driver.setIdleRead(handle(0), status, record);
    rig.driver.setReadHook([&rig](quint16 h, int count) {
        if (h == handle(1) && count == passes)
            rig.control.stop();
    });
    QVERIFY(rig.control.initializeChannel(0));
    QVERIFY(rig.control.initializeChannel(1));
    rig.control.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.quits, 1, Timeout);
    QVERIFY(rig.finish());

    QCOMPARE(rig.driver.count(ScriptedDriver::Read, handle(1)), passes);
    // A failed channel is read once, then no more.
    QCOMPARE(rig.driver.count(ScriptedDriver::Read, handle(0)), staysEnabled ? passes : 1);
    QCOMPARE(rig.control.enabledChannels(), (staysEnabled ? QList<int>{0, 1} : QList<int>{1}));
    QCOMPARE(rig.recorder.messages.size(), messages);
    for (const Recorder::Message &m : rig.recorder.messages) {
        QCOMPARE(m.channel, 0);
        QCOMPARE(m.msg.id, record.id);
    }
    QCOMPARE(rig.recorder.failures(),
             error.isEmpty() ? QStringList() : QStringList{QStringLiteral("0:") + error});
    // Every pass but the last (which ends at the stop) sleeps when it read nothing.
    QCOMPARE(rig.control.idlePassCount(), idle ? quint64(passes - 1) : quint64(0));
}

void TestCANControl::frameCrossesThreadsIntact()
{
    Rig rig;
    rig.driver.queueRead(handle(0), 0x20);
    rig.driver.queueRead(handle(0), 0, frameRecord(0x1ABCDEF, PcanMessageType::Extended, 5));
    rig.driver.setReadHook([&rig](quint16, int count) {
        // The frame is stamped with the loop's elapsed time, from the injected clock.
        if (count == 2)
            rig.clock.advanceMs(1234);
    });
    QVERIFY(rig.control.initializeChannel(0));
    rig.control.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.messages.size(), 1, Timeout);
    QVERIFY(rig.finish());

    const Recorder::Message &m = rig.recorder.messages.at(0);
    QCOMPARE(m.thread, QThread::currentThread());
    QCOMPARE(m.channel, 0);
    QCOMPARE(m.msg.id, 0x1ABCDEFu);
    QCOMPARE(m.msg.length, quint8(5));
    QCOMPARE(m.msg.extended, 1);
    QCOMPARE(m.msg.timestamp, 1.234f);
    QCOMPARE(bytesOf(m.msg.data), bytesOf(Bytes));
    for (const ScriptedDriver::Call &call : rig.driver.calls(ScriptedDriver::Read))
        QCOMPARE(call.thread, static_cast<QThread *>(&rig.control));
}

void TestCANControl::queueDroppedAtStart()
{
    Rig rig;
    QVERIFY(rig.control.initializeChannel(0));
    rig.control.send(4, frameToSend(0x44));
    rig.control.send(-1, frameToSend(0x77));
    rig.control.start();
    // By the third read two transmit passes have run.
    QTRY_VERIFY_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Read, handle(0)) >= 3, Timeout);
    rig.control.send(5, frameToSend(0x55));
    QTRY_COMPARE_WITH_TIMEOUT(rig.driver.calls(ScriptedDriver::Write).size(), 1, Timeout);
    QVERIFY(rig.finish());

    const QVector<ScriptedDriver::Call> writes = rig.driver.calls(ScriptedDriver::Write);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes[0].handle, handle(5));
    QCOMPARE(writes[0].record.id, 0x55u);
    QCOMPARE(rig.driver.calls(ScriptedDriver::GetStatus).size(), 1);
}

void TestCANControl::sendToEveryEnabledChannel_data()
{
    QTest::addColumn<QList<int>>("enabled");
    QTest::newRow("none enabled") << QList<int>{};
    QTest::newRow("0 and 2 enabled") << QList<int>{0, 2};
}

void TestCANControl::sendToEveryEnabledChannel()
{
    QFETCH(QList<int>, enabled);

    Rig rig;
    for (int channel : enabled)
        QVERIFY(rig.control.initializeChannel(channel));
    rig.control.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.control.idlePassCount() > 0, Timeout);
    rig.control.send(-1, frameToSend(0x0F));
    // Channel 9 is written no earlier than the pass that empties the lower queues.
    rig.control.send(9, frameToSend(0x99));
    QTRY_COMPARE_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Write, handle(9)), 1, Timeout);
    QVERIFY(rig.finish());

    QList<int> written;
    for (const ScriptedDriver::Call &call : rig.driver.calls(ScriptedDriver::Write)) {
        if (call.handle != handle(9)) {
            QCOMPARE(call.record.id, 0x0Fu);
            written << pcanSlotOfHandle(call.handle);
        }
    }
    QCOMPARE(written, enabled);
}

void TestCANControl::closedSlotWrittenWhenStatusAllows()
{
    Rig rig;
    rig.driver.queueStatus(handle(3), 0x10);
    rig.driver.queueStatus(handle(3), 0x4000000);
    rig.driver.queueStatus(handle(3), 0x08);
    rig.control.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.control.idlePassCount() > 0, Timeout);
    rig.control.send(3, frameToSend(0x33));
    QTRY_COMPARE_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Write, handle(3)), 1, Timeout);
    QVERIFY(rig.finish());

    // Held while the status was neither 0 nor 0x08, written at the first 0x08.
    QVector<ScriptedDriver::Op> ops;
    for (const ScriptedDriver::Call &call : rig.driver.calls()) {
        if (call.handle == handle(3) && call.op != ScriptedDriver::Uninitialize)
            ops << call.op;
    }
    QCOMPARE(ops, (QVector<ScriptedDriver::Op>{ScriptedDriver::GetStatus, ScriptedDriver::GetStatus,
                                               ScriptedDriver::GetStatus, ScriptedDriver::Write}));
    QVERIFY(rig.control.enabledChannels().isEmpty());
    QVERIFY(rig.recorder.failures().isEmpty());
}

void TestCANControl::transmitRecord_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("extended");
    QTest::addColumn<quint8>("type");

    QTest::newRow("standard 3 bytes") << 0x123u << 3 << 0 << quint8(0);
    QTest::newRow("standard 8 bytes") << 0x7FFu << 8 << 0 << quint8(0);
    QTest::newRow("extended 8 bytes") << 0x1ABCDEFu << 8 << 1 << quint8(2);
    QTest::newRow("no data") << 0x010u << 0 << 0 << quint8(0);
}

void TestCANControl::transmitRecord()
{
    QFETCH(quint32, id);
    QFETCH(int, length);
    QFETCH(int, extended);
    QFETCH(quint8, type);

    Rig rig;
    rig.control.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.control.idlePassCount() > 0, Timeout);
    rig.control.send(6, frameToSend(id, quint8(length), extended));
    QTRY_COMPARE_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Write, handle(6)), 1, Timeout);
    QVERIFY(rig.finish());

    const ScriptedDriver::Call write = rig.driver.calls(ScriptedDriver::Write).at(0);
    QCOMPARE(write.thread, static_cast<QThread *>(&rig.control));
    QCOMPARE(write.record.id, id);
    QCOMPARE(write.record.msgType, type);
    QCOMPARE(write.record.len, quint8(length));
    // Only the frame's own bytes are copied; the rest of the record is zero.
    QByteArray expected(8, '\0');
    expected.replace(0, length, QByteArray(length, char(0xA5)));
    QCOMPARE(bytesOf(write.record.data), expected);
}

void TestCANControl::failedWriteReportedAndDropped()
{
    Rig rig;
    rig.driver.queueWriteStatus(handle(0), 0x80);
    QVERIFY(rig.control.initializeChannel(0));
    rig.control.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.control.idlePassCount() > 0, Timeout);
    rig.control.send(0, frameToSend(0x101));
    rig.control.send(0, frameToSend(0x102));
    QTRY_COMPARE_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Write, handle(0)), 2, Timeout);
    QVERIFY(rig.finish());

    const QVector<ScriptedDriver::Call> writes = rig.driver.calls(ScriptedDriver::Write);
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes[0].record.id, 0x101u);
    QCOMPARE(writes[1].record.id, 0x102u); // the failed frame is not tried again
    QCOMPARE(rig.recorder.failures(), QStringList{QStringLiteral("0:QXMTFULL")});
    QCOMPARE(rig.control.enabledChannels(), QList<int>{0});
}

// What the bus health line is fed: frames by identifier kind and bytes on
// the wire, only frames that really came or went, and overrun reports.
void TestCANControl::trafficCountedByShape()
{
    Rig rig;
    const PcanRecord none = {};
    rig.driver.queueRead(handle(0), 0, frameRecord(0x100));
    rig.driver.queueRead(handle(0), 0, frameRecord(0x100));
    rig.driver.queueRead(handle(0), 0, frameRecord(0x1ABCDEF, PcanMessageType::Extended, 5));
    // A remote frame's length code asks for four bytes but carries none.
    rig.driver.queueRead(handle(0), 0, frameRecord(0x7FF, PcanMessageType::Rtr, 4));
    rig.driver.queueRead(handle(0), 0, statusRecord());
    rig.driver.queueRead(handle(0), 0, none);
    rig.driver.queueRead(handle(0), 0x40, none);
    rig.driver.queueWriteStatus(handle(2), 0);
    rig.driver.queueWriteStatus(handle(2), 0x80);
    QVERIFY(rig.control.initializeChannel(0));
    QVERIFY(rig.control.initializeChannel(2));
    rig.control.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.control.idlePassCount() > 0, Timeout);
    rig.control.send(2, frameToSend(0x101, 3));
    rig.control.send(2, frameToSend(0x102, 3)); // refused: not sent
    rig.control.send(2, frameToSend(0x1000, 8, 1));
    QTRY_COMPARE_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Write, handle(2)), 3, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(rig.control.traffic(0).overruns, quint64(1), Timeout);
    QVERIFY(rig.finish());

    BusTraffic expected;
    expected.received[0][8] = 2;
    expected.received[1][5] = 1;
    expected.received[0][0] = 1;
    expected.sent[0][3] = 1;
    expected.sent[1][8] = 1;
    expected.overruns = 1;
    const BusTraffic read = rig.control.traffic(0);
    const BusTraffic written = rig.control.traffic(2);
    for (int kind = 0; kind < 2; ++kind) {
        for (int bytes = 0; bytes < BusTraffic::Shapes; ++bytes) {
            QCOMPARE(read.received[kind][bytes], expected.received[kind][bytes]);
            QCOMPARE(read.sent[kind][bytes], quint64(0));
            QCOMPARE(written.sent[kind][bytes], expected.sent[kind][bytes]);
            QCOMPARE(written.received[kind][bytes], quint64(0));
        }
    }
    QCOMPARE(read.receivedFrames(), quint64(4));
    QCOMPARE(written.sentFrames(), quint64(2));
    QCOMPARE(read.overruns, quint64(1));
    QCOMPARE(written.overruns, quint64(0));
    QCOMPARE(rig.control.traffic(1).receivedFrames(), quint64(0));
    QCOMPARE(rig.control.traffic(-1).receivedFrames(), quint64(0));
    QCOMPARE(rig.control.traffic(16).sentFrames(), quint64(0));
}

void TestCANControl::overrunKeepsTheChannel_data()
{
    QTest::addColumn<quint32>("status");
    QTest::addColumn<QString>("name");
    QTest::newRow("queue overrun (kernel drops, full queue)") << PcanStatus::QOverrun << "QOVERRUN";
    QTest::newRow("controller overrun") << PcanStatus::Overrun << "OVERRUN";
}

// Frames, overruns between them and frames after: every frame is handed on
// in order, every overrun counted, told at most once a second, and the
// channel read on; only a hard failure after them ends it.
void TestCANControl::overrunKeepsTheChannel()
{
    QFETCH(quint32, status);
    QFETCH(QString, name);

    Rig rig;
    rig.recorder.keepEvents = true;
    rig.driver.queueRead(handle(0), 0, frameRecord(0x101));
    rig.driver.queueRead(handle(0), status);
    rig.driver.queueRead(handle(0), 0, frameRecord(0x102));
    rig.driver.queueRead(handle(0), status); // in the same second: counted, not told
    rig.driver.queueRead(handle(0), 0, frameRecord(0x103));
    rig.driver.queueRead(handle(0), status); // a second later: told again
    rig.driver.queueRead(handle(0), 0, frameRecord(0x104));
    rig.driver.queueRead(handle(0), PcanStatus::IllHw);
    rig.driver.setReadHook([&rig](quint16 h, int count) {
        if (h == handle(0) && count == 5)
            rig.clock.advanceMs(1000);
    });
    QVERIFY(rig.control.initializeChannel(0));
    rig.control.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.recorder.events.contains(QStringLiteral("0:ILLHW")), Timeout);
    QVERIFY(rig.finish());

    // Frames read before a report come before it (later ones may join them).
    const QStringList events = rig.recorder.events;
    QVERIFY2(events.indexOf("0:0x101") < events.indexOf("0:" + name), qPrintable(events.join(' ')));
    QCOMPARE(events.filter(QStringLiteral("0:0x")), (QStringList{"0:0x101", "0:0x102", "0:0x103", "0:0x104"}));
    QCOMPARE(rig.recorder.failures(), (QStringList{"0:" + name, "0:" + name, "0:ILLHW"}));
    QCOMPARE(rig.control.traffic(0).overruns, quint64(3));
    QCOMPARE(rig.control.traffic(0).receivedFrames(), quint64(4));
    QCOMPARE(rig.driver.count(ScriptedDriver::Read, handle(0)), 8);
    QCOMPARE(rig.control.enabledChannels(), QList<int>());
}

void TestCANControl::oneReadAndOneWritePerPass()
{
    Rig rig;
    rig.driver.setIdleRead(handle(0), 0, frameRecord(0x200));
    // A frame every read, but not faster than a bus: the driver records every
    // call, and this thread takes every frame.
    rig.driver.setReadHook([](quint16, int) { QThread::usleep(50); });
    QVERIFY(rig.control.initializeChannel(0));
    rig.control.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Read, handle(0)) > 0, Timeout);
    for (quint32 id = 1; id <= 4; ++id)
        rig.control.send(0, frameToSend(id));
    QTRY_COMPARE_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Write, handle(0)), 4, Timeout);
    QVERIFY(rig.finish());

    // Reads and writes alternate: never two writes without a read between.
    ScriptedDriver::Op previous = ScriptedDriver::Read;
    quint32 nextId = 1;
    for (const ScriptedDriver::Call &call : rig.driver.calls()) {
        if (call.op != ScriptedDriver::Read && call.op != ScriptedDriver::Write)
            continue;
        if (call.op == ScriptedDriver::Write) {
            QVERIFY(previous != ScriptedDriver::Write);
            QCOMPARE(call.record.id, nextId++);
        }
        previous = call.op;
    }
    // Frames kept arriving, so no pass slept; each read gave one message.
    QCOMPARE(rig.control.idlePassCount(), quint64(0));
    QCOMPARE(rig.recorder.messages.size(), rig.driver.count(ScriptedDriver::Read, handle(0)));
}

// Cleared during a pass, the run flag lets that pass finish and ends the
// loop at the top of the next: no further read or transmit pass.
void TestCANControl::setReceiveFalseEndsBeforeNextReadPass()
{
    Rig rig;
    QVERIFY(rig.control.initializeChannel(0));
    rig.driver.setReadHook([&rig](quint16, int count) {
        if (count == 1) {
            for (quint32 id = 1; id <= 4; ++id)
                rig.control.send(2, frameToSend(id));
        } else if (count == 3) {
            rig.control.setReceive(false);
        }
    });
    rig.control.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.quits, 1, Timeout);
    QVERIFY(rig.control.wait(Timeout));

    // Three passes read and wrote; the fourth frame is never written.
    QCOMPARE(rig.driver.count(ScriptedDriver::Read, handle(0)), 3);
    QCOMPARE(rig.driver.count(ScriptedDriver::Write, handle(2)), 3);
    // The loop left at the top of a pass, after sleeping off the last one.
    QCOMPARE(rig.control.idlePassCount(), quint64(3));

    // A loop started with the flag cleared reads nothing at all.
    Rig idle;
    QVERIFY(idle.control.initializeChannel(0));
    idle.control.setReceive(false);
    idle.control.start();
    QVERIFY(idle.control.wait(Timeout));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(idle.recorder.quits, 1);
    QCOMPARE(idle.driver.count(ScriptedDriver::Read, handle(0)), 0);
}

// A stop during a pass ends the loop after that pass's transmit pass, which
// still writes a frame queued in the same pass.
void TestCANControl::stopEndsAfterTransmitPass()
{
    Rig rig;
    QVERIFY(rig.control.initializeChannel(0));
    rig.driver.setReadHook([&rig](quint16, int count) {
        if (count == 2) {
            rig.control.send(2, frameToSend(0x22));
            rig.control.send(2, frameToSend(0x23));
            rig.control.stop();
        }
    });
    rig.control.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.quits, 1, Timeout);
    QVERIFY(rig.control.wait(Timeout));

    QCOMPARE(rig.driver.count(ScriptedDriver::Read, handle(0)), 2);
    const QVector<ScriptedDriver::Call> writes = rig.driver.calls(ScriptedDriver::Write);
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes[0].record.id, 0x22u);
    // The stopping pass does not sleep.
    QCOMPARE(rig.control.idlePassCount(), quint64(1));
    // The write came before the loop closed the slots.
    const QVector<ScriptedDriver::Call> calls = rig.driver.calls();
    int writeAt = -1;
    int firstUninitialize = -1;
    for (int i = 0; i < calls.size(); ++i) {
        if (calls[i].op == ScriptedDriver::Write)
            writeAt = i;
        if (calls[i].op == ScriptedDriver::Uninitialize && firstUninitialize < 0)
            firstUninitialize = i;
    }
    QVERIFY(writeAt >= 0 && writeAt < firstUninitialize);
}

void TestCANControl::loopEndClosesEverySlotAndQuitsOnce()
{
    Rig rig;
    QVector<quint16> allHandles;
    for (int i = 0; i < 16; ++i)
        allHandles << handle(i);

    for (int run = 1; run <= 2; ++run) {
        QVERIFY(rig.control.initializeChannel(2));
        const int readsBefore = rig.driver.count(ScriptedDriver::Read, handle(2));
        rig.control.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Read, handle(2)) > readsBefore,
                                 Timeout);
        QVERIFY(rig.finish());
        QCOMPARE(rig.recorder.quits, run);

        QVector<quint16> closed;
        for (const ScriptedDriver::Call &call : rig.driver.calls(ScriptedDriver::Uninitialize)) {
            QCOMPARE(call.thread, static_cast<QThread *>(&rig.control));
            closed << call.handle;
        }
        QCOMPARE(closed.size(), 16 * run);
        QCOMPARE(closed.mid(16 * (run - 1)), allHandles);
        // The flags are left as they were.
        QCOMPARE(rig.control.enabledChannels(), QList<int>{2});
    }
    QVERIFY(rig.recorder.failures().isEmpty());
}

// A stop() made before the new thread has reached its loop must still end
// it: the window's destructor and a quick Release rely on it.
void TestCANControl::stopRightAfterStartEndsTheLoop()
{
    Rig rig;
    QVERIFY(rig.control.initializeChannel(0));
    for (int run = 1; run <= 200; ++run) {
        rig.control.start();
        rig.control.stop();
        QVERIFY2(rig.control.wait(Timeout), qPrintable(QString("run %1 never ended").arg(run)));
    }
    // A start after a stop runs again until told otherwise.
    QVERIFY(rig.control.initializeChannel(0));
    rig.control.start();
    const int reads = rig.driver.count(ScriptedDriver::Read, handle(0));
    QTRY_VERIFY_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Read, handle(0)) > reads + 5, Timeout);
    QVERIFY(rig.control.isRunning());
    QVERIFY(rig.finish());
}

// Releasing a channel disables it: after a Release on one channel and an
// Initialize on another, only the new one is read.
void TestCANControl::releasedChannelIsNotReadAgain()
{
    Rig rig;
    QVERIFY(rig.control.initializeChannel(0));
    rig.control.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Read, handle(0)) >= 2, Timeout);

    QCOMPARE(rig.control.releaseChannel(0), PcanStatus::Ok);
    QVERIFY(rig.control.enabledChannels().isEmpty());
    QVERIFY(rig.control.initializeChannel(1));
    QTRY_VERIFY_WITH_TIMEOUT(rig.driver.count(ScriptedDriver::Read, handle(1)) >= 5, Timeout);
    QCOMPARE(rig.control.enabledChannels(), QList<int>{1});
    QVERIFY(rig.finish());

    // No read of channel 0 after channel 1 was first read, and the read that
    // may have raced with the release is not reported as a failure.
    bool channel1Read = false;
    for (const ScriptedDriver::Call &call : rig.driver.calls(ScriptedDriver::Read)) {
        if (call.handle == handle(1))
            channel1Read = true;
        else
            QVERIFY2(!channel1Read, "the released channel was read again");
    }
    QVERIFY(rig.recorder.failures().isEmpty());
    const QVector<ScriptedDriver::Call> released = rig.driver.calls(ScriptedDriver::Uninitialize);
    QCOMPARE(released.first().handle, handle(0));
    QCOMPARE(released.first().thread, QThread::currentThread());
}

void TestCANControl::batchesKeepOrderAndChannels_data()
{
    QTest::addColumn<QList<int>>("channels");
    QTest::addColumn<int>("framesEach");
    QTest::newRow("one channel") << QList<int>{0} << 6;
    QTest::newRow("three channels") << QList<int>{0, 3, 15} << 4;
    QTest::newRow("sixteen channels") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} << 3;
}

// Every frame comes once, with its channel, in the order read: a pass reads
// each channel once, in slot order; the batches and the per-frame signal agree.
void TestCANControl::batchesKeepOrderAndChannels()
{
    QFETCH(QList<int>, channels);
    QFETCH(int, framesEach);

    Rig rig;
    rig.recorder.keepEvents = true;
    QStringList expected;
    for (int n = 0; n < framesEach; ++n) {
        for (int channel : channels) {
            const quint32 id = quint32(0x100 * (n + 1) + channel);
            rig.driver.queueRead(handle(channel), 0, frameRecord(id));
            expected << QStringLiteral("%1:0x%2").arg(channel).arg(id, 0, 16);
        }
    }
    for (int channel : channels)
        QVERIFY(rig.control.initializeChannel(channel));
    rig.control.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.events.size(), expected.size(), Timeout);
    QVERIFY(rig.finish());

    QCOMPARE(rig.recorder.events, expected);
    QStringList perFrame;
    for (const Recorder::Message &m : rig.recorder.messages) {
        QCOMPARE(m.thread, QThread::currentThread());
        perFrame << QStringLiteral("%1:0x%2").arg(m.channel).arg(m.msg.id, 0, 16);
    }
    QCOMPARE(perFrame, expected);
    for (int i = 0; i < rig.recorder.batches.size(); ++i) {
        QVERIFY(!rig.recorder.batches.at(i).isEmpty());
        QCOMPARE(rig.recorder.batchThreads.at(i), QThread::currentThread());
    }
    // One wake of this thread for each batch, never one for each frame.
    QCOMPARE(rig.control.handOffCount(), quint64(rig.recorder.batches.size()));
    QVERIFY(rig.recorder.batches.size() <= framesEach);
    QVERIFY(rig.recorder.failures().isEmpty());
}

void TestCANControl::busyWindowTakesManyPassesAtOnce_data()
{
    QTest::addColumn<bool>("perFrame");
    QTest::newRow("batches") << false;
    QTest::newRow("frame by frame, as before batches") << true;
}

// The hand-off before batches, as the bus benchmark sets it: every frame on
// its own, signalled on the worker thread.
class PerFrameHandOff : public PassHandOff
{
public:
    int takePass(CANControl &control, const FrameBatch &frames) override
    {
        for (const ReceivedFrame &frame : frames) {
            emit control.message(frame.channel, frame.msg);
            emit control.messages(FrameBatch{frame});
        }
        return frames.size();
    }
};

// While the window's thread is busy the worker goes on reading; when the
// thread comes back it takes everything read meanwhile in one batch.
void TestCANControl::busyWindowTakesManyPassesAtOnce()
{
    QFETCH(bool, perFrame);
    const int passes = 50;

    Rig rig;
    rig.recorder.keepEvents = true;
    PerFrameHandOff frameByFrame;
    rig.control.setPassHandOff(perFrame ? &frameByFrame : nullptr);
    for (int n = 0; n < passes; ++n) {
        rig.driver.queueRead(handle(0), 0, frameRecord(quint32(0x200 + n)));
        rig.driver.queueRead(handle(1), 0, frameRecord(quint32(0x400 + n)));
    }
    // Channel 2 answers empty and stops the loop after the last frame.
    rig.driver.setReadHook([&rig](quint16 h, int count) {
        if (h == handle(2) && count == passes)
            rig.control.stop();
    });
    for (int channel : {0, 1, 2})
        QVERIFY(rig.control.initializeChannel(channel));
    rig.control.start();
    // No events are handled here until the loop has ended.
    QVERIFY(rig.control.wait(Timeout));
    // (Asked under the driver's lock: the thread sanitizer cannot see the wait.)
    QCOMPARE(rig.driver.count(ScriptedDriver::Read, handle(2)), passes);
    QCOMPARE(rig.recorder.events.size(), 0);
    QCoreApplication::sendPostedEvents();

    QCOMPARE(rig.recorder.events.size(), 2 * passes);
    QCOMPARE(rig.recorder.messages.size(), 2 * passes);
    for (int n = 0; n < passes; ++n) {
        QCOMPARE(rig.recorder.events.at(2 * n), QStringLiteral("0:0x%1").arg(0x200 + n, 0, 16));
        QCOMPARE(rig.recorder.events.at(2 * n + 1), QStringLiteral("1:0x%1").arg(0x400 + n, 0, 16));
    }
    QCOMPARE(rig.recorder.batches.size(), perFrame ? 2 * passes : 1);
    QCOMPARE(rig.control.handOffCount(), quint64(perFrame ? 2 * passes : 1));
    QCOMPARE(rig.recorder.quits, 1);
}

// A window that fell far behind gets its backlog in slices, with its other
// events in between, and still every frame in order.
void TestCANControl::backlogGoesOnInSlices()
{
    const int passes = 5000;
    Rig rig;
    for (int n = 0; n < passes; ++n) {
        rig.driver.queueRead(handle(0), 0, frameRecord(quint32(n % 0x700)));
        rig.driver.queueRead(handle(1), 0, frameRecord(quint32(0x700 + n % 0x100)));
    }
    rig.driver.setReadHook([&rig](quint16 h, int count) {
        if (h == handle(2) && count == passes)
            rig.control.stop();
    });
    for (int channel : {0, 1, 2})
        QVERIFY(rig.control.initializeChannel(channel));
    rig.control.start();
    QVERIFY(rig.control.wait(Timeout));
    QCOMPARE(rig.driver.count(ScriptedDriver::Read, handle(2)), passes);
    // Queued after the worker's hand-off: comes after the first slice.
    int batchesBeforeMarker = -1;
    QMetaObject::invokeMethod(
        &rig.control, [&] { batchesBeforeMarker = rig.recorder.batches.size(); }, Qt::QueuedConnection);
    // Each round sends what was posted before it: a slice a round.
    for (int round = 0; round < 6; ++round)
        QCoreApplication::sendPostedEvents();

    QVector<int> sizes;
    QVector<quint32> ids;
    for (const FrameBatch &batch : rig.recorder.batches) {
        sizes << batch.size();
        for (const ReceivedFrame &f : batch)
            ids << (quint32(f.channel) << 16 | f.msg.id);
    }
    QCOMPARE(sizes, (QVector<int>{4096, 4096, 2 * passes - 8192}));
    QCOMPARE(batchesBeforeMarker, 1);
    QCOMPARE(ids.size(), 2 * passes);
    for (int n = 0; n < passes; ++n) {
        QCOMPARE(ids.at(2 * n), quint32(n % 0x700));
        QCOMPARE(ids.at(2 * n + 1), quint32(1 << 16 | (0x700 + n % 0x100)));
    }
    QCOMPARE(rig.recorder.messages.size(), 2 * passes);
}

// The worker-thread signal has the frames of each pass as they are read,
// and frames read before a channel failed reach the window before its error.
void TestCANControl::framesReadOnTheWorkerThread()
{
    Rig rig;
    rig.recorder.keepEvents = true;
    rig.driver.queueRead(handle(0), 0, frameRecord(0x10));
    rig.driver.queueRead(handle(0), 0, frameRecord(0x11));
    rig.driver.queueRead(handle(0), 0, frameRecord(0x12));
    rig.driver.queueRead(handle(1), 0, frameRecord(0x20));
    rig.driver.queueRead(handle(1), 0x1400); // ILLHW in the second pass
    std::mutex passMutex;
    QVector<FrameBatch> passes;
    QVector<QThread *> threads;
    connect(&rig.control, &CANControl::framesRead, &rig.control,
            [&](const FrameBatch &frames) {
                std::lock_guard<std::mutex> lock(passMutex);
                passes.append(frames);
                threads.append(QThread::currentThread());
            },
            Qt::DirectConnection);
    QVERIFY(rig.control.initializeChannel(0));
    QVERIFY(rig.control.initializeChannel(1));
    rig.control.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.events.size(), 5, Timeout);
    QVERIFY(rig.finish());

    std::lock_guard<std::mutex> lock(passMutex);
    // Pass 1: both channels; pass 2: channel 0, then channel 1 fails (its
    // frames so far are handed on before the error); pass 3: channel 0.
    QCOMPARE(passes.size(), 3);
    QCOMPARE(passes[0].size(), 2);
    QCOMPARE(passes[0][0].channel, 0);
    QCOMPARE(passes[0][0].msg.id, 0x10u);
    QCOMPARE(passes[0][1].channel, 1);
    QCOMPARE(passes[0][1].msg.id, 0x20u);
    QCOMPARE(passes[1].size(), 1);
    QCOMPARE(passes[1][0].msg.id, 0x11u);
    QCOMPARE(passes[2].size(), 1);
    QCOMPARE(passes[2][0].msg.id, 0x12u);
    for (QThread *thread : threads)
        QCOMPARE(thread, static_cast<QThread *>(&rig.control));

    const QStringList &events = rig.recorder.events;
    const int failedAt = events.indexOf(QStringLiteral("1:ILLHW"));
    QVERIFY2(failedAt > events.indexOf(QStringLiteral("0:0x11")), qPrintable(events.join(' ')));
    QVERIFY2(failedAt > events.indexOf(QStringLiteral("1:0x20")), qPrintable(events.join(' ')));
    QCOMPARE(events.size(), 4 + 1);
}

// A bus that never leaves a pass empty still reaches the window while the
// loop runs: frames go once the oldest has waited 1 ms (here 0.25 ms of the
// clock pass with every read), so never more than one hand-off in four reads.
void TestCANControl::busyBusHandedOnByAge()
{
    Rig rig;
    rig.driver.setIdleRead(handle(0), 0, frameRecord(0x300));
    rig.driver.setReadHook([&rig](quint16, int) {
        rig.clock.advanceNs(250000);
        QThread::usleep(50); // not faster than a bus
    });
    QVERIFY(rig.control.initializeChannel(0));
    rig.control.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.recorder.batches.size() >= 3, Timeout);
    QVERIFY(rig.control.isRunning());
    QCOMPARE(rig.control.idlePassCount(), quint64(0));
    QVERIFY(rig.finish());

    const int reads = rig.driver.count(ScriptedDriver::Read, handle(0));
    QCOMPARE(rig.recorder.messages.size(), reads);
    // The loop's end hands on what is left, however young.
    QVERIFY2(rig.control.handOffCount() <= quint64(reads / 4 + 1),
             qPrintable(QStringLiteral("%1 hand-offs for %2 frames").arg(rig.control.handOffCount()).arg(reads)));
}

// A busy bus keeps frames back for the next batch; a failed write must not
// overtake the frames read before it.
void TestCANControl::framesBeforeAWriteErrorComeFirst()
{
    Rig rig;
    rig.recorder.keepEvents = true;
    rig.driver.setIdleRead(handle(0), 0, frameRecord(0x300));
    rig.driver.queueWriteStatus(handle(0), PcanStatus::QXmtFull);
    rig.driver.setReadHook([&rig](quint16, int count) {
        if (count == 3)
            rig.control.send(0, frameToSend(0x301));
        if (count == 5)
            rig.control.stop();
    });
    QVERIFY(rig.control.initializeChannel(0));
    rig.control.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.quits, 1, Timeout);
    QVERIFY(rig.finish());

    // Three frames were read before the write failed; the two read after it
    // may join their batch.
    QStringList events = rig.recorder.events;
    const int failedAt = events.indexOf(QStringLiteral("0:QXMTFULL"));
    QVERIFY2(failedAt >= 3, qPrintable(events.join(' ')));
    events.removeAt(failedAt);
    QCOMPARE(events, (QStringList{"0:0x300", "0:0x300", "0:0x300", "0:0x300", "0:0x300"}));
}

// Frames that gather are all handed on, in order, in fewer hand-offs.
void TestCANControl::gatheringKeepsEveryFrame()
{
    Rig rig;
    rig.driver.setIdleRead(handle(0), 0, frameRecord(0x300));
    rig.driver.setIdleRead(handle(3), 0, frameRecord(0x303));
    // Every eighth pass finds both channels quiet, so the loop gathers; the
    // 200th pass is the last.
    rig.driver.setReadHook([&rig](quint16 h, int count) {
        rig.clock.advanceNs(100000);
        QThread::usleep(20);
        if (h != handle(3))
            return;
        if (count == 200) {
            rig.control.stop();
        } else if (count % 8 == 0) {
            rig.driver.queueRead(handle(0), PcanStatus::QRcvEmpty);
            rig.driver.queueRead(handle(3), PcanStatus::QRcvEmpty);
        }
    });
    rig.control.setGatherInterval(5);
    QCOMPARE(rig.control.gatherInterval(), 5);
    QVERIFY(rig.control.initializeChannel(0));
    QVERIFY(rig.control.initializeChannel(3));
    rig.control.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.recorder.quits, 1, Timeout);
    QVERIFY(rig.finish());

    QCOMPARE(rig.driver.count(ScriptedDriver::Read, handle(3)), 200);
    QVector<quint32> expected;
    for (int i = 0; i < 200 - 24; ++i)
        expected << 0x300u << 0x303u;
    QVector<quint32> delivered;
    for (const FrameBatch &batch : rig.recorder.batches) {
        for (const ReceivedFrame &f : batch) {
            QCOMPARE(f.msg.id, f.channel == 0 ? 0x300u : 0x303u);
            delivered << f.msg.id;
        }
    }
    QCOMPARE(delivered, expected);
    QVERIFY(rig.control.gatherCount() >= 1);
    QVERIFY(rig.control.gatherCount() <= 24);
    QVERIFY2(rig.control.handOffCount() <= rig.control.gatherCount() + 2,
             qPrintable(QStringLiteral("%1 hand-offs, %2 gatherings")
                            .arg(rig.control.handOffCount())
                            .arg(rig.control.gatherCount())));
}

// A frame is stamped with when it reached the host as the driver tells it,
// else with when it was read; a channel's stamps never go back.
void TestCANControl::framesCarryTheirArrival()
{
    AgingDriver driver;
    ManualClock clock;
    CANControl control(&driver, nullptr, &clock);
    Recorder recorder(&control);
    const qint64 ms = 1000000;
    // Read k happens at k * 10 ms.
    driver.setReadHook([&](quint16, int count) {
        clock.advanceNs(10 * ms);
        if (count == 5)
            control.stop();
    });
    for (quint32 id : {0x301u, 0x302u, 0x303u, 0x304u})
        driver.queueRead(handle(0), PcanStatus::Ok, frameRecord(id));
    // 3 ms old; unknown; older than the frame before it; just in.
    driver.ages = {3 * ms, -1, 50 * ms, 0};
    QVERIFY(control.initializeChannel(0));
    control.start();
    QVERIFY(control.wait(Timeout));
    QCoreApplication::sendPostedEvents();

    QVector<qint64> arrived;
    QVector<float> stamps;
    for (const FrameBatch &batch : recorder.batches) {
        for (const ReceivedFrame &f : batch) {
            arrived << f.arrivedNs;
            stamps << f.msg.timestamp;
        }
    }
    QCOMPARE(arrived, (QVector<qint64>{7 * ms, 20 * ms, 20 * ms, 40 * ms}));
    QCOMPARE(stamps, (QVector<float>{0.007f, 0.020f, 0.020f, 0.040f}));
}

// Only a wait that follows frames gathers: a quiet bus still waits in the
// driver. A gathering ends at once for a send, a stop or an interval of 0.
void TestCANControl::gatheringFollowsFramesOnly_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::newRow("quiet bus") << "none";
    QTest::newRow("send") << "send";
    QTest::newRow("stop") << "stop";
    QTest::newRow("interval 0") << "zero";
}

void TestCANControl::gatheringFollowsFramesOnly()
{
    QFETCH(QString, trigger);

    WaitingDriver driver;
    CANControl control(&driver);
    Recorder recorder(&control);
    control.setGatherInterval(1000);
    if (trigger != QLatin1String("none"))
        driver.queueRead(handle(0), 0, frameRecord(0x300));
    QVERIFY(control.initializeChannel(0));
    control.start();
    if (trigger == QLatin1String("none")) {
        QTRY_VERIFY_WITH_TIMEOUT(driver.isWaiting(), Timeout);
        QCOMPARE(control.gatherCount(), quint64(0));
        control.stop();
        QVERIFY(control.wait(Timeout));
        return;
    }
    // The frame is handed on before the gathering, not after it.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.batches.size(), 1, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(control.gatherCount(), quint64(1), Timeout);
    QVERIFY(driver.waits().isEmpty());

    // Well inside the gathering's second.
    const int soon = 600;
    if (trigger == QLatin1String("send")) {
        control.send(0, frameToSend(0x55));
        QTRY_COMPARE_WITH_TIMEOUT(driver.count(ScriptedDriver::Write, handle(0)), 1, soon);
    } else if (trigger == QLatin1String("stop")) {
        control.stop();
        QVERIFY(control.wait(soon));
        return;
    } else {
        control.setGatherInterval(0);
    }
    // Nothing more to read: the worker waits in the driver again.
    QTRY_VERIFY_WITH_TIMEOUT(driver.isWaiting(), soon);
    QCOMPARE(control.gatherCount(), quint64(1));
    control.stop();
    QVERIFY(control.wait(Timeout));
}

void TestCANControl::waitEndsAtWake_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::newRow("frame queued to send") << "send";
    QTest::newRow("frame held by the channel's status") << "held";
    QTest::newRow("stop") << "stop";
    QTest::newRow("run flag cleared") << "receive";
    QTest::newRow("channel opened") << "initialize";
    QTest::newRow("channel closed") << "release";
    QTest::newRow("channel failed") << "fail";
}

// After a pass that read nothing the worker waits on the driver with the
// channels it reads; whatever gives it work ends the wait at once (the
// driver here would otherwise wait for minutes).
void TestCANControl::waitEndsAtWake()
{
    QFETCH(QString, trigger);

    WaitingDriver driver;
    CANControl control(&driver);
    Recorder recorder(&control);
    if (trigger == QLatin1String("fail"))
        driver.queueRead(handle(5), 0x1400);
    QVERIFY(control.initializeChannel(0));
    QVERIFY(control.initializeChannel(5));
    control.start();
    QTRY_VERIFY_WITH_TIMEOUT(driver.isWaiting(), Timeout);
    // The wait under way, and the one the trigger leads to.
    const int waiting = driver.waits().size() - 1;
    const WaitingDriver::Wait current = driver.waits().at(waiting);
    QCOMPARE(current.longestUs, 100000ul);
    const auto nextWait = [&driver, waiting]() -> WaitingDriver::Wait {
        if (!QTest::qWaitFor([&] { return driver.waits().size() > waiting + 1; }, Timeout))
            return {{}, 0};
        return driver.waits().at(waiting + 1);
    };

    if (trigger == QLatin1String("fail")) {
        // Channel 5 failed in the first pass: only channel 0 is waited on.
        QCOMPARE(current.handles, QVector<quint16>{handle(0)});
        QTRY_COMPARE_WITH_TIMEOUT(recorder.failures(), QStringList{"5:ILLHW"}, Timeout);
        QVERIFY(control.isRunning());
        QVERIFY(driver.isWaiting());
    } else {
        QCOMPARE(current.handles, (QVector<quint16>{handle(0), handle(5)}));
    }

    if (trigger == QLatin1String("send")) {
        control.send(5, frameToSend(0x55));
        QTRY_COMPARE_WITH_TIMEOUT(driver.count(ScriptedDriver::Write, handle(5)), 1, Timeout);
        // Sent: nothing is left that would need asking again soon.
        QCOMPARE(nextWait().longestUs, 100000ul);
    } else if (trigger == QLatin1String("held")) {
        // Bus off while the frame is queued: the worker asks again in 1 ms.
        driver.queueStatus(handle(5), PcanStatus::BusOff);
        control.send(5, frameToSend(0x56));
        QCOMPARE(nextWait().longestUs, 1000ul);
        QCOMPARE(driver.count(ScriptedDriver::Write, handle(5)), 0);
        driver.wake(); // as the driver's own 1 ms would
        QTRY_COMPARE_WITH_TIMEOUT(driver.count(ScriptedDriver::Write, handle(5)), 1, Timeout);
    } else if (trigger == QLatin1String("stop")) {
        control.stop();
        QVERIFY(control.wait(Timeout));
    } else if (trigger == QLatin1String("receive")) {
        control.setReceive(false);
        QVERIFY(control.wait(Timeout));
    } else if (trigger == QLatin1String("initialize")) {
        QVERIFY(control.initializeChannel(9));
        QTRY_VERIFY_WITH_TIMEOUT(driver.count(ScriptedDriver::Read, handle(9)) >= 1, Timeout);
        QCOMPARE(nextWait().handles, (QVector<quint16>{handle(0), handle(5), handle(9)}));
    } else if (trigger == QLatin1String("release")) {
        QCOMPARE(control.releaseChannel(5), PcanStatus::Ok);
        QCOMPARE(nextWait().handles, QVector<quint16>{handle(0)});
    }
    // Every wait followed a pass that read nothing.
    QVERIFY(quint64(driver.waits().size()) <= control.idlePassCount());
    control.stop();
    QVERIFY(control.wait(Timeout));
    // The loop closed every slot (asked under the driver's lock: the thread
    // sanitizer cannot see the wait).
    QCOMPARE(driver.count(ScriptedDriver::Uninitialize, handle(15)), 1);
    QVERIFY(!driver.waits().isEmpty());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.quits, 1);
}

namespace {
std::mutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;
QLoggingCategory::CategoryFilter previousFilter = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        std::lock_guard<std::mutex> lock(logMutex);
        logLines << QStringLiteral("%1: %2").arg(QLatin1String(context.category), text);
    }
    if (previousHandler && type != QtDebugMsg)
        previousHandler(type, context, text);
}

void enableCanDebug(QLoggingCategory *category)
{
    if (previousFilter)
        previousFilter(category);
    if (qstrcmp(category->categoryName(), "korvane.can") == 0)
        category->setEnabled(QtDebugMsg, true);
}
}

void TestCANControl::debugLineThroughCategory()
{
    previousFilter = QLoggingCategory::installFilter(enableCanDebug);
    previousHandler = qInstallMessageHandler(captureMessage);
    {
        Rig rig;
        rig.control.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.control.idlePassCount() > 0, Timeout);
        QVERIFY(rig.finish());
    }
    qInstallMessageHandler(previousHandler);
    QLoggingCategory::installFilter(previousFilter);

    std::lock_guard<std::mutex> lock(logMutex);
    QCOMPARE(logLines.count(QStringLiteral("korvane.can: tpclen 16")), 1);
}

QTEST_GUILESS_MAIN(TestCANControl)
#include "tst_cancontrol.moc"
