/*
 * Plays the X server for CoveredWindows: synthetic xcb events go straight into its native event
 * filter, and the tests then ask which windows count as covered and which signals or callbacks
 * followed. Widgets that were really shown supply the window ids. The last test feeds the shared
 * filter instead, because that is the one isOnScreen() goes by, and checks that a covered view
 * keeps its old picture until it is uncovered. Without xcb's headers the test bodies are empty and
 * init() skips them.
 */
#include "plot/coveredwindows.h"
#include "plot/lineplot.h"
#include "plot/onscreen.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"

#include <QtTest>

#ifdef KORVANE_HAVE_XCB
#include <xcb/xproto.h>
#endif

#include <memory>

using namespace ostrel;

namespace {

// The type name under which Qt's xcb plugin passes its native events. The bytes mean something
// else under another name, so the filter has to go by it.
const QByteArray XcbEvents("xcb_generic_event_t");
const double WindowEnd = 10.0;

// One event as the xcb plugin hands it to the filters: what happened to
// which window.
enum class Happened { FullyCovered, PartlyCovered, Uncovered, Unmapped, Destroyed, Exposed };

struct Step
{
    Happened what;
    bool ours;          // our window, or one of another program
    bool sentByClient;  // delivered through SendEvent
};

#ifdef KORVANE_HAVE_XCB
// Feeds one synthetic event to the filter; returns what the filter answered.
bool feed(CoveredWindows *filter, const Step &step, quint32 ourId, const QByteArray &type = XcbEvents)
{
    // Another program's window is our id moved far enough to match no window of the test.
    const quint32 id = step.ours ? ourId : ourId + 0x100000;
    // Every xcb event is 32 bytes on the wire.
    union {
        // nativeEventFilter() takes an untyped pointer and response_type says which layout
        // applies, so the layouts share one block.
        xcb_generic_event_t generic;
        xcb_visibility_notify_event_t visibility;
        xcb_unmap_notify_event_t unmap;
        xcb_destroy_notify_event_t destroy;
        xcb_expose_event_t expose;
        char bytes[32];
    } event;
    memset(&event, 0, sizeof event);
    switch (step.what) {
    case Happened::FullyCovered:
    case Happened::PartlyCovered:
    case Happened::Uncovered:
        event.visibility.response_type = XCB_VISIBILITY_NOTIFY;
        event.visibility.window = id;
        event.visibility.state = step.what == Happened::FullyCovered    ? XCB_VISIBILITY_FULLY_OBSCURED
                                 : step.what == Happened::PartlyCovered ? XCB_VISIBILITY_PARTIALLY_OBSCURED
                                                                        : XCB_VISIBILITY_UNOBSCURED;
        break;
    case Happened::Unmapped:
        event.unmap.response_type = XCB_UNMAP_NOTIFY;
        event.unmap.event = id;
        event.unmap.window = id;
        break;
    case Happened::Destroyed:
        event.destroy.response_type = XCB_DESTROY_NOTIFY;
        event.destroy.event = id;
        event.destroy.window = id;
        break;
    case Happened::Exposed:
        // An Expose carries the window where a visibility event has its state.
        event.expose.response_type = XCB_EXPOSE;
        event.expose.window = id;
        // A filter that read the state without looking at the event type first would take this for
        // a full cover.
        event.expose.x = XCB_VISIBILITY_FULLY_OBSCURED;
        break;
    }
    // The X server sets this top bit on events passed through SendEvent; the event type is in the
    // other seven bits.
    if (step.sentByClient)
        event.generic.response_type |= 0x80;
    long result = 0;
    return filter->nativeEventFilter(type, &event, &result);
}
#endif

// A shown top-level widget (offscreen platform: it has a window id, but no
// X server reports on it; the tests play the server).
std::unique_ptr<QWidget> shownWindow()
{
    auto widget = std::make_unique<QWidget>();
    widget->resize(200, 100);
    widget->show();
    // Callers check for null themselves: QVERIFY leaves the function with a plain return and can't
    // be used in one that returns a value.
    if (!QTest::qWaitForWindowExposed(widget.get()))
        return nullptr;
    return widget;
}

} // namespace

Q_DECLARE_METATYPE(QVector<Step>)

class TestCoveredWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void followsTheServer_data();
    void followsTheServer();
    void otherEventTypesAreIgnored();
    void watchesOurMappedWindowsOnly();
    void coveredViewRendersOnceUncovered();
};

// QtTest calls init() before each test function and each data row, and a skip here keeps the test
// itself from running.
void TestCoveredWindows::init()
{
#ifndef KORVANE_HAVE_XCB
    QSKIP("built without xcb's headers: no window is ever covered");
#endif
}

// The covered column is the state after the last step, and uncoveredSignals counts the changes
// from covered to at least partly visible. Unmapping and destroying end the covered state without
// a signal, since nothing came into view. An event sent by a client counts like one from the
// server.
void TestCoveredWindows::followsTheServer_data()
{
    QTest::addColumn<QVector<Step>>("steps");
    QTest::addColumn<bool>("covered");
    QTest::addColumn<int>("uncoveredSignals");

    const Step full{Happened::FullyCovered, true, false};
    const Step part{Happened::PartlyCovered, true, false};
    const Step clear{Happened::Uncovered, true, false};
    QTest::newRow("fully covered") << QVector<Step>{full} << true << 0;
    QTest::newRow("covered twice") << QVector<Step>{full, full} << true << 0;
    QTest::newRow("covered, then in part") << QVector<Step>{full, part} << false << 1;
    QTest::newRow("covered, then clear") << QVector<Step>{full, clear} << false << 1;
    QTest::newRow("covered, uncovered, covered") << QVector<Step>{full, clear, full} << true << 1;
    QTest::newRow("in part only") << QVector<Step>{part, clear} << false << 0;
    QTest::newRow("sent by a client") << QVector<Step>{{Happened::FullyCovered, true, true}} << true << 0;
    QTest::newRow("another program's window")
        << QVector<Step>{{Happened::FullyCovered, false, false}} << false << 0;
    QTest::newRow("another window uncovered")
        << QVector<Step>{full, {Happened::Uncovered, false, false}} << true << 0;
    QTest::newRow("covered, then unmapped") << QVector<Step>{full, {Happened::Unmapped, true, false}} << false << 0;
    QTest::newRow("covered, then destroyed") << QVector<Step>{full, {Happened::Destroyed, true, false}} << false << 0;
    QTest::newRow("expose") << QVector<Step>{{Happened::Exposed, true, false}} << false << 0;
}

void TestCoveredWindows::followsTheServer()
{
#ifdef KORVANE_HAVE_XCB
    QFETCH(QVector<Step>, steps);
    QFETCH(bool, covered);
    QFETCH(int, uncoveredSignals);
    auto widget = shownWindow();
    QVERIFY(widget);
    QWindow *window = widget->windowHandle();
    // This filter is not installed in the application: feed() calls it directly, so the real event
    // stream plays no part.
    CoveredWindows filter({});
    QSignalSpy spy(&filter, &CoveredWindows::uncovered);
    // The filter just looks on: answering true would keep the event from Qt.
    for (const Step &step : steps)
        QVERIFY(!feed(&filter, step, quint32(window->winId())));
    QCOMPARE(filter.isCovered(window), covered);
    QCOMPARE(spy.count(), uncoveredSignals);
    for (const QList<QVariant> &signal : spy)
        QCOMPARE(signal.at(0).value<QWindow *>(), window);
    // A window never reported on is not covered.
    auto other = shownWindow();
    QVERIFY(other);
    QVERIFY(!filter.isCovered(other->windowHandle()));
    QVERIFY(!filter.isCovered(nullptr));
#endif
}

void TestCoveredWindows::otherEventTypesAreIgnored()
{
#ifdef KORVANE_HAVE_XCB
    auto widget = shownWindow();
    QVERIFY(widget);
    CoveredWindows filter({});
    const quint32 id = quint32(widget->windowHandle()->winId());
    // The same bytes from another platform's event stream mean nothing here.
    QVERIFY(!feed(&filter, {Happened::FullyCovered, true, false}, id, "windows_generic_MSG"));
    QVERIFY(!filter.isCovered(widget->windowHandle()));
    // A null message has to be turned down before a field is read from it.
    QVERIFY(!filter.nativeEventFilter(XcbEvents, nullptr, nullptr));
    // The same event under the right type does count, which shows that the first check did not
    // pass for some other reason.
    QVERIFY(feed(&filter, {Happened::FullyCovered, true, false}, id) == false);
    QVERIFY(filter.isCovered(widget->windowHandle()));
#endif
}

void TestCoveredWindows::watchesOurMappedWindowsOnly()
{
#ifdef KORVANE_HAVE_XCB
    auto widget = shownWindow();
    QVERIFY(widget);
    QVector<WId> watched;
    // The list is declared before the filter because the callback holds a reference to it, so it
    // has to live longer.
    CoveredWindows filter([&watched](WId id) { watched << id; });
    const quint32 id = quint32(widget->windowHandle()->winId());
    auto mapped = [&filter](quint32 window) {
        xcb_map_notify_event_t event;
        memset(&event, 0, sizeof event);
        event.response_type = XCB_MAP_NOTIFY;
        event.event = window;
        event.window = window;
        long result = 0;
        return filter.nativeEventFilter(XcbEvents, &event, &result);
    };
    QVERIFY(!mapped(id + 0x100000));
    QVERIFY(watched.isEmpty());
    QVERIFY(!mapped(id));
    QCOMPARE(watched, QVector<WId>{WId(id)});
    // Mapped again (Qt may have set its event mask anew): asked again.
    QVERIFY(!mapped(id));
    QCOMPARE(watched.size(), 2);
#endif
}

void TestCoveredWindows::coveredViewRendersOnceUncovered()
{
#ifdef KORVANE_HAVE_XCB
    // The shared filter decides what isOnScreen says; a view in a covered window
    // renders nothing, and uncovering it paints it once, as a view never covered.
    CoveredWindows *shared = CoveredWindows::instance();
    QVERIFY(shared);
    // Both views of this test are built here, so that equal data and ranges give pictures that can
    // be compared pixel by pixel.
    auto makeView = [] {
        auto view = std::make_unique<PlotView>();
        view->resize(400, 200);
        view->addPlot();
        PlotItem *row = view->plotItem(0);
        row->addLine();
        row->setLineRange(0, 0.0, 40.0);
        row->setLineColor(0, Qt::green);
        row->addData(0, 0.0, 0.0, true);
        row->addData(0, WindowEnd, 30.0, true);
        row->updateLayout();
        view->alignAxes();
        view->setLineWidth(2.0);
        view->setTimeRange(0.0, WindowEnd, true);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            return std::unique_ptr<PlotView>();
        view->replot();
        view->update();
        return view;
    };
    auto view = makeView();
    QVERIFY(view);
    const quint32 id = quint32(view->windowHandle()->winId());
    PlotSurface *surface = view->plotItem(0)->surface();
    QVERIFY(isOnScreen(view.get()));
    const QImage before = surface->grab().toImage();

    QVERIFY(!feed(shared, {Happened::FullyCovered, true, false}, id));
    QVERIFY(!isOnScreen(view.get()));
    // Covered is not hidden: Qt still calls the view visible, so isVisible() alone could not give
    // the answer isOnScreen() does.
    QVERIFY(view->isVisible());
    // The new point at 15 and the range moved to 5 to 15 would change the picture if the rows were
    // rendered now.
    view->plotItem(0)->addData(0, WindowEnd + 5.0, 0.0, true);
    view->setTimeRange(5.0, WindowEnd + 5.0, false);
    view->replot();
    // Qt still paints a covered window when asked to: the rows wait all the same.
    view->update();
    // Delivers the paint that update() has queued, so the comparison below would catch a row
    // rendered in spite of the cover.
    QCoreApplication::processEvents();
    QCOMPARE(surface->grab().toImage(), before);

    // Uncovering in part is enough to resume. The repaint may take some turns of the event loop,
    // which is why the picture is checked repeatedly below.
    QVERIFY(!feed(shared, {Happened::PartlyCovered, true, false}, id));
    QVERIFY(isOnScreen(view.get()));
    // No replot from outside: uncovering alone brings the picture up to date.
    QTRY_VERIFY(surface->grab().toImage() != before);
    // The second view gets the same point and range without having been covered; catching up has
    // to end in the same pixels.
    auto seen = makeView();
    QVERIFY(seen);
    seen->plotItem(0)->addData(0, WindowEnd + 5.0, 0.0, true);
    seen->setTimeRange(5.0, WindowEnd + 5.0, false);
    seen->replot();
    QCOMPARE(surface->grab().toImage(), seen->plotItem(0)->surface()->grab().toImage());
#endif
}

QTEST_MAIN(TestCoveredWindows)
#include "tst_coveredwindows.moc"
