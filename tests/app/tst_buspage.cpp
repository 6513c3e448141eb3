// The bus connection page driven through its widgets, on the simulated bus.
#include "can/cancontrol.h"
#include "can/canmessage.h"
#include "app/busconnection.h"
#include "app/manager.h"
#include "pages/messagebox.h"
#include "sim/simbus.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

// What a test keeps of one message box. The handler set in init() fills these two and drops the
// icon, parent and buttons.
struct ShownBox
{
    QString title;
    QString text;
};

// Real-time margin for the worker's passes; far above one pass (~1 ms).
const int SettleMs = 150;

} // namespace

class TestBusPage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initializeBeforeRefreshDoesNothing();
    void refreshListsAvailableChannels();
    void initializeAndRelease();
    void failedInitializeStaysDisconnected();
    void baudBoxOnlyWhileConnected();
    void busOffReleasesConnection();
    void adapterRemovedReleasesConnection();
    void releaseThenOtherChannelStaysUp();
    void initializeWhileWorkerFinishing();
    void discoveryTagsInRangesAndDrawnPerRun();
    void statusBarNamesBus();
    void titleIconAndFirstTab();

private:
    Manager *makeManager();
    QPushButton *button(const char *name) { return _window->findChild<QPushButton *>(name); }
    QComboBox *combo(const char *name) { return _window->findChild<QComboBox *>(name); }
    QString status() { return _window->findChild<QLabel *>("_lblStatus")->text(); }
    CANControl *worker() { return _window->can(); }
    bool workerRunning();
    // Waits until the action under way on the bus page has been answered.
    bool settle(Manager *window = nullptr);
    // Clicks and waits for the action's answer.
    void press(const char *name);
    void connectChannel(int index);
    QVector<CANMessage> requests();

    // The window gets this as a raw pointer, so the bus has to outlive every Manager made on it.
    std::unique_ptr<SimBus> _bus;
    Manager *_window = nullptr;
    QVector<ShownBox> _boxes;
};

void TestBusPage::init()
{
    registerCANMessageType();
    _boxes.clear();
    // The handler answers Ok straight away, so a test can go on and look at _boxes. It captures
    // `this`, which is why cleanup() takes it out again.
    MessageBoxSeam::setHandler([this](QMessageBox::Icon, QWidget *, const QString &title, const QString &text,
                                      QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        _boxes.append({title, text});
        return QMessageBox::Ok;
    });
    // A null clock means the system clock: the worker runs in real time, and the tests have to
    // poll or wait for its effects. The two slots are the two entries a refresh is expected to
    // list.
    _bus = std::make_unique<SimBus>(nullptr, 2);
    _window = makeManager();
}

void TestBusPage::cleanup()
{
    // The window goes before the bus it points to, and the box handler stays until last so that it
    // also covers the window's destructor.
    delete _window;
    _window = nullptr;
    _bus.reset();
    MessageBoxSeam::setHandler(nullptr);
}

Manager *TestBusPage::makeManager()
{
    return new Manager(_bus.get());
}

bool TestBusPage::workerRunning()
{
    // A window without a worker counts as not running.
    return worker() ? worker()->isRunning() : false;
}

bool TestBusPage::settle(Manager *window)
{
    Manager *w = window ? window : _window;
    return QTest::qWaitFor([w] { return !w->connection()->busy(); }, 10000);
}

void TestBusPage::press(const char *name)
{
    button(name)->click();
    QVERIFY(settle());
}

void TestBusPage::connectChannel(int index)
{
    press("_pbCANChannelsRefresh");
    combo("_cmbCANChannels")->setCurrentIndex(index);
    press("_pbCANEnable");
}

QVector<CANMessage> TestBusPage::requests()
{
    QVector<CANMessage> out;
    for (const SimHostFrame &f : _bus->hostFrames())
        out << f.frame;
    return out;
}

void TestBusPage::initializeBeforeRefreshDoesNothing()
{
    QCOMPARE(combo("_cmbCANChannels")->count(), 0);
    press("_pbCANEnable");
    QCOMPARE(button("_pbCANEnable")->text(), QString("Initialize"));
    QCOMPARE(status(), QString());
    QTest::qWait(SettleMs);
    QVERIFY(_bus->hostFrames().isEmpty());
}

void TestBusPage::refreshListsAvailableChannels()
{
    QSignalSpy listed(_window->connection(), &BusConnection::channelsListed);
    button("_pbCANChannelsRefresh")->click();
    // Asked on the driver thread: the window says so and holds both buttons.
    QCOMPARE(button("_pbCANChannelsRefresh")->text(), QString("Refreshing…"));
    QVERIFY(!button("_pbCANChannelsRefresh")->isEnabled());
    QVERIFY(!button("_pbCANEnable")->isEnabled());
    QVERIFY(listed.wait(10000));
    QCOMPARE(button("_pbCANChannelsRefresh")->text(), QString("Refresh"));
    QVERIFY(button("_pbCANChannelsRefresh")->isEnabled());
    QVERIFY(button("_pbCANEnable")->isEnabled());
    QComboBox *channels = combo("_cmbCANChannels");
    QCOMPARE(channels->count(), 2);
    QCOMPARE(channels->itemText(0), QString("Channel 1"));
    QCOMPARE(channels->itemText(1), QString("Channel 2"));
    // Refresh again: replaced, not appended.
    press("_pbCANChannelsRefresh");
    QCOMPARE(channels->count(), 2);

    _bus->removeAdapter();
    press("_pbCANChannelsRefresh");
    QCOMPARE(channels->count(), 0);
}

void TestBusPage::initializeAndRelease()
{
    connectChannel(0);
    QCOMPARE(status(), QString("OK"));
    QCOMPARE(button("_pbCANEnable")->text(), QString("Release"));

    // Discovery starts: the first request goes out on the connected channel.
    QTRY_VERIFY_WITH_TIMEOUT(!_bus->hostFrames().isEmpty(), 2000);
    const SimHostFrame first = _bus->hostFrames().first();
    QCOMPARE(first.slot, 0);
    QCOMPARE(first.frame.id, 0x006u);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(first.frame.data), 6), QByteArray("IMUDIS"));

    // The button's row stays where it is whatever the button says.
    const QPoint scanAt = button("_pbScanBitRates")->pos();
    button("_pbCANEnable")->click();
    QCOMPARE(button("_pbCANEnable")->text(), QString("Releasing…"));
    QVERIFY(!button("_pbCANEnable")->isEnabled());
    QCOMPARE(status(), QString("Off"));
    QCoreApplication::processEvents();
    QCOMPARE(button("_pbScanBitRates")->pos(), scanAt);
    QVERIFY(settle());
    QCOMPARE(button("_pbCANEnable")->text(), QString("Initialize"));
    QTRY_COMPARE(status(), QString("QUIT"));
    QTRY_VERIFY(!workerRunning());

    // Discovery stopped with the connection.
    const int sent = _bus->hostFrames().size();
    QTest::qWait(3 * SettleMs);
    QCOMPARE(_bus->hostFrames().size(), sent);
}

void TestBusPage::failedInitializeStaysDisconnected()
{
    press("_pbCANChannelsRefresh");
    _bus->removeAdapter();
    press("_pbCANEnable");
    QCOMPARE(status(), QString("ILLHW"));
    QCOMPARE(button("_pbCANEnable")->text(), QString("Initialize"));
    QVERIFY(!workerRunning());

    _bus->reattachAdapter();
    press("_pbCANEnable");
    QCOMPARE(status(), QString("OK"));
    QCOMPARE(button("_pbCANEnable")->text(), QString("Release"));
}

void TestBusPage::baudBoxOnlyWhileConnected()
{
    // The box starts at index 0, so this is a real change, made while nothing is connected: it
    // must pass without a message.
    combo("_cmbPCanBaud")->setCurrentIndex(2);
    QVERIFY(_boxes.isEmpty());

    connectChannel(0);
    // baud() is the index in the box, taken over at Initialize: the 2 chosen above, which stays
    // when the box moves to 1.
    QCOMPARE(worker()->baud(), 2);
    combo("_cmbPCanBaud")->setCurrentIndex(1);
    QCOMPARE(_boxes.size(), 1);
    QCOMPARE(_boxes[0].title, QString("Baud Rate"));
    QCOMPARE(_boxes[0].text, QString("Connection to PCan is currently active -- baud rate change will be "
                                     "applied next time you initialize the device."));
    // Not applied to the open channel.
    QCOMPARE(worker()->baud(), 2);
}

void TestBusPage::busOffReleasesConnection()
{
    connectChannel(0);
    QStringList trail;
    connect(worker(), &CANControl::error, this, [&trail](int, const QString &e) { trail << e; });
    _bus->injectBusOff(0);
    QTRY_COMPARE(status(), QString("QUIT"));
    QCOMPARE(trail.value(0), QString("BUSOFF"));
    QVERIFY(settle());
    QCOMPARE(button("_pbCANEnable")->text(), QString("Initialize"));
    QTRY_VERIFY(!workerRunning());
}

void TestBusPage::adapterRemovedReleasesConnection()
{
    connectChannel(0);
    _bus->removeAdapter();
    QTRY_COMPARE(status(), QString("QUIT"));
    QVERIFY(settle());
    QCOMPARE(button("_pbCANEnable")->text(), QString("Initialize"));
    // The window stays usable: a refresh lists nothing, Initialize does nothing.
    press("_pbCANChannelsRefresh");
    QCOMPARE(combo("_cmbCANChannels")->count(), 0);
    press("_pbCANEnable");
    QCOMPARE(button("_pbCANEnable")->text(), QString("Initialize"));
}

void TestBusPage::releaseThenOtherChannelStaysUp()
{
    connectChannel(0);
    press("_pbCANEnable");
    QTRY_COMPARE(status(), QString("QUIT"));

    combo("_cmbCANChannels")->setCurrentIndex(1);
    press("_pbCANEnable");
    QCOMPARE(status(), QString("OK"));
    QCOMPARE(worker()->enabledChannels(), QList<int>{1});
    // A worker still reading the released channel would get an error and drop
    // the new connection within a pass or two.
    QTest::qWait(SettleMs);
    QCOMPARE(status(), QString("OK"));
    QCOMPARE(button("_pbCANEnable")->text(), QString("Release"));
    QVERIFY(workerRunning());
}

void TestBusPage::initializeWhileWorkerFinishing()
{
    connectChannel(0);
    // Release and Initialize again as soon as the button is back, before the
    // old loop's end and its quit() have been handled: the Initialize waits
    // for that loop, so its end closes nothing of the new connection.
    button("_pbCANEnable")->click();
    QVERIFY(QTest::qWaitFor([this] { return button("_pbCANEnable")->isEnabled(); }, 10000));
    button("_pbCANEnable")->click();
    QCOMPARE(button("_pbCANEnable")->text(), QString("Initializing…"));
    QVERIFY(settle());
    QCOMPARE(status(), QString("OK"));
    QCOMPARE(button("_pbCANEnable")->text(), QString("Release"));

    QTest::qWait(SettleMs);
    QCOMPARE(status(), QString("OK"));
    QCOMPARE(button("_pbCANEnable")->text(), QString("Release"));
    QVERIFY(workerRunning());
    // And the connection works: discovery requests keep going out on it.
    _bus->clearHostFrames();
    QTRY_VERIFY_WITH_TIMEOUT(!_bus->hostFrames().isEmpty(), 2000);
}

void TestBusPage::discoveryTagsInRangesAndDrawnPerRun()
{
    auto tagsOf = [this](Manager *w) {
        _bus->clearHostFrames();
        w->findChild<QPushButton *>("_pbCANChannelsRefresh")->click();
        if (!settle(w))
            qWarning("Refresh did not end");
        w->findChild<QPushButton *>("_pbCANEnable")->click();
        if (!settle(w))
            qWarning("Initialize did not end");
        // One request per kind: IMU, Kelvo8, Ovira8.
        for (int i = 0; i < 3; ++i)
            QMetaObject::invokeMethod(w, "onDiscoveryTimer");
        QMap<QByteArray, int> tags;
        if (!QTest::qWaitFor([this] { return _bus->hostFrames().size() >= 3; }, 2000))
            qWarning("fewer than three discovery requests seen");
        for (const SimHostFrame &f : _bus->hostFrames())
            tags[QByteArray(reinterpret_cast<const char *>(f.frame.data), 6)] = f.frame.data[6] * 256 + f.frame.data[7];
        w->findChild<QPushButton *>("_pbCANEnable")->click();
        if (!settle(w))
            qWarning("Release did not end");
        // Its loop closes every channel of the shared bus when it ends.
        if (!w->can()->wait(10000))
            qWarning("worker did not end");
        return tags;
    };

    const QMap<QByteArray, int> first = tagsOf(_window);
    QCOMPARE(first.size(), 3);
    QVERIFY(first["OVIRDS"] >= 5000 && first["OVIRDS"] <= 14999);
    QVERIFY(first["KOKV8D"] >= 15000 && first["KOKV8D"] <= 24999);
    QVERIFY(first["IMUDIS"] >= 25000 && first["IMUDIS"] <= 34999);

    // A second window (a second run) draws its own tags; all three equal by
    // chance is a one-in-10^12 event.
    Manager *other = makeManager();
    const QMap<QByteArray, int> second = tagsOf(other);
    delete other;
    QCOMPARE(second.size(), 3);
    QVERIFY(first != second);
}

void TestBusPage::statusBarNamesBus()
{
    bool found = false;
    // Searches every label in the status bar, so the test depends neither on an object name nor on
    // the words around the bus name.
    for (QLabel *label : _window->statusBar()->findChildren<QLabel *>())
        found = found || label->text().contains(_bus->name());
    QVERIFY(found);
}

void TestBusPage::titleIconAndFirstTab()
{
    QCOMPARE(_window->windowTitle(), QString("Korvane Manager v2.0.0"));
    QVERIFY(!_window->windowIcon().isNull());
    QVERIFY(!QIcon(":/resources/app_release.ico").availableSizes().isEmpty());
    auto *tabs = _window->findChild<QTabWidget *>("_tabs");
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->tabText(0), QString("PCAN Control"));
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(tabs->tabsClosable());
    QCOMPARE(combo("_cmbPCanBaud")->count(), 4);
    QCOMPARE(combo("_cmbPCanBaud")->itemText(3), QString("125K"));
    QCOMPARE(combo("_cmbPCanBaud")->currentIndex(), 0);
    // The form's size, as far as the screen holds it (offscreen: 800 x 600).
    QCOMPARE(_window->size(), QSize(815, 633).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
}

// Creates the QApplication that the widgets need before any test runs.
QTEST_MAIN(TestBusPage)
#include "tst_buspage.moc"
