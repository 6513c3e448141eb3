/*
 * Exercises the Kelvo8 tab page by finding its controls by object name, working them, and checking
 * the plots, labels, device record and CAN frames that result. A Fixture pairs a page with a
 * record from makeKelvo8; some tests add a BusFixture to collect sent frames and a BoxRecorder to
 * count message boxes. Settings travel in two steps: clicks and typing change the controls, then
 * Send Config sends a frame and updates the record. Readings travel the other way, from the record
 * through tick to the plots and labels.
 */
#include "pages/kelvo8tabwidget.h"
#include "devices/kelvo8.h"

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
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {
const quint16 Tag = 0x0C0D;
const quint16 Serial = 0x1234;

std::unique_ptr<Kelvo8> makeKelvo8(quint8 outputMode)
{
    auto kelvo8 = std::make_unique<Kelvo8>();
    kelvo8->serialNumber = Serial;
    kelvo8->outputMode = outputMode;
    // D888 modes have IDs four apart, so mode 2 gives 0x0F0 + 8 = 0x0F8, matching the ID in its
    // button caption. Other modes get 0x123, which setDevice expects to see as text.
    kelvo8->canId = Kelvo8::isD888Mode(outputMode) ? quint16(0x0F0 + 4 * outputMode) : quint16(0x123);
    kelvo8->baudIndex = 1;
    kelvo8->version = 1.5f;
    for (int i = 0; i < 8; ++i)
        kelvo8->channel[i] = 20.0 + i;
    kelvo8->batteryVolts = 12.0;
    kelvo8->boardTemp = 30.0;
    return kelvo8;
}

// Looks the button up by object name, so mode must be 0 to 5. Another number finds no child and
// gives a null pointer, which the callers here would dereference.
QRadioButton *modeButton(const Kelvo8TabWidget &page, int mode)
{
    return page.findChild<QRadioButton *>(QString("_rbMode%1").arg(mode));
}
}

class TestKelvo8TabWidget : public QObject
{
    Q_OBJECT

private slots:
    void formWidgets_data();
    void formWidgets();
    void formStartValues();
    void plotRows();
    void withoutRecord();
    void setDevice_data();
    void setDevice();
    void modeButtons();
    void sendConfig_data();
    void sendConfig();
    void millivoltRangeFollowsTheRecord();
    void graphScaleRange_data();
    void graphScaleRange();
    void plottingAndLabels();

private:
    // Hands the record to the RecordPage base and keeps a plain pointer to it, through which tests
    // change readings. The base is built before the member, so record.get() is already set when
    // kelvo8 is initialised.
    struct Fixture : RecordPage<Kelvo8TabWidget, Kelvo8>
    {
        explicit Fixture(quint8 outputMode = Kelvo8::ModeCelsius, CANControl *can = nullptr)
            : RecordPage(makeKelvo8(outputMode), can, Tag, "Kelvo8"), kelvo8(record.get())
        {
        }
        Kelvo8 *const kelvo8;
    };
};

// One row per named widget: object name, class and expected text. Other tests reach the same
// widgets through findChild, so renaming one breaks more than its own row here.
void TestKelvo8TabWidget::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");

    QTest::newRow("config") << "_gbConfiguration" << "QGroupBox" << "Configuration";
    QTest::newRow("live") << "_gbLiveData" << "QGroupBox" << "Live Data";
    QTest::newRow("modes") << "groupBox" << "QGroupBox" << "CAN Output Mode";
    QTest::newRow("readings") << "_gbReadings" << "QGroupBox" << "Device Readings";
    QTest::newRow("range") << "_gbRange" << "QGroupBox" << "Graph Scale";
    QTest::newRow("version") << "_lblVersion" << "QLabel" << "Version";
    QTest::newRow("id label") << "_lblCanID" << "QLabel" << "CAN ID:";
    QTest::newRow("id") << "_leCanID" << "QLineEdit" << "";
    QTest::newRow("baud label") << "_lblBaud" << "QLabel" << "Baud:";
    QTest::newRow("baud") << "_cmbBaud" << "QComboBox" << "";
    QTest::newRow("set") << "_pbSetBaud" << "QPushButton" << "Set";
    QTest::newRow("rate label") << "_lblTransmitRate" << "QLabel" << "Transmit Rate:";
    QTest::newRow("rate") << "_cmbTransRate" << "QComboBox" << "";
    QTest::newRow("send") << "_pbSendConfig" << "QPushButton" << "Send Config";
    QTest::newRow("mode 0") << "_rbMode0" << "QRadioButton" << "D888 Mode @ ID 0x0F0";
    QTest::newRow("mode 1") << "_rbMode1" << "QRadioButton" << "D888 Mode @ ID 0x0F4";
    QTest::newRow("mode 2") << "_rbMode2" << "QRadioButton" << "D888 Mode @ ID 0x0F8";
    QTest::newRow("mode 3") << "_rbMode3" << "QRadioButton" << "D888 Mode @ ID 0x0FC";
    QTest::newRow("mode 4") << "_rbMode4" << "QRadioButton" << "Standard Mode - Temp Celcius";
    QTest::newRow("mode 5") << "_rbMode5" << "QRadioButton" << "Standard Mode - Millivolts";
    QTest::newRow("battery") << "_lblBatVolts" << "QLabel" << "TextLabel";
    QTest::newRow("board") << "_lblBoardTemp" << "QLabel" << "TextLabel";
    QTest::newRow("min") << "_sbScaleMin" << "QDoubleSpinBox" << "";
    QTest::newRow("scale") << "_sbGraphScale" << "QDoubleSpinBox" << "";
    QTest::newRow("trace") << "_chkLiveTrace" << "QCheckBox" << "Live Trace";
}

void TestKelvo8TabWidget::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);

    verifyFormWidget(Kelvo8TabWidget(nullptr, Tag), name, className, text);
}

void TestKelvo8TabWidget::formStartValues()
{
    Kelvo8TabWidget page(nullptr, Tag);
    QCOMPARE(page.objectName(), QStringLiteral("Kelvo8TabWidget"));
    QCOMPARE(page.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(page.size(), QSize(656, 591));
    QCOMPARE(page.findChild<QLineEdit *>("_leCanID")->inputMask(), QStringLiteral("HHH"));

    verifyComboItems(page, "_cmbBaud", {"125K", "250K", "500K", "1M"});
    verifyComboItems(page, "_cmbTransRate",
                     {"50 Hz", "20 Hz", "10 Hz", "5 Hz", "1 Hz", "1/10 Hz", "1/30 Hz", "1/60 Hz"});
    // A failed check inside verifyComboItems returns from that helper alone, so the failure has to
    // be asked for here to stop the test.
    if (QTest::currentTestFailed())
        return;
    for (int mode = 0; mode < 6; ++mode) {
        QVERIFY(!modeButton(page, mode)->isChecked());
        QVERIFY(modeButton(page, mode)->autoExclusive());
    }
    // With no button checked the mode reads 0, the same number as the first D888 mode, so 0 alone
    // doesn't prove that a choice was made.
    QCOMPARE(page.outputMode(), quint8(0));
    auto *min = page.findChild<QDoubleSpinBox *>("_sbScaleMin");
    QCOMPARE(min->minimum(), 0.0);
    QCOMPARE(min->maximum(), 1400.0);
    QCOMPARE(min->value(), 0.0);
    auto *scale = page.findChild<QDoubleSpinBox *>("_sbGraphScale");
    QCOMPARE(scale->minimum(), 10.0);
    QCOMPARE(scale->maximum(), 2000.0);
    QCOMPARE(scale->value(), 1500.0);
    QVERIFY(page.findChild<QCheckBox *>("_chkLiveTrace")->isChecked());
    QCOMPARE(page.findChild<QGroupBox *>("_gbConfiguration")->sizePolicy().horizontalPolicy(),
             QSizePolicy::Fixed);
    auto *outer = page.findChild<QHBoxLayout *>("_hlTabLayout");
    QVERIFY(outer);
    QCOMPARE(outer->stretch(0), 0);
    QCOMPARE(outer->stretch(1), 1);
    QCOMPARE(page.plotView()->parentWidget(), page.findChild<QGroupBox *>("_gbLiveData"));
}

void TestKelvo8TabWidget::plotRows()
{
    Kelvo8TabWidget page(nullptr, Tag);
    ostrel::PlotView *view = page.plotView();
    QCOMPARE(view->plotCount(), 8);
    QVERIFY(!view->timeAxisVisible());
    for (int row = 0; row < 8; ++row) {
        ostrel::PlotItem *item = view->plotItem(row);
        QCOMPARE(item->lineCount(), 1);
        QCOMPARE(item->surface()->label(0)->name(), QString("Port %1").arg(row + 1));
        QCOMPARE(item->surface()->label(0)->decimals(), 1);
        QCOMPARE(item->surface()->line(0)->color(), DevicePage::traceColor(row));
    }
    page.show();
    // On this page the S key must leave the markers off, whereas the Ovira page test expects the
    // same key to switch them on.
    QTest::keyClick(view, Qt::Key_S);
    QVERIFY(!view->plotItem(0)->markersVisible());
}

// Presses the buttons on a page that was never given a record. The BoxRecorder is set to answer
// Yes, so an unwanted baud change would not be held back by a refusal; the counts of boxes and
// frames must both stay 0.
void TestKelvo8TabWidget::withoutRecord()
{
    BusFixture bus;
    BoxRecorder boxes{QMessageBox::Yes};
    Kelvo8TabWidget page(&bus.can, Tag);
    page.findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(3);
    page.findChild<QPushButton *>("_pbSetBaud")->click();
    modeButton(page, 4)->click();
    page.findChild<QLineEdit *>("_leCanID")->setText("123");
    page.findChild<QPushButton *>("_pbSendConfig")->click();
    page.updateReadings();
    QCOMPARE(page.outputMode(), quint8(4));
    QCOMPARE(boxes.boxes.size(), 0);
    QCOMPARE(bus.takeFrames().size(), 0);
}

// IDs are expected in lower case without leading zeros, so 0x0F0 reads f0. Mode 9 has no button:
// the page must still report 9 and leave the ID and rate editable, as in standard modes 4 and 5.
void TestKelvo8TabWidget::setDevice_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("canIdText");
    QTest::addColumn<bool>("editable");
    QTest::newRow("mode 0") << 0 << "f0" << false;
    QTest::newRow("mode 3") << 3 << "fc" << false;
    QTest::newRow("mode 4") << 4 << "123" << true;
    QTest::newRow("mode 5") << 5 << "123" << true;
    QTest::newRow("mode 9") << 9 << "123" << true;
}

void TestKelvo8TabWidget::setDevice()
{
    QFETCH(int, mode);
    QFETCH(QString, canIdText);
    QFETCH(bool, editable);
    // The braces are needed: with parentheses, Fixture f(quint8(mode)) would declare a function
    // instead of an object.
    Fixture f{quint8(mode)};
    QCOMPARE(f.page->device(), f.kelvo8);
    QCOMPARE(f.page->outputMode(), quint8(mode));
    auto *edit = f.page->findChild<QLineEdit *>("_leCanID");
    QCOMPARE(edit->text(), canIdText);
    QCOMPARE(edit->isEnabled(), editable);
    QCOMPARE(f.page->findChild<QComboBox *>("_cmbTransRate")->isEnabled(), editable);
    QCOMPARE(f.page->findChild<QComboBox *>("_cmbTransRate")->currentIndex(), 0);
    QCOMPARE(f.page->findChild<QComboBox *>("_cmbBaud")->currentIndex(), 1);
    QCOMPARE(labelText(*f.page, "_lblVersion"), QStringLiteral("Version 1.50"));
    for (int m = 0; m < 6; ++m)
        QCOMPARE(modeButton(*f.page, m)->isChecked(), m == mode);
}

void TestKelvo8TabWidget::modeButtons()
{
    Fixture f{Kelvo8::ModeCelsius};
    auto *edit = f.page->findChild<QLineEdit *>("_leCanID");
    auto *rate = f.page->findChild<QComboBox *>("_cmbTransRate");
    modeButton(*f.page, 2)->click();
    QCOMPARE(f.page->outputMode(), quint8(2));
    QCOMPARE(edit->text(), QStringLiteral("f8"));
    QVERIFY(!edit->isEnabled());
    QVERIFY(!rate->isEnabled());
    QVERIFY(!modeButton(*f.page, 4)->isChecked());

    modeButton(*f.page, 5)->click();
    QCOMPARE(f.page->outputMode(), quint8(5));
    // Leaving D888 unlocks the field but doesn't bring back 123; the ID forced by mode 2 stays
    // until another is typed.
    QCOMPARE(edit->text(), QStringLiteral("f8"));
    QVERIFY(edit->isEnabled());
    QVERIFY(rate->isEnabled());
    // The record learns the mode only from Send Config.
    QCOMPARE(f.kelvo8->outputMode, Kelvo8::ModeCelsius);
}

// Frames are high byte first: bytes 0 and 1 hold the transmit period in milliseconds, 2 and 3 the
// serial number, 4 the mode, 5 and 6 the CAN ID. For 1/60 Hz the period is 60000 ms, or 0xEA60;
// for 50 Hz it is 20 ms, or 0x0014. The D888 row expects 0x0001 although rate index 7 is picked.
void TestKelvo8TabWidget::sendConfig_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("rateIndex");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("D888 0x0F8, rate ignored")
        << 2 << 7 << "" << bytes({0x00, 0x01, 0x12, 0x34, 0x02, 0x00, 0xF8, 0x00});
    QTest::newRow("Celsius 1/60 Hz")
        << 4 << 7 << "456" << bytes({0xEA, 0x60, 0x12, 0x34, 0x04, 0x04, 0x56, 0x00});
    QTest::newRow("millivolts 50 Hz")
        << 5 << 0 << "7" << bytes({0x00, 0x14, 0x12, 0x34, 0x05, 0x00, 0x07, 0x00});
}

void TestKelvo8TabWidget::sendConfig()
{
    QFETCH(int, mode);
    QFETCH(int, rateIndex);
    QFETCH(QString, typed);
    QFETCH(QByteArray, expected);

    BusFixture bus;
    BoxRecorder boxes;
    Fixture f(Kelvo8::ModeCelsius, &bus.can);
    f.page->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(rateIndex);
    // The mode is clicked before an ID is typed, because a D888 mode writes its own ID into the
    // field and locks it.
    modeButton(*f.page, mode)->click();
    if (!typed.isEmpty()) {
        auto *edit = f.page->findChild<QLineEdit *>("_leCanID");
        edit->clear();
        QTest::keyClicks(edit, typed);
    }
    f.page->findChild<QPushButton *>("_pbSendConfig")->click();

    const QVector<PcanRecord> frames = bus.takeFrames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].id, 0x011u);
    QCOMPARE(frameBytes(frames[0]), expected);
    QCOMPARE(f.kelvo8->outputMode, quint8(mode));
    // Rebuilds the ID from two frame bytes, for example 0x04 * 256 + 0x56 = 0x456. The mask is
    // needed because char may be signed, and 0xF8 would then count as -8.
    QCOMPARE(int(f.kelvo8->canId), int(expected[5] & 0xFF) * 256 + (expected[6] & 0xFF));
    QCOMPARE(boxes.boxes.size(), 0);
}

// The vertical range depends on the mode stored in the record, not on the button pressed. Clicking
// mode 5 therefore leaves 1500 in place, and the range becomes 0 to 5000 once Send Config has
// updated the record.
void TestKelvo8TabWidget::millivoltRangeFollowsTheRecord()
{
    BusFixture bus;
    BoxRecorder boxes;
    Fixture f(Kelvo8::ModeCelsius, &bus.can);
    QCOMPARE(series(*f.page, 0)->minimum(), 0.0);
    QCOMPARE(series(*f.page, 0)->maximum(), 1500.0);

    modeButton(*f.page, 5)->click();
    QCOMPARE(series(*f.page, 0)->maximum(), 1500.0);
    f.page->findChild<QPushButton *>("_pbSendConfig")->click();
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(series(*f.page, row)->minimum(), 0.0);
        QCOMPARE(series(*f.page, row)->maximum(), 5000.0);
    }
    // The graph scale has no say while the record is in millivolts.
    auto *scale = f.page->findChild<QDoubleSpinBox *>("_sbGraphScale");
    scale->setValue(100);
    // setValue doesn't emit editingFinished, so the signal is invoked by name to stand for a user
    // leaving the field.
    QVERIFY(QMetaObject::invokeMethod(scale, "editingFinished"));
    QCOMPARE(series(*f.page, 0)->maximum(), 5000.0);

    modeButton(*f.page, 4)->click();
    f.page->findChild<QPushButton *>("_pbSendConfig")->click();
    // The 100 entered during millivolt mode stayed in the spin box and takes effect when the
    // record returns to Celsius.
    QCOMPARE(series(*f.page, 0)->maximum(), 100.0);
    QCOMPARE(bus.takeFrames().size(), 2);
}

// The smaller of the two boxes becomes the low end, so a minimum of 1000 with a scale of 500 must
// give 500 to 1000.
void TestKelvo8TabWidget::graphScaleRange_data()
{
    QTest::addColumn<double>("minValue");
    QTest::addColumn<double>("scaleValue");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("ordered") << 100.0 << 900.0 << 100.0 << 900.0;
    QTest::newRow("min above max") << 1000.0 << 500.0 << 500.0 << 1000.0;
}

void TestKelvo8TabWidget::graphScaleRange()
{
    QFETCH(double, minValue);
    QFETCH(double, scaleValue);
    QFETCH(double, low);
    QFETCH(double, high);
    Fixture f;
    auto *min = f.page->findChild<QDoubleSpinBox *>("_sbScaleMin");
    auto *scale = f.page->findChild<QDoubleSpinBox *>("_sbGraphScale");
    min->setValue(minValue);
    scale->setValue(scaleValue);
    // Nothing moves until editing ends.
    QCOMPARE(series(*f.page, 0)->maximum(), 1500.0);
    QVERIFY(QMetaObject::invokeMethod(min, "editingFinished"));
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(series(*f.page, row)->minimum(), low);
        QCOMPARE(series(*f.page, row)->maximum(), high);
    }
}

// tick counts in milliseconds, the plots in seconds. Samples are accepted at shorter intervals
// than labels and view are refreshed, so the steps are chosen to land between the two limits.
void TestKelvo8TabWidget::plottingAndLabels()
{
    Fixture f;
    ostrel::PlotSurface *surface = f.page->plotView()->plotItem(0)->surface();
    QCOMPARE(labelText(*f.page, "_lblBatVolts"), QStringLiteral("TextLabel"));
    QCOMPARE(labelText(*f.page, "_lblBoardTemp"), QStringLiteral("TextLabel"));

    f.tick(100);
    QCOMPARE(sampleCount(*f.page, 0), 1);
    QCOMPARE(series(*f.page, 7)->values().first(), 27.0);
    QCOMPARE(f.page->plotView()->plotItem(7)->surface()->label(0)->value(), 27.0);
    QCOMPARE(labelText(*f.page, "_lblBatVolts"), QStringLiteral("Battery Volts: 12.00 V"));
    QCOMPARE(labelText(*f.page, "_lblBoardTemp"), QStringLiteral("Board Temp:  30.00 deg C"));
    QCOMPARE(surface->viewEnd(), 0.1);
    QCOMPARE(surface->viewStart(), 0.1 - 30.0);

    // 20 ms later: dropped. 30 ms after the first: plotted, but no refresh yet.
    f.kelvo8->batteryVolts = 11.5;
    f.tick(20);
    QCOMPARE(sampleCount(*f.page, 0), 1);
    f.tick(10);
    QCOMPARE(sampleCount(*f.page, 0), 2);
    QCOMPARE(labelText(*f.page, "_lblBatVolts"), QStringLiteral("Battery Volts: 12.00 V"));
    QCOMPARE(surface->viewEnd(), 0.1);
    f.tick(40); // 0.17
    QCOMPARE(labelText(*f.page, "_lblBatVolts"), QStringLiteral("Battery Volts: 11.50 V"));
    QCOMPARE(surface->viewEnd(), 0.17);

    // 700 steps of 50 ms add 35 s to 0.17. The view spans 30 s, so the oldest sample kept must be
    // the one at 5.17.
    f.tick(50, 700);
    QCOMPARE(surface->viewEnd(), 35.17);
    QCOMPARE(series(*f.page, 3)->times().first(), 5.17);
}

// Supplies main and the QApplication that widgets need. The moc include after it is required
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestKelvo8TabWidget)
#include "tst_kelvo8tabwidget.moc"
