// The window on the vendor library's test double when the library is slow or
// hangs: it stays responsive, Release and closing end, and a later Refresh
// works once the library answers again.
#include "app/busconnection.h"
#include "app/manager.h"
#include "can/cancontrol.h"
#include "can/drivercalls.h"
#include "tests/can/fakepcan/fakepcancontrol.h"
#include "can/pcan/pcanlibrarydriver.h"
#include "can/pcanstatus.h"
#include "pages/messagebox.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLibrary>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <memory>

#ifndef FAKEPCAN_LIBRARY
#error "FAKEPCAN_LIBRARY must name the test double library"
#endif

namespace {
// The double's function numbers.
enum Function { Initialize, Uninitialize, GetStatus, Read, Write, GetValue };
const int SlowCallMs = 200;
// The longest the event loop may stall while the library misbehaves: less
// than one library call, so any call made on the GUI thread fails the test
// however loaded the machine (the stall itself, 11-16 ms here, is a figure
// for the benchmark notes, not a pass mark). And the longest Release and
// closing may take.
const int LongestStallMs = SlowCallMs * 3 / 4;
const int ReleaseLimitMs = 2000;

// The double's control functions.
using Fake = FakePcanControl;

// The largest gap between the ticks of a 5 ms timer: how long the event
// loop was kept from turning.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(5);
        connect(&_timer, &QTimer::timeout, this, [this] {
            _longest = qMax(_longest, _since.restart());
        });
        _since.start();
        _timer.start();
    }
    qint64 longestMs() const { return _longest; }

private:
    QTimer _timer;
    QElapsedTimer _since;
    qint64 _longest = 0;
};
} // namespace

class TestSlowAdapter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void staysResponsive_data();
    void staysResponsive();
    void releaseAndCloseWithAHungRead();
    void refreshWorksOnceTheLibraryAnswers();

private:
    QPushButton *button(const char *name) { return _window->findChild<QPushButton *>(name); }
    QString status() { return _window->findChild<QLabel *>("_lblStatus")->text(); }
    bool settle(int ms = 30000)
    {
        return QTest::qWaitFor([this] { return !_window->connection()->busy(); }, ms);
    }
    void press(const char *name)
    {
        button(name)->click();
        QVERIFY(settle());
    }
    QString busLabel()
    {
        for (QLabel *label : _window->statusBar()->findChildren<QLabel *>()) {
            if (label->text().startsWith(QLatin1String("Bus: ")))
                return label->text();
        }
        return QString();
    }
    void connectChannel()
    {
        press("_pbCANChannelsRefresh");
        QCOMPARE(_window->findChild<QComboBox *>("_cmbCANChannels")->count(), 16);
        press("_pbCANEnable");
        QCOMPARE(status(), QString("OK"));
        QCOMPARE(button("_pbCANEnable")->text(), QString("Release"));
    }
    void waitForHungRead() { QVERIFY(QTest::qWaitFor([this] { return _fake.hung() > 0; }, 10000)); }

    Fake _fake;
    std::unique_ptr<PcanLibraryDriver> _driver;
    Manager *_window = nullptr;
};

void TestSlowAdapter::initTestCase()
{
    registerCANMessageType();
    QVERIFY(_fake.resolve(QStringLiteral(FAKEPCAN_LIBRARY)));
}

void TestSlowAdapter::init()
{
    MessageBoxSeam::setHandler([](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                  QMessageBox::StandardButtons, QMessageBox::StandardButton) { return QMessageBox::Ok; });
    _fake.reset();
    // A healthy adapter on every channel, with nothing on the bus.
    _fake.setCondition(PcanCondition::Available);
    _fake.setResult(Read, PcanStatus::QRcvEmpty);
    _driver = std::make_unique<PcanLibraryDriver>(QStringLiteral(FAKEPCAN_LIBRARY));
    QVERIFY2(_driver->loaded(), qPrintable(_driver->loadError()));
    _window = new Manager(_driver.get());
    _window->show();
}

void TestSlowAdapter::cleanup()
{
    delete _window;
    _window = nullptr;
    // A call left behind returns now; its worker goes once it has ended.
    _fake.unhang();
    QVERIFY(QTest::qWaitFor([] { return CANControl::reapAbandoned() == 0; }, 10000));
    _driver.reset();
    MessageBoxSeam::setHandler(nullptr);
}

void TestSlowAdapter::staysResponsive_data()
{
    QTest::addColumn<bool>("hangRead");
    QTest::newRow("every call 200 ms") << false;
    QTest::newRow("a read that never returns") << true;
}

// Refresh, Initialize, Release and the bit-rate scan with every call slow,
// and Release and Refresh with the worker stuck in a read: the event loop
// never waits on the library.
void TestSlowAdapter::staysResponsive()
{
    QFETCH(bool, hangRead);
    StallMeter meter;
    if (!hangRead)
        _fake.setDelay(SlowCallMs);
    connectChannel();
    if (hangRead) {
        _fake.hang(Read, -1);
        waitForHungRead();
    }
    press("_pbCANEnable");
    QCOMPARE(button("_pbCANEnable")->text(), QString("Initialize"));
    press("_pbCANChannelsRefresh");
    if (!hangRead) {
        button("_pbScanBitRates")->click();
        QVERIFY(QTest::qWaitFor([this] { return button("_pbScanBitRates")->isEnabled() && !_window->connection()->busy(); },
                                120000));
        // Nothing answers on the double's bus: every rate was listened at,
        // and the scan ends released.
        const QString summary = _window->findChild<QLabel *>("_lblScan")->text();
        QVERIFY2(summary.startsWith(QLatin1String("Scan done")), qPrintable(summary));
        auto *list = _window->findChild<QListWidget *>("_lwScan");
        QCOMPARE(list->count(), 4);
        for (int i = 0; i < list->count(); ++i)
            QVERIFY2(list->item(i)->text().endsWith(QLatin1String("nothing answered")), qPrintable(list->item(i)->text()));
        QCOMPARE(status(), QString("Off"));
    }
    const qint64 longest = meter.longestMs();
    qInfo("longest stall of the event loop: %lld ms", longest);
    QVERIFY2(longest <= LongestStallMs, qPrintable(QString("%1 ms").arg(longest)));
}

void TestSlowAdapter::releaseAndCloseWithAHungRead()
{
    connectChannel();
    _fake.hang(Read, -1);
    waitForHungRead();
    QElapsedTimer took;
    took.start();
    button("_pbCANEnable")->click();
    QCOMPARE(button("_pbCANEnable")->text(), QString("Releasing…"));
    QVERIFY(settle(ReleaseLimitMs));
    QVERIFY2(took.elapsed() < ReleaseLimitMs, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(button("_pbCANEnable")->text(), QString("Initialize"));
    QCOMPARE(status(), QString("Off"));
    QCOMPARE(_window->statusBar()->currentMessage(), QString::fromLatin1(DriverStoppedText));
    QVERIFY2(busLabel().contains(QLatin1String(DriverStoppedText)), qPrintable(busLabel()));

    // Initialize cannot open while the worker is stuck: it says so and ends.
    button("_pbCANEnable")->click();
    QVERIFY(settle(ReleaseLimitMs));
    QCOMPARE(button("_pbCANEnable")->text(), QString("Initialize"));
    QCOMPARE(_window->statusBar()->currentMessage(), QString::fromLatin1(DriverStoppedText));

    // Closing leaves the stuck worker behind.
    took.restart();
    delete _window;
    _window = nullptr;
    QVERIFY2(took.elapsed() < ReleaseLimitMs, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(CANControl::reapAbandoned(), 1);
}

void TestSlowAdapter::refreshWorksOnceTheLibraryAnswers()
{
    connectChannel();
    _fake.hang(Read, 1);
    waitForHungRead();
    press("_pbCANEnable");
    QCOMPARE(_window->statusBar()->currentMessage(), QString::fromLatin1(DriverStoppedText));

    // The read returns; the old loop ends, and the library answers again.
    _fake.unhang();
    QTRY_COMPARE_WITH_TIMEOUT(status(), QString("QUIT"), 10000);
    _window->findChild<QComboBox *>("_cmbCANChannels")->clear();
    press("_pbCANChannelsRefresh");
    QCOMPARE(_window->findChild<QComboBox *>("_cmbCANChannels")->count(), 16);
    QVERIFY2(!busLabel().contains(QLatin1String(DriverStoppedText)), qPrintable(busLabel()));
    press("_pbCANEnable");
    QCOMPARE(status(), QString("OK"));
    QCOMPARE(button("_pbCANEnable")->text(), QString("Release"));
}

QTEST_MAIN(TestSlowAdapter)
#include "tst_slowadapter.moc"
