// Discovery end to end: requests, announcements, refusals and the device tabs.
#include "tests/e2e/rig.h"

#include "devices/imu.h"
#include "devices/kelvo8.h"
#include "devices/ovira.h"

#include <QLineEdit>
#include <QSpinBox>

namespace {

// The firmware argument is the raw version byte: an IMU announcing 20 is shown as version 2.00.
// The bit rate defaults to 1M, the rate connectBus() uses when called without an argument.
ModuleConfig module(int kind, quint16 serial, quint8 firmware, int bitRate = 1000000)
{
    ModuleConfig m;
    m.kind = kind;
    m.serialNumber = serial;
    m.firmware = firmware;
    m.bitRate = bitRate;
    return m;
}

} // namespace

// Each test builds its own Rig, so no tab, box or tag carries over to the next. Some run simulated
// modules and let bus time pass; the others start with NoModules and inject hand-made frames,
// which must carry a tag from learnTags() to be accepted. Qt Test feeds the rows of a slot ending
// in _data to the slot of the same name.
class TestDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void everyModuleGetsOneTab();
    void readingsReachPages();
    void sendConfigurationMovesModule();
    void tooOldModuleRefusedOnce();
    void recordsTakeBusBitRate();
    void imuPageFilledAfterInformation();
    void kelvo8FixedIdentifiers_data();
    void kelvo8FixedIdentifiers();
    void versionThresholds_data();
    void versionThresholds();
    void foreignTagDropped();
    void blankOviraIgnored();
    void twoModulesOfOneKind();
};

void TestDiscovery::everyModuleGetsOneTab()
{
    Rig rig;
    rig.connectBus();
    rig.run(1200);
    // The list is compared in order, so this also pins the order in which tabs are added: Kelvo8
    // 3001 comes before Ovira8 2001.
    QCOMPARE(rig.tabTitles(), (QStringList{"PCAN Control", "IMU: 1001", "Kelvo8: 3001", "Ovira8: 2001"}));
    // Each answers every request of its kind; still one tab each.
    rig.run(2000);
    QCOMPARE(rig.tabs()->count(), 4);
    QVERIFY(rig.page<IMUTabWidget>("IMU: 1001"));
    QVERIFY(rig.page<Kelvo8TabWidget>("Kelvo8: 3001"));
    QVERIFY(rig.page<OviraWidget>("Ovira8: 2001"));
    QVERIFY(rig.boxes.isEmpty());
}

void TestDiscovery::readingsReachPages()
{
    Rig rig;
    rig.connectBus();
    rig.run(1000);

    auto *ovira = rig.page<OviraWidget>("Ovira8: 2001");
    QVERIFY(ovira);
    rig.tabs()->setCurrentWidget(ovira);
    rig.run(500);
    QVERIFY(ovira->findChild<QLabel *>("_lblPort1")->text().startsWith("Port 1: "));
    // Only the leading digit is pinned, so the simulated voltage may vary as long as it starts
    // with 1.
    QVERIFY(ovira->findChild<QLabel *>("_lblBatVolts")->text().startsWith("Battery Volt: 1"));
    QVERIFY(Rig::samples(ovira, 7) > 10);

    auto *imu = rig.page<IMUTabWidget>("IMU: 1001");
    QVERIFY(imu);
    QCOMPARE(imu->findChild<QLabel *>("_lblVersion")->text(), QString("Version 2.10"));
    QVERIFY(Rig::samples(imu, 2) > 10);
    // An IMU at rest: about 1 g vertically.
    const double vertical = imu->device()->accel[2];
    QVERIFY2(vertical > 0.9 && vertical < 1.1, qPrintable(QString::number(vertical)));

    auto *kelvo8 = rig.page<Kelvo8TabWidget>("Kelvo8: 3001");
    QVERIFY(kelvo8);
    rig.tabs()->setCurrentWidget(kelvo8);
    rig.run(500);
    QVERIFY(Rig::samples(kelvo8, 0) > 5);
    QVERIFY(kelvo8->findChild<QLabel *>("_lblBoardTemp")->text().startsWith("Board Temp:  "));
}

void TestDiscovery::sendConfigurationMovesModule()
{
    Rig rig;
    rig.connectBus();
    rig.run(1000);
    auto *ovira = rig.page<OviraWidget>("Ovira8: 2001");
    QVERIFY(ovira);
    // Checking the starting identifier makes the later 0x520 proof of a real move.
    QCOMPARE(ovira->device()->canId, quint16(0x430));

    // The field takes hexadecimal digits without a prefix: "520" must reach the module as 0x520,
    // which is 1312 in decimal.
    ovira->findChild<QLineEdit *>("_leCanID")->setText("520");
    ovira->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(0);
    ovira->findChild<QPushButton *>("_pbSendConfig")->click();
    rig.run(200);

    int moduleId = 0;
    // Rate index 0 is the expected result, so the start value has to be something else; with -1
    // the test fails if no Ovira8 is found on the bus.
    int moduleRate = -1;
    // The settings are copied out and compared afterwards, because a failing QCOMPARE inside the
    // lambda would return from the lambda only and let the test run on.
    rig.bus.withModules([&](VirtualModule *m, int) {
        if (auto *o = dynamic_cast<VirtualOvira8 *>(m)) {
            moduleId = o->settings().canId;
            moduleRate = o->settings().transmitRate;
        }
    });
    QCOMPARE(moduleId, 0x520);
    QCOMPARE(moduleRate, 0);

    // Data keep flowing at the new identifier into the same page.
    const int before = Rig::samples(ovira, 0);
    rig.run(500);
    // Compared with the count taken after the move, so samples received at the old identifier
    // cannot satisfy it.
    QVERIFY(Rig::samples(ovira, 0) > before + 10);
    // The module is still serial 2001, so its new identifier must not earn it a second tab.
    QCOMPARE(rig.tabs()->count(), 4);
}

void TestDiscovery::tooOldModuleRefusedOnce()
{
    // Both versions are one below the first accepted one, which versionThresholds() sets at 151
    // for the Ovira8 and 20 for the IMU.
    Rig rig({module(Device::KindOvira, 2001, 150), module(Device::KindImu, 1001, 19)});
    rig.connectBus();
    rig.run(3000);
    QCOMPARE(rig.tabs()->count(), 1);
    // One box per refused module, although the run is long enough for repeated requests and
    // answers.
    QCOMPARE(rig.boxes.size(), 2);
    QStringList titles;
    for (const ShownBox &b : rig.boxes)
        titles << b.title;
    // Which module answers first is not part of this test, so the titles are sorted before
    // comparing.
    titles.sort();
    QCOMPARE(titles, (QStringList{"Incompatible IMU", "Incompatible Ovira8"}));
    for (const ShownBox &b : rig.boxes) {
        if (b.title == "Incompatible Ovira8")
            QCOMPARE(b.text, QString("An Ovira8 was found on the bus, however it is older than version 2.0 and "
                                     "must be managed using the previous version of Korvane Manager."));
    }
}

void TestDiscovery::recordsTakeBusBitRate()
{
    Rig rig({module(Device::KindImu, 1001, 21, 250000), module(Device::KindOvira, 2001, 155, 250000),
             module(Device::KindKelvo8, 3001, 150, 250000)});
    rig.connectBus(2); // "250K"
    rig.run(1200);
    QCOMPARE(rig.tabs()->count(), 4);
    // Two index scales meet here: 250K is entry 2 of the connection's list passed to connectBus(),
    // but index 1 in a device record and in the page's own combo box.
    QCOMPARE(rig.page<IMUTabWidget>("IMU: 1001")->device()->baudIndex, quint8(1));
    QCOMPARE(rig.page<OviraWidget>("Ovira8: 2001")->device()->baudIndex, quint8(1));
    QCOMPARE(rig.page<Kelvo8TabWidget>("Kelvo8: 3001")->device()->baudIndex, quint8(1));
    QCOMPARE(rig.page<OviraWidget>("Ovira8: 2001")->findChild<QComboBox *>("_cmbBaud")->currentText(), QString("250K"));
}


void TestDiscovery::imuPageFilledAfterInformation()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["IMUDIS"];
    // The tag travels high byte first in the last two bytes of each answer, so it is split once
    // here for the frames below.
    const int hi = tag >> 8, lo = tag & 0xFF;

    // Base 0x470, Compound, gyro 2000, accel 16G; serial 0x0102; version 2.0.
    rig.inject(frame(0x007, {0x04, 0x70, 0x1B, 0x01, 0x02, 20, hi, lo}));
    auto *page = rig.page<IMUTabWidget>("IMU: 258");
    QVERIFY(page);
    QCOMPARE(rig.tabs()->currentWidget(), page);
    // The page appears on the announcement alone, but device() stays null until both information
    // sub-frames 0 and 1 have arrived.
    QVERIFY(!page->device());
    QCOMPARE(page->findChild<QLabel *>("_lblVersion")->text(), QString("Version"));

    // Data before the information is complete is not decoded.
    rig.inject(frame(0x470, {0, 0, 0x03, 0xE8, 0, 0, 0, 0}));
    QCOMPARE(Rig::samples(page, 0), 0);

    // Sub-frame 0 holds the lateral filter (11), the gyro filter (44) and then the serial number
    // in bytes 3 and 4. Sub-frame 1 has it one byte later, in bytes 4 and 5.
    rig.inject(frame(0x014, {0, 11, 44, 0x01, 0x02, 0, hi, lo}));
    QVERIFY(!page->device());
    // An information frame for an unknown serial number or of another sub-frame changes nothing.
    rig.inject(frame(0x014, {1, 22, 33, 0, 0x09, 0x09, hi, lo}));
    rig.inject(frame(0x014, {2, 22, 33, 0, 0x01, 0x02, hi, lo}));
    QVERIFY(!page->device());

    // This is the missing half: sub-frame 1 with the right serial number, 0x0102 or 258. It brings
    // the longitudinal (22) and vertical (33) filters and completes the record.
    rig.inject(frame(0x014, {1, 22, 33, 0, 0x01, 0x02, hi, lo}));
    QVERIFY(page->device());
    QCOMPARE(page->findChild<QLabel *>("_lblVersion")->text(), QString("Version 2.00"));
    QCOMPARE(page->findChild<QSpinBox *>("_sbLatFilter")->value(), 11);
    QCOMPARE(page->findChild<QSpinBox *>("_sbGyroFilter")->value(), 44);
    QCOMPARE(page->findChild<QSpinBox *>("_sbLongFilter")->value(), 22);
    QCOMPARE(page->findChild<QSpinBox *>("_sbVertFilter")->value(), 33);
    // The three indexes come from byte 2 of the announcement: 0x1B in two-bit groups ends in 01 10
    // 11, giving mode 1, gyro range 2 and acceleration range 3.
    QCOMPARE(page->findChild<QComboBox *>("_cmbCanMode")->currentIndex(), 1);
    QCOMPARE(page->findChild<QComboBox *>("_cmbGyroRange")->currentIndex(), 2);
    QCOMPARE(page->findChild<QComboBox *>("_cmbAccelRange")->currentIndex(), 3);

    // Later information frames change nothing.
    rig.inject(frame(0x014, {0, 99, 99, 0x01, 0x02, 0, hi, lo}));
    QCOMPARE(page->device()->latFilter, quint8(11));

    // Now data is decoded (Compound mode, selector 0 = accelerations).
    rig.clock.advanceMs(100);
    rig.inject(frame(0x470, {0, 0, 0x03, 0xE8, 0, 0, 0, 0}));
    // The raw value 0x03E8 is 1000 and must read as 1.0, so one count is a thousandth of a g.
    QCOMPARE(page->device()->accel[0], 1.0);
}

// Modes 0, 2 and 3 have identifiers of their own; modes 4 and 5 use the one announced, 0x470.
void TestDiscovery::kelvo8FixedIdentifiers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("canId");
    QTest::newRow("mode 0") << 0 << 0x0F0;
    QTest::newRow("mode 2") << 2 << 0x0F8;
    QTest::newRow("mode 3") << 3 << 0x0FC;
    QTest::newRow("mode 4") << 4 << 0x470;
    QTest::newRow("mode 5") << 5 << 0x470;
}

void TestDiscovery::kelvo8FixedIdentifiers()
{
    QFETCH(int, mode);
    QFETCH(int, canId);
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["KOKV8D"];
    // Every row announces 0x470, so in mode 0 a record holding 0x0F0 shows that the mode overrode
    // the announced identifier. Byte 2 is the mode, byte 3 the version and bytes 4 and 5 the
    // serial number, 7.
    rig.inject(frame(0x008, {0x04, 0x70, mode, 150, 0x00, 0x07, tag >> 8, tag & 0xFF}));
    auto *page = rig.page<Kelvo8TabWidget>("Kelvo8: 7");
    QVERIFY(page);
    QCOMPARE(int(page->device()->canId), canId);
    QCOMPARE(int(page->device()->outputMode), mode);
}

// Each kind gets two rows, the last version refused and the first accepted, so a limit shifted by
// one fails.
void TestDiscovery::versionThresholds_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<int>("versionByte");
    QTest::addColumn<bool>("accepted");
    // Announcement layouts differ: the IMU carries its version in byte 5, the others in byte 3.
    QTest::newRow("IMU 19") << 0x007u << 19 << false;
    QTest::newRow("IMU 20") << 0x007u << 20 << true;
    QTest::newRow("Ovira8 150") << 0x006u << 150 << false;
    QTest::newRow("Ovira8 151") << 0x006u << 151 << true;
    QTest::newRow("Kelvo8 146") << 0x008u << 146 << false;
    QTest::newRow("Kelvo8 147") << 0x008u << 147 << true;
}

void TestDiscovery::versionThresholds()
{
    QFETCH(quint32, id);
    QFETCH(int, versionByte);
    QFETCH(bool, accepted);
    Rig rig(NoModules);
    const QMap<QByteArray, quint16> tags = rig.learnTags();
    // Each kind of request has its own tag, and an answer with another kind's tag is dropped, as
    // foreignTagDropped() shows.
    const quint16 tag = id == 0x007 ? tags["IMUDIS"] : id == 0x006 ? tags["OVIRDS"] : tags["KOKV8D"];
    const CANMessage announcement = id == 0x007
        ? frame(id, {0x04, 0x70, 0, 0x00, 0x05, versionByte, tag >> 8, tag & 0xFF})
        : frame(id, {0x04, 0x30, 0x02, versionByte, 0x00, 0x05, tag >> 8, tag & 0xFF});
    for (int i = 0; i < 5; ++i)
        rig.inject(announcement);
    // An accepted module adds one tab to the bus page's, a refused one adds none but shows a box.
    // Five identical announcements must not repeat either.
    QCOMPARE(rig.tabs()->count(), accepted ? 2 : 1);
    QCOMPARE(rig.boxes.size(), accepted ? 0 : 1);
}

void TestDiscovery::foreignTagDropped()
{
    Rig rig(NoModules);
    const QMap<QByteArray, quint16> tags = rig.learnTags();
    // Answers to another host's requests (another tag) and a tag of the wrong kind.
    const quint16 foreign = quint16(tags["OVIRDS"] + 1);
    // Identifier, version and serial number would all be accepted, so the tag alone decides.
    rig.inject(frame(0x006, {0x04, 0x30, 0x02, 155, 0x00, 0x05, foreign >> 8, foreign & 0xFF}));
    const quint16 imuTag = tags["IMUDIS"];
    rig.inject(frame(0x006, {0x04, 0x30, 0x02, 155, 0x00, 0x05, imuTag >> 8, imuTag & 0xFF}));
    QCOMPARE(rig.tabs()->count(), 1);
    QVERIFY(rig.boxes.isEmpty());
}

void TestDiscovery::blankOviraIgnored()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    // Base identifier and serial number are zero while tag and version are good. Such an answer
    // must give neither a tab nor a refusal box.
    rig.inject(frame(0x006, {0, 0, 0x02, 155, 0, 0, tag >> 8, tag & 0xFF}));
    QCOMPARE(rig.tabs()->count(), 1);
    QVERIFY(rig.boxes.isEmpty());
}

void TestDiscovery::twoModulesOfOneKind()
{
    Rig rig({module(Device::KindOvira, 2001, 155), module(Device::KindOvira, 2002, 155)});
    rig.connectBus();
    rig.run(1500);
    QStringList titles = rig.tabTitles();
    // Only the set of tabs matters here, not which Ovira8 answered first.
    titles.sort();
    QCOMPARE(titles, (QStringList{"Ovira8: 2001", "Ovira8: 2002", "PCAN Control"}));
}

QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
