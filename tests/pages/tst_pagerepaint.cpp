// A page that scrolls its plots must get them painted on screen, not only
// rendered into their pixmaps.
#include "plot/coveredwindows.h"
#include "tests/pages/eventcounter.h"
#include "devices/imu.h"
#include "pages/imutabwidget.h"
#include "devices/kelvo8.h"
#include "pages/kelvo8tabwidget.h"
#include "plot/lineplot.h"
#include "devices/ovira.h"
#include "pages/ovirawidget.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"

#include <QLabel>
#include <QtTest>

#ifdef KORVANE_HAVE_XCB
#include <xcb/xproto.h>
#endif

#include <functional>
#include <memory>

namespace {

} // namespace

// Feeds simulated readings to real device pages and counts the paint and layout events that
// follow. Each test builds a FedPage for the kind in its data row, waits until the window is
// exposed, then installs EventCounter filters so that only later events count. Time comes from a
// ManualClock, advanced 100 ms before each reading, so view positions follow from the number of
// readings. The covered-window test also hands made-up X visibility events to the application's
// filter.
class TestPageRepaint : public QObject
{
    Q_OBJECT

private slots:
    void scrollingRepaintsSurfaces_data();
    void scrollingRepaintsSurfaces();
    void coveredWindowKeepsSamplesDrawsNothing_data();
    void coveredWindowKeepsSamplesDrawsNothing();
    void newReadingsPaintTheLabelsOnly_data();
    void newReadingsPaintTheLabelsOnly();
};

void TestPageRepaint::scrollingRepaintsSurfaces_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("IMU") << Device::KindImu;
    QTest::newRow("Ovira8") << Device::KindOvira;
    QTest::newRow("Kelvo8") << Device::KindKelvo8;
}

namespace {

// One page of each kind, its record and a way to feed it reading i.
struct FedPage
{
    // The records come before the page, so they are destroyed after it; the page reads them
    // through the pointer given to setDevice().
    IMU imu;
    Ovira ovira;
    Kelvo8 kelvo8;
    std::unique_ptr<DevicePage> page;
    // The Ovira8 and Kelvo8 closures capture this, and all three the raw page pointer, so a
    // FedPage has to stay where it was built.
    std::function<void(int)> feed;

    FedPage(int kind, Clock *clock)
    {
        imu.infoReceived = true;
        kelvo8.outputMode = Kelvo8::ModeCelsius;
        if (kind == Device::KindImu) {
            auto *p = new IMUTabWidget(nullptr, 1234, nullptr, clock);
            p->setDevice(&imu);
            feed = [p](int i) { p->addAccelReadings(0, 0, 1); p->addRateReadings(i, 0, 0); };
            page.reset(p);
        } else if (kind == Device::KindOvira) {
            auto *p = new OviraWidget(nullptr, 1234, nullptr, clock);
            p->setDevice(&ovira);
            feed = [this, p](int i) {
                ovira.pressure[0] = i % 10;
                // A new value for each reading with the same number of digits: readings 3 to 12
                // give 12.03 to 12.12. The label test relies on this to get a repaint without a
                // new layout.
                ovira.batteryVolts = 12.0 + 0.01 * i;
                p->updateReadings();
            };
            page.reset(p);
        } else {
            auto *p = new Kelvo8TabWidget(nullptr, 1234, nullptr, clock);
            p->setDevice(&kelvo8);
            feed = [this, p](int i) {
                kelvo8.channel[0] = 20 + i % 10;
                kelvo8.batteryVolts = 12.0 + 0.01 * i;
                p->updateReadings();
            };
            page.reset(p);
        }
        page->resize(900, 600);
        page->show();
    }
};

#ifdef KORVANE_HAVE_XCB
// Tells the application's covered-window filter what an X server would.
void reportVisibility(QWidget *window, quint8 state)
{
    xcb_visibility_notify_event_t event;
    memset(&event, 0, sizeof event);
    event.response_type = XCB_VISIBILITY_NOTIFY;
    // windowHandle() is null until the window has been created, so the page must be shown first.
    event.window = xcb_window_t(window->windowHandle()->winId());
    event.state = state;
    long result = 0;
    ostrel::CoveredWindows::instance()->nativeEventFilter("xcb_generic_event_t", &event, &result);
}
#endif

} // namespace

void TestPageRepaint::scrollingRepaintsSurfaces()
{
    QFETCH(int, kind);
    // Declared before the page, which keeps a pointer to it, and so destroyed after it.
    ManualClock clock;
    FedPage f(kind, &clock);
    DevicePage *page = f.page.get();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    // Lets the paints of showing the window pass before counting starts.
    QTest::qWait(50);

    EventCounter counter(QEvent::Paint);
    ostrel::PlotSurface *surface = page->plotView()->plotItem(0)->surface();
    surface->installEventFilter(&counter);
    for (int i = 0; i < 20; ++i) {
        clock.advanceMs(100);
        f.feed(i);
    }
    // Paints arrive through the event loop and may be merged, so the test waits for at least one,
    // not for one per reading.
    QTRY_VERIFY(counter.count > 0);
    QVERIFY(surface->viewEnd() > 1.0);
}

void TestPageRepaint::coveredWindowKeepsSamplesDrawsNothing_data()
{
    scrollingRepaintsSurfaces_data();
}

void TestPageRepaint::coveredWindowKeepsSamplesDrawsNothing()
{
#ifndef KORVANE_HAVE_XCB
    QSKIP("built without xcb's headers: no window is ever covered");
#else
    // Covered by another window, the page keeps its samples but neither renders
    // nor paints its plots; uncovered, it shows the newest window again.
    QFETCH(int, kind);
    ManualClock clock;
    FedPage f(kind, &clock);
    DevicePage *page = f.page.get();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    ostrel::PlotView *view = page->plotView();
    ostrel::PlotSurface *surface = view->plotItem(0)->surface();
    for (int i = 0; i < 5; ++i) {
        clock.advanceMs(100);
        f.feed(i);
    }
    QTRY_VERIFY(surface->viewEnd() > 0.0);
    QTest::qWait(50);
    // Five readings are in by now; the count must grow while the window is covered.
    const int before = view->plotItem(0)->surface()->line(0)->count();
    const QImage shown = surface->grab().toImage();

    reportVisibility(page, XCB_VISIBILITY_FULLY_OBSCURED);
    EventCounter counter(QEvent::Paint);
    surface->installEventFilter(&counter);
    for (int i = 5; i < 25; ++i) {
        clock.advanceMs(100);
        f.feed(i);
    }
    // Runs the event loop long enough for a paint that was wrongly scheduled to arrive and be
    // counted.
    QTest::qWait(50);
    // Checked before the grab below, which makes the surface paint itself.
    QCOMPARE(counter.count, 0);
    QCOMPARE(surface->grab().toImage(), shown);
    QVERIFY(surface->line(0)->count() > before);

    reportVisibility(page, XCB_VISIBILITY_PARTIALLY_OBSCURED);
    clock.advanceMs(100);
    f.feed(25);
    QTRY_VERIFY(counter.count > 0);
    QVERIFY(surface->grab().toImage() != shown);
    // 5 readings before covering, 20 while covered and 1 after make 26 steps of 100 ms, so the
    // view ends at 2.6 s.
    QCOMPARE(surface->viewEnd(), 2.6);
    reportVisibility(page, XCB_VISIBILITY_UNOBSCURED);
#endif
}

void TestPageRepaint::newReadingsPaintTheLabelsOnly_data()
{
    // No IMU row: its feed sends only acceleration and rate, no battery voltage.
    QTest::addColumn<int>("kind");
    QTest::newRow("Ovira8") << Device::KindOvira;
    QTest::newRow("Kelvo8") << Device::KindKelvo8;
}

// Many new readings a second: the labels are painted, the box they sit in is not
// painted again under them each time.
void TestPageRepaint::newReadingsPaintTheLabelsOnly()
{
    QFETCH(int, kind);
    ManualClock clock;
    FedPage f(kind, &clock);
    DevicePage *page = f.page.get();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    // Activation can repaint widgets, so it is settled before anything is counted.
    page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(page));
    auto *battery = page->findChild<QLabel *>(QStringLiteral("_lblBatVolts"));
    QVERIFY(battery);
    // The first readings lay the labels out.
    for (int i = 0; i < 3; ++i) {
        clock.advanceMs(100);
        f.feed(i);
        QCoreApplication::processEvents();
    }
    EventCounter label(QEvent::Paint);
    EventCounter box(QEvent::Paint);
    EventCounter layouts(QEvent::LayoutRequest);
    battery->installEventFilter(&label);
    battery->parentWidget()->installEventFilter(&box);
    // A label whose size hint may have changed posts its LayoutRequest to the parent, so the box
    // is where to count them.
    battery->parentWidget()->installEventFilter(&layouts);
    for (int i = 3; i < 13; ++i) {
        clock.advanceMs(100);
        f.feed(i);
        // Delivers the paint of this reading before the next one; otherwise several updates would
        // merge into one and the count would fall below 10.
        QCoreApplication::processEvents();
    }
    QCOMPARE(label.count, 10);
    QCOMPARE(box.count, 0);
    // Only digits changed: nothing was laid out again.
    QCOMPARE(layouts.count, 0);
}

QTEST_MAIN(TestPageRepaint)
#include "tst_pagerepaint.moc"
