// The virtual modules as a node behind a bus driver (the scripted one here;
// SocketCAN in the test kernel and for users).
#include "devices/device.h"
#include "sim/modulenode.h"
#include "sim/modules/moduleset.h"
#include "can/pcanstatus.h"
#include "devices/protocol.h"
#include "tests/can/scripteddriver.h"

#include <QtTest>

#include <algorithm>
#include <cstring>

namespace {
// The node and the scripted driver must share this handle: reads and write statuses are queued
// under it, and the recorded writes are picked out by it.
const quint16 Channel = 0x51;
// 12345 is 48 * 256 + 57, so its two bytes differ and a swapped byte order in the replies would
// show.
const quint16 Tag = 12345;

PcanRecord recordOf(const CANMessage &msg, quint8 type = PcanMessageType::Standard)
{
    PcanRecord r = {};
    r.id = msg.id;
    r.msgType = type;
    r.len = msg.length;
    // Copies all eight bytes whatever the length; `len` alone tells how many count.
    std::memcpy(r.data, msg.data, 8);
    return r;
}

// The default rate matches the node in NodeRig, so a module is on the node's bus unless a test
// asks for another rate.
ModuleConfig config(int kind, quint16 serial, int bitRate = 1000000)
{
    ModuleConfig c;
    c.kind = kind;
    c.serialNumber = serial;
    c.firmware = kind == Device::KindImu ? 21 : 155;
    c.bitRate = bitRate;
    return c;
}

// Lists write attempts, not successes: a write the driver refused with QXmtFull is among its
// recorded calls too.
QVector<PcanRecord> written(const ScriptedDriver &driver)
{
    QVector<PcanRecord> out;
    for (const ScriptedDriver::Call &call : driver.calls(ScriptedDriver::Write, Channel))
        out << call.record;
    return out;
}

// A node at 1 Mbit/s with one module, open, on a manual clock.
struct NodeRig
{
    explicit NodeRig(const ModuleConfig &module) : clock(1000000000), node(&driver, Channel, 1000000, &clock)
    {
        node.addModule(createModule(module));
        node.open();
    }
    // The module hears its kind's discovery request as a frame of `type`.
    void request(int kind, quint8 type = PcanMessageType::Standard)
    {
        // Only queues the frame; the module hears it at the node's next poll().
        driver.queueRead(Channel, PcanStatus::Ok, recordOf(discoveryRequest(kind, Tag), type));
    }

    // The clock and driver stay declared before the node, which is given their addresses: members
    // are built in this order and destroyed in reverse.
    ManualClock clock;
    ScriptedDriver driver;
    ModuleNode node;
};

// The cast gives QCOMPARE the same type on both sides, as it does not compare mixed types.
int countId(const QVector<PcanRecord> &records, quint32 id)
{
    return int(std::count_if(records.begin(), records.end(), [id](const PcanRecord &r) { return r.id == id; }));
}
}

// Each test builds its own driver and node, so no queued read or recorded call carries over to
// another.
class TestModuleNode : public QObject
{
    Q_OBJECT

private slots:
    void opensAtItsBitRate();
    void answersDiscoveryThroughTheDriver();
    void onlyStandardDataFramesHeard_data();
    void onlyStandardDataFramesHeard();
    void moduleAtOtherRateIsSilent();
    void busyChannelKeepsFramesInOrder();
    void driverErrorEndsThePoll();
};

void TestModuleNode::opensAtItsBitRate()
{
    ScriptedDriver driver;
    ModuleNode node(&driver, Channel, 250000);
    QCOMPARE(node.open(), PcanStatus::Ok);
    QCOMPARE(driver.calls(ScriptedDriver::Initialize).size(), 1);
    QCOMPARE(driver.calls(ScriptedDriver::Initialize).at(0).btr0btr1, PcanBaud::Baud250K);

    // A rate with no matching baud code is refused by open().
    ModuleNode odd(&driver, Channel, 333333);
    QCOMPARE(odd.open(), PcanStatus::IllParamVal);
}

void TestModuleNode::answersDiscoveryThroughTheDriver()
{
    NodeRig rig(config(Device::KindImu, 1001));
    ModuleNode &node = rig.node;
    rig.request(Device::KindImu);
    QCOMPARE(node.poll(), PcanStatus::Ok);
    // Tells about the latest poll only: true here, false after the second poll, which finds no
    // frame queued. framesReceived() keeps its total.
    QVERIFY(node.readSomething());
    QCOMPARE(node.framesReceived(), quint64(1));
    rig.clock.advanceMs(5); // past the reply delay
    QCOMPARE(node.poll(), PcanStatus::Ok);
    QVERIFY(!node.readSomething());

    const QVector<PcanRecord> out = written(rig.driver);
    QCOMPARE(countId(out, FrameId::ImuAnnouncement), 1);
    QCOMPARE(countId(out, FrameId::ImuInfo), 2);
    for (const PcanRecord &r : out) {
        QCOMPARE(r.msgType, PcanMessageType::Standard);
        // Both kinds of reply carry the request's tag in bytes 6 and 7, high byte first.
        if (r.id == FrameId::ImuAnnouncement || r.id == FrameId::ImuInfo)
            QCOMPARE(r.data[6] * 256 + r.data[7], int(Tag));
    }
    // The announcement first, then its information frames.
    QCOMPARE(out.first().id, quint32(FrameId::ImuAnnouncement));
    QCOMPARE(node.framesSent(), quint64(out.size()));
}

void TestModuleNode::onlyStandardDataFramesHeard_data()
{
    // The column types must match those named in QFETCH, or the test aborts.
    QTest::addColumn<quint8>("type");
    QTest::addColumn<bool>("answered");
    QTest::newRow("standard") << PcanMessageType::Standard << true;
    QTest::newRow("remote") << PcanMessageType::Rtr << false;
    QTest::newRow("extended") << PcanMessageType::Extended << false;
    QTest::newRow("status record") << PcanMessageType::Status << false;
}

void TestModuleNode::onlyStandardDataFramesHeard()
{
    QFETCH(quint8, type);
    QFETCH(bool, answered);
    NodeRig rig(config(Device::KindOvira, 2001));
    rig.request(Device::KindOvira, type);
    QCOMPARE(rig.node.poll(), PcanStatus::Ok);
    // Without this step and the second poll, even an answered request would show no announcement
    // yet, and the silent rows would prove nothing.
    rig.clock.advanceMs(5);
    QCOMPARE(rig.node.poll(), PcanStatus::Ok);
    QCOMPARE(countId(written(rig.driver), FrameId::OviraAnnouncement), answered ? 1 : 0);
}

void TestModuleNode::moduleAtOtherRateIsSilent()
{
    NodeRig rig(config(Device::KindKelvo8, 3001, 500000));
    rig.request(Device::KindKelvo8);
    // Polls at 0, 50, ..., 950 ms, so a late reply or a frame sent unasked would show as well.
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(rig.node.poll(), PcanStatus::Ok);
        rig.clock.advanceMs(50);
    }
    QVERIFY(written(rig.driver).isEmpty());
}

// QXMTFULL is the bus being busy: frames wait, then go out in order.
void TestModuleNode::busyChannelKeepsFramesInOrder()
{
    NodeRig rig(config(Device::KindImu, 1001));
    ModuleNode &node = rig.node;
    rig.request(Device::KindImu);
    QCOMPARE(node.poll(), PcanStatus::Ok);
    rig.clock.advanceMs(5);
    // Each queued status refuses one write; once the three are used up, writes succeed again.
    for (int i = 0; i < 3; ++i)
        rig.driver.queueWriteStatus(Channel, PcanStatus::QXmtFull);
    // Three polls meet a refusal and the fourth sends what waited. A full queue is no error, so
    // each returns Ok.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(node.poll(), PcanStatus::Ok);

    QVector<quint32> accepted;
    const QVector<ScriptedDriver::Call> writes = rig.driver.calls(ScriptedDriver::Write, Channel);
    // Writes 0 to 2 are the refused attempts, so the accepted ones start at index 3.
    for (int i = 3; i < writes.size(); ++i)
        accepted << writes.at(i).record.id;
    // The refused announcement was tried again first, each time.
    QCOMPARE(writes.at(0).record.id, quint32(FrameId::ImuAnnouncement));
    QCOMPARE(writes.at(2).record.id, quint32(FrameId::ImuAnnouncement));
    QCOMPARE(accepted.mid(0, 3), (QVector<quint32>{FrameId::ImuAnnouncement, FrameId::ImuInfo, FrameId::ImuInfo}));
    // A refused frame is kept for another try and does not count as dropped.
    QCOMPARE(node.framesDropped(), quint64(0));
}

void TestModuleNode::driverErrorEndsThePoll()
{
    ScriptedDriver driver;
    ModuleNode node(&driver, Channel, 1000000);
    QCOMPARE(node.open(), PcanStatus::Ok);
    // Unlike a full transmit queue, a hardware error on reading is handed to poll()'s caller. No
    // module is needed for that.
    driver.queueRead(Channel, PcanStatus::IllHw);
    QCOMPARE(node.poll(), PcanStatus::IllHw);
}

QTEST_GUILESS_MAIN(TestModuleNode)
#include "tst_modulenode.moc"
