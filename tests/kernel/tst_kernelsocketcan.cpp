// The SocketCAN driver and the worker on a real kernel: bit-rate set-up over
// netlink, a flood from cangen, kernel drops, a full transmit queue, a link
// set down and the controller states error frames report. Needs the test
// kernel (tools/guest.sh); skips elsewhere.
#include "can/cancontrol.h"
#include "tests/kernel/kernelsupport.h"
#include "can/pcanstatus.h"
#include "can/socketcan/socketcandriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <linux/can.h>
#include <linux/can/error.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
const quint16 Slot0 = 0x51;
const char ChildOption[] = "--initialize-child";
// cangen's frames in the flood tests.
const int FloodFrames = 20000;
const quint32 FloodId = 0x123;
// A sanitizer build under emulation reads several times slower than the
// flood comes: there loss is allowed, silence is not.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool SlowBuild = true;
#else
const bool SlowBuild = false;
#endif

// Bit 12 of the effective capability set is CAP_NET_ADMIN.
bool hasNetAdmin()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("CapEff:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> 12) & 1;
    }
    return false;
}

// The child: initialises INTERFACE at bit-rate selector CODE and prints
// "netadmin N", "status 0xS" and the driver's text, one per line.
int initializeChild(const char *interface, const char *code)
{
    SocketCanDriver driver(QStringList{QString::fromLocal8Bit(interface)});
    const quint32 status = driver.initialize(Slot0, quint16(QByteArray(code).toUInt(nullptr, 16)));
    std::printf("netadmin %d\nstatus 0x%x\n%s\n", hasNetAdmin() ? 1 : 0, status,
                qPrintable(driver.lastErrorText(Slot0)));
    return 0;
}

// Runs the child without CAP_NET_ADMIN; its three lines.
QStringList initializeWithoutNetAdmin(const QString &interface, quint16 code)
{
    QString out;
    run(QStringLiteral("setpriv"),
        {"--inh-caps=-all", "--bounding-set=-net_admin", "--", QCoreApplication::applicationFilePath(),
         QString::fromLatin1(ChildOption), interface, QString::number(code, 16)},
        &out);
    return out.split(QLatin1Char('\n'));
}

// A raw socket of the test's own on `interface`, to put frames there.
class RawSocket
{
public:
    explicit RawSocket(const QString &interface)
    {
        _fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
        sockaddr_can address = {};
        address.can_family = AF_CAN;
        address.can_ifindex = int(if_nametoindex(interface.toLocal8Bit().constData()));
        if (_fd >= 0 && ::bind(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~RawSocket()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    bool send(quint32 canId, std::initializer_list<int> bytes)
    {
        can_frame frame = {};
        frame.can_id = canId;
        frame.can_dlc = quint8(bytes.size());
        int i = 0;
        for (int b : bytes)
            frame.data[i++] = quint8(b);
        return _fd >= 0 && ::write(_fd, &frame, sizeof frame) == ssize_t(sizeof frame);
    }

private:
    int _fd = -1;
};
}

// Slots of the tests take the worker as their context object: signals still
// queued when it goes are dropped with it, not delivered to a later test.
class TestKernelSocketCan : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rootSetsBitRateAndBringsLinkUp();
    void withoutNetAdminTheHintNamesTheCommands();
    void linkUpAtTheRateIsUsedAsItIs();
    void floodIsReceivedWhole_data();
    void floodIsReceivedWhole();
    void kernelDropsAreReported();
    void framesTellWhenTheKernelGotThem();
    void fullTransmitQueueIsQXmtFull();
    void linkSetDownIsIllegalHardware();
    void controllerStatesKeepTheChannel();
    void busOffEndsTheChannel();
    void controllerHealthAgreesWithTheKernel();
};

void TestKernelSocketCan::init()
{
    REQUIRE_TEST_KERNEL();
    // Every test starts with both controllers up at 1 Mbit/s, hearing each other.
    QVERIFY(setController(QStringLiteral("can0"), 1000000, true));
    QVERIFY(setController(QStringLiteral("can1"), 1000000, true));
}

void TestKernelSocketCan::rootSetsBitRateAndBringsLinkUp()
{
    QVERIFY(setController(QStringLiteral("can0"), 125000, false));
    SocketCanDriver driver(QStringList{"can0"});
    QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud500K), PcanStatus::Ok);
    const QString details = linkDetails(QStringLiteral("can0"));
    QVERIFY2(details.contains(QLatin1String("bitrate 500000")), qPrintable(details));
    QVERIFY2(details.contains(QLatin1String(",UP,")), qPrintable(details));
    // A socket that keeps everything a stall at full load brings.
    QVERIFY2(driver.receiveBufferBytes(Slot0) >= 4 * 1024 * 1024,
             qPrintable(QString::number(driver.receiveBufferBytes(Slot0))));

    // Up at another rate: down, new rate, up again.
    QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud250K), PcanStatus::Ok);
    QVERIFY(linkDetails(QStringLiteral("can0")).contains(QLatin1String("bitrate 250000")));
}

void TestKernelSocketCan::withoutNetAdminTheHintNamesTheCommands()
{
    QVERIFY(setController(QStringLiteral("can0"), 125000, true));
    const QStringList lines = initializeWithoutNetAdmin(QStringLiteral("can0"), PcanBaud::Baud500K);
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join('\n')));
    QCOMPARE(lines.at(0), QStringLiteral("netadmin 0"));
    QCOMPARE(lines.at(1), QStringLiteral("status 0x%1").arg(PcanStatus::IllOperation, 0, 16));
    QCOMPARE(lines.at(2), QStringLiteral("Cannot set can0 to 500000 bit/s: that needs network administration "
                                         "rights (CAP_NET_ADMIN). Run as root: ip link set can0 down, then "
                                         "ip link set can0 type can bitrate 500000, then ip link set can0 up"));
    // Nothing was changed, and the link is back as it was.
    const QString details = linkDetails(QStringLiteral("can0"));
    QVERIFY2(details.contains(QLatin1String("bitrate 125000")) && details.contains(QLatin1String(",UP,")),
             qPrintable(details));

    // Down at the right rate: only the last command is needed.
    QVERIFY(setController(QStringLiteral("can0"), 500000, false));
    const QStringList down = initializeWithoutNetAdmin(QStringLiteral("can0"), PcanBaud::Baud500K);
    QVERIFY2(down.size() >= 3, qPrintable(down.join('\n')));
    QCOMPARE(down.at(2), QStringLiteral("Cannot bring can0 up: that needs network administration rights "
                                        "(CAP_NET_ADMIN). Run as root: ip link set can0 up"));
}

void TestKernelSocketCan::linkUpAtTheRateIsUsedAsItIs()
{
    QVERIFY(setController(QStringLiteral("can0"), 500000, true));
    // Without the right to change anything, it still opens.
    const QStringList lines = initializeWithoutNetAdmin(QStringLiteral("can0"), PcanBaud::Baud500K);
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join('\n')));
    QCOMPARE(lines.at(0), QStringLiteral("netadmin 0"));
    QCOMPARE(lines.at(1), QStringLiteral("status 0x0"));
    QVERIFY(linkDetails(QStringLiteral("can0")).contains(QLatin1String("bitrate 500000")));
}

void TestKernelSocketCan::floodIsReceivedWhole_data()
{
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("sender");
    QTest::newRow("vcan0") << "vcan0" << "vcan0";
    QTest::newRow("can0 from can1") << "can0" << "can1";
}

// cangen as fast as it can, through the driver and the worker, which reads
// on through every overrun: every frame cangen sent was received or counted
// lost. cangen numbers its frames (the data bytes count up) and counts the
// writes the kernel refused (ENOBUFS): those frames never left it, and are
// not ours to count.
void TestKernelSocketCan::floodIsReceivedWhole()
{
    QFETCH(QString, receiver);
    QFETCH(QString, sender);

    SocketCanDriver driver(QStringList{receiver});
    CANControl control(&driver);
    control.setBaud(0);
    int received = 0;
    int outOfKind = 0;
    int outOfOrder = 0;
    quint64 lastNumber = 0;
    bool numbered = false;
    QStringList errors;
    connect(&control, &CANControl::message, &control, [&](int, const CANMessage &msg) {
        ++received;
        if (msg.id != FloodId || !msg.isStandardData() || msg.length != 8) {
            ++outOfKind;
            return;
        }
        quint64 number = 0;
        for (int i = 7; i >= 0; --i)
            number = (number << 8) | msg.data[i];
        // cangen counts from 0 or 1, by version.
        if ((numbered && number <= lastNumber) || number > quint64(FloodFrames))
            ++outOfOrder;
        numbered = true;
        lastNumber = number;
    });
    connect(&control, &CANControl::error, &control, [&](int, const QString &err) {
        if (err != QLatin1String("OK"))
            errors << err;
    });
    QVERIFY(control.initializeChannel(0));
    control.start();

    QElapsedTimer timer;
    timer.start();
    QProcess cangen;
    cangen.setProcessChannelMode(QProcess::MergedChannels);
    cangen.start(QStringLiteral("cangen"), {sender, "-g", "0", "-i", "-n", QString::number(FloodFrames), "-I",
                                             "123", "-L", "8", "-D", "i"});
    QVERIFY(cangen.waitForStarted());
    while (cangen.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCOMPARE(cangen.exitCode(), 0);
    const QString said = QString::fromLocal8Bit(cangen.readAll());
    const QRegularExpressionMatch refused = QRegularExpression(QStringLiteral("Counted (\\d+) ENOBUFS")).match(said);
    const int enobufs = refused.hasMatch() ? refused.captured(1).toInt() : 0;
    const int sent = FloodFrames - enobufs;
    // Until every frame is read or counted; the last drops show on the
    // worker's next quiet read.
    auto counted = [&] {
        BusHealth health;
        return driver.health(Slot0, &health) ? health.droppedFrames : quint64(0);
    };
    QElapsedTimer still;
    still.start();
    int last = -1;
    while (quint64(received) + counted() < quint64(sent) && still.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (received != last) {
            last = received;
            still.restart();
        }
    }
    const qint64 ms = timer.elapsed();
    BusHealth health;
    QVERIFY(driver.health(Slot0, &health));
    QCOMPARE(control.enabledChannels(), QList<int>{0}); // no overrun ended it
    control.stop();
    QVERIFY(control.wait(10000));
    QCoreApplication::sendPostedEvents();
    const BusTraffic traffic = control.traffic(0);

    const quint64 dropped = health.droppedFrames;
    const qint64 missing = qint64(sent) - received;
    // What the controller's overflows lost: the frames neither read nor
    // dropped by the kernel. Each overflow lost one or more.
    const qint64 inOverflows = missing - qint64(dropped);
    std::printf("KORVANE-FLOOD %s: cangen numbered %d, ENOBUFS %d (never sent), sent %d; received %d "
                "(%.2f %% lost), kernel drops %llu, queue overruns %llu, controller RX overflows %llu "
                "(%lld frames lost in them); sent = received + kernel drops + lost in overflows; %lld ms\n",
                qPrintable(receiver), FloodFrames, enobufs, sent, received, 100.0 * double(missing) / sent,
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(traffic.overruns),
                static_cast<unsigned long long>(health.rxOverflows), static_cast<long long>(inOverflows), ms);
    QCOMPARE(outOfKind, 0);
    QCOMPARE(outOfOrder, 0); // cangen's numbers only go up: nothing twice, nothing from elsewhere
    QVERIFY2(refused.hasMatch() || enobufs == 0, qPrintable(said));
    QCOMPARE(quint64(received), traffic.receivedFrames());
    // A kernel drop is told (QOVERRUN) and counted as an overrun.
    if (dropped > 0) {
        QVERIFY2(errors.contains(QStringLiteral("QOVERRUN")), qPrintable(errors.join(',')));
        QVERIFY(traffic.overruns > 0);
    }
    if (receiver.startsWith(QLatin1String("vcan"))) {
        // No controller: every frame sent was read or dropped by the kernel.
        QCOMPARE(health.rxOverflows, quint64(0));
        QCOMPARE(missing, qint64(dropped));
    } else {
        // A loss is never silent; what the kernel did not drop, the
        // controller's overflows lost, one frame or more each.
        QVERIFY(missing >= 0);
        if (missing > qint64(dropped))
            QVERIFY2(health.rxOverflows > 0, qPrintable(errors.join(',')));
        if (!SlowBuild) {
            QCOMPARE(inOverflows > 0, health.rxOverflows > 0);
            QVERIFY(inOverflows >= qint64(health.rxOverflows));
        }
    }
    if (SlowBuild)
        return;
    // The kernel itself delivers everything to a socket that keeps up.
    QCOMPARE(dropped, quint64(0));
}

// Frames arrive while nobody reads: the kernel drops what the buffer cannot
// hold, and the driver reports the count.
void TestKernelSocketCan::kernelDropsAreReported()
{
    const int sent = 60000;
    SocketCanDriver driver(QStringList{"vcan0"});
    QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud1M), PcanStatus::Ok);
    QVERIFY(run(QStringLiteral("cangen"), {"vcan0", "-g", "0", "-p", "100", "-n", QString::number(sent), "-I",
                                           "321", "-L", "8", "-D", "i"}));
    int frames = 0;
    int overruns = 0;
    for (;;) {
        PcanRecord record = {};
        const quint32 status = driver.read(Slot0, &record);
        if (status == PcanStatus::QRcvEmpty)
            break;
        if (status == PcanStatus::QOverrun) {
            ++overruns;
            continue;
        }
        QCOMPARE(status, PcanStatus::Ok);
        QCOMPARE(record.id, 0x321u);
        ++frames;
    }
    const quint64 dropped = driver.counters(Slot0).droppedFrames;
    std::printf("KORVANE-DROPS vcan0 unread: sent %d, buffered %d, kernel drops %llu\n", sent, frames,
                static_cast<unsigned long long>(dropped));
    QVERIFY(dropped > 0);
    QCOMPARE(frames + int(dropped), sent);
    QCOMPARE(overruns, 1);
    QVERIFY2(driver.lastErrorText(Slot0).contains(QStringLiteral("dropped %1 received frames").arg(dropped)),
             qPrintable(driver.lastErrorText(Slot0)));
}

// A frame read well after it came tells its age from the kernel's receive
// time, so the worker stamps its arrival rather than its reading.
void TestKernelSocketCan::framesTellWhenTheKernelGotThem()
{
    SocketCanDriver driver(QStringList{"vcan0"});
    QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud1M), PcanStatus::Ok);
    RawSocket sender(QStringLiteral("vcan0"));
    // Started before the send, so the kernel's stamp is no earlier.
    QElapsedTimer sinceSent;
    sinceSent.start();
    QVERIFY(sender.send(0x123, {1, 2}));
    QThread::msleep(40);
    PcanRecord record = {};
    qint64 age = -2;
    QCOMPARE(driver.readStamped(Slot0, &record, &age), PcanStatus::Ok);
    const qint64 upper = sinceSent.nsecsElapsed();
    QCOMPARE(record.id, 0x123u);
    QVERIFY2(age >= 40000000 && age <= upper, qPrintable(QStringLiteral("age %1 ns, %2 ns since sent").arg(age).arg(upper)));
    QCOMPARE(driver.readStamped(Slot0, &record, &age), PcanStatus::QRcvEmpty);
    QCOMPARE(age, qint64(-1));
}

void TestKernelSocketCan::fullTransmitQueueIsQXmtFull()
{
    // The emulated bus has no bit timing: a frame leaves as soon as it is
    // written. A token bucket on the link gives it a drain rate (about 60
    // frames/s) and a queue of four frames, which a writer soon outruns.
    QVERIFY(run(QStringLiteral("tc"), {"qdisc", "replace", "dev", "can0", "root", "tbf", "rate", "8kbit",
                                       "burst", "64", "limit", "64"}));
    SocketCanDriver driver(QStringList{"can0"});
    QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud1M), PcanStatus::Ok);
    PcanRecord record = {};
    record.id = 0x55;
    record.len = 8;
    int written = 0;
    quint32 status = PcanStatus::Ok;
    QElapsedTimer timer;
    timer.start();
    while (status == PcanStatus::Ok && timer.elapsed() < 20000) {
        status = driver.write(Slot0, &record);
        if (status == PcanStatus::Ok)
            ++written;
    }
    QCOMPARE(status, PcanStatus::QXmtFull);
    QVERIFY(written < 100);
    std::printf("KORVANE-TXFULL can0: QXMTFULL after %d frames\n", written);

    // Through the worker: a burst is written or refused by name, and the loop still stops.
    CANControl control(&driver);
    QStringList errors;
    connect(&control, &CANControl::error, &control, [&](int, const QString &err) { errors << err; });
    QVERIFY(control.initializeChannel(0));
    control.start();
    // Frames sent before the loop runs are dropped when it starts.
    QTRY_VERIFY_WITH_TIMEOUT(control.idlePassCount() > 0, 20000);
    CANMessage msg(0x56);
    for (int i = 0; i < 5000; ++i)
        control.send(0, msg);
    QTest::qWait(2000);
    control.stop();
    QVERIFY(control.wait(10000));
    errors.removeAll(QStringLiteral("OK"));
    errors.removeDuplicates();
    QVERIFY(run(QStringLiteral("tc"), {"qdisc", "del", "dev", "can0", "root"}));
    // The worker writes one frame a pass: the queue fills and the write says so.
    QCOMPARE(errors, QStringList{"QXMTFULL"});
}

void TestKernelSocketCan::linkSetDownIsIllegalHardware()
{
    SocketCanDriver driver(QStringList{"can0"});
    CANControl control(&driver);
    QStringList errors;
    connect(&control, &CANControl::error, &control, [&](int, const QString &err) { errors << err; });
    QVERIFY(control.initializeChannel(0));
    control.start();
    QVERIFY(ip(QStringLiteral("link set can0 down")));
    QTRY_VERIFY_WITH_TIMEOUT(errors.contains(QStringLiteral("ILLHW")), 20000);
    QCOMPARE(driver.lastErrorText(Slot0), QStringLiteral("Cannot read from can0: can0 is down"));
    QCOMPARE(driver.lastFailure(Slot0).reason, ChannelFailure::Reason::LinkDown);
    QCOMPARE(driver.lastFailure(Slot0).interface, QStringLiteral("can0"));
    control.stop();
    QVERIFY(control.wait(10000));
    QCOMPARE(errors.filter(QStringLiteral("WTF")).size(), 0);

    // A writer asking for the status meanwhile hears the same.
    QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud1M), PcanStatus::Ok); // root brings it up
    QVERIFY(ip(QStringLiteral("link set can0 down")));
    QCOMPARE(driver.getStatus(Slot0), PcanStatus::IllHw);
    QCOMPARE(driver.lastErrorText(Slot0), QStringLiteral("Cannot use can0: can0 is down"));
    QCOMPARE(driver.lastFailure(Slot0).reason, ChannelFailure::Reason::LinkDown);
    PcanRecord record = {};
    record.id = 0x10;
    record.len = 1;
    QCOMPARE(driver.write(Slot0, &record), PcanStatus::IllHw);
    QCOMPARE(driver.lastErrorText(Slot0), QStringLiteral("Cannot write to can0: can0 is down"));
}

// Error frames the kernel hands over like a controller's: the states in which
// the bus still works are counted and the data keep coming.
void TestKernelSocketCan::controllerStatesKeepTheChannel()
{
    SocketCanDriver driver(QStringList{"vcan0"});
    CANControl control(&driver);
    QStringList errors;
    QVector<quint32> ids;
    connect(&control, &CANControl::error, &control, [&](int, const QString &err) { errors << err; });
    connect(&control, &CANControl::message, &control, [&](int, const CANMessage &msg) { ids << msg.id; });
    QVERIFY(control.initializeChannel(0));
    control.start();

    RawSocket peer(QStringLiteral("vcan0"));
    const quint32 crtl = CAN_ERR_FLAG | CAN_ERR_CRTL;
    QVERIFY(peer.send(crtl, {0, CAN_ERR_CRTL_RX_WARNING, 0, 0, 0, 0, 0, 0}));
    QVERIFY(peer.send(crtl, {0, CAN_ERR_CRTL_TX_PASSIVE, 0, 0, 0, 0, 0, 0}));
    QVERIFY(peer.send(crtl, {0, CAN_ERR_CRTL_RX_OVERFLOW, 0, 0, 0, 0, 0, 0}));
    QVERIFY(peer.send(CAN_ERR_FLAG | CAN_ERR_LOSTARB, {3, 0, 0, 0, 0, 0, 0, 0}));
    QVERIFY(peer.send(0x123, {1, 2, 3}));
    // Extended and remote frames keep their kind through the kernel and the driver.
    QVERIFY(peer.send(0x7 | CAN_EFF_FLAG, {1, 2}));
    QVERIFY(peer.send(0x124 | CAN_RTR_FLAG, {}));
    QTRY_COMPARE_WITH_TIMEOUT(ids.size(), 3, 20000);
    QCOMPARE(ids, (QVector<quint32>{0x123, 0x7, 0x124}));
    // The health the line shows, while the channel is open: the same counts;
    // a virtual link has no controller state or error counters.
    BusHealth health;
    QVERIFY(driver.health(Slot0, &health));
    QVERIFY(health.eventsKnown && health.droppedKnown);
    QCOMPARE(health.warnings, quint64(1));
    QCOMPARE(health.passives, quint64(1));
    QCOMPARE(health.rxOverflows, quint64(1));
    QCOMPARE(health.lostArbitrations, quint64(1));
    QCOMPARE(health.droppedFrames, quint64(0));
    QCOMPARE(health.state, BusHealth::StateUnknown);
    QVERIFY(!health.errorCountersKnown);
    control.stop();
    QVERIFY(control.wait(10000));
    QCOMPARE(errors, QStringList{"OK"});

    const SocketCanCounters counters = driver.counters(Slot0);
    QCOMPARE(counters.warning, quint64(1));
    QCOMPARE(counters.passive, quint64(1));
    QCOMPARE(counters.rxOverflow, quint64(1));
    QCOMPARE(counters.lostArbitration, quint64(1));
    QCOMPARE(counters.busOff, quint64(0));
}

void TestKernelSocketCan::busOffEndsTheChannel()
{
    SocketCanDriver driver(QStringList{"vcan0"});
    CANControl control(&driver);
    QStringList errors;
    connect(&control, &CANControl::error, &control, [&](int, const QString &err) { errors << err; });
    QVERIFY(control.initializeChannel(0));
    control.start();
    RawSocket peer(QStringLiteral("vcan0"));
    QVERIFY(peer.send(CAN_ERR_FLAG | CAN_ERR_BUSOFF, {0, 0, 0, 0, 0, 0, 0, 0}));
    QTRY_VERIFY_WITH_TIMEOUT(errors.contains(QStringLiteral("BUSOFF")), 20000);
    QCOMPARE(driver.lastErrorText(Slot0), QStringLiteral("Cannot use vcan0: the controller is bus off"));
    QCOMPARE(driver.counters(Slot0).busOff, quint64(1));
    // Without a controller's own state, the latched bus off is the state.
    BusHealth health;
    QVERIFY(driver.health(Slot0, &health));
    QCOMPARE(health.state, BusHealth::BusOff);
    QCOMPARE(health.busOffs, quint64(1));
    control.stop();
    QVERIFY(control.wait(10000));
}

namespace {
// Controller state and error counters as `ip -details link show` prints
// them: "can state ERROR-ACTIVE (berr-counter tx 0 rx 0)".
struct KernelView
{
    QString state;
    int tx = -1;
    int rx = -1;
};

KernelView kernelView(const QString &interface)
{
    const QString details = linkDetails(interface);
    KernelView view;
    const QRegularExpressionMatch state = QRegularExpression(QStringLiteral("can state ([A-Z-]+)")).match(details);
    if (state.hasMatch())
        view.state = state.captured(1);
    const QRegularExpressionMatch counters =
        QRegularExpression(QStringLiteral("berr-counter tx (\\d+) rx (\\d+)")).match(details);
    if (counters.hasMatch()) {
        view.tx = counters.captured(1).toInt();
        view.rx = counters.captured(2).toInt();
    }
    return view;
}

QString stateWord(BusHealth::State state)
{
    switch (state) {
    case BusHealth::ErrorActive: return QStringLiteral("ERROR-ACTIVE");
    case BusHealth::ErrorWarning: return QStringLiteral("ERROR-WARNING");
    case BusHealth::ErrorPassive: return QStringLiteral("ERROR-PASSIVE");
    case BusHealth::BusOff: return QStringLiteral("BUS-OFF");
    case BusHealth::Stopped: return QStringLiteral("STOPPED");
    case BusHealth::StateUnknown: break;
    }
    return QStringLiteral("unknown");
}

void compareWithKernel(const SocketCanDriver &driver, const QString &interface)
{
    BusHealth health;
    QVERIFY(driver.health(Slot0, &health));
    const KernelView kernel = kernelView(interface);
    QVERIFY2(!kernel.state.isEmpty() && kernel.tx >= 0, qPrintable(linkDetails(interface)));
    QCOMPARE(stateWord(health.state), kernel.state);
    QVERIFY(health.errorCountersKnown);
    QCOMPARE(int(health.txErrors), kernel.tx);
    QCOMPARE(int(health.rxErrors), kernel.rx);
}
}

// State and error counters of a real controller through libsocketcan, read
// the way `ip` reads them: can0 alone (can1 down, nobody to acknowledge)
// after frames were sent, and stopped once its link is down.
void TestKernelSocketCan::controllerHealthAgreesWithTheKernel()
{
    QVERIFY(ip(QStringLiteral("link set can1 down")));
    SocketCanDriver driver(QStringList{"can0"});
    QCOMPARE(driver.initialize(Slot0, PcanBaud::Baud1M), PcanStatus::Ok);
    compareWithKernel(driver, QStringLiteral("can0"));
    if (QTest::currentTestFailed())
        return;

    PcanRecord record = {};
    record.id = 0x321;
    record.len = 8;
    for (int i = 0; i < 20; ++i)
        driver.write(Slot0, &record);
    QTest::qWait(300);
    compareWithKernel(driver, QStringLiteral("can0"));
    if (QTest::currentTestFailed())
        return;
    qInfo("can0 alone after 20 frames: %s", qPrintable(kernelView(QStringLiteral("can0")).state));

    QVERIFY(ip(QStringLiteral("link set can0 down")));
    BusHealth health;
    QVERIFY(driver.health(Slot0, &health));
    QCOMPARE(health.state, BusHealth::Stopped);
    QCOMPARE(kernelView(QStringLiteral("can0")).state, QStringLiteral("STOPPED"));
    // A stopped controller has no error counters to give, in ip's view too.
    QVERIFY(!health.errorCountersKnown);
    QCOMPARE(kernelView(QStringLiteral("can0")).tx, -1);

    QCOMPARE(driver.uninitialize(Slot0), PcanStatus::Ok);
    QVERIFY(!driver.health(Slot0, &health)); // nothing open, nothing known
}

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], ChildOption) == 0)
        return initializeChild(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    registerCANMessageType();
    TestKernelSocketCan test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kernelsocketcan.moc"
