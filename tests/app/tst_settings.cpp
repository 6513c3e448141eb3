// Remembered choices: a first run looks as the forms define it, what the user
// chose comes back in a new window or page, --reset-settings forgets it all,
// and damaged values are ignored. Settings live in the test's scratch folder.
#include "pages/appsettings.h"
#include "can/cancontrol.h"
#include "app/commandline.h"
#include "pages/imutabwidget.h"
#include "devices/kelvo8.h"
#include "pages/kelvo8tabwidget.h"
#include "plot/lineplot.h"
#include "app/busconnection.h"
#include "app/manager.h"
#include "pages/messagebox.h"
#include "devices/ovira.h"
#include "pages/ovirawidget.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"
#include "app/rememberedbus.h"
#include "sim/simbus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

// Each page in these tests is built with this one tag, so a second page differs from the first
// only in what it read from the settings.
const quint16 Tag = 1234;

// Finds a widget by type and object name at any depth below `w`. A missing one ends the whole test
// program with its name, so callers use the result without a null check.
template <class T>
T *child(QWidget *w, const char *name)
{
    T *found = w->findChild<T *>(name);
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// The form's size, as far as the screen the window opens on holds it (the
// offscreen platform's is 800 x 600).
QSize formSizeHere()
{
    // boundedTo takes the smaller value for each side separately: with 800 x 600 available, 815 x
    // 633 becomes 800 x 600, while a larger screen leaves the form's size as it is.
    return QSize(815, 633).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size());
}

// Reads the limit from the first line drawn in the row's plot, not from the spin box, so a test
// sees whether a restored scale reached the drawing too. The row must exist, as nothing on the way
// is checked for null.
double rowMinimum(DevicePage *page, int row)
{
    return page->plotView()->plotItem(row)->surface()->line(0)->minimum();
}
double rowMaximum(DevicePage *page, int row)
{
    return page->plotView()->plotItem(row)->surface()->line(0)->maximum();
}

} // namespace

// Each test plays a restart within one process: it changes widgets or stored keys, lets the window
// or page go, then builds a new one and looks at what it shows. The settings store is the only
// link between the two, which is why init() empties it and turns remembering on before each test.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstRunKeepsForms();
    void windowRoundTrip();
    void pagesRoundTrip();
    void resetForgetsEverything();
    void damagedValuesIgnored_data();
    void damagedValuesIgnored();
    void offUnlessTurnedOn();
    void busRemembered_data();
    void busRemembered();
    void damagedBusIgnored_data();
    void damagedBusIgnored();

private:
    // The window gets a plain pointer to `_bus`, so it must be gone before cleanup() resets the
    // bus. The tests keep windows in local variables, which are destroyed when the test function
    // returns and before cleanup() runs.
    std::unique_ptr<Manager> makeManager() { return std::make_unique<Manager>(_bus.get()); }

    std::unique_ptr<SimBus> _bus;
};

void TestSettings::init()
{
    registerCANMessageType();
    // Qt Test calls init() before every data row as well, so a damaged value stored by one row
    // cannot reach the next.
    AppSettings::reset();
    AppSettings::setRemembering(true);
    // Answers each message box with Ok at once; a real box would wait for a user and hold up the
    // run.
    MessageBoxSeam::setHandler([](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                  QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        return QMessageBox::Ok;
    });
    _bus = std::make_unique<SimBus>(nullptr, 2);
}

void TestSettings::cleanup()
{
    _bus.reset();
    MessageBoxSeam::setHandler(nullptr);
    // The switch is static and outlives the test object's members, so it is put back to off here.
    AppSettings::setRemembering(false);
}

// Checks the defaults the other tests compare against, such as a scale of 10 for Ovira and 1500
// for Kelvo8. The inner block destroys the window and pages before the keys are listed, so
// anything they might write on their way out would be caught too.
void TestSettings::firstRunKeepsForms()
{
    {
        auto window = makeManager();
        QCOMPARE(window->size(), formSizeHere());
        QCOMPARE(child<QComboBox>(window.get(), "_cmbPCanBaud")->currentIndex(), 0);
        QCOMPARE(child<QComboBox>(window.get(), "_cmbCANChannels")->count(), 0);
        child<QPushButton>(window.get(), "_pbCANChannelsRefresh")->click();
        // The click only starts the refresh. The channel list can be read once the connection is
        // no longer busy.
        QTRY_VERIFY_WITH_TIMEOUT(!window->connection()->busy(), 10000);
        QCOMPARE(child<QComboBox>(window.get(), "_cmbCANChannels")->currentIndex(), 0);

        OviraWidget ovira(nullptr, Tag);
        QCOMPARE(child<QDoubleSpinBox>(&ovira, "_sbGraphScale")->value(), 10.0);
        QVERIFY(child<QCheckBox>(&ovira, "_chkLiveTrace")->isChecked());
        QVERIFY(ovira.liveTrace());
        Kelvo8TabWidget kelvo8(nullptr, Tag);
        QCOMPARE(child<QDoubleSpinBox>(&kelvo8, "_sbGraphScale")->value(), 1500.0);
        QCOMPARE(child<QDoubleSpinBox>(&kelvo8, "_sbScaleMin")->value(), 0.0);
        QVERIFY(child<QCheckBox>(&kelvo8, "_chkLiveTrace")->isChecked());
        IMUTabWidget imu(nullptr, Tag);
        QVERIFY(child<QCheckBox>(&imu, "_chkStreamActive")->isChecked());
        QVERIFY(imu.liveTrace());
    }
    // Looking is not choosing: nothing was written.
    QCOMPARE(AppSettings().allKeys(), QStringList());
}

// Chooses a size, bit rate and channel that all differ from the defaults, then destroys the window
// and checks a second one. With default values the test would pass even if nothing were stored.
void TestSettings::windowRoundTrip()
{
    {
        auto window = makeManager();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Smaller than any screen it runs on, so kept as it is.
        window->resize(700, 480);
        child<QComboBox>(window.get(), "_cmbPCanBaud")->setCurrentIndex(2);
        child<QPushButton>(window.get(), "_pbCANChannelsRefresh")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->connection()->busy(), 10000);
        child<QComboBox>(window.get(), "_cmbCANChannels")->setCurrentIndex(1);
        child<QPushButton>(window.get(), "_pbCANEnable")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->connection()->busy(), 10000);
        // OK shows that the bus opened with the chosen channel and rate, so what comes back later
        // is a choice that worked.
        QCOMPARE(child<QLabel>(window.get(), "_lblStatus")->text(), QString("OK"));
        // The same button releases the bus once it is open; the window is closed only after that
        // has ended.
        child<QPushButton>(window.get(), "_pbCANEnable")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->connection()->busy(), 10000);
        window->close();
    }
    auto window = makeManager();
    QCOMPARE(window->size(), QSize(700, 480));
    QCOMPARE(child<QComboBox>(window.get(), "_cmbPCanBaud")->currentIndex(), 2);
    // The channel list still fills only on Refresh; then the last channel is chosen.
    auto *channels = child<QComboBox>(window.get(), "_cmbCANChannels");
    // The remembered channel cannot show yet, as there is no entry to select. It has to be kept
    // until Refresh fills the list.
    QCOMPARE(channels->count(), 0);
    child<QPushButton>(window.get(), "_pbCANChannelsRefresh")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->connection()->busy(), 10000);
    QCOMPARE(channels->currentText(), QString("Channel 2"));
    // ... and Initialize opens it at the remembered rate.
    child<QPushButton>(window.get(), "_pbCANEnable")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->connection()->busy(), 10000);
    // Channels are counted from zero here: entry 1 of the list is the one shown as "Channel 2".
    QCOMPARE(window->can()->enabledChannels(), QList<int>{1});
    QCOMPARE(window->can()->baud(), 2);
    child<QPushButton>(window.get(), "_pbCANEnable")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->connection()->busy(), 10000);
}

// Checks each restored value in the widget and then in what it controls: the plot limits for the
// scales, and liveTrace() for the check boxes. A box that is filled in without passing its value
// on would fail the second check.
void TestSettings::pagesRoundTrip()
{
    {
        OviraWidget ovira(nullptr, Tag);
        child<QDoubleSpinBox>(&ovira, "_sbGraphScale")->setValue(250.0);
        child<QCheckBox>(&ovira, "_chkLiveTrace")->setChecked(false);
        Kelvo8TabWidget kelvo8(nullptr, Tag);
        child<QDoubleSpinBox>(&kelvo8, "_sbGraphScale")->setValue(100.0);
        child<QDoubleSpinBox>(&kelvo8, "_sbScaleMin")->setValue(15.0);
        IMUTabWidget imu(nullptr, Tag);
        child<QCheckBox>(&imu, "_chkStreamActive")->setChecked(false);
    }

    OviraWidget ovira(nullptr, Tag);
    QCOMPARE(child<QDoubleSpinBox>(&ovira, "_sbGraphScale")->value(), 250.0);
    QVERIFY(!child<QCheckBox>(&ovira, "_chkLiveTrace")->isChecked());
    QVERIFY(!ovira.liveTrace());
    Ovira oviraRecord;
    // The device is attached before the plot limits are read, so the restored scale must still
    // hold after setDevice().
    ovira.setDevice(&oviraRecord);
    for (int row = 0; row < OviraWidget::PortCount; ++row) {
        // One number sets both ends on this page: a scale of 250 gives -250 to 250.
        QCOMPARE(rowMinimum(&ovira, row), -250.0);
        QCOMPARE(rowMaximum(&ovira, row), 250.0);
    }

    Kelvo8TabWidget kelvo8(nullptr, Tag);
    QCOMPARE(child<QDoubleSpinBox>(&kelvo8, "_sbGraphScale")->value(), 100.0);
    QCOMPARE(child<QDoubleSpinBox>(&kelvo8, "_sbScaleMin")->value(), 15.0);
    Kelvo8 kelvo8Record;
    // The mode is set before the record is handed over, so the page meets it already in Celsius.
    // Here the two ends come from separate boxes, 15 and 100.
    kelvo8Record.outputMode = Kelvo8::ModeCelsius;
    kelvo8.setDevice(&kelvo8Record);
    for (int row = 0; row < Kelvo8TabWidget::ChannelCount; ++row) {
        QCOMPARE(rowMinimum(&kelvo8, row), 15.0);
        QCOMPARE(rowMaximum(&kelvo8, row), 100.0);
    }

    IMUTabWidget imu(nullptr, Tag);
    QVERIFY(!child<QCheckBox>(&imu, "_chkStreamActive")->isChecked());
    QVERIFY(!imu.liveTrace());
}

void TestSettings::resetForgetsEverything()
{
    {
        auto window = makeManager();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->resize(900, 560);
        child<QComboBox>(window.get(), "_cmbPCanBaud")->setCurrentIndex(3);
        window->close();
        OviraWidget ovira(nullptr, Tag);
        child<QDoubleSpinBox>(&ovira, "_sbGraphScale")->setValue(99.0);
    }
    // The options are filled in by hand instead of being parsed, so `busGiven` has to be set as
    // well to stand for a bus named on the command line.
    CommandLineOptions sim;
    sim.bus = QStringLiteral("sim");
    sim.busGiven = true;
    rememberBus(sim);
    // Proves that something was stored; otherwise the empty list after the reset would show
    // nothing.
    QVERIFY(!AppSettings().allKeys().isEmpty());

    AppSettings::reset();
    QCOMPARE(AppSettings().allKeys(), QStringList());
    auto window = makeManager();
    QCOMPARE(window->size(), formSizeHere());
    QCOMPARE(child<QComboBox>(window.get(), "_cmbPCanBaud")->currentIndex(), 0);
    OviraWidget ovira(nullptr, Tag);
    QCOMPARE(child<QDoubleSpinBox>(&ovira, "_sbGraphScale")->value(), 10.0);
    CommandLineOptions none;
    // With nothing remembered, the default bus of fresh options stays in place.
    applyRememberedBus(&none);
    QCOMPARE(none.bus, QString("auto"));
}

// Each row damages one key. "nan" needs a check of its own: Qt reads it as a valid double, and
// since every ordered comparison with it is false, a test for "below minimum or above maximum"
// would let it through.
void TestSettings::damagedValuesIgnored_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("scale not a number") << "Ovira8/graphScale" << QVariant("lots");
    QTest::newRow("scale above range") << "Ovira8/graphScale" << QVariant(1.0e9);
    QTest::newRow("scale below range") << "Ovira8/graphScale" << QVariant(-5.0);
    QTest::newRow("scale not finite") << "Ovira8/graphScale" << QVariant("nan");
    QTest::newRow("bit rate past the list") << "Bus/bitRate" << QVariant(7);
    QTest::newRow("bit rate negative") << "Bus/bitRate" << QVariant(-1);
    QTest::newRow("geometry garbage") << "Window/geometry" << QVariant(QByteArray("xyz"));
    QTest::newRow("channel garbage") << "Bus/channel" << QVariant("two");
}

// Every row checks all the settings, not just the damaged one, so a bad value must not disturb its
// neighbours either.
void TestSettings::damagedValuesIgnored()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    // Stored before the window and page are built, since they are what has to cope with it.
    AppSettings().setValue(key, value);

    auto window = makeManager();
    QCOMPARE(window->size(), formSizeHere());
    QCOMPARE(child<QComboBox>(window.get(), "_cmbPCanBaud")->currentIndex(), 0);
    // A damaged channel can only show its effect after Refresh, when an entry gets selected.
    child<QPushButton>(window.get(), "_pbCANChannelsRefresh")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->connection()->busy(), 10000);
    QCOMPARE(child<QComboBox>(window.get(), "_cmbCANChannels")->currentIndex(), 0);
    OviraWidget ovira(nullptr, Tag);
    QCOMPARE(child<QDoubleSpinBox>(&ovira, "_sbGraphScale")->value(), 10.0);
}

// Covers both directions. The stored 300 and 1 differ from the defaults 10 and 0, so reading them
// would show; the widgets are then set to 40 and 3, so writing them would show in the store.
void TestSettings::offUnlessTurnedOn()
{
    AppSettings().setValue("Ovira8/graphScale", 300.0);
    AppSettings().setValue("Bus/bitRate", 1);
    AppSettings::setRemembering(false);
    {
        auto window = makeManager();
        QCOMPARE(child<QComboBox>(window.get(), "_cmbPCanBaud")->currentIndex(), 0);
        child<QComboBox>(window.get(), "_cmbPCanBaud")->setCurrentIndex(3);
        window->close();
        OviraWidget ovira(nullptr, Tag);
        QCOMPARE(child<QDoubleSpinBox>(&ovira, "_sbGraphScale")->value(), 10.0);
        child<QDoubleSpinBox>(&ovira, "_sbGraphScale")->setValue(40.0);
    }
    AppSettings settings;
    QCOMPARE(settings.value("Ovira8/graphScale").toDouble(), 300.0);
    QCOMPARE(settings.value("Bus/bitRate").toInt(), 1);
    // Closing the window must not store its geometry while remembering is off.
    QVERIFY(!settings.contains("Window/geometry"));
}

void TestSettings::busRemembered_data()
{
    // Earlier runs' command lines in order, then the one of this run.
    QTest::addColumn<QStringList>("earlier");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QStringList>("interfaces");

    const QStringList none;
    QTest::newRow("first run") << none << "" << QString("auto") << none;
    QTest::newRow("sim comes back") << QStringList{"--bus sim"} << "" << QString("sim") << none;
    QTest::newRow("socketcan with interfaces") << QStringList{"--bus socketcan --interfaces can1,vcan0"} << ""
                                               << QString("socketcan") << QStringList{"can1", "vcan0"};
    QTest::newRow("a run without --bus keeps it") << QStringList{"--bus sim", ""} << ""
                                                  << QString("sim") << none;
    QTest::newRow("given bus wins") << QStringList{"--bus sim"} << "--bus pcan" << QString("pcan")
                                    << none;
    // Interfaces given without a bus set the whole remembered entry aside: the result is auto with
    // vcan3, not socketcan with vcan3.
    QTest::newRow("given interfaces win") << QStringList{"--bus socketcan --interfaces can1"} << "--interfaces vcan3"
                                          << QString("auto") << QStringList{"vcan3"};
    QTest::newRow("interfaces alone are not remembered") << QStringList{"--interfaces can1"} << ""
                                                         << QString("auto") << none;
    // The second run names the same bus without interfaces, so storing it must also remove can1
    // from the first run.
    QTest::newRow("a later bus drops the interfaces")
        << QStringList{"--bus socketcan --interfaces can1", "--bus socketcan"} << ""
        << QString("socketcan") << none;
}

void TestSettings::busRemembered()
{
    QFETCH(QStringList, earlier);
    QFETCH(QString, now);
    QFETCH(QString, bus);
    QFETCH(QStringList, interfaces);

    // What main does with each command line.
    auto start = [](const QString &line) {
        // Fresh options for each line leave the settings as the only way for one run to affect the
        // next.
        CommandLineOptions options;
        QString error;
        // The first argument stands for the program's name, so "--bus sim" becomes a list of
        // three.
        const QStringList args = QStringList{"korvane-manager"} + line.split(' ', Qt::SkipEmptyParts);
        if (parseCommandLine(args, &options, &error) != CommandLineResult::Run)
            qFatal("bad test command line: %s", qPrintable(error));
        // Remembered values are filled in before the options are stored, so rememberBus() sees the
        // completed options and must still tell a given bus from a remembered one.
        applyRememberedBus(&options);
        rememberBus(options);
        return options;
    };
    for (const QString &line : earlier)
        start(line);
    const CommandLineOptions options = start(now);
    QCOMPARE(options.bus, bus);
    QCOMPARE(options.interfaces, interfaces);
}

void TestSettings::damagedBusIgnored_data()
{
    QTest::addColumn<QVariant>("kind");
    QTest::addColumn<QVariant>("interfaces");
    // An invalid QVariant means that the interfaces key is not written at all.
    QTest::newRow("unknown kind") << QVariant("usb") << QVariant();
    QTest::newRow("kind with an option") << QVariant("sim --sim-modules imu") << QVariant();
    // One bad name rejects the entire entry: neither can0 nor socketcan is kept.
    QTest::newRow("bad interface name") << QVariant("socketcan") << QVariant(QStringList{"can0", "../x"});
    // Both values are fine by themselves; it is the combination that must be refused, so sim is
    // dropped along with the list.
    QTest::newRow("interfaces on sim") << QVariant("sim") << QVariant(QStringList{"can0"});
}

void TestSettings::damagedBusIgnored()
{
    QFETCH(QVariant, kind);
    QFETCH(QVariant, interfaces);
    AppSettings settings;
    settings.setValue("Bus/kind", kind);
    if (interfaces.isValid())
        settings.setValue("Bus/interfaces", interfaces);
    CommandLineOptions options;
    // The options are fresh and name no bus, so nothing but the check of the stored values keeps
    // them from being used.
    applyRememberedBus(&options);
    QCOMPARE(options.bus, QString("auto"));
    QCOMPARE(options.interfaces, QStringList());
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
