// The Fit and Pause buttons every page adds to its form, driven as a user
// would: readings arrive on the page clock, the buttons and keys are pressed.
#include "pages/imutabwidget.h"
#include "devices/kelvo8.h"
#include "pages/kelvo8tabwidget.h"
#include "devices/ovira.h"
#include "pages/ovirawidget.h"

#include "tests/pages/pagetestsupport.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

const quint16 Tag = 0x5A5A;

std::unique_ptr<Ovira> makeOvira()
{
    auto ovira = std::make_unique<Ovira>();
    ovira->serialNumber = 2001;
    ovira->canId = 0x430;
    ovira->baudIndex = 3;
    ovira->version = 1.55f;
    ovira->canMode = Ovira::CanModePressure;
    return ovira;
}

std::unique_ptr<Kelvo8> makeKelvo8()
{
    auto kelvo8 = std::make_unique<Kelvo8>();
    kelvo8->serialNumber = 3001;
    kelvo8->outputMode = Kelvo8::ModeCelsius;
    kelvo8->canId = 0x480;
    kelvo8->baudIndex = 3;
    kelvo8->version = 1.5f;
    return kelvo8;
}

// The layout that holds `w` directly, searched from `top` down.
QLayout *layoutHolding(QLayout *top, QWidget *w)
{
    if (!top)
        return nullptr;
    if (top->indexOf(w) >= 0)
        return top;
    for (int i = 0; i < top->count(); ++i) {
        if (QLayout *found = layoutHolding(top->itemAt(i)->layout(), w))
            return found;
    }
    return nullptr;
}

void pressKey(QWidget *w, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

} // namespace

class TestPlotControls : public QObject
{
    Q_OBJECT

private slots:
    void placedBelowTheForm_data();
    void placedBelowTheForm();
    void oviraFitShowsEveryPort();
    void kelvo8FitShowsRoomTemperature();
    void pauseKeepsCapturing();
    void pauseKeyFollowsButton();
};

void TestPlotControls::placedBelowTheForm_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("liveTrace");
    QTest::newRow("Ovira8") << "ovira8" << "_chkLiveTrace";
    QTest::newRow("Kelvo8") << "kelvo8" << "_chkLiveTrace";
    QTest::newRow("IMU") << "imu" << "_chkStreamActive";
}

void TestPlotControls::placedBelowTheForm()
{
    QFETCH(QString, kind);
    QFETCH(QString, liveTrace);
    std::unique_ptr<DevicePage> page;
    if (kind == "ovira8")
        page = std::make_unique<OviraWidget>(nullptr, Tag);
    else if (kind == "kelvo8")
        page = std::make_unique<Kelvo8TabWidget>(nullptr, Tag);
    else
        page = std::make_unique<IMUTabWidget>(nullptr, Tag);

    auto *check = page->findChild<QCheckBox *>(liveTrace);
    QVERIFY(check);
    QVERIFY(check->isChecked());
    QPushButton *pause = page->pauseButton();
    QPushButton *fit = page->fitButton();
    QVERIFY(pause && fit);
    QCOMPARE(pause->text(), QString("Pause"));
    QVERIFY(pause->isCheckable());
    QVERIFY(!pause->isChecked());
    QCOMPARE(fit->text(), QString("Fit"));
    // Side by side, in the settings column after the form's last control
    // (the live tracing check box), and the check box's row is its own.
    auto *config = page->findChild<QGroupBox *>("_gbConfiguration");
    QLayout *column = config->layout();
    QCOMPARE(layoutHolding(column, check), column);
    QWidget *additions = pause->parentWidget();
    QCOMPARE(fit->parentWidget(), additions);
    QCOMPARE(additions->parentWidget(), config);
    QCOMPARE(column->indexOf(additions), column->indexOf(check) + 1);
    QLayout *row = layoutHolding(additions->layout(), pause);
    QVERIFY(row && row->indexOf(fit) == row->indexOf(pause) + 1);
}

void TestPlotControls::oviraFitShowsEveryPort()
{
    RecordPage<OviraWidget, Ovira> f(makeOvira(), nullptr, Tag, "Ovira8");
    // Port i reads from 15 + 5 i up to 16 + 5 i: above the ±10 kPa scale but port 0.
    for (int k = 0; k <= 10; ++k) {
        for (int i = 0; i < OviraWidget::PortCount; ++i)
            f.record->pressure[i] = 15.0 + 5.0 * i + k / 10.0;
        f.tick(20);
    }
    f.tick(40);
    const ostrel::LinePlot *port3 = series(*f.page, 3);
    QCOMPARE(port3->maximum(), 10.0);
    f.page->fitButton()->click();
    for (int i = 0; i < OviraWidget::PortCount; ++i) {
        QCOMPARE(series(*f.page, i)->minimum(), 15.0 + 5.0 * i - 0.1);
        QCOMPARE(series(*f.page, i)->maximum(), 16.0 + 5.0 * i + 0.1);
    }
    // The graph scale shows what it showed; changing it puts one scale back on every row.
    auto *scale = f.page->findChild<QDoubleSpinBox *>("_sbGraphScale");
    QCOMPARE(scale->value(), 10.0);
    scale->setValue(50.0);
    QCOMPARE(series(*f.page, 5)->minimum(), -50.0);
    QCOMPARE(series(*f.page, 5)->maximum(), 50.0);
}

void TestPlotControls::kelvo8FitShowsRoomTemperature()
{
    RecordPage<Kelvo8TabWidget, Kelvo8> f(makeKelvo8(), nullptr, Tag, "Kelvo8");
    QCOMPARE(series(*f.page, 0)->maximum(), 1500.0);
    for (int k = 0; k <= 10; ++k) {
        for (int i = 0; i < Kelvo8TabWidget::ChannelCount; ++i)
            f.record->channel[i] = 20.0 + i * 0.5 + k * 0.5; // 5 °C rise
        f.tick(100);
    }
    // F on the plot view does what the button does.
    pressKey(f.page->plotView(), Qt::Key_F);
    for (int i = 0; i < Kelvo8TabWidget::ChannelCount; ++i) {
        QCOMPARE(series(*f.page, i)->minimum(), 20.0 + i * 0.5 - 0.5);
        QCOMPARE(series(*f.page, i)->maximum(), 25.0 + i * 0.5 + 0.5);
    }
}

void TestPlotControls::pauseKeepsCapturing()
{
    RecordPage<OviraWidget, Ovira> f(makeOvira(), nullptr, Tag, "Ovira8");
    auto stamp = [&f](int k) {
        for (int i = 0; i < OviraWidget::PortCount; ++i)
            f.record->pressure[i] = k;
    };
    // 2 s live, 25 s paused (longer than the 20 s window), 1 s live again;
    // one reading every 20 ms, each plotted (the page keeps one per 16 ms).
    int k = 0;
    for (; k < 100; ++k) {
        stamp(k);
        f.tick(20);
    }
    const int beforePause = sampleCount(*f.page, 0);
    QVERIFY(beforePause >= 100);
    const double frozenEnd = f.page->plotView()->plotItem(0)->surface()->viewEnd();
    f.page->pauseButton()->click();
    QVERIFY(f.page->plotView()->isPaused());
    for (; k < 1350; ++k) {
        stamp(k);
        f.tick(20);
    }
    // The view stood still and kept every sample.
    QCOMPARE(f.page->plotView()->plotItem(0)->surface()->viewEnd(), frozenEnd);
    QCOMPARE(sampleCount(*f.page, 0), beforePause + 1250);
    f.page->pauseButton()->click();
    QVERIFY(!f.page->plotView()->isPaused());
    for (; k < 1400; ++k) {
        stamp(k);
        f.tick(20);
    }
    // Back to following the newest reading, with each reading of the last
    // 20 s in place, one apart: no gap where the pause ended.
    const ostrel::LinePlot *port = series(*f.page, 0);
    QCOMPARE(port->values().last(), 1399.0);
    const double newest = port->times().last();
    QVERIFY(qAbs(f.page->plotView()->plotItem(0)->surface()->viewEnd() - newest) < 0.04);
    int inWindow = 0;
    for (int j = 0; j < port->values().size(); ++j) {
        if (port->times().at(j) < newest - 20.0)
            continue;
        ++inWindow;
        if (j > 0)
            QCOMPARE(port->values().at(j) - port->values().at(j - 1), 1.0);
    }
    // 20 s of readings 20 ms apart, both ends included.
    QCOMPARE(inWindow, 1001);
}

void TestPlotControls::pauseKeyFollowsButton()
{
    RecordPage<Kelvo8TabWidget, Kelvo8> f(makeKelvo8(), nullptr, Tag, "Kelvo8");
    // Pressed on the view, shown on the button, and back.
    pressKey(f.page->plotView(), Qt::Key_P);
    QVERIFY(f.page->pauseButton()->isChecked());
    pressKey(f.page->plotView(), Qt::Key_P);
    QVERIFY(!f.page->pauseButton()->isChecked());
    f.page->pauseButton()->click();
    QVERIFY(f.page->plotView()->isPaused());
    // Live Trace is a different thing: it stays as it is.
    QVERIFY(f.page->liveTrace());
    QVERIFY(f.page->findChild<QCheckBox *>("_chkLiveTrace")->isChecked());
}

QTEST_MAIN(TestPlotControls)
#include "tst_plotcontrols.moc"
