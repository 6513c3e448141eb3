// What the pages say of a configuration on the simulated bus: the settings
// sent, then whether the module took them, with a module that takes every
// command and one told to ignore them.
#include "tests/e2e/rig.h"

#include "devices/device.h"
#include "pages/healthline.h"
#include "sim/modules/simmodule.h"

#include <QtTest>

namespace {

// Returns a copy of the first default entry of that kind. If none matches, the caller gets a
// default-constructed config and no error, so each kind used in the rows must be in the default
// list.
ModuleConfig moduleOf(int kind)
{
    for (const ModuleConfig &m : defaultModuleList()) {
        if (m.kind == kind)
            return m;
    }
    return ModuleConfig();
}

void refreshHealth(Rig &rig)
{
    // The slot is called by name, so a rename still compiles and fails only at run time, where the
    // ignored return value hides it.
    QMetaObject::invokeMethod(rig.window, "onHealthTimer");
}

// Changes one setting the way a user does; `page` is a page of the kind.
using Change = void (*)(DevicePage *page);

// The combo box is found by object name and its result is used unchecked. The index is the
// position in the list and must match the row's expected text: index 2 here goes with "8G".
void imuAccel8G(DevicePage *page) { page->findChild<QComboBox *>("_cmbAccelRange")->setCurrentIndex(2); }
void oviraRate500(DevicePage *page) { page->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(1); }
void kelvo8Rate10(DevicePage *page) { page->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(2); }

} // namespace

// Lets the function pointer travel through QVariant, which addColumn and QFETCH need. The macro
// has to stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(Change)

class TestConfirmation : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after every data row, also when a failed check returned early, so no
    // handler leaks into the next row.
    void cleanup() { MessageBoxSeam::setHandler(nullptr); }
    void confirmation_data();
    void confirmation();
};

void TestConfirmation::confirmation_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("ignores");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("verdict");

    const QString imuAfter = "CAN ID 0x470, Standard, 8G, 250 deg/sec, "
                             "filters lat/long/vert/gyro 100/100/150/90";
    const QString imuBefore = "CAN ID 0x470, Standard, 4G, 250 deg/sec, "
                              "filters lat/long/vert/gyro 100/100/150/90";
    // The explicit Change(...) gives the value the column's exact type, which Qt Test checks when
    // the row is filled.
    QTest::newRow("imu accel 8G taken") << Device::KindImu << "IMU: 1001" << Change(imuAccel8G) << false << imuAfter
                                        << "Configuration applied: the module reports " + imuAfter;
    QTest::newRow("imu accel 8G ignored") << Device::KindImu << "IMU: 1001" << Change(imuAccel8G) << true << imuAfter
                                          << "Not confirmed after 2 s: the module still reports " + imuBefore;
    QTest::newRow("ovira8 500 Hz taken")
        << Device::KindOvira << "Ovira8: 2001" << Change(oviraRate500) << false << "CAN ID 0x430, Pressure, 500 Hz"
        << "Configuration applied: the module reports CAN ID 0x430, Pressure, 500 Hz";
    QTest::newRow("ovira8 500 Hz ignored")
        << Device::KindOvira << "Ovira8: 2001" << Change(oviraRate500) << true << "CAN ID 0x430, Pressure, 500 Hz"
        << "Not confirmed after 2 s: the module still reports CAN ID 0x430, Pressure, 250 Hz";
    // Kept without a rate because the texts word it differently: ", 10 Hz" when sent, ", sends at
    // 10 Hz" when taken, " but sends at 50 Hz" when ignored.
    const QString kelvo8 = "CAN ID 0x480, Standard Mode - Temp Celcius";
    QTest::newRow("kelvo8 10 Hz taken") << Device::KindKelvo8 << "Kelvo8: 3001" << Change(kelvo8Rate10) << false
                                        << kelvo8 + ", 10 Hz"
                                        << "Configuration applied: the module reports " + kelvo8 + ", sends at 10 Hz";
    QTest::newRow("kelvo8 10 Hz ignored") << Device::KindKelvo8 << "Kelvo8: 3001" << Change(kelvo8Rate10) << true
                                          << kelvo8 + ", 10 Hz"
                                          << "Not confirmed after 2 s: the module reports " + kelvo8 + " but sends at 50 Hz";
}

void TestConfirmation::confirmation()
{
    QFETCH(int, kind);
    QFETCH(QString, tab);
    QFETCH(Change, change);
    QFETCH(bool, ignores);
    QFETCH(QString, sent);
    QFETCH(QString, verdict);

    Rig rig(NoModules);
    std::unique_ptr<VirtualModule> module = createModule(moduleOf(kind));
    // Has to come before the move below, which empties `module`. The cast is unchecked and relies
    // on createModule returning a SimModule.
    static_cast<SimModule *>(module.get())->setIgnoresCommands(ignores);
    rig.bus.addModule(std::move(module));
    rig.connectBus();
    rig.run(500);
    auto *page = rig.page<DevicePage>(tab);
    QVERIFY2(page, qPrintable(rig.tabTitles().join(", ")));
    rig.tabs()->setCurrentWidget(page);

    change(page);
    page->findChild<QPushButton *>("_pbSendConfig")->click();
    // Refreshed before the bus runs again, so the line is read while the answer is still pending.
    refreshHealth(rig);
    const QString waiting = page->healthLine()->checkText();
    QVERIFY2(waiting.startsWith("Sent at "), qPrintable(waiting));
    QVERIFY2(waiting.endsWith(": " + sent + "; waiting for the module's announcement"), qPrintable(waiting));

    // 25 steps of 100 ms make 2500 ms, past the 2 s named in the "Not confirmed" verdicts. The
    // health line is refreshed at each step, as it would be in use.
    for (int i = 0; i < 25; ++i) {
        rig.run(100);
        refreshHealth(rig);
    }
    QCOMPARE(page->healthLine()->checkText(), verdict);
}

QTEST_MAIN(TestConfirmation)
#include "tst_confirmation.moc"
