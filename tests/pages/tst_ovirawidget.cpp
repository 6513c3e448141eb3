/*
 * Exercises the Ovira page by finding its controls by object name, working them, and checking
 * plots, labels, the device record and sent CAN frames. A Fixture joins a page to a record from
 * makeOvira, and its tick moves time on so that readings reach the plots and labels. Configuration
 * goes from the controls through Send Config to both the bus and the record. The record's CAN mode
 * then decides what is plotted, how the port labels read and whether the graph scale counts.
 */
#include "pages/ovirawidget.h"
#include "devices/ovira.h"

#include "plot/lineplot.h"
#include "plot/plotitem.h"
#include "plot/plotlabel.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"

#include "tests/pages/pagetestsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {
// Tag and Serial differ so that a mix-up would show: the frame in defaultsThenSendConfig carries
// 0x1234 in bytes 3 and 4 and 0x5A5A in the last two.
const quint16 Tag = 0x5A5A;
const quint16 Serial = 0x1234;

// Gives each port its own pressure and voltage, so a swapped row or quantity shows up. The ID and
// rate differ from what Defaults fills in, which lets that button have a visible effect.
std::unique_ptr<Ovira> makeOvira(quint8 canMode = Ovira::CanModePressure)
{
    auto ovira = std::make_unique<Ovira>();
    ovira->serialNumber = Serial;
    ovira->canId = 0x500;
    ovira->baudIndex = 2;
    ovira->version = 1.55f;
    ovira->canMode = canMode;
    ovira->transmitRate = 4;
    ovira->configFlag = 1;
    for (int i = 0; i < 8; ++i) {
        ovira->pressure[i] = 10.0 + i * 1.25; // port 3 reads 12.50
        ovira->voltage[i] = 2.0 + i * 0.235;  // port 3 reads 2.47
    }
    ovira->batteryVolts = 12.0;
    ovira->boardTemp = 30.0;
    return ovira;
}

}

class TestOviraWidget : public QObject
{
    Q_OBJECT

private slots:
    void formWidgets_data();
    void formWidgets();
    void formComboItems_data();
    void formComboItems();
    void formStartValues();
    void plotRows();
    void withoutRecord();
    void setDeviceFillsControls();
    void defaultsThenSendConfig();
    void settingWithoutListEntryIsKept();
    void graphScale();
    void voltageModeIgnoresGraphScale();
    void labelFormats_data();
    void labelFormats();
    void throttling();
    void configurationToggle();

private:
    // Passes ownership of the record to the RecordPage base and keeps a plain pointer for the
    // tests. The base is built first, so record.get() is already set when ovira is initialised.
    struct Fixture : RecordPage<OviraWidget, Ovira>
    {
        explicit Fixture(quint8 canMode = Ovira::CanModePressure, CANControl *can = nullptr)
            : RecordPage(makeOvira(canMode), can, Tag, "Ovira8"), ovira(record.get())
        {
        }
        Ovira *const ovira;
    };
};

void TestOviraWidget::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");

    QTest::newRow("config") << "_gbConfiguration" << "QGroupBox" << "Configuration";
    QTest::newRow("live") << "_gbLiveData" << "QGroupBox" << "Live Data";
    QTest::newRow("readings") << "_gbReadings" << "QGroupBox" << "Device Readings";
    QTest::newRow("range") << "_gbRange" << "QGroupBox" << "Graph Scale";
    QTest::newRow("version") << "_lblVersion" << "QLabel" << "Version";
    QTest::newRow("id label") << "_lblCanID" << "QLabel" << "CAN ID:";
    QTest::newRow("id") << "_leCanID" << "QLineEdit" << "";
    QTest::newRow("baud label") << "_lblBaud" << "QLabel" << "Baud:";
    QTest::newRow("baud") << "_cmbBaud" << "QComboBox" << "";
    QTest::newRow("set") << "_pbSetBaud" << "QPushButton" << "Set";
    QTest::newRow("mode label") << "_lblCanMode" << "QLabel" << "CAN Mode:";
    QTest::newRow("mode") << "_cmbCanMode" << "QComboBox" << "";
    QTest::newRow("rate label") << "_lblTransmitRate" << "QLabel" << "Transmit Rate:";
    QTest::newRow("rate") << "_cmbTransRate" << "QComboBox" << "";
    QTest::newRow("send") << "_pbSendConfig" << "QPushButton" << "Send Config";
    QTest::newRow("defaults") << "_pbDefaults" << "QPushButton" << "Defaults";
    // Port labels are numbered from 1, while plot rows and the record's arrays start at 0, so
    // _lblPort3 belongs to index 2.
    for (int i = 1; i <= 8; ++i)
        QTest::newRow(qPrintable(QString("port %1").arg(i)))
            << QString("_lblPort%1").arg(i) << "QLabel" << "TextLabel";
    QTest::newRow("board") << "_lblBoardTemp" << "QLabel" << "TextLabel";
    QTest::newRow("battery") << "_lblBatVolts" << "QLabel" << "TextLabel";
    QTest::newRow("scale") << "_sbGraphScale" << "QDoubleSpinBox" << "";
    QTest::newRow("trace") << "_chkLiveTrace" << "QCheckBox" << "Live Trace";
}

void TestOviraWidget::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);

    verifyFormWidget(OviraWidget(nullptr, Tag), name, className, text);
}

void TestOviraWidget::formComboItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("baud") << "_cmbBaud" << QStringList{"125K", "250K", "500K", "1M"};
    // The order of this list matters, because tests pass the Ovira::CanMode constants straight to
    // setCurrentIndex.
    QTest::newRow("mode") << "_cmbCanMode" << QStringList{"Pressure", "Voltage", "Both"};
    QTest::newRow("rate") << "_cmbTransRate"
                          << QStringList{"1000 Hz", "500 Hz", "250 Hz", "125 Hz", "100 Hz"};
}

void TestOviraWidget::formComboItems()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    verifyComboItems(OviraWidget(nullptr, Tag), name, items);
}

void TestOviraWidget::formStartValues()
{
    OviraWidget page(nullptr, Tag);
    QCOMPARE(page.objectName(), QStringLiteral("OviraWidget"));
    QCOMPARE(page.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(page.size(), QSize(776, 539));
    QCOMPARE(page.findChild<QLineEdit *>("_leCanID")->inputMask(), QStringLiteral("HHH"));
    auto *scale = page.findChild<QDoubleSpinBox *>("_sbGraphScale");
    QCOMPARE(scale->minimum(), 10.0);
    QCOMPARE(scale->maximum(), 32000.0);
    // The start value equals the minimum and gives the first plot range of -10 to 10 that
    // setDeviceFillsControls expects.
    QCOMPARE(scale->value(), 10.0);
    QVERIFY(page.findChild<QCheckBox *>("_chkLiveTrace")->isChecked());
    QCOMPARE(page.findChild<QGroupBox *>("_gbConfiguration")->sizePolicy().horizontalPolicy(),
             QSizePolicy::Fixed);
    for (int i = 1; i <= 8; ++i) {
        auto *label = page.findChild<QLabel *>(QString("_lblPort%1").arg(i));
        QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(label->minimumSize(), QSize(160, 0));
    }
    auto *outer = page.findChild<QHBoxLayout *>("horizontalLayout_5");
    QVERIFY(outer);
    QCOMPARE(outer->stretch(0), 0);
    QCOMPARE(outer->stretch(1), 1);
    QCOMPARE(page.plotView()->parentWidget(), page.findChild<QGroupBox *>("_gbLiveData"));
}

void TestOviraWidget::plotRows()
{
    OviraWidget page(nullptr, Tag);
    ostrel::PlotView *view = page.plotView();
    QCOMPARE(view->plotCount(), 8);
    QVERIFY(!view->timeAxisVisible());
    // The colours are written out rather than taken from traceColor, so that the loop can check
    // traceColor itself as well as the lines and labels drawn with it.
    const QColor colors[] = {QColor(255, 255, 0), QColor(102, 255, 102), QColor(255, 0, 102),
                             QColor(204, 0, 204), QColor(0, 204, 255),   QColor(0, 153, 204),
                             QColor(255, 0, 0),   QColor(0, 255, 0)};
    for (int row = 0; row < 8; ++row) {
        ostrel::PlotItem *item = view->plotItem(row);
        QCOMPARE(item->lineCount(), 1);
        QCOMPARE(item->surface()->label(0)->name(), QString("Port %1").arg(row + 1));
        QCOMPARE(item->surface()->label(0)->decimals(), 2);
        QCOMPARE(item->surface()->line(0)->color(), colors[row]);
        QCOMPARE(item->surface()->label(0)->color(), colors[row]);
        QCOMPARE(DevicePage::traceColor(row), colors[row]);
    }
    // 8 and -1 lie just outside the eight rows and must give an invalid colour rather than wrap
    // round to a valid one.
    QVERIFY(!DevicePage::traceColor(8).isValid());
    QVERIFY(!DevicePage::traceColor(-1).isValid());
    // This page keeps the view's S key: markers toggle in every row.
    page.show();
    QTest::keyClick(view, Qt::Key_S);
    QVERIFY(view->plotItem(0)->markersVisible());
    QVERIFY(view->plotItem(7)->markersVisible());
}

// Without a record, Send Config and Set must do nothing, even with Yes ready as the answer to a
// question. The graph scale belongs to the page alone, so it still applies and the upper end
// becomes 40.
void TestOviraWidget::withoutRecord()
{
    BusFixture bus;
    BoxRecorder boxes{QMessageBox::Yes};
    OviraWidget page(&bus.can, Tag);
    page.findChild<QLineEdit *>("_leCanID")->setText("430");
    page.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(1);
    page.findChild<QPushButton *>("_pbSendConfig")->click();
    page.findChild<QPushButton *>("_pbSetBaud")->click();
    page.updateReadings();
    page.findChild<QDoubleSpinBox *>("_sbGraphScale")->setValue(40);
    QCOMPARE(series(page, 0)->maximum(), 40.0);
    QCOMPARE(boxes.boxes.size(), 0);
    QCOMPARE(bus.takeFrames().size(), 0);
}

void TestOviraWidget::setDeviceFillsControls()
{
    Fixture f;
    QCOMPARE(f.page->device(), f.ovira);
    QCOMPARE(f.page->findChild<QLineEdit *>("_leCanID")->text(), QStringLiteral("500"));
    QCOMPARE(f.page->findChild<QComboBox *>("_cmbBaud")->currentIndex(), 2);
    QCOMPARE(f.page->findChild<QComboBox *>("_cmbCanMode")->currentIndex(), 0);
    QCOMPARE(f.page->findChild<QComboBox *>("_cmbTransRate")->currentIndex(), 4);
    QCOMPARE(labelText(*f.page, "_lblVersion"), QStringLiteral("Version 1.55"));
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(series(*f.page, row)->minimum(), -10.0);
        QCOMPARE(series(*f.page, row)->maximum(), 10.0);
    }
}

// Defaults fills the controls without sending; the frame and the record change come from Send
// Config. The record starts with mode Both, ID 0x500 and rate index 4, and must end with Pressure,
// 0x430 and index 2, the 250 Hz entry. In the frame the ID is high byte first, 0x04 0x30, and byte
// 2 packs mode and rate as (0 << 3) | 2 = 0x02.
void TestOviraWidget::defaultsThenSendConfig()
{
    BusFixture bus;
    BoxRecorder boxes;
    Fixture f(Ovira::CanModeBoth, &bus.can);
    f.page->findChild<QPushButton *>("_pbDefaults")->click();
    QCOMPARE(bus.takeFrames().size(), 0);
    QCOMPARE(f.page->findChild<QComboBox *>("_cmbBaud")->currentIndex(), 2);
    f.page->findChild<QPushButton *>("_pbSendConfig")->click();

    const QVector<PcanRecord> frames = bus.takeFrames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].id, 0x009u);
    QCOMPARE(frameBytes(frames[0]), bytes({0x04, 0x30, 0x02, 0x12, 0x34, 0x01, 0x5A, 0x5A}));
    QCOMPARE(f.ovira->canId, quint16(0x430));
    QCOMPARE(f.ovira->canMode, Ovira::CanModePressure);
    QCOMPARE(f.ovira->transmitRate, quint8(2));
    QCOMPARE(f.ovira->baudIndex, quint8(2));
    QCOMPARE(boxes.boxes.size(), 0);
}

// Mode 3 and rate code 7 fit the announcement's bits but have no list entry:
// sending keeps them rather than storing 255.
void TestOviraWidget::settingWithoutListEntryIsKept()
{
    BusFixture bus;
    BoxRecorder boxes;
    Fixture f(3, &bus.can);
    f.ovira->transmitRate = 7;
    // The rate was changed behind the page's back, so the record is set again to make the controls
    // read it. Mode 3 then leaves the list with index -1, meaning no selection.
    f.page->setDevice(f.ovira);
    QCOMPARE(f.page->findChild<QComboBox *>("_cmbCanMode")->currentIndex(), -1);
    f.page->findChild<QPushButton *>("_pbSendConfig")->click();
    const QVector<PcanRecord> frames = bus.takeFrames();
    QCOMPARE(frames.size(), 1);
    // The rate fills the low three bits and the mode sits above them: 3 << 3 is 24, plus 7 gives
    // 31.
    QCOMPARE(int(frames[0].data[2]), (3 << 3) | 7);
    QCOMPARE(int(f.ovira->canMode), 3);
    QCOMPARE(int(f.ovira->transmitRate), 7);
}

// A pressure range is symmetric about zero, so one spin box value sets both ends: 250 gives -250
// to 250.
void TestOviraWidget::graphScale()
{
    Fixture f;
    auto *scale = f.page->findChild<QDoubleSpinBox *>("_sbGraphScale");
    scale->setValue(250.0); // every change applies at once
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(series(*f.page, row)->minimum(), -250.0);
        QCOMPARE(series(*f.page, row)->maximum(), 250.0);
    }
}

// In voltage mode the range is fixed at 0 to 5. The 300 typed meanwhile must stay in the spin box,
// because it becomes -300 to 300 as soon as Pressure has been sent and stored in the record.
void TestOviraWidget::voltageModeIgnoresGraphScale()
{
    BusFixture bus;
    BoxRecorder boxes;
    Fixture f(Ovira::CanModeVoltage, &bus.can);
    QCOMPARE(series(*f.page, 0)->minimum(), 0.0);
    QCOMPARE(series(*f.page, 0)->maximum(), 5.0);

    auto *scale = f.page->findChild<QDoubleSpinBox *>("_sbGraphScale");
    scale->setValue(300.0);
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(series(*f.page, row)->minimum(), 0.0);
        QCOMPARE(series(*f.page, row)->maximum(), 5.0);
    }

    // Sending Pressure brings the scale back at once, and Voltage 0..5 V again.
    f.page->findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(Ovira::CanModePressure);
    f.page->findChild<QPushButton *>("_pbSendConfig")->click();
    QCOMPARE(series(*f.page, 3)->minimum(), -300.0);
    QCOMPARE(series(*f.page, 3)->maximum(), 300.0);
    f.page->findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(Ovira::CanModeVoltage);
    f.page->findChild<QPushButton *>("_pbSendConfig")->click();
    QCOMPARE(series(*f.page, 3)->maximum(), 5.0);
    QCOMPARE(bus.takeFrames().size(), 2);
}

// Mode Both puts two readings in the label but plots just the pressure, so its plotted value is
// 12.5 and not 2.47.
void TestOviraWidget::labelFormats_data()
{
    QTest::addColumn<int>("canMode");
    QTest::addColumn<QString>("port3");
    QTest::addColumn<double>("plotted");
    QTest::newRow("pressure") << int(Ovira::CanModePressure) << "Port 3: 12.50 kpa" << 12.5;
    QTest::newRow("voltage") << int(Ovira::CanModeVoltage) << "Port 3: 2.47 V" << 2.47;
    QTest::newRow("both") << int(Ovira::CanModeBoth) << "Port 3: 12.50 kpa 2.47 V" << 12.5;
}

void TestOviraWidget::labelFormats()
{
    QFETCH(int, canMode);
    QFETCH(QString, port3);
    QFETCH(double, plotted);
    // Braces are needed here, since parentheses would make this line declare a function.
    Fixture f{quint8(canMode)};
    QCOMPARE(labelText(*f.page, "_lblPort3"), QStringLiteral("TextLabel"));
    QCOMPARE(labelText(*f.page, "_lblBatVolts"), QStringLiteral("TextLabel"));
    f.tick(100);
    QCOMPARE(labelText(*f.page, "_lblPort3"), port3);
    // Just the prefix is compared, because the value and unit after it change with the mode.
    QCOMPARE(labelText(*f.page, "_lblPort1").left(8), QStringLiteral("Port 1: "));
    QCOMPARE(labelText(*f.page, "_lblBatVolts"), QStringLiteral("Battery Volt: 12.00"));
    QCOMPARE(labelText(*f.page, "_lblBoardTemp"), QStringLiteral("Board Temp: 30.00"));
    QCOMPARE(series(*f.page, 2)->values().last(), plotted);
    QCOMPARE(f.page->plotView()->plotItem(2)->surface()->label(0)->value(), plotted);
}

// Sampling, scrolling and label refresh each have their own minimum interval, with sampling the
// shortest and labels the longest. The steps land between these limits to show that each one is
// kept separately. tick takes milliseconds, while the view ends are in seconds.
void TestOviraWidget::throttling()
{
    Fixture f;
    ostrel::PlotSurface *surface = f.page->plotView()->plotItem(0)->surface();
    f.tick(100);
    QCOMPARE(sampleCount(*f.page, 0), 1);
    QCOMPARE(surface->viewEnd(), 0.1);
    QCOMPARE(surface->viewStart(), 0.1 - 20.0);

    // 10 ms later: neither plotted, nor labelled, nor scrolled.
    f.ovira->pressure[0] = 99.0;
    // Time is now 0.11, too soon after 0.1 for another sample, so the new pressure of 99.0 must
    // not appear anywhere yet.
    f.tick(10);
    QCOMPARE(sampleCount(*f.page, 0), 1);
    QCOMPARE(surface->viewEnd(), 0.1);
    QCOMPARE(labelText(*f.page, "_lblPort1"), QStringLiteral("Port 1: 10.00 kpa"));

    // 30 ms after the first: plotted, but the labels wait for 60 ms and the scroll for 33 ms.
    f.tick(20);
    QCOMPARE(sampleCount(*f.page, 0), 2);
    QCOMPARE(labelText(*f.page, "_lblPort1"), QStringLiteral("Port 1: 10.00 kpa"));
    QCOMPARE(surface->viewEnd(), 0.1);

    f.tick(40); // 0.17
    // Now 70 ms have passed since the first refresh, more than both 33 and 60, so labels and view
    // catch up together. The third sample comes 40 ms after the second.
    QCOMPARE(sampleCount(*f.page, 0), 3);
    QCOMPARE(labelText(*f.page, "_lblPort1"), QStringLiteral("Port 1: 99.00 kpa"));
    QCOMPARE(surface->viewEnd(), 0.17);

    // A long run keeps the last 20 s.
    f.tick(50, 600);
    // 600 steps of 50 ms add 30 s to 0.17. With a window of 20 s, the oldest sample kept must be
    // the one at 10.17.
    QCOMPARE(surface->viewEnd(), 30.17);
    QCOMPARE(series(*f.page, 7)->times().first(), 10.17);
}

// Double clicks on different plots flip one shared state: the first plot hides the configuration
// box and the eighth brings it back. isHidden reads the widget's own flag, so the result doesn't
// depend on the page being on screen.
void TestOviraWidget::configurationToggle()
{
    Fixture f;
    auto *config = f.page->findChild<QGroupBox *>("_gbConfiguration");
    QVERIFY(!config->isHidden());
    // The slot is called by name, and invokeMethod returns false if it is renamed or no longer
    // known to the meta object, which QVERIFY catches.
    QVERIFY(QMetaObject::invokeMethod(f.page, "plot1DoubleClicked"));
    QVERIFY(config->isHidden());
    QVERIFY(QMetaObject::invokeMethod(f.page, "plot8DoubleClicked"));
    QVERIFY(!config->isHidden());
}

// Creates the QApplication before the tests build widgets. The moc file included after it holds
// the meta object for the class declared above, without which the program would not link.
QTEST_MAIN(TestOviraWidget)
#include "tst_ovirawidget.moc"
