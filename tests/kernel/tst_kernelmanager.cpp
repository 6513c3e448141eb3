// The whole program through a real kernel: the main window on can0, the
// standalone node with the virtual modules on can1, candump on can1 as an
// independent witness of every byte the window writes. Needs the test
// kernel (tools/guest.sh); skips elsewhere.
#include "app/bushealthline.h"
#include "can/cancontrol.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "pages/imutabwidget.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "pages/kelvo8tabwidget.h"
#include "tests/kernel/kernelsupport.h"
#include "plot/lineplot.h"
#include "app/busconnection.h"
#include "app/manager.h"
#include "pages/messagebox.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"
#include "pages/ovirawidget.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"
#include "devices/protocol.h"

#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>

#include <cstdio>
#include <functional>

namespace {
// TCG emulation is slow: generous, never waited for in full when things work.
const int StartMs = 90000;

struct DumpedFrame
{
    bool received; // RX: from another node; TX: sent on this host
    quint32 id;
    QByteArray data;
};

// `candump -x IFACE` running for the test's life.
class CanDump
{
public:
    explicit CanDump(const QString &interface)
    {
        _process.start(QStringLiteral("candump"), {"-x", interface});
        _process.waitForStarted();
    }
    ~CanDump() { stop(); }

    QVector<DumpedFrame> stop()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            _process.waitForFinished(10000);
            _output += QString::fromLatin1(_process.readAllStandardOutput());
        }
        static const QRegularExpression line(
            QStringLiteral("^\\s*\\S+\\s+(RX|TX)\\s+\\S+\\s+\\S+\\s+([0-9A-F]+)\\s+\\[(\\d)\\]\\s*(.*)$"));
        QVector<DumpedFrame> frames;
        for (const QString &text : _output.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = line.match(text);
            if (!m.hasMatch())
                continue;
            frames.append({m.captured(1) == QLatin1String("RX"), m.captured(2).toUInt(nullptr, 16),
                           QByteArray::fromHex(m.captured(4).toLatin1())});
        }
        return frames;
    }
    bool running() const { return _process.state() == QProcess::Running; }

private:
    QProcess _process;
    QString _output;
};

// korvane-sim-node on an interface for the test's life.
class SimNode
{
public:
    SimNode(const QString &interface, const QString &modules)
    {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(KORVANE_SIM_NODE), {"--interface", interface, "--sim-modules", modules});
        _process.waitForStarted();
    }
    ~SimNode()
    {
        _process.terminate();
        if (!_process.waitForFinished(10000))
            _process.kill();
    }
    bool running() const { return _process.state() == QProcess::Running; }

private:
    QProcess _process;
};

QByteArray bytesOf(const CANMessage &msg)
{
    return QByteArray(reinterpret_cast<const char *>(msg.data), msg.length);
}

int samples(DevicePage *page, int row)
{
    return page->plotView()->plotItem(row)->surface()->line(0)->times().size();
}

class Window
{
public:
    explicit Window(BusDriver *driver) : window(driver)
    {
        MessageBoxSeam::setHandler([](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                      QMessageBox::StandardButtons, QMessageBox::StandardButton) {
            return QMessageBox::Ok;
        });
        window.resize(1100, 800);
        window.show();
    }
    ~Window() { MessageBoxSeam::setHandler(nullptr); }

    // Status names the worker reported, in order ("OK" of Initialize included).
    QStringList trail;
    void followErrors()
    {
        QObject::connect(window.can(), &CANControl::error, &window, [this](int, const QString &e) { trail << e; });
    }

    QString status() const { return window.findChild<QLabel *>("_lblStatus")->text(); }
    QTabWidget *tabs() const { return window.findChild<QTabWidget *>("_tabs"); }
    QPushButton *button(const char *name) const { return window.findChild<QPushButton *>(name); }
    // Waits for the connection's action under way to be answered.
    bool settle()
    {
        return QTest::qWaitFor([this] { return !window.connection()->busy(); }, 10000);
    }
    void connectBus()
    {
        button("_pbCANChannelsRefresh")->click();
        settle();
        window.findChild<QComboBox *>("_cmbPCanBaud")->setCurrentIndex(0);
        button("_pbCANEnable")->click();
        settle();
    }
    template<class Page>
    Page *page() const
    {
        for (int i = 1; i < tabs()->count(); ++i) {
            if (auto *p = qobject_cast<Page *>(tabs()->widget(i)))
                return p;
        }
        return nullptr;
    }

    Manager window;
};

// With KORVANE_SCREENSHOTS set, the window as a PNG in base64 between marker
// lines on standard output: the test kernel has no other way out.
void printScreenshot(QWidget *window, const char *name)
{
    if (qEnvironmentVariableIsEmpty("KORVANE_SCREENSHOTS"))
        return;
    QTest::qWait(1500); // some plot to see
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    window->grab().save(&buffer, "PNG");
    std::printf("KORVANE-SCREENSHOT-BEGIN %s\n%s\nKORVANE-SCREENSHOT-END\n", name, png.toBase64().constData());
    std::fflush(stdout);
}

bool isDiscoveryRequest(const DumpedFrame &f)
{
    if (f.data.size() != 8)
        return false;
    const QByteArray text = f.data.left(6);
    return (f.id == 0x006 && (text == "IMUDIS" || text == "OVIRDS")) || (f.id == 0x009 && text == "KOKV8D");
}
}

class TestKernelManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerCANMessageType(); }
    void init();
    void wholeJobThroughTheKernel();
    void linkSetDownMidRun();
    void interfaceDeletedMidRun();
};

void TestKernelManager::init()
{
    REQUIRE_TEST_KERNEL();
    QVERIFY(setController(QStringLiteral("can0"), 1000000, true));
    QVERIFY(setController(QStringLiteral("can1"), 1000000, true));
}

void TestKernelManager::wholeJobThroughTheKernel()
{
    CanDump dump(QStringLiteral("can1"));
    QVERIFY(dump.running());
    SimNode node(QStringLiteral("can1"), QStringLiteral("imu:1001,ovira8:2001,kelvo8:3001"));
    QVERIFY(node.running());

    SocketCanDriver driver(QStringList{"can0"});
    Window w(&driver);
    w.connectBus();
    QCOMPARE(w.status(), QStringLiteral("OK"));

    // Discovery through the kernel: one tab per module.
    QTRY_COMPARE_WITH_TIMEOUT(w.tabs()->count(), 4, StartMs);
    // A page goes when its module misses the time-out: never left dangling.
    QPointer<IMUTabWidget> imu = w.page<IMUTabWidget>();
    QPointer<OviraWidget> ovira = w.page<OviraWidget>();
    QPointer<Kelvo8TabWidget> kelvo8 = w.page<Kelvo8TabWidget>();
    QVERIFY(imu && ovira && kelvo8);
    QTRY_VERIFY_WITH_TIMEOUT(imu && imu->device() && imu->device()->infoReceived, StartMs);
    // Routing: readings reach the pages.
    w.tabs()->setCurrentWidget(ovira);
    QTRY_VERIFY_WITH_TIMEOUT(ovira && samples(ovira, 0) > 5, StartMs);
    QTRY_VERIFY_WITH_TIMEOUT(imu && samples(imu, 0) > 5, StartMs);
    printScreenshot(&w.window, "socketcan-ovira8");

    // The bus health line: the traffic, and the controller as the kernel has
    // it (the emulated bus acknowledges everything: error active, 0 / 0).
    auto *line = w.window.findChild<BusHealthLine *>();
    QVERIFY(line && !line->isHidden()); // on the bus page, not the one in front
    const QRegularExpression traffic(QStringLiteral(
        "^Received [1-9]\\d* frames/s, sent \\d+ frames/s · bus load \\d+\\.\\d % · overruns 0 "
        "\\(0 frames dropped by the kernel\\)"));
    QTRY_VERIFY2_WITH_TIMEOUT(line->text().contains(traffic), qPrintable(line->text()), StartMs);
    QVERIFY2(linkDetails(QStringLiteral("can0")).contains(QLatin1String("can state ERROR-ACTIVE (berr-counter tx 0 rx 0)")),
             qPrintable(linkDetails(QStringLiteral("can0"))));
    QVERIFY2(line->text().contains(QLatin1String("controller error active TX 0 / RX 0")), qPrintable(line->text()));
    qInfo("health line: %s", qPrintable(line->text()));
    w.tabs()->setCurrentIndex(0);
    QTest::qWait(200);
    printScreenshot(&w.window, "socketcan-bushealth");
    if (ovira)
        w.tabs()->setCurrentWidget(ovira);

    // Configuration: what each page sends, as its protocol builds it. The
    // Ovira8 goes down to 100 Hz: less for an emulated, sanitized window to do.
    QVector<std::function<CANMessage(quint16 imuTag, quint16 oviraTag)>> expected;
    QVERIFY(imu && ovira && kelvo8);
    ovira->findChild<QLineEdit *>("_leCanID")->setText("520");
    ovira->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(4);
    ovira->findChild<QPushButton *>("_pbSendConfig")->click();
    const Ovira oviraSent = *ovira->device();
    expected << [oviraSent](quint16, quint16 tag) { return oviraConfigFrame(oviraSent, tag); };

    kelvo8->findChild<QPushButton *>("_pbSendConfig")->click();
    const Kelvo8 kelvo8Sent = *kelvo8->device();
    const int kelvo8Rate = kelvo8->findChild<QComboBox *>("_cmbTransRate")->currentIndex();
    expected << [kelvo8Sent, kelvo8Rate](quint16, quint16) {
        return kelvo8ConfigFrame(kelvo8Sent.serialNumber, kelvo8Sent.outputMode, kelvo8Sent.canId, kelvo8Rate);
    };

    imu->findChild<QPushButton *>("_pbSendConfig")->click();
    const IMU imuSent = *imu->device();
    expected << [imuSent](quint16 tag, quint16) {
        return imuConfigFrameA(imuSent.canId, imuSent.canMode, imuSent.gyroRange, imuSent.accelRange,
                               imuSent.serialNumber, tag);
    };
    expected << [imuSent](quint16 tag, quint16) { return imuConfigFrameB(imuSent, tag); };
    imu->findChild<QPushButton *>("_pbZeroIMU")->click();
    expected << [imuSent](quint16 tag, quint16) { return imuZeroFrame(imuSent.serialNumber, tag); };

    // The Ovira8 took its new identifier: its data keep coming, now at 0x520.
    QVERIFY(imu && ovira && kelvo8);
    const int before = samples(ovira, 0);
    QTRY_VERIFY_WITH_TIMEOUT(ovira && samples(ovira, 0) > before + 5, StartMs);
    QCOMPARE(w.status(), QStringLiteral("OK"));
    QCOMPARE(w.tabs()->count(), 4);

    const QVector<DumpedFrame> frames = dump.stop();
    QVERIFY(!frames.isEmpty());
    // Tags from the window's own requests, as candump saw them.
    quint16 imuTag = 0;
    quint16 oviraTag = 0;
    QVector<DumpedFrame> commands;
    bool movedOvira = false;
    for (const DumpedFrame &f : frames) {
        if (!f.received) {
            movedOvira = movedOvira || f.id == 0x520;
            continue;
        }
        if (isDiscoveryRequest(f)) {
            const quint16 tag = quint16(quint8(f.data[6]) * 256 + quint8(f.data[7]));
            if (f.data.startsWith("IMUDIS"))
                imuTag = tag;
            else if (f.data.startsWith("OVIRDS"))
                oviraTag = tag;
            continue;
        }
        commands << f;
    }
    QVERIFY(imuTag != 0 && oviraTag != 0);
    QVERIFY(movedOvira);
    // Every frame the window wrote that is no discovery request: exactly the
    // configuration frames, byte for byte, in the order they were sent.
    QCOMPARE(commands.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const CANMessage want = expected.at(i)(imuTag, oviraTag);
        QCOMPARE(commands.at(i).id, want.id);
        QCOMPARE(commands.at(i).data.toHex(' '), bytesOf(want).toHex(' '));
    }
}

void TestKernelManager::linkSetDownMidRun()
{
    SimNode node(QStringLiteral("can1"), QStringLiteral("ovira8"));
    SocketCanDriver driver(QStringList{"can0"});
    Window w(&driver);
    w.connectBus();
    QCOMPARE(w.status(), QStringLiteral("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(w.tabs()->count(), 2, StartMs);
    w.followErrors();
    QVERIFY(ip(QStringLiteral("link set can0 down")));
    // The status name, then the release ("Off") and the loop's end ("QUIT");
    // the reason stays in the status bar.
    QTRY_COMPARE_WITH_TIMEOUT(w.status(), QStringLiteral("QUIT"), StartMs);
    QVERIFY(w.settle());
    QCOMPARE(w.trail, QStringList{"ILLHW"});
    QVERIFY2(w.window.connectionEndText().contains(QLatin1String("(Cannot read from can0: can0 is down)")),
             qPrintable(w.window.connectionEndText()));
    // The link is there, only down: the advice is to bring it up, not to plug it in.
    QVERIFY2(w.window.connectionEndText().contains(QLatin1String("bring it up, e.g. ip link set can0 up")),
             qPrintable(w.window.connectionEndText()));
    QCOMPARE(w.button("_pbCANEnable")->text(), QStringLiteral("Initialize"));
    w.tabs()->setCurrentIndex(0);
    printScreenshot(&w.window, "socketcan-link-down");
    // Initialize again (as root) brings the link back up.
    w.button("_pbCANEnable")->click();
    QVERIFY(w.settle());
    QCOMPARE(w.status(), QStringLiteral("OK"));
    QVERIFY(linkDetails(QStringLiteral("can0")).contains(QLatin1String(",UP,")));
}

void TestKernelManager::interfaceDeletedMidRun()
{
    const QString name = QStringLiteral("korvanegone1");
    QVERIFY(ip(QStringLiteral("link add dev %1 type vcan").arg(name)));
    QVERIFY(ip(QStringLiteral("link set %1 up").arg(name)));
    SimNode node(name, QStringLiteral("kelvo8"));
    SocketCanDriver driver(QStringList{name});
    Window w(&driver);
    w.connectBus();
    QCOMPARE(w.status(), QStringLiteral("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(w.tabs()->count(), 2, StartMs);
    w.followErrors();
    QVERIFY(ip(QStringLiteral("link del dev %1").arg(name)));
    QTRY_COMPARE_WITH_TIMEOUT(w.status(), QStringLiteral("QUIT"), StartMs);
    QVERIFY(w.settle());
    QCOMPARE(w.trail, QStringList{"ILLHW"});
    const QString message = w.window.connectionEndText();
    QVERIFY2(message.contains(QStringLiteral("(Cannot ")) && message.contains(name)
                 && message.contains(QLatin1String("removed")),
             qPrintable(message));
    QCOMPARE(w.button("_pbCANEnable")->text(), QStringLiteral("Initialize"));
    // Refresh now lists nothing and says why.
    w.button("_pbCANChannelsRefresh")->click();
    QVERIFY(w.settle());
    QCOMPARE(w.window.findChild<QComboBox *>("_cmbCANChannels")->count(), 0);
    bool named = false;
    for (QLabel *label : w.window.statusBar()->findChildren<QLabel *>())
        named = named || label->text() == QStringLiteral("Bus: SocketCAN (no interface %1)").arg(name);
    QVERIFY(named);
}

QTEST_MAIN(TestKernelManager)
#include "tst_kernelmanager.moc"
