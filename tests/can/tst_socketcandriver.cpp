/*
 * Tests the SocketCAN driver from its pure helpers up to real frames on a kernel interface. Name
 * ordering, interface discovery, error frame decoding and the setup text run on made-up input,
 * while the link queries read this machine's own interfaces. The remaining tests open slots
 * through SocketCanDriver, or through a CANControl built on it, and compare PCAN status codes.
 * What a test needs from the kernel is probed first, so a machine without CAN sockets or a virtual
 * interface skips it instead of failing. A driver slot has to be initialized before reads and
 * writes reach a socket.
 */
#include "can/cancontrol.h"
#include "can/socketcan/canlink.h"
#include "can/pcanstatus.h"
#include "can/socketcan/socketcandriver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <linux/can.h>
#include <linux/can/error.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {
// Channel handles as the driver takes them. Slot0 stands for the first interface name given to the
// constructor and Slot1 for the second, so a driver built with one name has nothing at Slot1.
const quint16 Slot0 = 0x51;
const quint16 Slot1 = 0x52;
// A virtual interface a kernel with CAN support may offer the test.
const char DefaultVirtualInterface[] = "vcan0";

QString virtualInterface()
{
    // An unset variable and an empty one both read as an empty array, so either falls back to the
    // default name.
    const QByteArray name = qgetenv("KORVANE_TEST_VCAN");
    return name.isEmpty() ? QString::fromLatin1(DefaultVirtualInterface) : QString::fromLocal8Bit(name);
}

// The error is an errno value, as canSocketsAvailable() hands it back, and is turned into words
// for the skip message.
QString missingSocketsText(int error)
{
    return QStringLiteral("CAN sockets are unavailable on this kernel (%1); run on a kernel with "
                          "the can, can-raw and vcan modules to test the socket paths")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

// Skips the calling test unless the kernel has CAN sockets.
#define REQUIRE_CAN_SOCKETS()                                                                      \
    do {                                                                                           \
        int error_ = 0;                                                                            \
        if (!SocketCanDriver::canSocketsAvailable(&error_))                                        \
            QSKIP(qPrintable(missingSocketsText(error_)));                                         \
    } while (false)

// Skips the calling test unless the virtual interface exists.
#define REQUIRE_VIRTUAL_INTERFACE()                                                                \
    do {                                                                                           \
        REQUIRE_CAN_SOCKETS();                                                                     \
        if (if_nametoindex(virtualInterface().toLocal8Bit().constData()) == 0)                     \
            QSKIP(qPrintable(QStringLiteral("no %1 interface; create one with: "                   \
                                            "ip link add dev %1 type vcan")                        \
                                 .arg(virtualInterface())));                                      \
    } while (false)

// What `work` writes to standard error (fd 2, where libsocketcan prints).
template <typename Work>
QByteArray standardErrorOf(Work work)
{
    // The swap is done on the descriptor, not on a stream object, so output from C code in a
    // library is caught as well. Without a file the returned text is not empty, which makes a
    // caller that expects silence fail rather than pass unchecked.
    QTemporaryFile file;
    if (!file.open())
        return QByteArrayLiteral("(no file to catch standard error in)");
    // Text buffered before the swap has to leave now, or it would land in the file and be blamed
    // on the work.
    std::fflush(stderr);
    // Keeps the real standard error open under a second descriptor so that it can be put back
    // afterwards.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    work();
    // Flushed while descriptor 2 still points at the file; after the restore, buffered output of
    // the work would go to the terminal and be missed.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The duplicated descriptor shares its offset with the file, so writing left the position at
    // the end.
    file.seek(0);
    return file.readAll();
}

// A write that stores fewer bytes than given counts as a failure, just like a file that cannot be
// opened.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Builds a frame with a fixed payload of 0x10 to 0x17. All eight bytes are filled whatever the
// length says, and the length is not capped, so a caller can ask for an invalid frame of 9 bytes.
PcanRecord record(quint32 id, quint8 type, quint8 len)
{
    PcanRecord r = {};
    r.id = id;
    r.msgType = type;
    r.len = len;
    for (int i = 0; i < 8; ++i)
        r.data[i] = quint8(0x10 + i);
    return r;
}

// Reads until a frame or an error comes, or gives up after `tries` empty reads.
quint32 readFrame(SocketCanDriver &driver, quint16 channel, PcanRecord *out, int tries = 2000)
{
    // Starting at the empty status lets the loop run its first read. Each empty read is followed
    // by a 1 ms sleep, so 2000 tries wait at least about two seconds, and a result still empty
    // means that nothing came.
    quint32 status = PcanStatus::QRcvEmpty;
    for (int i = 0; i < tries && status == PcanStatus::QRcvEmpty; ++i) {
        status = driver.read(channel, out);
        if (status == PcanStatus::QRcvEmpty)
            QThread::usleep(1000);
    }
    return status;
}
}

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the test of the same name, which then runs once per row.
class TestSocketCanDriver : public QObject
{
    Q_OBJECT

private slots:
    void naturalOrder_data();
    void naturalOrder();
    void discoversCanInterfacesInNaturalOrder();
    void slotsFollowTheGivenNames();
    void errorFrameEvents_data();
    void errorFrameEvents();
    void setupHint_data();
    void setupHint();
    void linkQuery();
    void linkQueriesLeaveStandardErrorAlone();
    void slotWithoutInterface();
    void noSocketFamilyAnswersNoDriver();
    // These need a kernel with CAN sockets.
    void missingInterfaceIsIllegalHardware();
    void framesTravelBetweenTwoDrivers();
    void ownFramesAreNotLoopedBack();
    void vanishedInterfaceIsIllegalHardware();
    void waitEndsAtFrameOrWake_data();
    void waitEndsAtFrameOrWake();
};

void TestSocketCanDriver::naturalOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");

    QTest::newRow("can2 < can10") << "can2" << "can10" << true;
    QTest::newRow("can10 > can2") << "can10" << "can2" << false;
    QTest::newRow("can0 < can1") << "can0" << "can1" << true;
    // The text in front of the number decides first: "can" sorts before "vcan", although 9 is
    // greater than 0.
    QTest::newRow("can9 < vcan0") << "can9" << "vcan0" << true;
    QTest::newRow("can < can0") << "can" << "can0" << true;
    // Sorting needs a strict order, so a name must not count as less than itself.
    QTest::newRow("equal") << "can3" << "can3" << false;
    // Both numbers are 1, so the value alone cannot separate two different names; a tie rule has
    // to, or their order in a list would be left open.
    QTest::newRow("leading zero tie is ordered") << "can01" << "can1" << true;
    // The digits read as 10, which is greater than 9. Comparing character by character would give
    // the opposite answer, since '0' sorts before '9'.
    QTest::newRow("leading zero by value") << "can010" << "can9" << false;
    QTest::newRow("second number") << "can1-2" << "can1-10" << true;
    // Both numbers are too large for a 64-bit integer, so an order that converted the digits would
    // overflow here.
    QTest::newRow("huge numbers") << "can99999999999999999999" << "can100000000000000000000"
                                  << true;
}

void TestSocketCanDriver::naturalOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(SocketCanDriver::naturalLessThan(a, b), less);
    // A strict order: never both ways.
    if (less)
        QVERIFY(!SocketCanDriver::naturalLessThan(b, a));
}

// A fake /sys/class/net: only link type 280 counts.
void TestSocketCanDriver::discoversCanInterfacesInNaturalOrder()
{
    QTemporaryDir net;
    QVERIFY(net.isValid());
    // The names are out of order on purpose, and the values end in a newline as sysfs writes them.
    // The type 2800 catches a check that looks at the first three characters alone, and slcan0
    // shows that a name containing "can" is not enough.
    const struct {
        const char *name;
        const char *type;
    } links[] = {{"can10", "280\n"}, {"eth0", "1\n"}, {"can2", "280\n"}, {"lo", "772\n"},
                 {"vcan0", "280\n"}, {"can1", "280\n"}, {"slcan0", "2800\n"}};
    for (const auto &link : links) {
        QVERIFY(QDir(net.path()).mkdir(QLatin1String(link.name)));
        QVERIFY(writeFile(net.filePath(QLatin1String(link.name) + QStringLiteral("/type")),
                          link.type));
    }
    // A directory without a type file must be passed over and must not stop the search.
    QVERIFY(QDir(net.path()).mkdir(QStringLiteral("notype0")));

    QCOMPARE(SocketCanDriver::discoverInterfaces(net.path()),
             (QStringList{"can1", "can2", "can10", "vcan0"}));
    // A missing network directory gives an empty list, not an error.
    QVERIFY(SocketCanDriver::discoverInterfaces(net.filePath(QStringLiteral("absent"))).isEmpty());
}

void TestSocketCanDriver::slotsFollowTheGivenNames()
{
    // Neither sorted nor numbered from zero, so any reordering by the driver would show. The order
    // matters because a slot finds its interface by position.
    const QStringList names = {"vcan3", "can0", "vcan1"};
    SocketCanDriver driver(names);
    QCOMPARE(driver.interfaces(), names);
    QCOMPARE(driver.name(), QStringLiteral("SocketCAN"));

    // No more than the sixteen slots the worker has.
    QStringList many;
    // Twenty names go in and the first sixteen, vcan0 to vcan15, must remain; the last four are
    // dropped without an error.
    for (int i = 0; i < 20; ++i)
        many << QStringLiteral("vcan%1").arg(i);
    QCOMPARE(SocketCanDriver(many).interfaces(), many.mid(0, 16));
}

void TestSocketCanDriver::errorFrameEvents_data()
{
    QTest::addColumn<quint32>("canId");
    QTest::addColumn<int>("controller"); // data[1]
    QTest::addColumn<int>("events");

    // The class bit for controller problems. It says that data[1] holds the details, which the
    // rows below vary.
    const quint32 crtl = CAN_ERR_FLAG | CAN_ERR_CRTL;
    QTest::newRow("bus off") << (CAN_ERR_FLAG | CAN_ERR_BUSOFF) << 0 << int(SocketCanDriver::BusOff);
    QTest::newRow("rx warning") << crtl << int(CAN_ERR_CRTL_RX_WARNING) << int(SocketCanDriver::Warning);
    QTest::newRow("tx warning") << crtl << int(CAN_ERR_CRTL_TX_WARNING) << int(SocketCanDriver::Warning);
    QTest::newRow("rx passive") << crtl << int(CAN_ERR_CRTL_RX_PASSIVE) << int(SocketCanDriver::Passive);
    QTest::newRow("tx passive") << crtl << int(CAN_ERR_CRTL_TX_PASSIVE) << int(SocketCanDriver::Passive);
    QTest::newRow("rx overflow") << crtl << int(CAN_ERR_CRTL_RX_OVERFLOW) << int(SocketCanDriver::RxOverflow);
    QTest::newRow("tx overflow") << crtl << int(CAN_ERR_CRTL_TX_OVERFLOW) << int(SocketCanDriver::TxOverflow);
    // Two bits in one frame give two events, so the result is a set of flags and not a single
    // state.
    QTest::newRow("warning and passive")
        << crtl << int(CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_PASSIVE)
        << int(SocketCanDriver::Warning | SocketCanDriver::Passive);
    // One frame can carry two classes. Bus off comes from the identifier and passive from data[1],
    // and neither may hide the other.
    QTest::newRow("bus off with controller bits")
        << (crtl | CAN_ERR_BUSOFF) << int(CAN_ERR_CRTL_RX_PASSIVE)
        << int(SocketCanDriver::BusOff | SocketCanDriver::Passive);
    QTest::newRow("lost arbitration") << quint32(CAN_ERR_FLAG | CAN_ERR_LOSTARB) << 0
                                      << int(SocketCanDriver::LostArbitration);
    // The return to the active state is a valid controller frame but raises no event, so the
    // result is 0.
    QTest::newRow("back to active") << crtl << int(CAN_ERR_CRTL_ACTIVE) << 0;
    // The passive bit is set in data[1], but the identifier names the protocol class instead of
    // the controller class, so the byte must be ignored.
    QTest::newRow("controller bits without class")
        << quint32(CAN_ERR_FLAG | CAN_ERR_PROT) << int(CAN_ERR_CRTL_RX_PASSIVE) << 0;
    QTest::newRow("restarted") << (CAN_ERR_FLAG | CAN_ERR_RESTARTED) << 0 << int(SocketCanDriver::Restarted);
    // A missing acknowledgement is an error frame too, yet it maps to none of the events.
    QTest::newRow("no ack") << (CAN_ERR_FLAG | CAN_ERR_ACK) << 0 << 0;
}

void TestSocketCanDriver::errorFrameEvents()
{
    QFETCH(quint32, canId);
    QFETCH(int, controller);
    QFETCH(int, events);

    // The other bytes stay zero, so the result can come from the identifier and data[1] alone.
    quint8 data[8] = {};
    data[1] = quint8(controller);
    QCOMPARE(SocketCanDriver::errorFrameEvents(canId, data), events);
}

void TestSocketCanDriver::setupHint_data()
{
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<bool>("linkUp");
    QTest::addColumn<QStringList>("commands");

    QTest::newRow("down controller")
        << 500000 << false
        << QStringList{"ip link set can0 type can bitrate 500000", "ip link set can0 up"};
    // Linux refuses a new bit rate while a CAN link is up, so the link has to go down before the
    // rate is set.
    QTest::newRow("controller up at another rate")
        << 125000 << true
        << QStringList{"ip link set can0 down", "ip link set can0 type can bitrate 125000",
                       "ip link set can0 up"};
    // A bit rate of 0 means there is no rate to set, which leaves the up command alone.
    QTest::newRow("only down") << 0 << false << QStringList{"ip link set can0 up"};
}

// The plain-words text names the commands, in the order to run them.
void TestSocketCanDriver::setupHint()
{
    QFETCH(int, bitRate);
    QFETCH(bool, linkUp);
    QFETCH(QStringList, commands);

    const QString hint = SocketCanDriver::setupHint(QStringLiteral("can0"), bitRate, linkUp);
    QVERIFY2(hint.contains(QLatin1String("CAP_NET_ADMIN")), qPrintable(hint));
    // The search for a command starts where the previous one ended. A command that appears only
    // earlier in the text is therefore reported as out of order.
    int from = 0;
    for (const QString &command : commands) {
        const int at = hint.indexOf(command, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("'%1' missing or out of order in: %2")
                                         .arg(command, hint)));
        from = at + command.size();
    }
    // Finding the expected commands would not reveal extra ones. In the "only down" row the count
    // must be 1, so a needless bitrate command fails here.
    QCOMPARE(hint.count(QLatin1String("ip link set")), commands.size());
}

// The netlink query parses real links: every interface of this machine.
void TestSocketCanDriver::linkQuery()
{
    const QDir net(QStringLiteral("/sys/class/net"));
    const QStringList names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (names.isEmpty())
        QSKIP("no network interfaces to ask about");
    for (const QString &name : names) {
        // if_nametoindex() returns 0 when the name has no interface, which can happen if one is
        // removed after the directory was listed.
        const int index = int(if_nametoindex(name.toLocal8Bit().constData()));
        if (index == 0)
            continue; // gone meanwhile
        CanLinkInfo info;
        QCOMPARE(CanLink::query(index, &info), 0);
        QCOMPARE(info.ifIndex, index);
        // The kernel's flags file serves as an independent source for the up state.
        QFile flags(net.filePath(name + QStringLiteral("/flags")));
        if (flags.open(QIODevice::ReadOnly)) {
            bool ok = false;
            // The file holds a hexadecimal number such as 0x1003. IFF_UP is the lowest bit, so
            // that value means the link is up.
            const uint value = flags.readAll().trimmed().toUInt(&ok, 16);
            QVERIFY(ok);
            QCOMPARE(info.up, (value & IFF_UP) != 0);
        }
        // Only a CAN controller has a bit rate.
        if (!CanLink::isController(info))
            QCOMPARE(info.bitRate, 0u);
    }

    // An index no interface has.
    CanLinkInfo info;
    // Failures come back as negative errno values, not as -1 with errno set.
    QCOMPARE(CanLink::query(0x7FFFFFF0, &info), -ENODEV);
}

// libsocketcan prints "no link data found" for a link without CAN link data
// (vcan, or a non-CAN link such as ifb) and "Cannot find device" for a name
// that is gone; none of that may reach the terminal the manager runs in.
void TestSocketCanDriver::linkQueriesLeaveStandardErrorAlone()
{
    const QDir net(QStringLiteral("/sys/class/net"));
    QStringList names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    names << QStringLiteral("korvanenone0"); // no such interface
    int queried = 0;
    // A failing QCOMPARE inside the lambda returns from the lambda, not from the test. Standard
    // error is thus put back before the test ends, and the failure is still recorded.
    const QByteArray printed = standardErrorOf([&] {
        for (const QString &name : qAsConst(names)) {
            const int index = int(if_nametoindex(name.toLocal8Bit().constData()));
            CanLinkInfo info;
            // Counts the links that answered. The made-up name has index 0 and is not queried, so
            // the count is compared with the list size less one.
            if (index > 0 && CanLink::query(index, &info) == 0)
                ++queried;
            BusHealth::State state = BusHealth::StateUnknown;
            quint16 tx = 0;
            quint16 rx = 0;
            const bool controller = index > 0 && CanLink::isController(info);
            // Without link data there is no state to read, and no call for it.
            if (!controller) {
                // Both calls must report failure through their return value, since printing is
                // what this test forbids.
                QCOMPARE(CanLink::state(name, &state) < 0, true);
                QCOMPARE(CanLink::errorCounters(name, &tx, &rx) < 0, true);
            } else {
                // The results are not compared because a live controller may be in any state; what
                // counts here is that the calls print nothing.
                CanLink::state(name, &state);
                CanLink::errorCounters(name, &tx, &rx);
            }
        }
        // The driver's own path on the CAN interface the run was given.
        int error = 0;
        // Guarded by a condition instead of the skip macros, so that the link checks above still
        // count on a machine without CAN sockets.
        if (SocketCanDriver::canSocketsAvailable(&error)
            && if_nametoindex(virtualInterface().toLocal8Bit().constData()) != 0) {
            SocketCanDriver driver(QStringList{virtualInterface()});
            QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud1M), PcanStatus::Ok);
            BusHealth health;
            driver.health(Slot0, &health);
            QCOMPARE(driver.uninitialize(Slot0), PcanStatus::Ok);
        }
    });
    QVERIFY2(printed.isEmpty(), printed.constData());
    QCOMPARE(queried, names.size() - 1);
}

// Slots past the named interfaces have nothing behind them.
void TestSocketCanDriver::slotWithoutInterface()
{
    // One name fills Slot0 and leaves Slot1 empty. The test tells the two cases apart: a slot with
    // no interface answers IllHw, while a named but unopened slot answers Initialize.
    SocketCanDriver driver(QStringList{"vcan0"});
    PcanRecord r = {};
    QCOMPARE(driver.initialize(Slot1, PcanBaud::Baud500K), PcanStatus::IllHw);
    // The text counts channels from one, so the second slot is "channel 2".
    QVERIFY(driver.lastErrorText(Slot1).contains(QLatin1String("channel 2")));
    QCOMPARE(driver.lastFailure(Slot1).reason, ChannelFailure::Reason::NoInterface);
    QCOMPARE(driver.lastFailure(Slot1).text, driver.lastErrorText(Slot1));
    QCOMPARE(driver.read(Slot1, &r), PcanStatus::IllHw);
    // 0x1234 is no slot handle at all and gets the same answer as an empty slot.
    QCOMPARE(driver.write(0x1234, &r), PcanStatus::IllHw);
    // Not open yet: the adapter library's "not initialised".
    QCOMPARE(driver.read(Slot0, &r), PcanStatus::Initialize);
    QCOMPARE(driver.getStatus(Slot0), PcanStatus::Initialize);
    QCOMPARE(driver.uninitialize(Slot0), PcanStatus::Initialize);

    quint32 condition = 7;
    // An unsupported parameter is refused by its type, while a known one with a 2-byte buffer, too
    // small for the 32-bit condition, is refused by its value.
    QCOMPARE(driver.getValue(Slot0, 0x01, &condition, sizeof condition), PcanStatus::IllParamType);
    QCOMPARE(driver.getValue(Slot0, PcanChannelCondition, &condition, 2), PcanStatus::IllParamVal);
    // Without CAN sockets the same query answers NoDriver, so the Ok status can be expected only
    // when they exist.
    if (SocketCanDriver::canSocketsAvailable()) {
        QCOMPARE(driver.getValue(Slot1, PcanChannelCondition, &condition, sizeof condition),
                 PcanStatus::Ok);
        QCOMPARE(condition, PcanCondition::Unavailable);
    }
    // CANControl counts channels from zero: 1 is Slot1, and 15 is the last of the sixteen.
    CANControl control(&driver);
    QVERIFY(!control.isChannelAvailable(1));
    QVERIFY(!control.isChannelAvailable(15));
}

void TestSocketCanDriver::noSocketFamilyAnswersNoDriver()
{
    int error = 0;
    // The reverse of REQUIRE_CAN_SOCKETS: this test has something to check only where the socket
    // family is missing.
    if (SocketCanDriver::canSocketsAvailable(&error))
        QSKIP("this kernel has CAN sockets; the missing-family path cannot be reached");
    // Either errno can mean that the protocol is not there, so both are accepted.
    QVERIFY(error == EAFNOSUPPORT || error == EPROTONOSUPPORT);

    SocketCanDriver driver(QStringList{"can0", "vcan0"});
    QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud500K), PcanStatus::NoDriver);
    const QString text = driver.lastErrorText(Slot0);
    QVERIFY2(text.contains(QLatin1String("can0")) && text.contains(QLatin1String("CAN sockets")),
             qPrintable(text));
    QCOMPARE(driver.lastFailure(Slot0).reason, ChannelFailure::Reason::NoCanSockets);
    QCOMPARE(driver.lastFailure(Slot0).interface, QStringLiteral("can0"));
    // Starts at the opposite of the expected value. The query must overwrite it with Unavailable
    // even though its status is a failure.
    quint32 condition = PcanCondition::Available;
    QCOMPARE(driver.getValue(Slot1, PcanChannelCondition, &condition, sizeof condition),
             PcanStatus::NoDriver);
    QCOMPARE(condition, PcanCondition::Unavailable);

    // The worker sees no channel and reports the status by name.
    CANControl control(&driver);
    QVERIFY(!control.isChannelAvailable(0));
    QVERIFY(!control.isChannelAvailable(1));
    QString reported;
    // The lambda keeps the last error text. It has to arrive before initializeChannel() returns,
    // since the comparison follows directly.
    connect(&control, &CANControl::error, this, [&reported](int, QString err) { reported = err; });
    QVERIFY(!control.initializeChannel(1));
    QCOMPARE(reported, QStringLiteral("NODRIVER"));
}

void TestSocketCanDriver::missingInterfaceIsIllegalHardware()
{
    REQUIRE_CAN_SOCKETS();
    SocketCanDriver driver(QStringList{"korvanenone0"});
    QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud1M), PcanStatus::IllHw);
    QVERIFY(driver.lastErrorText(Slot0).contains(QLatin1String("korvanenone0")));
    QCOMPARE(driver.lastFailure(Slot0).reason, ChannelFailure::Reason::NoInterface);
    // Asking about a missing interface is not itself an error: the call answers Ok and the
    // condition carries the bad news. The starting value proves that it was written.
    quint32 condition = PcanCondition::Available;
    QCOMPARE(driver.getValue(Slot0, PcanChannelCondition, &condition, sizeof condition),
             PcanStatus::Ok);
    QCOMPARE(condition, PcanCondition::Unavailable);
}

void TestSocketCanDriver::framesTravelBetweenTwoDrivers()
{
    REQUIRE_VIRTUAL_INTERFACE();
    // Two drivers on one interface hold separate sockets, and the kernel passes a frame sent on
    // one to the other. No second device is needed.
    SocketCanDriver sender(QStringList{virtualInterface()});
    SocketCanDriver receiver(QStringList{virtualInterface()});
    // A virtual interface takes any rate; a controller (KORVANE_TEST_VCAN=can0)
    // has one, which both share.
    CanLinkInfo info;
    QCOMPARE(CanLink::query(int(if_nametoindex(virtualInterface().toLocal8Bit().constData())), &info), 0);
    QCOMPARE(sender.initialize(Slot0, PcanBaud::Baud1M), PcanStatus::Ok);
    QCOMPARE(receiver.initialize(Slot0, CanLink::isController(info) ? PcanBaud::Baud1M : PcanBaud::Baud125K),
             PcanStatus::Ok);
    quint32 condition = 0;
    QCOMPARE(receiver.getValue(Slot0, PcanChannelCondition, &condition, sizeof condition),
             PcanStatus::Ok);
    QCOMPARE(condition, PcanCondition::Available);
    QCOMPARE(sender.getStatus(Slot0), PcanStatus::Ok);

    // Covers a full standard frame, a short extended one, and an empty frame with 0x7FF, the
    // highest 11-bit identifier.
    const PcanRecord frames[] = {record(0x123, PcanMessageType::Standard, 8),
                                 record(0x1ABCDEF, PcanMessageType::Extended, 3),
                                 record(0x7FF, PcanMessageType::Standard, 0)};
    for (const PcanRecord &sent : frames) {
        QCOMPARE(sender.write(Slot0, &sent), PcanStatus::Ok);
        PcanRecord got = {};
        QCOMPARE(readFrame(receiver, Slot0, &got), PcanStatus::Ok);
        QCOMPARE(got.id, sent.id);
        QCOMPARE(got.msgType, sent.msgType);
        QCOMPARE(got.len, sent.len);
        // Only the bytes within the length are compared, so the empty frame compares none and
        // rests on the checks above.
        QCOMPARE(std::memcmp(got.data, sent.data, sent.len), 0);
    }
    // Frames that cannot be sent are refused before the socket.
    const PcanRecord tooLong = record(0x100, PcanMessageType::Standard, 9);
    // 0x800 needs twelve bits, one more than a standard identifier has. The frame before it has 9
    // data bytes where classic CAN allows 8.
    const PcanRecord wideStandard = record(0x800, PcanMessageType::Standard, 8);
    QCOMPARE(sender.write(Slot0, &tooLong), PcanStatus::IllParamVal);
    QCOMPARE(sender.write(Slot0, &wideStandard), PcanStatus::IllParamVal);

    QCOMPARE(sender.uninitialize(Slot0), PcanStatus::Ok);
    PcanRecord r = {};
    QCOMPARE(sender.read(Slot0, &r), PcanStatus::Initialize);
}

void TestSocketCanDriver::ownFramesAreNotLoopedBack()
{
    REQUIRE_VIRTUAL_INTERFACE();
    SocketCanDriver driver(QStringList{virtualInterface()});
    QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud500K), PcanStatus::Ok);
    const PcanRecord sent = record(0x321, PcanMessageType::Standard, 8);
    // The write has to succeed, or the empty read below would prove nothing.
    QCOMPARE(driver.write(Slot0, &sent), PcanStatus::Ok);
    PcanRecord got = {};
    // Fifty tries wait at least 50 ms, long enough for a looped frame to show up without slowing
    // the run much.
    QCOMPARE(readFrame(driver, Slot0, &got, 50), PcanStatus::QRcvEmpty);
}

// An interface removed while open: ILLHW from then on, without hanging.
void TestSocketCanDriver::vanishedInterfaceIsIllegalHardware()
{
    REQUIRE_CAN_SOCKETS();
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (ip.isEmpty())
        QSKIP("needs the ip command to add and remove a virtual interface");
    const QString name = QStringLiteral("korvanegone0");
    if (QProcess::execute(ip, {"link", "add", "dev", name, "type", "vcan"}) != 0
        || QProcess::execute(ip, {"link", "set", name, "up"}) != 0)
        QSKIP("cannot add a virtual interface here (needs root and the vcan module)");

    SocketCanDriver driver(QStringList{name});
    // The status is kept and compared after the interface is deleted. A failing QCOMPARE returns
    // at once and would otherwise leave the interface on the machine.
    const quint32 opened = driver.initialize(Slot0, PcanBaud::Baud500K);
    QProcess::execute(ip, {"link", "del", "dev", name});
    QCOMPARE(opened, PcanStatus::Ok);

    PcanRecord r = record(0x10, PcanMessageType::Standard, 8);
    QCOMPARE(driver.read(Slot0, &r), PcanStatus::IllHw);
    // Read twice because the answer must last: the second read may not fall back to "empty".
    QCOMPARE(driver.read(Slot0, &r), PcanStatus::IllHw);
    QCOMPARE(driver.write(Slot0, &r), PcanStatus::IllHw);
    QCOMPARE(driver.getStatus(Slot0), PcanStatus::IllHw);
    QVERIFY(!driver.lastErrorText(Slot0).isEmpty());
    // The slot still counts as open after its interface is gone, so closing it succeeds.
    QCOMPARE(driver.uninitialize(Slot0), PcanStatus::Ok);
}

void TestSocketCanDriver::waitEndsAtFrameOrWake_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("needsInterface");
    QTest::addColumn<quint32>("status"); // of a read after the wait, on the waited channel

    // Rows without an interface do not read after the wait, so their status of 0 is a filler that
    // is not compared.
    QTest::newRow("woken before the wait, no channel") << "wake first" << false << quint32(0);
    QTest::newRow("woken from another thread, no channel") << "wake" << false << quint32(0);
    QTest::newRow("frame from another socket") << "frame" << true << PcanStatus::Ok;
    QTest::newRow("woken from another thread") << "wake" << true << PcanStatus::QRcvEmpty;
    // A wait on a channel that is no longer open must return instead of sitting until its bound.
    QTest::newRow("channel closed before the wait") << "closed" << true << PcanStatus::Initialize;
}

// The worker's wait polls the waited sockets and the wake event: it ends at
// a frame or a wake, never at its bound (a minute).
void TestSocketCanDriver::waitEndsAtFrameOrWake()
{
    QFETCH(QString, cause);
    QFETCH(bool, needsInterface);
    QFETCH(quint32, status);
    if (needsInterface)
        REQUIRE_VIRTUAL_INTERFACE();

    SocketCanDriver driver(QStringList{virtualInterface()});
    SocketCanDriver sender(QStringList{virtualInterface()});
    if (needsInterface) {
        QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud1M), PcanStatus::Ok);
        QCOMPARE(sender.initialize(Slot0, PcanBaud::Baud1M), PcanStatus::Ok);
        // Nothing left from earlier tests.
        PcanRecord stale = {};
        while (driver.read(Slot0, &stale) == PcanStatus::Ok) {
        }
    }
    // The wake comes before anyone waits, so it must be remembered until the wait starts.
    if (cause == QLatin1String("wake first"))
        driver.wake();
    if (cause == QLatin1String("closed"))
        QCOMPARE(driver.uninitialize(Slot0), PcanStatus::Ok);

    // Stays empty for the causes that need no second thread, which is why joinable() is asked
    // before the join.
    std::thread other;
    if (cause == QLatin1String("wake") || cause == QLatin1String("frame")) {
        other = std::thread([&] {
            // Gives the wait time to begin, so that the frame or wake normally arrives while it is
            // blocked.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (cause == QLatin1String("frame")) {
                const PcanRecord sent = record(0x2A5, PcanMessageType::Standard, 4);
                sender.write(Slot0, &sent);
            } else {
                driver.wake();
            }
        });
    }
    const quint16 handles[] = {Slot0};
    const auto started = std::chrono::steady_clock::now();
    // The bound is in microseconds: 60000000 is one minute. With a count of 0 the handle is
    // ignored and a wake is left as the cause to end the wait.
    driver.waitForFrames(handles, needsInterface ? 1 : 0, 60000000ul);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Joined before the checks, because a failed check returns and destroying a running
    // std::thread ends the program. The thread also uses locals of this function by reference.
    if (other.joinable())
        other.join();
    QVERIFY2(waited < std::chrono::seconds(30), "the wait ran to its bound");

    if (needsInterface) {
        PcanRecord got = {};
        QCOMPARE(driver.read(Slot0, &got), status);
        if (status == PcanStatus::Ok)
            QCOMPARE(got.id, 0x2A5u);
    }
    // A wake is used up by the wait it ended: the next wait waits again
    // (its bound, 20 ms here, ends it).
    if (cause.startsWith(QLatin1String("wake"))) {
        const auto again = std::chrono::steady_clock::now();
        // Had the first wake been left pending, this wait would return at once. The check asks for
        // 15 ms instead of the full 20 to allow for timer tolerance.
        driver.waitForFrames(handles, 0, 20000ul);
        QVERIFY(std::chrono::steady_clock::now() - again >= std::chrono::milliseconds(15));
    }
}

QTEST_GUILESS_MAIN(TestSocketCanDriver)
#include "tst_socketcandriver.moc"
