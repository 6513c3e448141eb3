/*
 * Drives the IMU page from both ends and checks what comes out. On the settings path an IMU record
 * fills the controls, the buttons turn the controls into CAN frames, and the sent values go back
 * into the record and the plot scales. On the readings path sets pass a time limit into six plot
 * rows, and the rate sets move the visible time window. Each test builds its own page, and where
 * needed its own record, bus, message box recorder and clock, so no state passes from one test to
 * the next. A page has to be given a record before its buttons do anything.
 */
#include "pages/imutabwidget.h"
#include "devices/imu.h"

#include "plot/lineplot.h"
#include "plot/plotlabel.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"

#include "tests/pages/pagetestsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {
// The two bytes of each constant differ, so the expected frames also pin the byte order: 0x1234
// must appear as 0x12, 0x34 and the tag as 0xBE, 0xEF, high byte first.
const quint16 Tag = 0xBEEF;
const quint16 Serial = 0x1234;

// A record whose mode, ranges and filters all differ from what the Defaults button sets, so a test
// can see each of them change. The four filters also differ from each other, which exposes two of
// them being swapped.
std::unique_ptr<IMU> makeImu()
{
    auto imu = std::make_unique<IMU>();
    imu->serialNumber = Serial;
    imu->canId = 0x470;
    imu->baudIndex = 3;
    imu->version = 2.1f;
    imu->canMode = 1;
    imu->gyroRange = 2;
    imu->accelRange = 3;
    imu->latFilter = 11;
    imu->longFilter = 22;
    imu->vertFilter = 33;
    imu->gyroFilter = 44;
    imu->infoReceived = true;
    return imu;
}
}

// Qt Test runs the private slots as tests; a slot ending in _data fills the rows for the test of
// the same name, which then runs once per row and reads its columns with QFETCH.
class TestIMUTabWidget : public QObject
{
    Q_OBJECT

private slots:
    void formWidgets_data();
    void formWidgets();
    void formComboItems_data();
    void formComboItems();
    void formStartValues();
    void plotRows();
    void noRecordYet();
    void setDeviceFillsControls();
    void defaultsThenSendConfiguration();
    void settingWithoutListEntryIsKept();
    void zeroImu_data();
    void zeroImu();
    void applyRanges_data();
    void applyRanges();
    void accelerationThrottle();
    void rateSetsScrollTheView();
    void scrollEdgeIsNewestPlottedRate();

private:
    // A page with its clock on `clock`, shown so that it counts as visible.
    std::unique_ptr<IMUTabWidget> shownPage(Clock *clock, CANControl *can = nullptr)
    {
        auto page = std::make_unique<IMUTabWidget>(can, Tag, nullptr, clock);
        page->show();
        // QVERIFY returns without a value and so cannot stand in a function that returns a
        // pointer. A window that does not come up in time is reported as a null page instead,
        // which the caller has to check before using it.
        if (!QTest::qWaitForWindowExposed(page.get()))
            return nullptr;
        return page;
    }
};

// The rows with an empty text are the combo boxes and the CAN ID field. The filter spin boxes are
// covered by formStartValues, which also checks their range.
void TestIMUTabWidget::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");

    QTest::newRow("config") << "_gbConfiguration" << "QGroupBox" << "Configuration";
    QTest::newRow("output") << "_gbOutput" << "QGroupBox" << "Live Data";
    QTest::newRow("version") << "_lblVersion" << "QLabel" << "Version";
    QTest::newRow("baud label") << "_lblBaud" << "QLabel" << "Baud:";
    QTest::newRow("baud") << "_cmbBaud" << "QComboBox" << "";
    QTest::newRow("set") << "_pbSetBaud" << "QPushButton" << "Set";
    QTest::newRow("id label") << "_lblCanID" << "QLabel" << "CAN ID:";
    QTest::newRow("id") << "_leCanID" << "QLineEdit" << "";
    QTest::newRow("mode label") << "_lblCanMode" << "QLabel" << "CAN Mode:";
    QTest::newRow("mode") << "_cmbCanMode" << "QComboBox" << "";
    QTest::newRow("gyro label") << "_lblGyroRange" << "QLabel" << "Gyro Range:";
    QTest::newRow("gyro") << "_cmbGyroRange" << "QComboBox" << "";
    QTest::newRow("accel label") << "_lblAccelRange" << "QLabel" << "Accel Range:";
    QTest::newRow("accel") << "_cmbAccelRange" << "QComboBox" << "";
    QTest::newRow("lat label") << "_lblLatFilter" << "QLabel" << "Lateral Filter:";
    QTest::newRow("long label") << "_lblLongFilter" << "QLabel" << "Longitudinal Filter:";
    QTest::newRow("vert label") << "_lblVertFilter" << "QLabel" << "Vertical Filter:";
    QTest::newRow("gyro f label") << "_lblGyroFilter" << "QLabel" << "Gyro Filter:";
    QTest::newRow("zero") << "_pbZeroIMU" << "QPushButton" << "Zero IMU";
    QTest::newRow("defaults") << "_pbDefaults" << "QPushButton" << "Defaults";
    QTest::newRow("send") << "_pbSendConfig" << "QPushButton" << "Send Configuration";
    QTest::newRow("live") << "_chkStreamActive" << "QCheckBox" << "Live Tracing";
}

void TestIMUTabWidget::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);

    verifyFormWidget(IMUTabWidget(nullptr, Tag), name, className, text);
}

// The order of the items is part of the contract: the record stores list indexes, not values.
// Accel index 3, for example, is the fourth item, 16G, and applyRanges must turn that same index
// into a limit of 16.
void TestIMUTabWidget::formComboItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("baud") << "_cmbBaud" << QStringList{"125K", "250K", "500K", "1M"};
    QTest::newRow("mode") << "_cmbCanMode" << QStringList{"Standard", "Compound"};
    QTest::newRow("gyro") << "_cmbGyroRange"
                          << QStringList{"250 deg/sec", "500 deg/sec", "2000 deg/sec"};
    QTest::newRow("accel") << "_cmbAccelRange" << QStringList{"2G", "4G", "8G", "16G"};
}

void TestIMUTabWidget::formComboItems()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    verifyComboItems(IMUTabWidget(nullptr, Tag), name, items);
}

// The page before it has a record. The mask takes three hex digits, and an empty field reads back
// as an empty string because text() leaves out the mask's blanks.
void TestIMUTabWidget::formStartValues()
{
    IMUTabWidget page(nullptr, Tag);
    QCOMPARE(page.objectName(), QStringLiteral("IMUTabWidget"));
    QCOMPARE(page.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(page.size(), QSize(520, 460));
    QCOMPARE(page.findChild<QLineEdit *>("_leCanID")->inputMask(), QStringLiteral("HHH"));
    QCOMPARE(page.findChild<QLineEdit *>("_leCanID")->text(), QString());
    for (const char *name : {"_sbLatFilter", "_sbLongFilter", "_sbVertFilter", "_sbGyroFilter"}) {
        auto *spin = page.findChild<QSpinBox *>(name);
        QVERIFY2(spin, name);
        // Each filter travels as a single byte of the 0x015 frame, so 0 to 255 is exactly what can
        // be sent.
        QCOMPARE(spin->minimum(), 0);
        QCOMPARE(spin->maximum(), 255);
        QCOMPARE(spin->value(), 0);
    }
    QVERIFY(page.findChild<QCheckBox *>("_chkStreamActive")->isChecked());
    QVERIFY(page.liveTrace());
    auto *outer = page.findChild<QHBoxLayout *>("horizontalLayout_10");
    QVERIFY(outer);
    // Stretch 0 against 1: when the page is widened, the extra width goes to the second item of
    // the row.
    QCOMPARE(outer->stretch(0), 0);
    QCOMPARE(outer->stretch(1), 1);
    // The view sits in the live data group, which has no other child widget.
    QCOMPARE(page.plotView()->parentWidget(), page.findChild<QGroupBox *>("_gbOutput"));
    QCOMPARE(page.findChild<QGroupBox *>("_gbOutput")->layout()->contentsMargins(),
             QMargins(2, 2, 2, 2));
}

void TestIMUTabWidget::plotRows()
{
    IMUTabWidget page(nullptr, Tag);
    ostrel::PlotView *view = page.plotView();
    QCOMPARE(view->plotCount(), 6);
    QVERIFY(!view->timeAxisVisible());
    const char *names[] = {"Lateral", "Longitude", "Vertical", "Yaw", "Pitch", "Roll"};
    // Without a record the rows start at the scale of range index 0 in both lists: 2 G for the
    // three accelerations, 250 deg/sec for the three rates, each symmetric about zero.
    const double limits[] = {2, 2, 2, 250, 250, 250};
    const int decimals[] = {2, 2, 2, 0, 0, 0};
    for (int row = 0; row < 6; ++row) {
        ostrel::PlotItem *item = view->plotItem(row);
        QCOMPARE(item->lineCount(), 1);
        QCOMPARE(item->surface()->label(0)->name(), QString::fromLatin1(names[row]));
        QCOMPARE(item->surface()->label(0)->decimals(), decimals[row]);
        QCOMPARE(item->surface()->line(0)->color(), DevicePage::traceColor(row));
        QCOMPARE(item->surface()->line(0)->minimum(), -limits[row]);
        QCOMPARE(item->surface()->line(0)->maximum(), limits[row]);
    }
    // The keyboard toggle is off on this page: S leaves the markers alone.
    page.show();
    QTest::keyClick(view, Qt::Key_S);
    QVERIFY(!view->plotItem(0)->markersVisible());
}

// Follows the three sending buttons through no record, record set and record removed. While a
// button is disabled its tooltip has a text; once the record is there the tooltip is empty.
void TestIMUTabWidget::noRecordYet()
{
    BusFixture bus;
    // Yes is the answer that lets an action go ahead, so a slot that asked first would not be
    // stopped by the reply, and its box would be counted below.
    BoxRecorder boxes(QMessageBox::Yes);
    IMUTabWidget page(&bus.can, Tag);
    for (const char *name : {"_pbSetBaud", "_pbSendConfig", "_pbZeroIMU"}) {
        auto *button = page.findChild<QPushButton *>(name);
        QVERIFY2(!button->isEnabled(), name);
        QVERIFY2(!button->toolTip().isEmpty(), name);
    }
    // Called directly, the slots find no record and do nothing.
    page.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(2);
    page.findChild<QLineEdit *>("_leCanID")->setText("470");
    // click() does nothing on a disabled button, so the slots are invoked by name to reach their
    // own check for a record.
    for (const char *slot : {"on__pbSetBaud_clicked", "on__pbSendConfig_clicked", "on__pbZeroIMU_clicked"})
        QVERIFY(QMetaObject::invokeMethod(&page, slot));
    page.addAccelReadings(1, 2, 3);
    page.addRateReadings(1, 2, 3);
    page.applyRanges(1, 1);
    QCOMPARE(boxes.boxes.size(), 0);
    QCOMPARE(bus.takeFrames().size(), 0);

    auto imu = makeImu();
    // The page gets a plain pointer; the unique_ptr in the test remains the owner of the record.
    page.setDevice(imu.get());
    for (const char *name : {"_pbSetBaud", "_pbSendConfig", "_pbZeroIMU"}) {
        auto *button = page.findChild<QPushButton *>(name);
        QVERIFY2(button->isEnabled(), name);
        QVERIFY2(button->toolTip().isEmpty(), name);
    }
    // Detached again (the record is about to go): back to the waiting state.
    page.setDevice(nullptr);
    QVERIFY(!page.findChild<QPushButton *>("_pbSendConfig")->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(&page, "on__pbSendConfig_clicked"));
    QCOMPARE(bus.takeFrames().size(), 0);
}

void TestIMUTabWidget::setDeviceFillsControls()
{
    IMUTabWidget page(nullptr, Tag);
    auto imu = makeImu();
    // An ID below 0x100 shows the text format: lower case and without the leading zero, thus "7a"
    // and not "07A".
    imu->canId = 0x07A;
    page.setDevice(imu.get());
    QCOMPARE(page.device(), imu.get());
    QCOMPARE(page.findChild<QLineEdit *>("_leCanID")->text(), QStringLiteral("7a"));
    QCOMPARE(page.findChild<QComboBox *>("_cmbBaud")->currentIndex(), 3);
    QCOMPARE(page.findChild<QComboBox *>("_cmbCanMode")->currentIndex(), 1);
    QCOMPARE(page.findChild<QComboBox *>("_cmbGyroRange")->currentIndex(), 2);
    QCOMPARE(page.findChild<QComboBox *>("_cmbAccelRange")->currentIndex(), 3);
    QCOMPARE(page.findChild<QSpinBox *>("_sbLatFilter")->value(), 11);
    QCOMPARE(page.findChild<QSpinBox *>("_sbLongFilter")->value(), 22);
    QCOMPARE(page.findChild<QSpinBox *>("_sbVertFilter")->value(), 33);
    QCOMPARE(page.findChild<QSpinBox *>("_sbGyroFilter")->value(), 44);
    QCOMPARE(page.findChild<QLabel *>("_lblVersion")->text(), QStringLiteral("Version 2.10"));
    // Setting the record also rescales the plots: accel index 3 gives 16 G in row 0, gyro index 2
    // gives 2000 deg/sec in row 5.
    QCOMPARE(series(page, 0)->maximum(), 16.0);
    QCOMPARE(series(page, 5)->minimum(), -2000.0);
}

// The full round trip: Defaults changes the controls, Send Configuration turns them into two
// frames, and the record then holds what was sent. Defaults leaves the CAN ID alone, so 0x470 from
// the record goes out again.
void TestIMUTabWidget::defaultsThenSendConfiguration()
{
    BusFixture bus;
    BoxRecorder boxes;
    IMUTabWidget page(&bus.can, Tag);
    auto imu = makeImu();
    page.setDevice(imu.get());

    page.findChild<QPushButton *>("_pbDefaults")->click();
    QCOMPARE(bus.takeFrames().size(), 0); // Defaults only sets controls
    QCOMPARE(page.findChild<QComboBox *>("_cmbBaud")->currentIndex(), 3);
    page.findChild<QPushButton *>("_pbSendConfig")->click();

    const QVector<PcanRecord> frames = bus.takeFrames();
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames[0].id, 0x008u);
    // The CAN ID comes first, high byte first. Bits 2 and 3 of the third byte are the gyro range
    // index, 0 here. The serial number stands in bytes 3 and 4 and the tag in the last two.
    QCOMPARE(frameBytes(frames[0]), bytes({0x04, 0x70, 0x01, 0x12, 0x34, 0xFF, 0xBE, 0xEF}));
    QCOMPARE(frames[1].id, 0x015u);
    // The four filters in the order lateral, longitudinal, vertical, gyro, then serial number and
    // tag.
    QCOMPARE(frameBytes(frames[1]), bytes({100, 100, 150, 90, 0x12, 0x34, 0xBE, 0xEF}));
    QCOMPARE(boxes.boxes.size(), 0);

    // Nothing answers on this bus, so the record is updated by the sending itself: mode, gyro and
    // accel go from 1, 2, 3 to 0, 0, 1, and the filters from 11, 22, 33, 44 to the default values.
    QCOMPARE(imu->canId, quint16(0x470));
    QCOMPARE(imu->canMode, 0);
    QCOMPARE(imu->gyroRange, 0);
    QCOMPARE(imu->accelRange, 1);
    QCOMPARE(int(imu->latFilter), 100);
    QCOMPARE(int(imu->longFilter), 100);
    QCOMPARE(int(imu->vertFilter), 150);
    QCOMPARE(int(imu->gyroFilter), 90);
    QCOMPARE(imu->baudIndex, quint8(3));
    // The scales follow the new settings: accel index 1 is 4 G, gyro index 0 is 250 deg/sec.
    QCOMPARE(series(page, 0)->maximum(), 4.0);
    QCOMPARE(series(page, 3)->maximum(), 250.0);
}

// An announced gyro range of 3 has no entry in the list: the combo shows
// none, and sending must keep 3 rather than store -1 beside a frame that says 3.
void TestIMUTabWidget::settingWithoutListEntryIsKept()
{
    BusFixture bus;
    BoxRecorder boxes;
    IMUTabWidget page(&bus.can, Tag);
    auto imu = makeImu();
    imu->gyroRange = 3;
    page.setDevice(imu.get());
    QCOMPARE(page.findChild<QComboBox *>("_cmbGyroRange")->currentIndex(), -1);

    page.findChild<QPushButton *>("_pbSendConfig")->click();
    const QVector<PcanRecord> frames = bus.takeFrames();
    QCOMPARE(frames.size(), 2);
    // The gyro index has two bits in this byte. A stored -1 cut to two bits would also read 3, so
    // the frame alone cannot tell the two apart and the record is checked as well.
    QCOMPARE((frames[0].data[2] >> 2) & 3, 3);
    QCOMPARE(imu->gyroRange, 3);
}

// The box is a notice with only an OK button, not a question. Closing its window must therefore
// lead to the same single frame as pressing OK.
void TestIMUTabWidget::zeroImu_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("ok") << int(QMessageBox::Ok);
    QTest::newRow("window closed") << int(QMessageBox::Escape);
}

void TestIMUTabWidget::zeroImu()
{
    QFETCH(int, answer);
    BusFixture bus;
    BoxRecorder boxes{QMessageBox::StandardButton(answer)};
    IMUTabWidget page(&bus.can, Tag);
    auto imu = makeImu();
    page.setDevice(imu.get());
    page.findChild<QPushButton *>("_pbZeroIMU")->click();

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(boxes.boxes[0].title, QStringLiteral("Zero IMU"));
    QCOMPARE(boxes.boxes[0].text,
             QStringLiteral("About to send message to IMU for it to perform the zero/calibration "
                            "process. Avoid moving it for six seconds."));
    QCOMPARE(boxes.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const QVector<PcanRecord> frames = bus.takeFrames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].id, 0x008u);
    // Zeroing uses the same CAN ID as the first configuration frame, with serial number and tag in
    // the same places; the other bytes set the two apart.
    QCOMPARE(frameBytes(frames[0]), bytes({0x00, 0x02, 0x04, 0x12, 0x34, 0x06, 0xBE, 0xEF}));
}

// Indexes outside a list fall back to the smallest range. Both cases can occur: two bits can carry
// a gyro index of 3, which the list of three lacks, and a combo box without a selection reports
// -1.
void TestIMUTabWidget::applyRanges_data()
{
    QTest::addColumn<int>("accelIndex");
    QTest::addColumn<int>("gyroIndex");
    QTest::addColumn<double>("accel");
    QTest::addColumn<double>("rate");
    QTest::newRow("16G 2000") << 3 << 2 << 16.0 << 2000.0;
    QTest::newRow("2G 250") << 0 << 0 << 2.0 << 250.0;
    QTest::newRow("4G 500") << 1 << 1 << 4.0 << 500.0;
    QTest::newRow("8G, gyro out of list") << 2 << 3 << 8.0 << 250.0;
    QTest::newRow("negative") << -1 << -1 << 2.0 << 250.0;
}

void TestIMUTabWidget::applyRanges()
{
    QFETCH(int, accelIndex);
    QFETCH(int, gyroIndex);
    QFETCH(double, accel);
    QFETCH(double, rate);
    IMUTabWidget page(nullptr, Tag);
    page.applyRanges(1, 1); // something else first, so every row has to change
    page.applyRanges(accelIndex, gyroIndex);
    for (int row = 0; row < 6; ++row) {
        // Rows 0 to 2 are accelerations and share one limit, rows 3 to 5 are rates and share the
        // other.
        const double limit = row < 3 ? accel : rate;
        QCOMPARE(series(page, row)->minimum(), -limit);
        QCOMPARE(series(page, row)->maximum(), limit);
    }
}

void TestIMUTabWidget::accelerationThrottle()
{
    // The page keeps using this clock through a pointer, so the clock is declared first and is
    // destroyed after the page. Time moves only when the test advances it.
    ManualClock clock;
    auto page = shownPage(&clock);
    QVERIFY(page);
    clock.advanceMs(100);
    page->addAccelReadings(0.5, -0.25, 1.0);
    clock.advanceMs(10);
    page->addAccelReadings(0.6, -0.35, 1.1); // too soon: dropped
    QCOMPARE(sampleCount(*page, 0), 1);
    QCOMPARE(series(*page, 0)->times().first(), 0.1);
    QCOMPARE(series(*page, 1)->values().first(), -0.25);
    // The label still shows 1.0 from the accepted set; a dropped set must not reach the label
    // either, or it would read 1.1.
    QCOMPARE(page->plotView()->plotItem(2)->surface()->label(0)->value(), 1.0);
    QCOMPARE(sampleCount(*page, 3), 0); // rates untouched

    // The dropped set did not move the last-sample time: 17 ms after the first counts.
    clock.advanceMs(7);
    page->addAccelReadings(0.7, -0.45, 1.2);
    QCOMPARE(sampleCount(*page, 0), 2);
    QCOMPARE(series(*page, 2)->values().last(), 1.2);

    // Rates are throttled on their own.
    page->addRateReadings(5, 6, 7);
    clock.advanceMs(10);
    page->addRateReadings(8, 9, 10);
    QCOMPARE(sampleCount(*page, 4), 1);
    QCOMPARE(series(*page, 4)->values().first(), 6.0);
}

void TestIMUTabWidget::rateSetsScrollTheView()
{
    ManualClock clock;
    auto page = shownPage(&clock);
    QVERIFY(page);
    ostrel::PlotSurface *surface = page->plotView()->plotItem(0)->surface();

    // Accelerations alone never scroll.
    for (int i = 0; i < 20; ++i) {
        clock.advanceMs(50);
        page->addAccelReadings(i, i, i);
    }
    QCOMPARE(surface->viewEnd(), 0.0);

    // 15 s of rate sets every 50 ms: the window follows the newest rate sample.
    for (int i = 0; i < 300; ++i) {
        clock.advanceMs(50);
        page->addRateReadings(i, i, i);
    }
    const double newest = series(*page, 3)->times().last();
    // 1 s of accelerations plus 300 steps of 50 ms is 16 s, so the 10 s window runs from 6 to 16
    // s.
    QCOMPARE(newest, 16.0);
    QCOMPARE(surface->viewEnd(), newest);
    QCOMPARE(surface->viewStart(), newest - 10.0);
    QCOMPARE(page->plotView()->plotItem(5)->surface()->viewStart(), newest - 10.0);
    // Old samples were discarded in every row: the window's samples plus the
    // one before it, and of the long-silent acceleration rows only the last.
    QCOMPARE(series(*page, 3)->times().first(), newest - 10.0);
    // 10 s in steps of 50 ms is 200 intervals, which makes 201 samples with both ends counted.
    QCOMPARE(sampleCount(*page, 3), 201);
    QCOMPARE(sampleCount(*page, 0), 1);
    QCOMPARE(series(*page, 0)->times().first(), 1.0);
}

// Plotting and scrolling have separate time limits, and the window ends at the last plotted
// sample, not at the current time. With the clock at 134 ms the edge must therefore be 0.12 s.
void TestIMUTabWidget::scrollEdgeIsNewestPlottedRate()
{
    ManualClock clock;
    auto page = shownPage(&clock);
    QVERIFY(page);
    ostrel::PlotSurface *surface = page->plotView()->plotItem(4)->surface();
    clock.advanceMs(100);
    page->addRateReadings(1, 1, 1); // plotted, scrolls
    clock.advanceMs(20);
    page->addRateReadings(2, 2, 2); // plotted, too soon to scroll
    QCOMPARE(surface->viewEnd(), 0.1);
    clock.advanceMs(14);
    // 14 ms after the last plotted set is too soon to plot, but 34 ms after the last scroll is
    // enough to scroll.
    page->addRateReadings(3, 3, 3); // dropped, but scrolls: to the last plotted set
    QCOMPARE(sampleCount(*page, 4), 2);
    QCOMPARE(surface->viewEnd(), 0.12);
    // The window keeps its 10 s length from the start, so early on it begins at a negative time.
    QCOMPARE(surface->viewStart(), 0.12 - 10.0);
}

// Supplies main() with a QApplication, which the widgets need. The moc include comes after the
// class because the generated code needs its full declaration.
QTEST_MAIN(TestIMUTabWidget)
#include "tst_imutabwidget.moc"
