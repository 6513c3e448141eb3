/*
 * Checks how a CANMessage is built, copied and passed on, from the empty frame to the record that
 * transmitRecordOf makes for sending. The _data functions supply rows, and the test of the same
 * name runs once for each row. Payloads are compared as QByteArrays built by two helpers, so one
 * check covers all the bytes. The type is registered before the first test because one test sends
 * a frame from a worker thread through a queued signal.
 */
#include "can/canmessage.h"

#include "can/busdriver.h"

#include <QObject>
#include <QTest>
#include <QThread>

namespace {
// Eight different values, none of them zero, so a byte that is lost, swapped or left cleared shows
// up in a comparison.
const quint8 Bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Takes the size from the member itself, not from msg.length, so bytes beyond the stated length
// are compared too. This holds only while data is an array: sizeof a pointer would give the
// pointer's size.
QByteArray bytesOf(const CANMessage &msg)
{
    return QByteArray(reinterpret_cast<const char *>(msg.data), int(sizeof msg.data));
}

QByteArray expectedBytes()
{
    return QByteArray(reinterpret_cast<const char *>(Bytes), int(sizeof Bytes));
}
}

// Emits one frame from whichever thread it lives in.
class FrameSource : public QObject
{
    Q_OBJECT
public:
    // Filled in before the object moves to its worker thread. emitFrame() then reads it there
    // without a lock.
    CANMessage frame;
signals:
    void message(int channel, CANMessage msg);
public slots:
    // Invoked by its name as a string, so a rename compiles and fails only at run time.
    void emitFrame() { emit message(7, frame); }
};

class TestCANMessage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void emptyFrame();
    void frameToSend_data();
    void frameToSend();
    void receivedFrame_data();
    void receivedFrame();
    void setDataLeavesLength();
    void copyKeepsEveryField();
    void crossesThreadsIntact();
    void transmitRecordKeepsShape_data();
    void transmitRecordKeepsShape();
};

void TestCANMessage::initTestCase()
{
    QVERIFY(registerCANMessageType() != 0);
    // A lookup by name gives 0 for an unknown type, so this also proves the type is registered
    // under exactly this spelling.
    QCOMPARE(QMetaType::type("CANMessage"), qMetaTypeId<CANMessage>());
}

void TestCANMessage::emptyFrame()
{
    const CANMessage msg;
    QCOMPARE(msg.id, 0u);
    QCOMPARE(msg.length, quint8(0));
    QCOMPARE(msg.extended, 0);
    // QCOMPARE allows floats a small relative error, but against zero that margin is zero too, so
    // only an exact 0 passes.
    QCOMPARE(msg.timestamp, 0.0f);
    QCOMPARE(msg.type, quint8(0));
    QVERIFY(msg.isStandardData());
    QCOMPARE(bytesOf(msg), QByteArray(8, '\0'));
}

void TestCANMessage::frameToSend_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("extended");

    QTest::newRow("0x000 standard") << 0x000u << 0;
    // 0x7FF is the largest identifier that fits in 11 bits. The next row, 0x800, needs a twelfth,
    // so the constructor has to turn to extended exactly there.
    QTest::newRow("0x7FF standard") << 0x7FFu << 0;
    QTest::newRow("0x800 extended") << 0x800u << 1;
    QTest::newRow("29-bit extended") << 0x1FFFFFFFu << 1;
}

void TestCANMessage::frameToSend()
{
    QFETCH(quint32, id);
    QFETCH(int, extended);

    const CANMessage msg(id);
    QCOMPARE(msg.id, id);
    QCOMPARE(msg.length, quint8(8));
    QCOMPARE(msg.extended, extended);
    QCOMPARE(msg.isStandardData(), extended == 0);
    QCOMPARE(msg.timestamp, 0.0f);
    QCOMPARE(bytesOf(msg), QByteArray(8, '\0'));
}

void TestCANMessage::receivedFrame_data()
{
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint8>("length");
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<quint8>("expectedLength");
    QTest::addColumn<int>("expectedExtended");
    QTest::addColumn<float>("expectedTimestamp");

    QTest::newRow("length 0") << quint8(0) << quint8(0) << 0 << quint8(0) << 0 << 0.0f;
    QTest::newRow("length 1") << quint8(0) << quint8(1) << 0 << quint8(1) << 0 << 0.0f;
    QTest::newRow("length 8") << quint8(0) << quint8(8) << 0 << quint8(8) << 0 << 0.0f;
    // A length above 8 becomes 0, not 8: 9 gives 0, and so does 255.
    QTest::newRow("length 9 is not clamped") << quint8(0) << quint8(9) << 0 << quint8(0) << 0 << 0.0f;
    QTest::newRow("length 255") << quint8(0) << quint8(255) << 0 << quint8(0) << 0 << 0.0f;
    QTest::newRow("type 2 extended") << quint8(2) << quint8(8) << 0 << quint8(8) << 1 << 0.0f;
    // Only type 2 sets extended. Type 3 leaves it at 0, so the flag alone does not tell an
    // extended remote frame from a standard one; type does.
    QTest::newRow("type 3 extended remote") << quint8(3) << quint8(8) << 0 << quint8(8) << 0 << 0.0f;
    QTest::newRow("type 1 remote") << quint8(1) << quint8(8) << 0 << quint8(8) << 0 << 0.0f;
    QTest::newRow("1234 ms") << quint8(0) << quint8(8) << 1234 << quint8(8) << 0
                             << float(1234 / 1000.0);
    // 86400000 ms still fits in an int, and the resulting 86400 s is exact in a float.
    QTest::newRow("one day") << quint8(0) << quint8(8) << 86400000 << quint8(8) << 0 << 86400.0f;
}

void TestCANMessage::receivedFrame()
{
    QFETCH(quint8, type);
    QFETCH(quint8, length);
    QFETCH(int, elapsedMs);
    QFETCH(quint8, expectedLength);
    QFETCH(int, expectedExtended);
    QFETCH(float, expectedTimestamp);

    const CANMessage msg(0x123, type, length, Bytes, elapsedMs);
    QCOMPARE(msg.id, 0x123u);
    QCOMPARE(msg.length, expectedLength);
    QCOMPARE(msg.extended, expectedExtended);
    // The kind itself survives, remote and extended remote frames included.
    QCOMPARE(msg.type, type);
    QCOMPARE(msg.isStandardData(), type == 0);
    QCOMPARE(msg.timestamp, expectedTimestamp);
    // All eight bytes are kept whatever the length.
    QCOMPARE(bytesOf(msg), expectedBytes());
}

void TestCANMessage::setDataLeavesLength()
{
    CANMessage msg(0x10);
    msg.length = 3;
    // Copies all eight bytes although the length is 3, and must leave that length alone.
    msg.setData(Bytes);
    QCOMPARE(msg.length, quint8(3));
    QCOMPARE(bytesOf(msg), expectedBytes());
}

void TestCANMessage::copyKeepsEveryField()
{
    // Every field differs from its value in an empty frame, so a field that a copy forgets cannot
    // match by chance.
    const CANMessage original(0x1ABCDEF0, 2, 5, Bytes, 4321);
    CANMessage assigned;
    assigned = original;
    for (const CANMessage &copy : {CANMessage(original), assigned}) {
        QCOMPARE(copy.id, original.id);
        QCOMPARE(copy.length, original.length);
        QCOMPARE(copy.extended, original.extended);
        QCOMPARE(copy.type, original.type);
        QCOMPARE(copy.timestamp, original.timestamp);
        QCOMPARE(bytesOf(copy), bytesOf(original));
    }
}

// The frame travels as a queued-signal argument from a worker thread to a
// receiver on this thread, through the registered meta-type's copy.
void TestCANMessage::crossesThreadsIntact()
{
    QThread worker;
    FrameSource source;
    source.frame = CANMessage(0x1234567, 2, 6, Bytes, 1234);
    // Must come before the thread starts using the object; the source has no parent, which
    // moveToThread requires.
    source.moveToThread(&worker);

    QObject receiver;
    QThread *receivedOn = nullptr;
    int receivedChannel = -1;
    CANMessage received;
    int count = 0;
    // The receiver lives in this thread, so the connection is queued and the lambda runs here.
    // That is why the captured locals need no lock.
    connect(&source, &FrameSource::message, &receiver, [&](int channel, CANMessage msg) {
        receivedOn = QThread::currentThread();
        receivedChannel = channel;
        received = msg;
        ++count;
    });

    worker.start();
    // Queued, so the slot runs in the worker. The call waits in the event queue if the worker's
    // loop is not running yet.
    QMetaObject::invokeMethod(&source, "emitFrame", Qt::QueuedConnection);
    // Runs this thread's event loop while it waits; without that the queued frame would never be
    // delivered.
    QTRY_COMPARE_WITH_TIMEOUT(count, 1, 10000);
    worker.quit();
    // The thread has to end before source and worker go out of scope, since destroying a running
    // QThread aborts the program.
    QVERIFY(worker.wait(10000));

    QCOMPARE(receivedOn, QThread::currentThread());
    QCOMPARE(receivedChannel, 7);
    QCOMPARE(received.id, 0x1234567u);
    QCOMPARE(received.length, quint8(6));
    QCOMPARE(received.extended, 1);
    QCOMPARE(received.type, quint8(2));
    QCOMPARE(received.timestamp, 1.234f);
    QCOMPARE(bytesOf(received), expectedBytes());
}

void TestCANMessage::transmitRecordKeepsShape_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("recordType");

    QTest::newRow("standard data") << 0x123u << 0x00 << int(PcanMessageType::Standard);
    QTest::newRow("extended data") << 0x18FF0102u << 0x02 << int(PcanMessageType::Extended);
    QTest::newRow("standard remote") << 0x123u << 0x01 << int(PcanMessageType::Rtr);
    QTest::newRow("extended remote") << 0x18FF0102u << 0x03 << int(PcanMessageType::Extended | PcanMessageType::Rtr);
}

void TestCANMessage::transmitRecordKeepsShape()
{
    QFETCH(quint32, id);
    QFETCH(int, type);
    QFETCH(int, recordType);

    CANMessage msg(id);
    // Overrides whatever kind the constructor chose from the identifier, so the row alone decides
    // between data and remote.
    msg.type = quint8(type);
    msg.length = 2;
    msg.data[0] = 0xAB;
    msg.data[1] = 0xCD;
    const PcanRecord record = transmitRecordOf(msg);
    QCOMPARE(int(record.msgType), recordType);
    QCOMPARE(record.id, id);
    QCOMPARE(int(record.len), 2);
}

QTEST_GUILESS_MAIN(TestCANMessage)
#include "tst_canmessage.moc"
