// Module health, configuration checks, following a bit-rate change, the
// bit-rate scan and the cause of a lost connection, on the simulated bus.
#include "tests/e2e/rig.h"

#include "pages/healthline.h"
#include "health/healthmonitor.h"
#include "app/moduletable.h"
#include "devices/ovira.h"
#include "sim/modules/simmodule.h"
#include "sim/modules/virtualkelvo8.h"

#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTableWidget>

namespace {

// The bus clock counts in nanoseconds, while the tests think in milliseconds.
const qint64 NsPerMs = 1000000;

// A module whose data frames are lost on the way during [fromMs, toMs) of
// the bus clock; its announcements still come through.
class StarvedModule : public VirtualModule, private ModuleBus
{
public:
    // Takes ownership of the inner module. Both limits are absolute times on the bus clock, not
    // offsets from when the module is added.
    StarvedModule(std::unique_ptr<VirtualModule> inner, qint64 fromNs, qint64 toNs)
        : _inner(std::move(inner)), _fromNs(fromNs), _toNs(toNs) {}
    int bitRate() const override { return _inner->bitRate(); }
    // The inner module is handed this object as its bus, so whatever it sends in reply passes
    // through transmit() below. The real bus has to be stored first, because that reply can come
    // during the call.
    void receive(const CANMessage &frame, qint64 nowNs, ModuleBus &bus) override
    {
        _bus = &bus;
        _inner->receive(frame, nowNs, *this);
    }
    void advance(qint64 nowNs, ModuleBus &bus) override
    {
        _bus = &bus;
        _inner->advance(nowNs, *this);
    }
    QString describe() const override { return _inner->describe(); }

private:
    // Drops a data frame inside the window and forwards everything else unchanged, with its
    // original time.
    void transmit(VirtualModule *, const CANMessage &frame, qint64 atNs) override
    {
        // The announcements and information frames in these tests use identifiers up to 0x014,
        // while the modules' data lie far above, from 0x430 here.
        const bool data = frame.id > 0x014;
        // The end is exclusive: a frame stamped exactly _toNs gets through again.
        if (data && atNs >= _fromNs && atNs < _toNs)
            return;
        // The bus was given this wrapper, not the inner module, so the wrapper names itself as the
        // sender.
        _bus->transmit(this, frame, atNs);
    }
    std::unique_ptr<VirtualModule> _inner;
    qint64 _fromNs;
    qint64 _toNs;
    // Null until the first receive() or advance(). The inner module must send only from within
    // those calls, since transmit() uses the pointer unchecked.
    ModuleBus *_bus = nullptr;
};

// Uses the default firmware of the kind; any kind other than IMU or Ovira8 gets the Kelvo8's.
ModuleConfig module(int kind, quint16 serial, int bitRate = 1000000)
{
    ModuleConfig c;
    c.kind = kind;
    c.serialNumber = serial;
    c.firmware = kind == Device::KindImu ? DefaultImuFirmware
               : kind == Device::KindOvira ? DefaultOviraFirmware
                                           : DefaultKelvo8Firmware;
    c.bitRate = bitRate;
    return c;
}

// Connects and lets the one Ovira8 on the bus, 2001, be found.
OviraWidget *connectOvira(Rig &rig)
{
    rig.connectBus();
    rig.run(500);
    return rig.page<OviraWidget>("Ovira8: 2001");
}

// Calls the window's slot by name instead of waiting for its real timer, which knows nothing of
// bus time. Renaming onHealthTimer would still compile, but the call would then do nothing.
void refreshHealth(Rig &rig)
{
    QMetaObject::invokeMethod(rig.window, "onHealthTimer");
}

// Runs the bus in slices with the health timer ticking every 500 ms of bus time.
void runWithHealth(Rig &rig, qint64 ms)
{
    for (qint64 t = 0; t < ms; t += 100) {
        rig.run(100);
        // The tick depends on the rig's total time, not on t, so successive calls keep one rhythm.
        // That total must be a multiple of 100 at the start: from 500 the fifth slice reaches
        // 1000, but from 530 no slice ever ends on a multiple of 500.
        if ((rig.simMs % 500) == 0)
            refreshHealth(rig);
    }
}

// Answers Yes to the "Baud Rate Change" box, and its check box as asked.
void answerBaudChange(bool follow, QVector<MessageBoxSeam::CheckBox> *seen)
{
    MessageBoxSeam::setHandler([](QMessageBox::Icon, QWidget *, const QString &title, const QString &,
                                  QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        // Any other box gets Ok, so an unexpected one does not block the test.
        return title == "Baud Rate Change" ? QMessageBox::Yes : QMessageBox::Ok;
    });
    MessageBoxSeam::setCheckBoxHandler([follow, seen](const QString &, const MessageBoxSeam::CheckBox &box) {
        // Each box is recorded for the test to inspect. The handler keeps only the pointer, so the
        // caller's vector must outlive the last box shown.
        seen->append(box);
        return follow;
    });
}

} // namespace

// Tests run the bus for a while, trigger the health slot with refreshHealth(), and then read the
// page's health line or the monitor's figures. Texts are refreshed for the page in view, so a test
// selects a tab before reading its line.
class TestHealth : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void rateMatchesAnnouncedAndStarvedShowsGap();
    void overlappingIdentifiersWarnOnce();
    void acceptedConfigurationConfirmed();
    void ignoredConfigurationNotConfirmed();
    void followedBitRateFindsModuleAgain();
    void bitRateChangeWithoutFollowStaysAsToday();
    void scanFindsModulesAtEveryRate();
    void busOffKeepsCause();
};

// Qt Test calls this after every test, failed ones included. The handler is shared by the whole
// program, so one left by answerBaudChange() would answer boxes in the next test.
void TestHealth::cleanup()
{
    MessageBoxSeam::setCheckBoxHandler(nullptr);
}

void TestHealth::rateMatchesAnnouncedAndStarvedShowsGap()
{
    Rig rig(NoModules);
    // The default Ovira8 streams 250 Hz in Pressure mode.
    rig.bus.addModule(createModule(module(Device::KindOvira, 2001)));
    // Read before the modules run, so the loss lasts from 2.0 to 2.3 s of bus time. That falls
    // after the change to 0x440 and well inside the 4 s the test runs.
    const qint64 start = rig.clock.nowNs();
    rig.bus.addModule(std::unique_ptr<VirtualModule>(new StarvedModule(
        createModule(module(Device::KindOvira, 2002)), start + 2000 * NsPerMs, start + 2300 * NsPerMs)));
    // The second one sends at 0x440: make it so through its page below.
    rig.connectBus();
    rig.run(500);
    auto *second = rig.page<OviraWidget>("Ovira8: 2002");
    QVERIFY(second);
    // Both modules start with the default identifier 0x430; left there, their data could not be
    // told apart and the gap would be hidden by the other's frames.
    second->findChild<QLineEdit *>("_leCanID")->setText("440");
    second->findChild<QPushButton *>("_pbSendConfig")->click();
    runWithHealth(rig, 3500);

    auto *page = rig.page<OviraWidget>("Ovira8: 2001");
    rig.tabs()->setCurrentWidget(page);
    refreshHealth(rig);
    const HealthMonitor::Entry *steady = rig.window->health().entry(page->device());
    QVERIFY(steady);
    const ModuleHealthFigures f = steady->health.figures();
    QVERIFY2(qAbs(f.setsPerSecond - 250.0) <= 5.0, qPrintable(QString::number(f.setsPerSecond)));
    // An Ovira8 in Pressure mode sends two frames per set, so 250 sets make 500 frames a second.
    // Both measured rates may be off by 2 percent.
    QVERIFY2(qAbs(f.framesPerSecond - 500.0) <= 10.0, qPrintable(QString::number(f.framesPerSecond)));
    // Compared exactly because it is worked out from the announced settings, not measured.
    QCOMPARE(f.expectedFramesPerSecond, 500.0);
    QCOMPARE(f.gaps, 0);
    const QString line = page->healthLine()->dataText();
    QVERIFY2(line.contains("of 500 expected") && line.contains("no gaps"), qPrintable(line));

    const ModuleHealthFigures starved = rig.window->health().entry(second->device())->health.figures();
    QCOMPARE(starved.gaps, 1);
    // A loss of 300 ms at 500 frames a second is 150 frames; the margin of 10 covers where the
    // window's edges fall between frames.
    QVERIFY2(starved.missingFrames >= 140 && starved.missingFrames <= 160, qPrintable(QString::number(starved.missingFrames)));
    rig.tabs()->setCurrentWidget(second);
    refreshHealth(rig);
    QVERIFY2(second->healthLine()->dataText().contains("gaps 1"), qPrintable(second->healthLine()->dataText()));

    // The bus page's table, refreshed while it is shown.
    rig.tabs()->setCurrentIndex(0);
    refreshHealth(rig);
    QTableWidget *table = rig.window->findChild<QTableWidget *>("_twModules");
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, ModuleTable::Kind)->text(), QString("Ovira8"));
    QCOMPARE(table->item(0, ModuleTable::Serial)->text(), QString("2001"));
    QCOMPARE(table->item(0, ModuleTable::CanId)->text(), QString("0x430"));
    QCOMPARE(table->item(0, ModuleTable::Firmware)->text(), QString("1.55"));
    QCOMPARE(table->item(0, ModuleTable::Expected)->text(), QString("500 frames/s"));
    QCOMPARE(table->item(1, ModuleTable::CanId)->text(), QString("0x440"));
    // Only the gap count and the opening bracket are pinned, not the detail that follows.
    QVERIFY(table->item(1, ModuleTable::Gaps)->text().startsWith("1 ("));
}

void TestHealth::overlappingIdentifiersWarnOnce()
{
    Rig rig(NoModules);
    rig.bus.addModule(createModule(module(Device::KindOvira, 2001)));
    ModuleIdentity id;
    id.serialNumber = 3001;
    id.firmware = DefaultKelvo8Firmware;
    Kelvo8Settings settings;
    // An Ovira8 at 0x430 also uses the identifiers up to 0x432, so a Kelvo8 at 0x431 shares at
    // least one with it.
    settings.canId = 0x431;
    rig.bus.addModule(std::unique_ptr<VirtualModule>(new VirtualKelvo8(id, settings)));
    QStringList messages;
    QObject::connect(rig.window->statusBar(), &QStatusBar::messageChanged, [&messages](const QString &m) {
        // QStatusBar also emits messageChanged with an empty text when a message is cleared, and
        // that must not count as a second warning.
        if (!m.isEmpty())
            messages << m;
    });
    rig.connectBus();
    runWithHealth(rig, 3000);
    // The overlap lasts through many health ticks but is announced once; the page line and the bus
    // page's label keep showing it.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.at(0).contains("Ovira8 2001") && messages.at(0).contains("Kelvo8 3001"), qPrintable(messages.at(0)));
    auto *page = rig.page<Kelvo8TabWidget>("Kelvo8: 3001");
    rig.tabs()->setCurrentWidget(page);
    refreshHealth(rig);
    QVERIFY2(page->healthLine()->warningText().contains("Ovira8 2001"), qPrintable(page->healthLine()->warningText()));
    rig.tabs()->setCurrentIndex(0);
    refreshHealth(rig);
    QVERIFY(rig.window->findChild<QLabel *>("_lblOverlaps")->text().contains("Kelvo8 3001"));
}

void TestHealth::acceptedConfigurationConfirmed()
{
    Rig rig({module(Device::KindOvira, 2001)});
    OviraWidget *page = connectOvira(rig);
    page->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(1); // 500 Hz
    page->findChild<QPushButton *>("_pbSendConfig")->click();
    // No bus time has passed since the click, so the module cannot have answered and the line must
    // still say when the settings were sent.
    refreshHealth(rig);
    QVERIFY2(page->healthLine()->checkText().startsWith("Sent at "), qPrintable(page->healthLine()->checkText()));
    QVERIFY(page->healthLine()->checkText().contains("CAN ID 0x430, Pressure, 500 Hz"));
    // Longer than the 2 s after which an unanswered change is reported as not confirmed, so by now
    // the line has settled either way.
    runWithHealth(rig, 2500);
    QCOMPARE(page->healthLine()->checkText(),
             QString("Configuration applied: the module reports CAN ID 0x430, Pressure, 500 Hz"));
    // The expected rate follows the announcement.
    QCOMPARE(rig.window->health().entry(page->device())->health.figures().expectedFramesPerSecond, 1000.0);
}

void TestHealth::ignoredConfigurationNotConfirmed()
{
    Rig rig({module(Device::KindOvira, 2001)});
    OviraWidget *page = connectOvira(rig);
    page->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(1);
    // A frame for another serial number: the module does not take it.
    page->device()->serialNumber = 2999;
    // The frame is built from the page's record and so goes out for 2999, which no module on the
    // bus has.
    page->findChild<QPushButton *>("_pbSendConfig")->click();
    // Put back before the bus runs, so that the announcements of module 2001 match this page again
    // and show its unchanged 250 Hz.
    page->device()->serialNumber = 2001;
    runWithHealth(rig, 2500);
    QCOMPARE(page->healthLine()->checkText(),
             QString("Not confirmed after 2 s: the module still reports CAN ID 0x430, Pressure, 250 Hz"));
}

void TestHealth::followedBitRateFindsModuleAgain()
{
    Rig rig(NoModules);
    rig.bus.addModule(createModule(module(Device::KindOvira, 2001)));
    rig.bus.addModule(createModule(module(Device::KindOvira, 2002)));
    rig.connectBus();
    rig.run(500);
    auto *page = rig.page<OviraWidget>("Ovira8: 2001");
    QVERIFY(page);
    QVector<MessageBoxSeam::CheckBox> seen;
    answerBaudChange(true, &seen);
    page->findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(1); // 250K
    page->findChild<QPushButton *>("_pbSetBaud")->click();
    // The click shows the box and gets its answer before returning, so the record can be read at
    // once.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0).text, QString("Reconnect at the new bit rate and find the module again"));
    // Following is offered but not preselected; the tick comes from the handler.
    QVERIFY(!seen.at(0).checked);
    // The text names the other module on the bus, not the one being changed.
    QVERIFY2(seen.at(0).informative.contains("Ovira8 2002"), qPrintable(seen.at(0).informative));
    QVERIFY(!seen.at(0).informative.contains("2001"));
    // The reconnect waits for the frame to leave.
    QTRY_COMPARE(rig.combo("_cmbPCanBaud")->currentText(), QString("250K"));
    QCOMPARE(rig.status(), QString("OK"));
    QCOMPARE(rig.button("_pbCANEnable")->text(), QString("Release"));
    runWithHealth(rig, 1000);
    rig.sweepTimeouts();
    // Both modules answer at 250K, on the tabs they had.
    QCOMPARE(rig.tabTitles(), QStringList({"PCAN Control", "Ovira8: 2001", "Ovira8: 2002"}));
    // Comparing pointers shows that the same page was kept, not a new one opened under the same
    // title.
    QCOMPARE(rig.page<OviraWidget>("Ovira8: 2001"), page);
    rig.tabs()->setCurrentWidget(page);
    refreshHealth(rig);
    QCOMPARE(page->healthLine()->checkText(), QString("Bit rate 250K applied: the module answers at 250K"));
    QVERIFY(Rig::samples(page, 0) > 0);
}

void TestHealth::bitRateChangeWithoutFollowStaysAsToday()
{
    Rig rig({module(Device::KindOvira, 2001)});
    OviraWidget *page = connectOvira(rig);
    QVector<MessageBoxSeam::CheckBox> seen;
    answerBaudChange(false, &seen);
    page->findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(1);
    page->findChild<QPushButton *>("_pbSetBaud")->click();
    // With no other module on the bus there is nobody else to mention.
    QVERIFY(seen.at(0).informative.isEmpty());
    runWithHealth(rig, 2500);
    QCOMPARE(rig.combo("_cmbPCanBaud")->currentText(), QString("1M"));
    // The connection stays at 1M, so the module's silence there is what shows that the change was
    // taken. The text tells the user which rate reaches it.
    QCOMPARE(page->healthLine()->checkText(),
             QString("Bit rate change taken: the module no longer answers at 1M; Initialize at 250K to reach it"));
}

void TestHealth::scanFindsModulesAtEveryRate()
{
    // 500K is left without a module to get an empty result, and 250K has two, so it has the most
    // answers.
    Rig rig({module(Device::KindImu, 1001, 1000000), module(Device::KindOvira, 2001, 250000),
             module(Device::KindKelvo8, 3001, 250000), module(Device::KindKelvo8, 3002, 125000)});
    // There is no connectBus() before this: the scan opens the connection itself, beginning at 1M.
    rig.button("_pbScanBitRates")->click();
    QCOMPARE(rig.combo("_cmbPCanBaud")->currentText(), QString("1M"));
    QVERIFY(!rig.button("_pbScanBitRates")->isEnabled());
    // No tabs while scanning.
    rig.run(7000);
    // The button is disabled during a scan, so its return shows that 7 s of bus time were enough.
    QVERIFY(rig.button("_pbScanBitRates")->isEnabled());
    auto *list = rig.window->findChild<QListWidget *>("_lwScan");
    QCOMPARE(list->count(), 4);
    QCOMPARE(list->item(0)->text(), QString("1M: IMU 1001"));
    QCOMPARE(list->item(1)->text(), QString("500K: nothing answered"));
    // The two modules may answer in either order, so each name is looked for separately.
    QVERIFY2(list->item(2)->text().startsWith("250K: ") && list->item(2)->text().contains("Ovira8 2001")
                 && list->item(2)->text().contains("Kelvo8 3001"), qPrintable(list->item(2)->text()));
    QCOMPARE(list->item(3)->text(), QString("125K: Kelvo8 3002"));
    // Connected where most answered, and saying so.
    QCOMPARE(rig.combo("_cmbPCanBaud")->currentText(), QString("250K"));
    QCOMPARE(rig.status(), QString("OK"));
    const QString summary = rig.window->findChild<QLabel *>("_lblScan")->text();
    QVERIFY2(summary.contains("connected at 250K, most modules answered there"), qPrintable(summary));
    rig.run(600);
    // The scan itself opens no tabs; they come from the normal requests sent during the 600 ms
    // after it has connected.
    QVERIFY(rig.tabTitles().contains("Ovira8: 2001"));
    QVERIFY(rig.tabTitles().contains("Kelvo8: 3001"));
    // The user picks 125K.
    list->setCurrentRow(3);
    rig.window->findChild<QPushButton *>("_pbScanConnect")->click();
    // Connecting takes a moment, so the rate is read only after the rig has settled.
    QVERIFY(rig.settle());
    QCOMPARE(rig.combo("_cmbPCanBaud")->currentText(), QString("125K"));
    rig.run(600);
    QVERIFY(rig.tabTitles().contains("Kelvo8: 3002"));
}

void TestHealth::busOffKeepsCause()
{
    Rig rig;
    rig.connectBus();
    rig.run(300);
    rig.bus.injectBusOff(0);
    // The fault reaches the window through the event loop, so the status is polled until it
    // changes.
    QTRY_COMPARE(rig.status(), QString("QUIT"));
    const QString cause = rig.window->connectionEndText();
    // The time is the only part that varies, so it is matched by its shape and the rest word for
    // word.
    QVERIFY2(QRegularExpression("^Bus off at \\d\\d:\\d\\d:\\d\\d: the adapter stopped; check termination and "
                                "wiring, then Initialize")
                 .match(cause)
                 .hasMatch(),
             qPrintable(cause));
    QVERIFY(rig.window->findChild<QLabel *>("_lblConnectionEnd")->isVisible());
    rig.run(1000, false);
    // More bus time must neither clear the cause nor replace it with a later one.
    QCOMPARE(rig.window->connectionEndText(), cause);
    // Release by hand says nothing; the next Initialize clears it.
    rig.bus.clearFaults();
    rig.button("_pbCANEnable")->click();
    QVERIFY(rig.settle());
    QCOMPARE(rig.status(), QString("OK"));
    // Only a new connection removes the old cause; the status is checked first to show that it
    // succeeded.
    QVERIFY(rig.window->connectionEndText().isEmpty());
    rig.release();
    QVERIFY(rig.window->connectionEndText().isEmpty());
}

QTEST_MAIN(TestHealth)
#include "tst_health.moc"
