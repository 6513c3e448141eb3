#include "sim/simbus.h"
#include "can/cancontrol.h"

#include "can/pcanstatus.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {
const qint64 StartNs = 5000000000LL; // not zero, so nothing may assume the clock starts there
const qint64 Ms = 1000000;
const qint64 Us = 1000;
// An 8-byte standard frame with the worst case of stuff bits: 111 + 24 bits.
const qint64 EightByteFrameBits = 135;

// Tests count slots from 0 while the bus calls take handles. The two are not a fixed distance
// apart: the condition rows pair slot 0 with 0x51 but slot 9 with 0x50A.
quint16 handle(int slot)
{
    return pcanHandleOfSlot(slot);
}

// Reverses the numbering done in TickModule::advance(), high byte first: bytes 0, 0, 1, 2 give
// 258. The cast comes before the shift, as a quint8 would otherwise be promoted to a signed int
// and 24 places could reach its sign bit.
quint32 counterOf(const quint8 *data)
{
    return quint32(data[0]) << 24 | quint32(data[1]) << 16 | quint32(data[2]) << 8 | data[3];
}

// A node that sends a frame every `periodNs` from the time it joins the bus,
// numbering them in bytes 0..3, and keeps what the host sent it. When
// `replyId` is set, it answers every received frame with that identifier.
class TickModule : public VirtualModule
{
public:
    // The time kept is the one the bus passed to receive(). For a host frame that is when it was
    // written, even if the wire was busy then.
    struct Heard
    {
        CANMessage frame;
        qint64 atNs;
    };

    // A period of 0 makes a module that sends nothing by itself, for tests that need a quiet wire.
    // The length may be below 8 to check that the bytes past it are cut off.
    TickModule(int bitRate, quint32 id, qint64 periodNs, quint8 length = 8)
        : _bitRate(bitRate), _id(id), _periodNs(periodNs), _length(length)
    {
    }

    int bitRate() const override { return _bitRate; }
    QString describe() const override { return QStringLiteral("tick %1").arg(_id, 0, 16); }
    // -1 means that the module cannot tell when it sends next. That is the answer until a test
    // sets tellsNext, so the bus's wait can be tried both with and without the hint.
    qint64 nextTransmitNs() const override { return tellsNext && _periodNs > 0 ? _nextNs : -1; }

    // The time is compared with that of the last advance(), so a bus that delivers a frame before
    // bringing the module up to date passes, but one that goes back in time is caught. The reply
    // is handed over from inside this call, so the bus has to accept transmit() while it is
    // delivering.
    void receive(const CANMessage &frame, qint64 nowNs, ModuleBus &bus) override
    {
        if (nowNs < lastNs)
            outOfOrder = true;
        heard.append({frame, nowNs});
        if (replyId) {
            CANMessage reply(replyId);
            bus.transmit(this, reply, nowNs);
        }
    }

    void advance(qint64 nowNs, ModuleBus &bus) override
    {
        if (nowNs < lastNs)
            outOfOrder = true;
        // The first call fixes the module's rhythm: its first frame is due at once and the others
        // follow at whole periods from there.
        if (firstNs < 0) {
            firstNs = nowNs;
            _nextNs = nowNs;
        }
        lastNs = nowNs;
        // Catches up on each frame that fell due since the last call. With a 1 ms period, a jump
        // from 0 to 10 ms sends the ten frames due at 1 to 10 ms in one go.
        while (_periodNs > 0 && _nextNs <= nowNs) {
            CANMessage frame(_id);
            frame.length = _length;
            frame.data[0] = quint8(sent >> 24);
            frame.data[1] = quint8(sent >> 16);
            frame.data[2] = quint8(sent >> 8);
            frame.data[3] = quint8(sent);
            frame.data[7] = 0xA5; // past a short length: must not reach the host
            // The frame is stamped with the time it was due, not with nowNs. Otherwise all frames
            // of a long jump would start at the same moment and the results would depend on the
            // step size.
            bus.transmit(this, frame, _nextNs);
            _nextNs += _periodNs;
            ++sent;
        }
    }

    QVector<Heard> heard;
    // A test that has the bus on the system clock changes this through withModules(), since the
    // bus may be asking for the next time from another thread.
    bool tellsNext = false;
    quint32 sent = 0;
    // 0 stands for no reply, so identifier 0 cannot be used as an answer.
    quint32 replyId = 0;
    qint64 firstNs = -1;
    qint64 lastNs = -1;
    // Once set it stays set, so one check at the end of a test covers the whole run.
    bool outOfOrder = false;

private:
    int _bitRate;
    quint32 _id;
    qint64 _periodNs;
    quint8 _length;
    qint64 _nextNs = 0;
};

// The bus takes ownership, so the pointer returned is good only as long as the bus keeps the
// module. It is fetched before the move, which leaves the unique_ptr empty. Adding also advances
// the module: its first frame is sent at the current time.
TickModule *addTick(SimBus &bus, int bitRate, quint32 id, qint64 periodNs, quint8 length = 8)
{
    auto module = std::make_unique<TickModule>(bitRate, id, periodNs, length);
    TickModule *raw = module.get();
    bus.addModule(std::move(module));
    return raw;
}

// Every frame waiting on `slot`; `last` gets the status that ended the reading.
QVector<PcanRecord> drain(SimBus &bus, int slot, quint32 *last = nullptr)
{
    QVector<PcanRecord> records;
    PcanRecord record;
    quint32 status;
    // Anything other than Ok ends the loop, an overrun included, and then frames may still be
    // waiting. Tests that expect an overrun read it off first or look at `last`.
    while ((status = bus.read(handle(slot), &record)) == PcanStatus::Ok)
        records.append(record);
    if (last)
        *last = status;
    return records;
}

// Byte i holds 0x10 + i whatever the length, so with length 5 the last byte sent is 0x14 and a
// byte leaking from past the end would show as non-zero. The length is not checked here, which
// lets a test pass 9.
PcanRecord hostRecord(quint32 id, quint8 length = 8, quint8 type = PcanMessageType::Standard)
{
    PcanRecord record;
    std::memset(&record, 0, sizeof record);
    record.id = id;
    record.msgType = type;
    record.len = length;
    for (int i = 0; i < 8; ++i)
        record.data[i] = quint8(0x10 + i);
    return record;
}
}

class TestSimBus : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void channelCondition_data();
    void channelCondition();
    void initializeStatuses_data();
    void initializeStatuses();
    void closedChannelAnswersInitialize();
    void moduleFramesReachChannelsAtTheirRateOnly();
    void frameArrivesWhenItHasEnded();
    void framesNobodyHearsAreDropped();
    void hostWritesReachModulesAndOtherChannelsAtTheirRate();
    void hostFrameWaitsForBusyWire();
    void writeRejectsBadRecords_data();
    void writeRejectsBadRecords();
    void frameBudget_data();
    void frameBudget();
    void adapterTransmitBacklogIsBounded();
    void saturatedWireGivesWayToLowIdentifiers();
    void receiveQueueOverflow();
    void workerAccountsForEveryFrame();
    void busOff();
    void adapterRemoval();
    void transmitQueueFull();
    void concurrentReaderAndWriter();
    void waitEndsWhenAReadWouldAnswer_data();
    void waitEndsWhenAReadWouldAnswer();

private:
    ManualClock _clock{StartNs};
};

void TestSimBus::init()
{
    // Qt Test calls this before each test function and again before each data row, so times worked
    // out from StartNs hold whatever ran before.
    _clock.setNs(StartNs);
}

void TestSimBus::channelCondition_data()
{
    QTest::addColumn<int>("channelCount");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<int>("length");
    QTest::addColumn<quint32>("status");
    QTest::addColumn<quint32>("condition"); // 0xFFFFFFFF: buffer left alone

    const quint32 untouched = 0xFFFFFFFF;
    QTest::newRow("slot 0") << 2 << 0x51 << int(PcanChannelCondition) << 4 << PcanStatus::Ok << PcanCondition::Available;
    QTest::newRow("last slot") << 2 << 0x52 << int(PcanChannelCondition) << 4 << PcanStatus::Ok << PcanCondition::Available;
    // Asking about a channel that is not there is no error: the call gives Ok and the condition
    // says Unavailable. Two channels are slots 0 and 1, so 0x53 is the first one past the end.
    QTest::newRow("past the count") << 2 << 0x53 << int(PcanChannelCondition) << 4 << PcanStatus::Ok << PcanCondition::Unavailable;
    QTest::newRow("slot 9 of 16") << 16 << 0x50A << int(PcanChannelCondition) << 4 << PcanStatus::Ok << PcanCondition::Available;
    QTest::newRow("no slot handle") << 2 << 0x41 << int(PcanChannelCondition) << 4 << PcanStatus::Ok << PcanCondition::Unavailable;
    // The length has to be exactly four bytes; both a shorter and a longer one are refused before
    // anything is written.
    QTest::newRow("short buffer") << 2 << 0x51 << int(PcanChannelCondition) << 2 << PcanStatus::IllParamVal << untouched;
    QTest::newRow("long buffer") << 2 << 0x51 << int(PcanChannelCondition) << 8 << PcanStatus::IllParamVal << untouched;
    QTest::newRow("other parameter") << 2 << 0x51 << 0x0E << 4 << PcanStatus::IllParamType << untouched;
}

void TestSimBus::channelCondition()
{
    QFETCH(int, channelCount);
    QFETCH(int, channel);
    QFETCH(int, parameter);
    QFETCH(int, length);
    QFETCH(quint32, status);
    QFETCH(quint32, condition);

    SimBus bus(&_clock, channelCount);
    // The second word is a guard: it must keep its value in each row, and it makes the 8-byte
    // row's buffer really that long.
    quint32 value[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    QCOMPARE(bus.getValue(quint16(channel), quint8(parameter), value, quint32(length)), status);
    QCOMPARE(value[0], condition);
    QCOMPARE(value[1], 0xFFFFFFFFu);
    QCOMPARE(bus.getValue(0x51, PcanChannelCondition, nullptr, 4), PcanStatus::IllParamVal);
    QCOMPARE(bus.name(), QStringLiteral("Simulated bus"));
}

void TestSimBus::initializeStatuses_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("openFirst");
    QTest::addColumn<quint32>("status");

    QTest::newRow("1M") << 0x51 << int(PcanBaud::Baud1M) << false << PcanStatus::Ok;
    QTest::newRow("125K on slot 1") << 0x52 << int(PcanBaud::Baud125K) << false << PcanStatus::Ok;
    QTest::newRow("unavailable slot") << 0x53 << int(PcanBaud::Baud1M) << false << PcanStatus::IllHw;
    QTest::newRow("no slot handle") << 0x41 << int(PcanBaud::Baud1M) << false << PcanStatus::IllHw;
    // The handle is good here, so the refusal can only come from the bit rate code.
    QTest::newRow("unknown code") << 0x51 << 0x1234 << false << PcanStatus::IllParamVal;
    // A second open is refused even at another rate, and the channel stays open as it was.
    QTest::newRow("already open") << 0x51 << int(PcanBaud::Baud500K) << true << PcanStatus::Initialize;
}

void TestSimBus::initializeStatuses()
{
    QFETCH(int, channel);
    QFETCH(int, code);
    QFETCH(bool, openFirst);
    QFETCH(quint32, status);

    // With no count given the bus has two channels, which is why 0x52 opens and 0x53 does not.
    SimBus bus(&_clock);
    if (openFirst)
        QCOMPARE(bus.initialize(quint16(channel), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.initialize(quint16(channel), quint16(code)), status);
    // Open exactly when it succeeded (or was open before).
    const bool open = status == PcanStatus::Ok || openFirst;
    // A closed channel and a handle without a channel both answer Initialize here, so this check
    // fits the refused rows too.
    QCOMPARE(bus.getStatus(quint16(channel)), open ? PcanStatus::Ok : PcanStatus::Initialize);
}

void TestSimBus::closedChannelAnswersInitialize()
{
    SimBus bus(&_clock);
    PcanRecord record = hostRecord(0x10);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::Initialize);
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::Initialize);
    QCOMPARE(bus.getStatus(handle(0)), PcanStatus::Initialize);
    QCOMPARE(bus.uninitialize(handle(0)), PcanStatus::Initialize);

    // Opening turns the answer from Initialize into QRcvEmpty, the sign of an open channel with
    // nothing to read. After closing, the same calls must fail as they did before.
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::QRcvEmpty);
    QCOMPARE(bus.getStatus(handle(0)), PcanStatus::Ok);
    QCOMPARE(bus.uninitialize(handle(0)), PcanStatus::Ok);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::Initialize);
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::Initialize);
    // Both writes were made on a closed channel, so neither may appear in the log.
    QVERIFY(bus.hostFrames().isEmpty());
}

void TestSimBus::moduleFramesReachChannelsAtTheirRateOnly()
{
    SimBus bus(&_clock, 3);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.initialize(handle(1), PcanBaud::Baud500K), PcanStatus::Ok);
    QCOMPARE(bus.initialize(handle(2), PcanBaud::Baud1M), PcanStatus::Ok);
    TickModule *fast = addTick(bus, 1000000, 0x100, 1 * Ms);
    // The identifier does not fit in 11 bits, so its frames have to arrive marked as extended.
    // Length 3 cuts the counter before its low byte.
    TickModule *slow = addTick(bus, 500000, 0x1234567, 2 * Ms, 3);
    QCOMPARE(bus.moduleCount(), 2);
    QCOMPARE(bus.module(1), static_cast<VirtualModule *>(slow));
    QCOMPARE(fast->firstNs, StartNs); // joined at the time it was added

    _clock.advanceMs(10);
    quint32 last = 0;
    // Sent at 0..10 ms; the one at 10 ms is still on the wire.
    for (int slot : {0, 2}) {
        const QVector<PcanRecord> heard = drain(bus, slot, &last);
        QCOMPARE(last, PcanStatus::QRcvEmpty);
        // Eleven frames were sent, but each needs 135 us: the one sent at 9 ms ended at 9.135 ms,
        // while the one sent at 10 ms ends at 10.135 ms.
        QCOMPARE(heard.size(), 10);
        for (int i = 0; i < heard.size(); ++i) {
            QCOMPARE(heard[i].id, 0x100u);
            QCOMPARE(heard[i].msgType, PcanMessageType::Standard);
            QCOMPARE(int(heard[i].len), 8);
            QCOMPARE(counterOf(heard[i].data), quint32(i));
        }
    }
    const QVector<PcanRecord> heard = drain(bus, 1, &last);
    QCOMPARE(last, PcanStatus::QRcvEmpty);
    QCOMPARE(heard.size(), 5); // 0, 2, 4, 6, 8 ms; the one at 10 ms has not ended
    for (int i = 0; i < heard.size(); ++i) {
        QCOMPARE(heard[i].id, 0x1234567u);
        QCOMPARE(heard[i].msgType, PcanMessageType::Extended);
        QCOMPARE(int(heard[i].len), 3);
        // Only the frame's own bytes travel: the counter's low byte is past the length.
        QCOMPARE(int(heard[i].data[3]), 0);
        // The module put 0xA5 here, so a copy of all eight bytes would show.
        QCOMPARE(int(heard[i].data[7]), 0);
    }
    QVERIFY(!fast->outOfOrder);
    QVERIFY(!slow->outOfOrder);
}

void TestSimBus::frameArrivesWhenItHasEnded()
{
    SimBus bus(&_clock);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    addTick(bus, 1000000, 0x200, 100 * Ms); // first frame sent now
    PcanRecord record;
    // At 1000 ns a bit the frame ends 135,000 ns after it was sent. One nanosecond earlier a read
    // finds nothing; at the exact end the frame is there with age 0.
    _clock.advanceNs(EightByteFrameBits * 1000 - 1);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::QRcvEmpty);
    _clock.advanceNs(1);
    // Starts at a value that neither a frame nor an empty queue gives, so the call has to set it.
    qint64 age = -2;
    QCOMPARE(bus.readStamped(handle(0), &record, &age), PcanStatus::Ok);
    QCOMPARE(record.id, 0x200u);
    QCOMPARE(age, qint64(0));
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::QRcvEmpty);
    // Read 3 ms after it ended, the next frame tells its age.
    _clock.advanceNs(100 * Ms + 3 * Ms);
    // The clock now stands at 103.135 ms after the start. The second frame was sent at 100 ms and
    // ended at 100.135 ms, so it is 3 ms old.
    QCOMPARE(bus.readStamped(handle(0), &record, &age), PcanStatus::Ok);
    QCOMPARE(age, 3 * Ms);
    QCOMPARE(bus.readStamped(handle(0), &record, &age), PcanStatus::QRcvEmpty);
    // Without a record the age is set to -1 rather than left at the last frame's value.
    QCOMPARE(age, qint64(-1));
}

void TestSimBus::framesNobodyHearsAreDropped()
{
    SimBus bus(&_clock);
    TickModule *module = addTick(bus, 250000, 0x300, 1 * Ms);
    _clock.advanceMs(50); // nobody at 250K: these frames are gone
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud250K), PcanStatus::Ok);
    // Opening the channel brought the module up to 50 ms, so it has sent the frames of 0 to 50 ms,
    // 51 in all. Their numbers run from 0 to 50, and the first one heard must be number 51.
    const quint32 sentBefore = module->sent;
    _clock.advanceMs(10);
    // The frame sent as the channel opened was not heard either; those sent
    // at 1..9 ms after have ended.
    const QVector<PcanRecord> heard = drain(bus, 0);
    // At 250 kbit/s a frame takes 540 us, so the one sent at 10 ms after the opening is still on
    // the wire.
    QCOMPARE(heard.size(), 9);
    QCOMPARE(counterOf(heard.first().data), sentBefore);
}

void TestSimBus::hostWritesReachModulesAndOtherChannelsAtTheirRate()
{
    SimBus bus(&_clock, 3);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.initialize(handle(1), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.initialize(handle(2), PcanBaud::Baud500K), PcanStatus::Ok);
    // None of the three sends on its own, so the frames on the wire are the host's and the replies
    // of `c`. Only `b` runs at 500 kbit/s and must hear nothing.
    TickModule *a = addTick(bus, 1000000, 0x400, 0);
    TickModule *b = addTick(bus, 500000, 0x401, 0);
    TickModule *c = addTick(bus, 1000000, 0x402, 0);
    c->replyId = 0x7;

    _clock.advanceMs(3);
    const qint64 firstNs = _clock.nowNs();
    const PcanRecord first = hostRecord(0x9, 5);
    QCOMPARE(bus.write(handle(0), &first), PcanStatus::Ok);
    _clock.advanceMs(4);
    const qint64 secondNs = _clock.nowNs();
    const PcanRecord second = hostRecord(0x6);
    QCOMPARE(bus.write(handle(0), &second), PcanStatus::Ok);

    for (TickModule *module : {a, c}) {
        QCOMPARE(module->heard.size(), 2);
        // The module hears the frame at the moment of the write, without another clock step or bus
        // call.
        QCOMPARE(module->heard[0].atNs, firstNs);
        QCOMPARE(module->heard[0].frame.id, 0x9u);
        QCOMPARE(int(module->heard[0].frame.length), 5);
        QCOMPARE(int(module->heard[0].frame.data[4]), 0x14);
        QCOMPARE(int(module->heard[0].frame.extended), 0);
        QCOMPARE(module->heard[1].atNs, secondNs);
        QCOMPARE(module->heard[1].frame.id, 0x6u);
        QVERIFY(!module->outOfOrder);
    }
    QVERIFY(b->heard.isEmpty());

    const QVector<SimHostFrame> logged = bus.hostFrames();
    QCOMPARE(logged.size(), 2);
    QCOMPARE(logged[0].slot, 0);
    QCOMPARE(logged[0].frame.id, 0x9u);
    QCOMPARE(logged[0].writtenNs, firstNs);
    // The wire was idle, so the frame started as soon as it was written. The busy case is checked
    // in hostFrameWaitsForBusyWire().
    QCOMPARE(logged[0].onWireNs, firstNs);
    QCOMPARE(logged[1].writtenNs, secondNs);

    // The second frame and its reply need 135 us each, 270 us together, so one millisecond lets
    // both end.
    _clock.advanceMs(1);
    // The writer does not hear itself, only the replies; the other 1M channel
    // hears both; the 500K channel nothing.
    const QVector<PcanRecord> writer = drain(bus, 0);
    QCOMPARE(writer.size(), 2);
    QCOMPARE(writer[0].id, 0x7u);
    QCOMPARE(writer[1].id, 0x7u);
    const QVector<PcanRecord> other = drain(bus, 1);
    // Each reply comes right after the frame it answers, giving 0x9, 0x7, 0x6, 0x7.
    QCOMPARE(other.size(), 4);
    QCOMPARE(other[0].id, 0x9u);
    QCOMPARE(int(other[0].len), 5);
    QCOMPARE(int(other[0].data[4]), 0x14);
    QCOMPARE(int(other[0].data[5]), 0); // past the length
    QCOMPARE(other[1].id, 0x7u);
    QCOMPARE(other[2].id, 0x6u);
    QCOMPARE(other[3].id, 0x7u);
    QVERIFY(drain(bus, 2).isEmpty());

    bus.clearHostFrames();
    QVERIFY(bus.hostFrames().isEmpty());
}

void TestSimBus::hostFrameWaitsForBusyWire()
{
    SimBus bus(&_clock);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    TickModule *module = addTick(bus, 1000000, 0x500, 100 * Ms); // on the wire from now on
    module->replyId = 0x501;
    const qint64 moduleEndNs = _clock.nowNs() + EightByteFrameBits * 1000;
    _clock.advanceNs(10 * Us);
    const PcanRecord record = hostRecord(0x9);
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::Ok);

    QVector<SimHostFrame> logged = bus.hostFrames();
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0].writtenNs, _clock.nowNs());
    QCOMPARE(logged[0].onWireNs, qint64(-1)); // waiting
    QCOMPARE(module->heard.size(), 1);
    QCOMPARE(module->heard[0].atNs, _clock.nowNs());

    // The reply follows the host frame on the wire.
    _clock.setNs(moduleEndNs + 2 * EightByteFrameBits * 1000 - 1);
    QCOMPARE(drain(bus, 0).size(), 1);
    logged = bus.hostFrames();
    QCOMPARE(logged[0].onWireNs, moduleEndNs);
    _clock.advanceNs(1);
    const QVector<PcanRecord> reply = drain(bus, 0);
    QCOMPARE(reply.size(), 1);
    QCOMPARE(reply[0].id, 0x501u);
}

void TestSimBus::writeRejectsBadRecords_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("type");
    QTest::addColumn<quint32>("status");
    // Frames the modules hear: all it takes but remote requests, which they answer not.
    QTest::addColumn<int>("heard");

    QTest::newRow("standard 0x7FF") << 0x7FFu << 8 << int(PcanMessageType::Standard) << PcanStatus::Ok << 1;
    QTest::newRow("standard 0x800") << 0x800u << 8 << int(PcanMessageType::Standard) << PcanStatus::IllParamVal << 0;
    QTest::newRow("extended 0x1FFFFFFF") << 0x1FFFFFFFu << 8 << int(PcanMessageType::Extended) << PcanStatus::Ok << 1;
    QTest::newRow("extended 0x20000000") << 0x20000000u << 8 << int(PcanMessageType::Extended) << PcanStatus::IllParamVal << 0;
    QTest::newRow("length 0") << 0x10u << 0 << int(PcanMessageType::Standard) << PcanStatus::Ok << 1;
    QTest::newRow("length 9") << 0x10u << 9 << int(PcanMessageType::Standard) << PcanStatus::IllParamVal << 0;
    QTest::newRow("remote") << 0x10u << 0 << int(PcanMessageType::Rtr) << PcanStatus::Ok << 0;
    QTest::newRow("extended remote") << 0x1FFFFFFFu << 8 << int(PcanMessageType::Extended | PcanMessageType::Rtr)
                                     << PcanStatus::Ok << 0;
    QTest::newRow("remote status record") << 0x10u << 0 << int(PcanMessageType::Status | PcanMessageType::Rtr)
                                          << PcanStatus::IllParamVal << 0;
    QTest::newRow("status record") << 0x10u << 4 << int(PcanMessageType::Status) << PcanStatus::IllParamVal << 0;
}

void TestSimBus::writeRejectsBadRecords()
{
    QFETCH(quint32, id);
    QFETCH(int, length);
    QFETCH(int, type);
    QFETCH(quint32, status);
    QFETCH(int, heard);

    SimBus bus(&_clock);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    TickModule *module = addTick(bus, 1000000, 0x100, 0);
    const PcanRecord record = hostRecord(id, quint8(length), quint8(type));
    QCOMPARE(bus.write(handle(0), &record), status);
    const int expected = status == PcanStatus::Ok ? 1 : 0;
    QCOMPARE(module->heard.size(), heard);
    QCOMPARE(bus.hostFrames().size(), expected);
    if (expected)
        QCOMPARE(int(bus.hostFrames().first().frame.type), type);
    QCOMPARE(bus.write(handle(0), nullptr), PcanStatus::IllParamVal);
}

void TestSimBus::frameBudget_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<int>("framesPerSecond");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("expected");

    // One second holds bitRate / 135 worst-case 8-byte frames: 925.9 at
    // 125 kbit/s, 7407.4 at 1 Mbit/s. The frame straddling the end of the
    // second has not arrived, and the first starts at once, so the count is
    // the whole part; allow one either way for where the second is cut.
    QTest::newRow("125K 20000/s, 1 ms steps") << int(PcanBaud::Baud125K) << 125000 << 20000 << 1 << 925;
    // The same second as the row above, taken in one jump. The count must not depend on how often
    // the bus is called.
    QTest::newRow("125K 20000/s, one step") << int(PcanBaud::Baud125K) << 125000 << 20000 << 1000 << 925;
    QTest::newRow("1M 8000/s, 1 ms steps") << int(PcanBaud::Baud1M) << 1000000 << 8000 << 1 << 7407;
    // Below the budget every frame gets through.
    QTest::newRow("250K 1000/s, 1 ms steps") << int(PcanBaud::Baud250K) << 250000 << 1000 << 1 << 1000;
}

void TestSimBus::frameBudget()
{
    QFETCH(int, code);
    QFETCH(int, bitRate);
    QFETCH(int, framesPerSecond);
    QFETCH(int, stepMs);
    QFETCH(int, expected);

    SimBus bus(&_clock);
    QCOMPARE(bus.initialize(handle(0), quint16(code)), PcanStatus::Ok);
    // 20000 frames a second give a period of 50,000 ns.
    TickModule *module = addTick(bus, bitRate, 0x123, 1000000000LL / framesPerSecond);
    QVector<PcanRecord> heard;
    for (int elapsed = 0; elapsed < 1000; elapsed += stepMs) {
        _clock.advanceMs(stepMs);
        // Reading after each step keeps the queue short. In the one-step row some 925 frames wait
        // at once, so the default receive limit has to hold them, or drain() would stop at an
        // overrun.
        heard += drain(bus, 0);
    }
    QVERIFY2(qAbs(heard.size() - expected) <= 1, qPrintable(QString::number(heard.size())));
    // In the order sent, with gaps where frames were lost.
    for (int i = 1; i < heard.size(); ++i)
        QVERIFY(counterOf(heard[i].data) > counterOf(heard[i - 1].data));
    // What did not fit was dropped, not kept waiting: the backlog stays bounded.
    const quint64 unsent = quint64(module->sent) - quint64(heard.size());
    QVERIFY(unsent - bus.droppedModuleFrames() <= quint64(SimBus::ModuleBacklogLimit));
    if (expected >= framesPerSecond)
        QCOMPARE(bus.droppedModuleFrames(), quint64(0));
}

void TestSimBus::adapterTransmitBacklogIsBounded()
{
    SimBus bus(&_clock);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud125K), PcanStatus::Ok);
    const PcanRecord record = hostRecord(0x10);
    // The clock stands still, so no frame leaves the wire and the limit counts the one being sent
    // too.
    for (int i = 0; i < SimBus::AdapterBacklogLimit; ++i)
        QCOMPARE(bus.write(handle(0), &record), PcanStatus::Ok);
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::QXmtFull);
    // Once one frame has left the wire there is room again.
    _clock.advanceNs(EightByteFrameBits * 8000);
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::Ok);
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::QXmtFull);
}

// A node floods the wire at 0x600 far beyond what it carries; a node at 0x010
// still gets every frame through, at most one frame's time late, as on a real
// bus, and the flood loses only what does not fit.
void TestSimBus::saturatedWireGivesWayToLowIdentifiers()
{
    SimBus bus(&_clock);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    TickModule *flood = addTick(bus, 1000000, 0x600, 20 * Us);
    TickModule *urgent = addTick(bus, 1000000, 0x010, 10 * Ms);
    const qint64 firstNs = _clock.nowNs();
    QVector<PcanRecord> urgentHeard;
    QVector<qint64> urgentLate;
    QVector<PcanRecord> floodHeard;
    for (int ms = 1; ms <= 100; ++ms) {
        _clock.advanceMs(1);
        for (const PcanRecord &r : drain(bus, 0)) {
            if (r.id == 0x010) {
                urgentHeard.append(r);
                const qint64 sentNs = firstNs + qint64(counterOf(r.data)) * 10 * Ms;
                urgentLate.append(_clock.nowNs() - sentNs);
            } else {
                floodHeard.append(r);
            }
        }
    }
    // Sent at 0, 10, ..., 100 ms; the last one is still on the wire.
    QCOMPARE(urgentHeard.size(), 10);
    for (int i = 0; i < urgentHeard.size(); ++i) {
        QCOMPARE(counterOf(urgentHeard[i].data), quint32(i));
        // Read at the next whole millisecond: the frame on the wire, then its own.
        QVERIFY2(urgentLate[i] <= 1 * Ms, qPrintable(QString::number(urgentLate[i])));
    }
    QVERIFY(urgent->sent == 11);
    // The flood fills what is left of the wire, in its own order.
    QVERIFY2(qAbs(floodHeard.size() + urgentHeard.size() - 740) <= 2, qPrintable(QString::number(floodHeard.size())));
    for (int i = 1; i < floodHeard.size(); ++i)
        QVERIFY(counterOf(floodHeard[i].data) > counterOf(floodHeard[i - 1].data));
    QVERIFY(bus.droppedModuleFrames() > 0);
    QVERIFY(quint64(flood->sent) - quint64(floodHeard.size()) - bus.droppedModuleFrames()
            <= quint64(SimBus::ModuleBacklogLimit));
}

void TestSimBus::receiveQueueOverflow()
{
    SimBus bus(&_clock);
    QCOMPARE(bus.receiveQueueLimit(), SimBus::DefaultReceiveQueueLimit);
    bus.setReceiveQueueLimit(4);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.initialize(handle(1), PcanBaud::Baud1M), PcanStatus::Ok);
    addTick(bus, 1000000, 0x100, 1 * Ms);
    _clock.advanceMs(10); // frames 0..9 have ended

    PcanRecord record;
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::QOverrun);
    // The frames the full queue lost are counted, by the driver, not the kernel.
    BusHealth health;
    QVERIFY(bus.health(handle(0), &health));
    QVERIFY(health.droppedKnown && !health.droppedByKernel);
    QCOMPARE(health.droppedFrames, quint64(6));
    QVERIFY(!health.eventsKnown && !health.errorCountersKnown);
    QCOMPARE(health.state, BusHealth::StateUnknown);
    quint32 last = 0;
    QVector<PcanRecord> kept = drain(bus, 0, &last);
    QCOMPARE(last, PcanStatus::QRcvEmpty);
    QCOMPARE(kept.size(), 4);
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(counterOf(kept[i].data), quint32(i));

    // Reading goes on normally, and the other channel overran on its own.
    _clock.advanceMs(1);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::Ok);
    QCOMPARE(counterOf(record.data), 10u);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::QRcvEmpty);
    QCOMPARE(bus.read(handle(1), &record), PcanStatus::QOverrun);
    QCOMPARE(bus.read(handle(1), &record), PcanStatus::Ok);
    QCOMPARE(counterOf(record.data), 0u);

    // Closing empties the queue and forgets the overrun.
    _clock.advanceMs(10);
    QCOMPARE(bus.uninitialize(handle(1)), PcanStatus::Ok);
    QCOMPARE(bus.initialize(handle(1), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.read(handle(1), &record), PcanStatus::QRcvEmpty);
    QVERIFY(bus.health(handle(1), &health));
    QCOMPARE(health.droppedFrames, quint64(0));
    QVERIFY(bus.uninitialize(handle(1)) == PcanStatus::Ok && !bus.health(handle(1), &health));
    // Shrinking a full queue loses its newest frames: they count too.
    _clock.advanceMs(3);
    const int queued = bus.queuedFrames(0);
    QVERIFY(queued > 1);
    QVERIFY(bus.health(handle(0), &health));
    const quint64 before = health.droppedFrames;
    bus.setReceiveQueueLimit(1);
    QVERIFY(bus.health(handle(0), &health));
    QCOMPARE(health.droppedFrames, before + quint64(queued - 1));
}

// The worker on a bus whose queue overruns again and again: it reads on,
// and every frame the module sent was either received or counted lost.
void TestSimBus::workerAccountsForEveryFrame()
{
    SimBus bus(&_clock);
    bus.setReceiveQueueLimit(4);
    CANControl control(&bus, nullptr, &_clock);
    QStringList errors;
    connect(&control, &CANControl::error, &control, [&errors](int, const QString &err) { errors << err; });
    QVERIFY(control.initializeChannel(0));
    addTick(bus, 1000000, 0x100, 1 * Ms);
    control.start();
    const int bursts = 5;
    for (int burst = 1; burst <= bursts; ++burst) {
        _clock.advanceMs(10); // ten frames into a queue of four
        QTRY_COMPARE_WITH_TIMEOUT(control.traffic(0).overruns, quint64(burst), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bus.queuedFrames(0), 0, 10000);
    }
    BusHealth health;
    QVERIFY(bus.health(handle(0), &health));
    const quint64 received = control.traffic(0).receivedFrames();
    control.stop();
    QVERIFY(control.wait(10000));
    QCoreApplication::sendPostedEvents();
    // Frames 0..49 have ended on the wire.
    QCOMPARE(received + health.droppedFrames, quint64(bursts * 10));
    QCOMPARE(received, quint64(bursts * 4));
    QCOMPARE(control.enabledChannels(), QList<int>{0});
    // Told once a second: the clock moved 50 ms.
    QCOMPARE(errors, (QStringList{"OK", "QOVERRUN"}));
}

void TestSimBus::busOff()
{
    SimBus bus(&_clock);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.initialize(handle(1), PcanBaud::Baud1M), PcanStatus::Ok);
    TickModule *module = addTick(bus, 1000000, 0x100, 1 * Ms);
    // The fault belongs to one channel; slot 1 at the same rate keeps hearing the module
    // throughout.
    bus.injectBusOff(0);

    PcanRecord record = hostRecord(0x9);
    QCOMPARE(bus.getStatus(handle(0)), PcanStatus::BusOff);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::BusOff);
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::BusOff);
    QVERIFY(module->heard.isEmpty());
    QCOMPARE(bus.getStatus(handle(1)), PcanStatus::Ok);

    _clock.advanceMs(5);
    QCOMPARE(drain(bus, 1).size(), 5);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::BusOff); // still, as time goes on

    bus.clearFaults();
    QCOMPARE(bus.getStatus(handle(0)), PcanStatus::Ok);
    // The five frames that ended during the fault were not stored for later.
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::QRcvEmpty); // heard nothing while off
    _clock.advanceMs(1);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::Ok);
    // Number 5 was sent at 5 ms, just as the fault was cleared, and ended at 5.135 ms, so it is
    // the first one heard again.
    QCOMPARE(counterOf(record.data), 5u);

    // Closing and opening the channel ends bus off too.
    bus.injectBusOff(0);
    QCOMPARE(bus.getStatus(handle(0)), PcanStatus::BusOff);
    QCOMPARE(bus.uninitialize(handle(0)), PcanStatus::Ok);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.getStatus(handle(0)), PcanStatus::Ok);
}

void TestSimBus::adapterRemoval()
{
    SimBus bus(&_clock);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    addTick(bus, 1000000, 0x100, 1 * Ms);
    bus.removeAdapter();

    PcanRecord record = hostRecord(0x9);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::IllHw);
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::IllHw);
    QCOMPARE(bus.getStatus(handle(0)), PcanStatus::IllHw);
    QCOMPARE(bus.uninitialize(handle(0)), PcanStatus::IllHw);
    // Slot 1 was never opened, yet it too answers with the hardware status and not as a closed
    // channel would.
    QCOMPARE(bus.initialize(handle(1), PcanBaud::Baud1M), PcanStatus::IllHw);
    for (int slot = 0; slot < 2; ++slot) {
        // Starts at the opposite of the expected answer, so the test fails if the call leaves the
        // value alone. After the reattachment below it is done the other way round.
        quint32 condition = PcanCondition::Available;
        QCOMPARE(bus.getValue(handle(slot), PcanChannelCondition, &condition, 4), PcanStatus::Ok);
        QCOMPARE(condition, PcanCondition::Unavailable);
    }
    QVERIFY(bus.hostFrames().isEmpty());

    // Time goes on without an adapter. None of the frames sent meanwhile may turn up once the
    // channel has been opened again.
    _clock.advanceMs(5);
    bus.reattachAdapter();
    quint32 condition = PcanCondition::Unavailable;
    QCOMPARE(bus.getValue(handle(0), PcanChannelCondition, &condition, 4), PcanStatus::Ok);
    QCOMPARE(condition, PcanCondition::Available);
    // The channel was lost with the adapter: it has to be opened again.
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::Initialize);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::QRcvEmpty);
    // The channel was opened at 5 ms and the clock now stands at 7 ms, so the frame sent at 6 ms
    // has ended.
    _clock.advanceMs(2);
    QCOMPARE(bus.read(handle(0), &record), PcanStatus::Ok);
}

void TestSimBus::transmitQueueFull()
{
    SimBus bus(&_clock);
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(bus.initialize(handle(1), PcanBaud::Baud1M), PcanStatus::Ok);
    TickModule *module = addTick(bus, 1000000, 0x100, 0);
    // The fault hits writes on slot 0 only: its status stays Ok and slot 1 can still send.
    bus.setTransmitQueueFull(0, true);

    const PcanRecord record = hostRecord(0x9);
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::QXmtFull);
    QCOMPARE(bus.getStatus(handle(0)), PcanStatus::Ok); // the bus itself is fine
    QVERIFY(module->heard.isEmpty());
    QCOMPARE(bus.write(handle(1), &record), PcanStatus::Ok);
    QCOMPARE(module->heard.size(), 1);

    bus.setTransmitQueueFull(0, false);
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::Ok);
    QCOMPARE(module->heard.size(), 2);
    bus.setTransmitQueueFull(0, true);
    // clearFaults() lifts this fault as it does bus off, without a call for the single channel.
    bus.clearFaults();
    QCOMPARE(bus.write(handle(0), &record), PcanStatus::Ok);
    // Three of the four writes were accepted, one on slot 1 and two on slot 0; the refused one is
    // not logged.
    QCOMPARE(bus.hostFrames().size(), 3);
}

// The worker reads and writes while the GUI thread opens channels and asks
// for conditions; nothing may be lost or reordered on the way. The writer is
// paced well below the wire's budget, so no frame may be dropped.
void TestSimBus::concurrentReaderAndWriter()
{
    const int Writes = 300;
    const qint64 WritePauseUs = 1000;
    const qint64 ReaderDeadlineNs = 10000 * Ms; // only if replies went missing
    SimBus bus(nullptr, 2); // the steady clock, so time moves by itself
    QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
    // In each millisecond the wire carries two module frames, one host frame and one reply. Four
    // times 135 us is 540 us, so a little over half the time is used.
    TickModule *module = addTick(bus, 1000000, 0x100, 500 * Us);
    module->replyId = 0x101;

    std::atomic<bool> writerDone{false};
    // The reader thread alone touches these two until it has been joined, so they need no lock.
    QVector<PcanRecord> heard;
    quint32 readerError = 0;

    std::thread reader([&] {
        PcanRecord record;
        int replies = 0;
        const qint64 deadline = Clock::system()->nowNs() + ReaderDeadlineNs;
        // Replies end the loop, not a quiet moment: an empty queue just means reading again. The
        // deadline keeps the test from hanging if a reply is lost.
        while (replies < Writes && Clock::system()->nowNs() < deadline) {
            const quint32 status = bus.read(handle(0), &record);
            if (status == PcanStatus::Ok) {
                heard.append(record);
                if (record.id == 0x101)
                    ++replies;
            } else if (status != PcanStatus::QRcvEmpty) {
                readerError = status;
                return;
            }
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < Writes; ++i) {
            PcanRecord record = hostRecord(0x9);
            // Numbers the writes high byte first, so that the module's list can be checked for
            // gaps and order at the end.
            record.data[0] = quint8(i >> 8);
            record.data[1] = quint8(i);
            if (bus.write(handle(0), &record) != PcanStatus::Ok)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(WritePauseUs));
        }
        // Also reached when a write failed, since the loop below waits for it. A failed write then
        // shows as too few host frames.
        writerDone.store(true);
    });
    // Meanwhile, on this thread: the bus page's calls.
    while (!writerDone.load()) {
        quint32 condition = 0;
        QCOMPARE(bus.getValue(handle(1), PcanChannelCondition, &condition, 4), PcanStatus::Ok);
        QCOMPARE(condition, PcanCondition::Available);
        // Opens and closes slot 1 over and over, which must not disturb the traffic of slot 0.
        QCOMPARE(bus.initialize(handle(1), PcanBaud::Baud1M), PcanStatus::Ok);
        QCOMPARE(bus.getStatus(handle(1)), PcanStatus::Ok);
        QCOMPARE(bus.uninitialize(handle(1)), PcanStatus::Ok);
        // A failed QVERIFY in here returns from the lambda only, but the test is still marked as
        // failed.
        bus.withModules([](VirtualModule *m, int) { QVERIFY(!m->describe().isEmpty()); });
        std::this_thread::yield();
    }
    writer.join();
    reader.join();

    QCOMPARE(readerError, 0u);
    QCOMPARE(bus.hostFrames().size(), Writes);
    QCOMPARE(bus.droppedModuleFrames(), quint64(0));
    int replies = 0;
    qint32 lastTick = -1;
    for (const PcanRecord &record : heard) {
        if (record.id == 0x101) {
            ++replies;
            continue;
        }
        QCOMPARE(record.id, 0x100u);
        // The channel was open before the module joined, so the ticks start at 0, and each one
        // heard must follow the last without a gap. Replies lie between them and are skipped.
        QCOMPARE(qint32(counterOf(record.data)), lastTick + 1);
        lastTick = qint32(counterOf(record.data));
    }
    QCOMPARE(replies, Writes);
    QVERIFY(lastTick >= 0);
    // The reader stopped at the last reply; the module has not lost any frame before it.
    QCOMPARE(module->heard.size(), Writes);
    for (int i = 0; i < module->heard.size(); ++i)
        QCOMPARE((module->heard[i].frame.data[0] << 8) | module->heard[i].frame.data[1], i);
    QVERIFY(!module->outOfOrder);
}

void TestSimBus::waitEndsWhenAReadWouldAnswer_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<quint32>("status"); // of the read after the wait

    // The first three rows end the wait with a frame: one whose time the bus can ask for, one it
    // has to find by itself, and one written while the wait is running.
    QTest::newRow("module tells its next frame") << "tells" << PcanStatus::Ok;
    QTest::newRow("module that cannot tell") << "silent" << PcanStatus::Ok;
    QTest::newRow("frame from another channel") << "host" << PcanStatus::Ok;
    // A wake() that comes before the wait must not be lost. It ends the wait although there is
    // nothing to read, hence QRcvEmpty.
    QTest::newRow("woken before the wait") << "wake" << PcanStatus::QRcvEmpty;
    QTest::newRow("channel not open") << "closed" << PcanStatus::Initialize;
    QTest::newRow("bus off") << "busoff" << PcanStatus::BusOff;
}

// On the system clock the worker's wait sleeps until a read of a channel it
// waits on would give something: a frame has ended on the wire, or the
// channel has a failure to tell. The bound (a minute) is never reached.
void TestSimBus::waitEndsWhenAReadWouldAnswer()
{
    QFETCH(QString, setup);
    QFETCH(quint32, status);

    SimBus bus(nullptr, 2);
    // The host row waits on slot 1 because a channel does not hear its own writes; the frame is
    // written on slot 0.
    const int slot = setup == QLatin1String("host") ? 1 : 0;
    if (setup != QLatin1String("closed")) {
        QCOMPARE(bus.initialize(handle(0), PcanBaud::Baud1M), PcanStatus::Ok);
        QCOMPARE(bus.initialize(handle(1), PcanBaud::Baud1M), PcanStatus::Ok);
    }
    if (setup == QLatin1String("tells") || setup == QLatin1String("silent")) {
        TickModule *tick = addTick(bus, 1000000, 0x123, 30 * Ms);
        // The first frame went at once when the module joined: take it.
        QTest::qWait(1);
        // The first frame needs 0.135 ms and has ended by now. Left in the queue, it would end the
        // wait at once and the row would prove nothing; the next one is due 30 ms after the module
        // joined.
        drain(bus, 0);
        // Told under the bus's lock, as the bus asks.
        bus.withModules([&](VirtualModule *m, int) {
            if (m == tick)
                tick->tellsNext = setup == QLatin1String("tells");
        });
    } else if (setup == QLatin1String("wake")) {
        bus.wake();
    } else if (setup == QLatin1String("busoff")) {
        bus.injectBusOff(0);
    }
    std::thread writer;
    if (setup == QLatin1String("host")) {
        writer = std::thread([&bus] {
            // The pause gives the main thread time to start waiting, so that the write has to wake
            // it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const PcanRecord record = hostRecord(0x321);
            bus.write(handle(0), &record);
        });
    }

    const quint16 waitOn = handle(slot);
    const auto started = std::chrono::steady_clock::now();
    // The bound is in microseconds: 60,000,000 make one minute. The handles are passed as a
    // pointer and a count, here a single one.
    bus.waitForFrames(&waitOn, 1, 60000000ul);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Joined before the checks: a failed one returns from the function, and destroying a thread
    // that is still joinable would end the program.
    if (writer.joinable())
        writer.join();

    // The frames are due within some 30 ms, so half the bound leaves ample room for a slow machine
    // and still tells an early end from a timeout.
    QVERIFY2(waited < std::chrono::seconds(30), "the wait ran to its bound");
    PcanRecord record = {};
    // One read right after the wait has to give the expected answer; there is no retry, so a wait
    // that ended before the frame did would fail here.
    QCOMPARE(bus.read(handle(slot), &record), status);
    if (status == PcanStatus::Ok)
        QCOMPARE(record.id, setup == QLatin1String("host") ? 0x321u : 0x123u);
}

QTEST_GUILESS_MAIN(TestSimBus)
#include "tst_simbus.moc"
