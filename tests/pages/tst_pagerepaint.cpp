// A page that scrolls its plots must get them painted on screen, not only
// rendered into their pixmaps.
#include "imu.h"
#include "imutabwidget.h"
#include "kelvo8.h"
#include "kelvo8tabwidget.h"
#include "ovira.h"
#include "ovirawidget.h"
#include "plotitem.h"
#include "plotsurface.h"
#include "plotview.h"

#include <QtTest>

namespace {

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class TestPageRepaint : public QObject
{
    Q_OBJECT

private slots:
    void scrollingRepaintsSurfaces_data();
    void scrollingRepaintsSurfaces();
};

void TestPageRepaint::scrollingRepaintsSurfaces_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("IMU") << Device::KindImu;
    QTest::newRow("Ovira8") << Device::KindOvira;
    QTest::newRow("Kelvo8") << Device::KindKelvo8;
}

void TestPageRepaint::scrollingRepaintsSurfaces()
{
    QFETCH(int, kind);
    ManualClock clock;
    IMU imu;
    imu.infoReceived = true;
    Ovira ovira;
    Kelvo8 kelvo8;
    kelvo8.outputMode = Kelvo8::ModeCelsius;

    DevicePage *page = nullptr;
    std::function<void(int)> feed;
    if (kind == Device::KindImu) {
        auto *p = new IMUTabWidget(nullptr, 1234, nullptr, &clock);
        p->setDevice(&imu);
        feed = [p](int i) { p->addAccelReadings(0, 0, 1); p->addRateReadings(i, 0, 0); };
        page = p;
    } else if (kind == Device::KindOvira) {
        auto *p = new OviraWidget(nullptr, 1234, nullptr, &clock);
        p->setDevice(&ovira);
        feed = [p, &ovira](int i) { ovira.pressure[0] = i % 10; p->updateReadings(); };
        page = p;
    } else {
        auto *p = new Kelvo8TabWidget(nullptr, 1234, nullptr, &clock);
        p->setDevice(&kelvo8);
        feed = [p, &kelvo8](int i) { kelvo8.channel[0] = 20 + i % 10; p->updateReadings(); };
        page = p;
    }
    std::unique_ptr<DevicePage> owner(page);
    page->resize(900, 600);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    QTest::qWait(50);

    PaintCounter counter;
    ostrel::PlotSurface *surface = page->plotView()->plotItem(0)->surface();
    surface->installEventFilter(&counter);
    for (int i = 0; i < 20; ++i) {
        clock.advanceMs(100);
        feed(i);
    }
    QTRY_VERIFY(counter.paints > 0);
    QVERIFY(surface->viewEnd() > 1.0);
}

QTEST_MAIN(TestPageRepaint)
#include "tst_pagerepaint.moc"
