// Fit, the off-scale markers and the pause that keeps capturing, through the
// plot view as a page drives it: samples appended, the window moved on,
// old samples discarded.
#include "plot/lineplot.h"
#include "plot/offscalemarker.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"

#include <QtTest>

#include <cmath>
#include <memory>

using namespace ostrel;

namespace {

const double Window = 10.0;
const double Step = 0.1;

std::unique_ptr<PlotView> createView(int rows, double min, double max)
{
    auto view = std::make_unique<PlotView>();
    view->resize(500, 100 * rows);
    for (int i = 0; i < rows; ++i) {
        view->addPlot();
        PlotItem *row = view->plotItem(i);
        row->addLine();
        row->setLineRange(0, min, max);
        row->setLineDecimals(0, 1);
        row->setLineColor(0, Qt::yellow);
        row->setGridDivisions(3, 1);
        row->setAxisLine(0);
        row->setMargin(8.0);
        row->updateLayout();
    }
    view->alignAxes();
    view->setLineWidth(2.0);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

// One row on -10..10 holding `values` at 1 s, 2 s, ... of the window 0..10 s.
std::unique_ptr<PlotView> createRowWith(const QVector<double> &values)
{
    auto view = createView(1, -10.0, 10.0);
    if (!view)
        return nullptr;
    for (int i = 0; i < values.size(); ++i)
        view->plotItem(0)->addData(0, 1.0 + i, values[i], true);
    view->setTimeRange(0.0, Window, false);
    return view;
}

const LinePlot *seriesOf(PlotView *view, int row, int line = 0)
{
    return view->plotItem(row)->surface()->line(line);
}

// A page's refresh: the window ends at t, older samples go.
void scrollTo(PlotView *view, double t)
{
    view->discardBefore(t - Window);
    view->setTimeRange(t - Window, t, false);
    view->replot();
}

// Samples from `from` to `to` (inclusive) every Step, value f(t), with a
// refresh after each; returns how many were added to each row.
template <class F>
int feed(PlotView *view, double from, double to, F f)
{
    int n = 0;
    for (double t = from; t <= to + 1e-9; t += Step, ++n) {
        for (int row = 0; row < view->plotCount(); ++row)
            view->plotItem(row)->addData(0, t, f(row, t), true);
        scrollTo(view, t);
    }
    return n;
}

void sendKey(QWidget *w, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

void wheel(PlotView *view, QPoint at, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWheelEvent event(QPointF(at), QPointF(view->mapToGlobal(at)), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &event);
}

void mouse(QWidget *w, QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF pos(x, 20);
    QMouseEvent event(type, pos, QPointF(w->mapToGlobal(pos.toPoint())), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

} // namespace

class TestPlotFitPause : public QObject
{
    Q_OBJECT

private slots:
    void fitRanges_data();
    void fitRanges();
    void fitUsesOnlyTheShownWindow();
    void fitKeyAndEmptyRows();
    void offScaleMarkers_data();
    void offScaleMarkers();
    void pauseKeepsEverySample();
    void pauseFreezesTheWindow();
    void pausedWheelZoomsAndDragPans();
    void unpausedMouseIsUnchanged();
    void keysAndTooltip();
};

void TestPlotFitPause::fitRanges_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::newRow("pressures above the scale") << QVector<double>{12.0, 20.0, 16.0} << 11.2 << 20.8;
    QTest::newRow("room temperature on 0..1500") << QVector<double>{20.0, 22.5, 25.0} << 19.5 << 25.5;
    QTest::newRow("negative") << QVector<double>{-4.0, -2.0} << -4.2 << -1.8;
    QTest::newRow("flat line") << QVector<double>{50.0, 50.0} << 45.0 << 55.0;
    QTest::newRow("flat at zero") << QVector<double>{0.0, 0.0, 0.0} << -1.0 << 1.0;
    QTest::newRow("a NaN is not data") << QVector<double>{qQNaN(), 1.0, 3.0} << 0.8 << 3.2;
}

void TestPlotFitPause::fitRanges()
{
    QFETCH(QVector<double>, values);
    QFETCH(double, min);
    QFETCH(double, max);
    auto view = createRowWith(values);
    QVERIFY(view);
    view->fitToData();
    QCOMPARE(seriesOf(view.get(), 0)->minimum(), min);
    QCOMPARE(seriesOf(view.get(), 0)->maximum(), max);
}

void TestPlotFitPause::fitUsesOnlyTheShownWindow()
{
    auto view = createView(2, -10.0, 10.0);
    QVERIFY(view);
    // Row 0 ramps 0..100 over 0..100 s; row 1 sits at 1000 then drops to 5.
    feed(view.get(), 0.0, 100.0, [](int row, double t) { return row == 0 ? t : (t < 95.0 ? 1000.0 : 5.0); });
    view->fitToData();
    // The window is 90..100 s; row 0's samples there span 89.9..100 (the sample
    // kept before the window start lies outside it and does not count).
    QCOMPARE(seriesOf(view.get(), 0)->minimum(), 90.0 - 1.0);
    QCOMPARE(seriesOf(view.get(), 0)->maximum(), 100.0 + 1.0);
    QCOMPARE(seriesOf(view.get(), 1)->minimum(), 5.0 - 99.5);
    QCOMPARE(seriesOf(view.get(), 1)->maximum(), 1000.0 + 99.5);
    // The value axes show the new scales and share one width.
    QVERIFY(view->plotItem(0)->axisWidth() > 0);
    QCOMPARE(view->plotItem(0)->axisWidth(), view->plotItem(1)->axisWidth());
}

void TestPlotFitPause::fitKeyAndEmptyRows()
{
    auto view = createView(2, -10.0, 10.0);
    QVERIFY(view);
    view->plotItem(0)->addData(0, 2.0, 30.0, true);
    view->plotItem(0)->addData(0, 3.0, 40.0, true);
    // Row 1 has nothing in the window: it keeps its range.
    view->plotItem(1)->addData(0, -5.0, 500.0, true);
    view->setTimeRange(0.0, Window, false);
    sendKey(view.get(), Qt::Key_F);
    QCOMPARE(seriesOf(view.get(), 0)->minimum(), 29.0);
    QCOMPARE(seriesOf(view.get(), 0)->maximum(), 41.0);
    QCOMPARE(seriesOf(view.get(), 1)->minimum(), -10.0);
    QCOMPARE(seriesOf(view.get(), 1)->maximum(), 10.0);
}

void TestPlotFitPause::offScaleMarkers_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<int>("expected"); // -1 none, else OffScaleMarker::Direction
    QTest::addColumn<QString>("text");
    QTest::newRow("inside") << QVector<double>{1.0, 2.0} << -1 << "";
    QTest::newRow("all above") << QVector<double>{12.0, 13.5} << int(OffScaleMarker::Above) << "13.5";
    QTest::newRow("all below") << QVector<double>{-12.0, -20.24} << int(OffScaleMarker::Below) << "-20.2";
    QTest::newRow("one inside") << QVector<double>{50.0, 5.0, 50.0} << -1 << "";
    QTest::newRow("on the edge is inside") << QVector<double>{10.0, 30.0} << -1 << "";
    QTest::newRow("both sides, latest below") << QVector<double>{30.0, -30.0} << int(OffScaleMarker::Below)
                                              << "-30.0";
}

void TestPlotFitPause::offScaleMarkers()
{
    QFETCH(QVector<double>, values);
    QFETCH(int, expected);
    QFETCH(QString, text);
    auto view = createRowWith(values);
    QVERIFY(view);
    PlotItem *row = view->plotItem(0);
    view->replot();
    OffScaleMarker *marker = row->offScaleMarker(0);
    QVERIFY(marker);
    QCOMPARE(marker->isVisible(), expected >= 0);
    if (expected < 0)
        return;
    QCOMPARE(int(marker->direction()), expected);
    QCOMPARE(marker->text(), text);
    // At the top or bottom edge of the surface, inside it, at the right.
    const QRect area = row->surface()->rect();
    QVERIFY(area.contains(marker->geometry()));
    QVERIFY(marker->geometry().right() > area.width() - 20);
    if (expected == int(OffScaleMarker::Above))
        QVERIFY(marker->y() < area.height() / 4);
    else
        QVERIFY(marker->geometry().bottom() > area.height() * 3 / 4);
    // Fit brings the line back into view, and the marker goes.
    view->fitToData();
    QVERIFY(!marker->isVisible());
}

void TestPlotFitPause::pauseKeepsEverySample()
{
    auto view = createView(3, 0.0, 100.0);
    QVERIFY(view);
    auto value = [](int row, double t) { return row * 10.0 + t; };
    int added = feed(view.get(), 0.0, 2.0, value);
    view->setPaused(true);
    // Longer than the window: nothing from the pause on may be dropped.
    added += feed(view.get(), 2.0 + Step, 14.0, value);
    QCOMPARE(seriesOf(view.get(), 0)->times().size(), added);
    view->setPaused(false);
    added += feed(view.get(), 14.0 + Step, 15.0, value);

    // Every sample from the window start on is there, at its time, in order.
    const double start = 15.0 - Window;
    int expected = 0;
    for (int i = 0; i < added; ++i)
        expected += i * Step >= start - 1e-9;
    for (int row = 0; row < 3; ++row) {
        const LinePlot *series = seriesOf(view.get(), row);
        int inWindow = 0;
        for (int j = 0; j < series->times().size(); ++j) {
            if (series->times().at(j) >= start - 1e-9) {
                ++inWindow;
                QCOMPARE(series->values().at(j), value(row, series->times().at(j)));
                if (j > 0)
                    QVERIFY(qFuzzyCompare(series->times().at(j) - series->times().at(j - 1), Step));
            }
        }
        QCOMPARE(inWindow, expected);
    }
    // ... and the window follows the page again.
    QCOMPARE(view->plotItem(0)->surface()->viewEnd(), 15.0);
}

void TestPlotFitPause::pauseFreezesTheWindow()
{
    auto view = createView(2, 0.0, 100.0);
    QVERIFY(view);
    QSignalSpy paused(view.get(), &PlotView::pausedChanged);
    feed(view.get(), 0.0, 12.0, [](int, double t) { return t; });
    view->setPaused(true);
    view->setPaused(true);
    QCOMPARE(paused.size(), 1);
    feed(view.get(), 12.1, 30.0, [](int, double t) { return t; });
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(view->plotItem(row)->surface()->viewStart(), 2.0);
        QCOMPARE(view->plotItem(row)->surface()->viewEnd(), 12.0);
    }
    // The paused window keeps its samples (and the one before it).
    QVERIFY(seriesOf(view.get(), 0)->times().first() <= 2.0);
    // A right click still resets to the paused window.
    PlotSurface *surface = view->plotItem(0)->surface();
    view->showWindow(4.0, 6.0);
    mouse(surface, QEvent::MouseButtonPress, 100, Qt::RightButton, Qt::RightButton);
    mouse(surface, QEvent::MouseButtonRelease, 100, Qt::RightButton, Qt::NoButton);
    QCOMPARE(surface->viewStart(), 2.0);
    QCOMPARE(surface->viewEnd(), 12.0);
    view->setPaused(false);
    QCOMPARE(paused.size(), 2);
    QCOMPARE(paused.last().at(0).toBool(), false);
    QCOMPARE(surface->viewStart(), 20.0);
    QCOMPARE(surface->viewEnd(), 30.0);
}

void TestPlotFitPause::pausedWheelZoomsAndDragPans()
{
    auto view = createView(2, 0.0, 100.0);
    QVERIFY(view);
    feed(view.get(), 0.0, 20.0, [](int, double t) { return t; });
    view->setPaused(true);
    feed(view.get(), 20.1, 25.0, [](int, double t) { return t; });
    PlotSurface *surface = view->plotItem(0)->surface();
    PlotSurface *other = view->plotItem(1)->surface();

    // One notch in, about the middle of the surface: 10 s become 8 s around 15 s.
    const QPoint middle = surface->mapTo(view.get(), QPoint(surface->width() / 2, 20));
    wheel(view.get(), middle, QPoint(0, 120));
    QVERIFY(qAbs(surface->viewStart() - 11.0) < 0.05);
    QVERIFY(qAbs(surface->viewEnd() - 19.0) < 0.05);
    QCOMPARE(other->viewStart(), surface->viewStart());
    QCOMPARE(other->viewEnd(), surface->viewEnd());

    // A middle drag of half the width to the left moves on by half the window.
    const double start = surface->viewStart();
    const double span = surface->viewEnd() - start;
    const int w = surface->width();
    mouse(surface, QEvent::MouseButtonPress, w * 3 / 4, Qt::MiddleButton, Qt::MiddleButton);
    mouse(surface, QEvent::MouseMove, w / 4, Qt::NoButton, Qt::MiddleButton);
    mouse(surface, QEvent::MouseButtonRelease, w / 4, Qt::MiddleButton, Qt::NoButton);
    QVERIFY(qAbs(surface->viewStart() - (start + span / 2)) < 0.05);
    QVERIFY(qAbs(surface->viewEnd() - surface->viewStart() - span) < 1e-9);
    // Shift + left drag pans too, and sets no datum.
    const double before = surface->viewStart();
    mouse(surface, QEvent::MouseButtonPress, w / 4, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(surface, QEvent::MouseMove, w * 3 / 4, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(surface, QEvent::MouseButtonRelease, w * 3 / 4, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    QVERIFY(qAbs(surface->viewStart() - (before - span / 2)) < 0.05);
    QCOMPARE(surface->datumTime(), -1.0);

    // Panning stops at the newest sample; zooming out at all that is held.
    for (int i = 0; i < 20; ++i)
        wheel(view.get(), middle, QPoint(-120, 0));
    QCOMPARE(surface->viewEnd(), 25.0);
    for (int i = 0; i < 30; ++i)
        wheel(view.get(), middle, QPoint(0, -120));
    QCOMPARE(surface->viewStart(), seriesOf(view.get(), 0)->times().first());
    QCOMPARE(surface->viewEnd(), 25.0);
}

void TestPlotFitPause::unpausedMouseIsUnchanged()
{
    auto view = createView(1, 0.0, 100.0);
    QVERIFY(view);
    feed(view.get(), 0.0, 20.0, [](int, double t) { return t; });
    PlotSurface *surface = view->plotItem(0)->surface();
    wheel(view.get(), QPoint(200, 20), QPoint(0, 120));
    QCOMPARE(surface->viewStart(), 10.0);
    QCOMPARE(surface->viewEnd(), 20.0);
    // Shift + left is the datum as ever.
    mouse(surface, QEvent::MouseButtonPress, surface->width() / 2, Qt::LeftButton, Qt::LeftButton,
          Qt::ShiftModifier);
    QVERIFY(qAbs(surface->datumTime() - 15.0) < 0.05);
}

void TestPlotFitPause::keysAndTooltip()
{
    auto view = createView(1, 0.0, 100.0);
    QVERIFY(view);
    sendKey(view.get(), Qt::Key_P);
    QVERIFY(view->isPaused());
    sendKey(view.get(), Qt::Key_P);
    QVERIFY(!view->isPaused());

    const QString help = view->toolTip();
    for (const char *action : {"Right-drag", "Right-click", "Left-click", "S:", "F:", "P:", "wheel", "pans"})
        QVERIFY2(help.contains(QLatin1String(action)), action);
    // Without the keyboard's S the tooltip does not offer it; F and P stay.
    view->setKeyboardEnabled(false);
    QVERIFY(!view->toolTip().contains(QLatin1String("S:")));
    sendKey(view.get(), Qt::Key_P);
    QVERIFY(view->isPaused());
}

QTEST_MAIN(TestPlotFitPause)
#include "tst_plotfitpause.moc"
