/*
 * Drives a plot view with synthetic mouse, key and paint events and checks what its rows then
 * show. Most tests start from the view built by createView, whose straight lines make the expected
 * label values easy to compute, and aim their events at one row's surface, axis label or the view
 * itself. Results are read back through signal spies, accessors on the other rows and grabbed
 * pictures, so the tests cover how an action on one row spreads through the view to its siblings
 * and the time axis. Pixel positions are turned into times by timeAt, which holds only while the
 * window is 0 to 10 s.
 */
#include "plot/horizontalaxisitem.h"
#include "plot/lineplot.h"
#include "plot/plotitem.h"
#include "plot/plotlabel.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"
#include "plot/verticalaxisitem.h"

#include <QtTest>

#include <memory>

using namespace ostrel;

namespace {

const double WindowEnd = 10.0;
// Mouse tests vary only x, since time runs along it; this y just has to lie inside a row, which is
// 98 pixels high at the default size with three rows.
const int RowY = 40;

// Three rows, window 0..10 s; row i holds one line from (0, 0) to (10, 10 (i + 1)),
// row 0 a second line from (0, 100) to (10, 0).
std::unique_ptr<PlotView> createView(int rows = 3)
{
    // Returns null when the window is not exposed in time, so callers must check the result. The
    // check cannot be a QVERIFY here, because that macro leaves the function with a plain return,
    // which a function returning a value does not allow.
    auto view = std::make_unique<PlotView>();
    view->resize(470, 300);
    for (int i = 0; i < rows; ++i) {
        view->addPlot();
        PlotItem *row = view->plotItem(i);
        row->addLine();
        // The last point of the third row is 30, so with the default three rows every first line
        // fits into 0 to 40.
        row->setLineRange(0, 0.0, 40.0);
        row->setLineDecimals(0, 2);
        row->setLineColor(0, Qt::green);
        row->setLineName(0, QStringLiteral("Line %1").arg(i));
        row->addData(0, 0.0, 0.0, true);
        row->addData(0, WindowEnd, WindowEnd * (i + 1), true);
        if (i == 0) {
            row->addLine();
            row->setLineRange(1, -1000.0, 1000.0);
            row->setLineColor(1, Qt::cyan);
            row->addData(1, 0.0, 100.0, true);
            row->addData(1, WindowEnd, 0.0, true);
        }
        row->setGridDivisions(3, 1);
        row->setAxisLine(0);
        row->setMargin(8.0);
        row->updateLayout();
    }
    // Runs after each row has laid itself out, because it needs the widths the axes came to. Equal
    // axis widths make the surfaces equally wide, so one pixel x means the same time in every row.
    view->alignAxes();
    view->setTimeAxisVisible(false);
    view->setLineWidth(2.0);
    view->setTimeRange(0.0, WindowEnd, true);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    view->replot();
    view->update();
    return view;
}

// The row must exist: plotItem gives null outside its range, and the result is used at once.
PlotSurface *surfaceOf(PlotView *view, int row)
{
    return view->plotItem(row)->surface();
}

// Time under surface pixel x for the 0..10 s window.
double timeAt(PlotSurface *surface, int x)
{
    // The cast keeps the division out of integers, where any x left of the right edge would give
    // 0. With a surface 400 pixels wide, x = 100 gives 0.25 * 10 = 2.5 s.
    return x / double(surface->width()) * WindowEnd;
}

// Sends a move with the given buttons held. The event's own button is NoButton, as a move is not
// caused by one; the held buttons go in the separate set. sendEvent delivers directly, so the
// handler has run when this returns and the caller can check at once.
void moveMouse(QWidget *widget, int x, Qt::MouseButtons buttons)
{
    QMouseEvent event(QEvent::MouseMove, QPointF(x, RowY), QPointF(widget->mapToGlobal(QPoint(x, RowY))), Qt::NoButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Counts the paint events its watched widgets receive.
class PaintCounter : public QObject
{
public:
    // A widget that was never painted has no entry, and value() then reads as 0.
    QHash<QObject *, int> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++counts[watched];
        // False lets the event go on to the widget, so counting does not stop the painting.
        return false;
    }
};

// Both tests are needed: black and pure green fail on blue, which is 0 in them, while white or
// grey passes on blue but fails on red.
bool isSelectionColour(QRgb pixel)
{
    // The translucent blue selection over the black background.
    return qBlue(pixel) > 100 && qRed(pixel) < 60;
}

} // namespace

// QtTest finds the private slots through the meta-object and runs each as a test, so a new test
// must be declared there. Each test builds its own view, and no state passes from one to the next.
class TestPlotView : public QObject
{
    Q_OBJECT

private slots:
    void unseenViewRendersWhenPainted_data();
    void unseenViewRendersWhenPainted();
    void rightDragZoomsEveryRow();
    void rightClickResetsEveryRow();
    void leftClickPlacesDatumEverywhere();
    void leftDragMovesDatum();
    void negativeTimeGivesNoDatum();
    void labelPressSwitchesAxisOnly();
    void liveRangeReplacesZoom();
    void viewRepaintReachesRows();
    void rowLayout();
    void rowLayoutWithTimeAxis();
    void noRows();
    void plotItemOutOfRange();
    void alignAxes();
    void markersKey();
    void markersKeyDisabled();
    void discardBefore();
};

// Paired with the test by its _data suffix; the test runs once for each row added here. The column
// name must match the variable in QFETCH.
void TestPlotView::unseenViewRendersWhenPainted_data()
{
    QTest::addColumn<bool>("minimise");
    QTest::newRow("hidden") << false;
    QTest::newRow("window minimised") << true;
}

void TestPlotView::unseenViewRendersWhenPainted()
{
    // A replot of a view nobody sees renders nothing; the paint that shows the view
    // again renders it once, before the rows paint.
    QFETCH(bool, minimise);
    auto view = createView(1);
    QVERIFY(view);
    PlotSurface *surface = surfaceOf(view.get(), 0);
    const QImage before = surface->grab().toImage();
    if (minimise)
        view->showMinimized();
    else
        view->hide();
    view->plotItem(0)->addData(0, WindowEnd + 5.0, 0.0, true);
    // Moves the window to 5 to 15 s, so that the sample just added at 15 s comes into sight and
    // the next rendering must differ from the old picture.
    view->setTimeRange(5.0, WindowEnd + 5.0, false);
    view->replot();
    // The surface still shows the old line: nothing was rendered.
    QCOMPARE(surface->grab().toImage(), before);

    view->showNormal();
    // Exposure may come before the paint has been handled, hence the retrying check that follows.
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // Showing it paints it.
    QTRY_VERIFY(surface->grab().toImage() != before);
    const QImage after = surface->grab().toImage();
    // The same picture as a view that was never out of sight.
    auto seen = createView(1);
    QVERIFY(seen);
    seen->plotItem(0)->addData(0, WindowEnd + 5.0, 0.0, true);
    seen->setTimeRange(5.0, WindowEnd + 5.0, false);
    seen->replot();
    QCOMPARE(after, surfaceOf(seen.get(), 0)->grab().toImage());
}

void TestPlotView::rightDragZoomsEveryRow()
{
    auto view = createView();
    QVERIFY(view);
    // The middle row is the origin, so the zoom has to reach a row above it and one below.
    PlotSurface *origin = surfaceOf(view.get(), 1);
    QSignalSpy zoomSpy(origin, &PlotSurface::zoom);
    QSignalSpy dragEndSpy(origin, &PlotSurface::dragEnd);

    // Dragging from right to left checks the ordering as well: the press is at 300 and the release
    // at 100, yet the zoom signal must carry the earlier time first.
    QTest::mousePress(origin, Qt::RightButton, Qt::NoModifier, QPoint(300, RowY));
    moveMouse(origin, 200, Qt::RightButton);
    moveMouse(origin, 100, Qt::RightButton);
    // The selection shows in the other rows too.
    for (int row : {0, 2}) {
        const QImage image = surfaceOf(view.get(), row)->grab().toImage();
        // The selection spans x 100 to 300 at this point, so 200 lies inside it and 50 outside.
        QVERIFY2(isSelectionColour(image.pixel(200, 50)), qPrintable(QString::number(row)));
        QVERIFY(!isSelectionColour(image.pixel(50, 50)));
    }
    QTest::mouseRelease(origin, Qt::RightButton, Qt::NoModifier, QPoint(100, RowY));

    const double t0 = timeAt(origin, 100);
    const double t1 = timeAt(origin, 300);
    QCOMPARE(zoomSpy.count(), 1);
    QCOMPARE(zoomSpy.at(0).at(0).toDouble(), t0);
    QCOMPARE(zoomSpy.at(0).at(1).toDouble(), t1);
    QCOMPARE(dragEndSpy.count(), 1);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(surfaceOf(view.get(), row)->viewStart(), t0);
        QCOMPARE(surfaceOf(view.get(), row)->viewEnd(), t1);
        const QImage image = surfaceOf(view.get(), row)->grab().toImage();
        QVERIFY(!isSelectionColour(image.pixel(200, 50)));
    }
    // The time axis follows the zoom.
    HorizontalAxisItem reference;
    reference.setTickCount(5);
    reference.onZoom(t0, t1);
    QCOMPARE(view->timeAxis()->tickStep(), reference.tickStep());
}

void TestPlotView::rightClickResetsEveryRow()
{
    auto view = createView();
    QVERIFY(view);
    // Zooms each surface directly, without the mouse, so that the click below has something to
    // reset in every row.
    surfaceOf(view.get(), 0)->onZoom(2.0, 4.0);
    surfaceOf(view.get(), 1)->onZoom(2.0, 4.0);
    surfaceOf(view.get(), 2)->onZoom(2.0, 4.0);
    PlotSurface *origin = surfaceOf(view.get(), 2);
    QSignalSpy zoomSpy(origin, &PlotSurface::zoom);
    QSignalSpy dragEndSpy(origin, &PlotSurface::dragEnd);

    QTest::mouseClick(origin, Qt::RightButton, Qt::NoModifier, QPoint(150, RowY));

    // The click sends the window set by setTimeRange, 0 to 10 s, and not the zoomed 2 to 4 s. With
    // no movement it does not count as a drag, so dragEnd stays silent.
    QCOMPARE(zoomSpy.count(), 1);
    QCOMPARE(zoomSpy.at(0).at(0).toDouble(), 0.0);
    QCOMPARE(zoomSpy.at(0).at(1).toDouble(), WindowEnd);
    QCOMPARE(dragEndSpy.count(), 0);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(surfaceOf(view.get(), row)->viewStart(), 0.0);
        QCOMPARE(surfaceOf(view.get(), row)->viewEnd(), WindowEnd);
    }
}

void TestPlotView::leftClickPlacesDatumEverywhere()
{
    auto view = createView();
    QVERIFY(view);
    PlotSurface *origin = surfaceOf(view.get(), 1);
    QSignalSpy datumSpy(origin, &PlotSurface::datum);
    QSignalSpy zoomSpy(origin, &PlotSurface::zoom);

    QTest::mouseClick(origin, Qt::LeftButton, Qt::NoModifier, QPoint(200, RowY));

    const double t = timeAt(origin, 200);
    QCOMPARE(datumSpy.count(), 1);
    QCOMPARE(datumSpy.at(0).at(0).toDouble(), t);
    QCOMPARE(zoomSpy.count(), 0);
    for (int row = 0; row < 3; ++row) {
        PlotSurface *surface = surfaceOf(view.get(), row);
        QCOMPARE(surface->datumTime(), t);
        // The lines have samples only at 0 and 10 s, so the label value must be interpolated. At t
        // = 4 the rows show 4, 8 and 12, and the falling second line of row 0 shows 100 - 40 = 60.
        QCOMPARE(surface->label(0)->value(), t * (row + 1));
        // The window is unchanged.
        QCOMPARE(surface->viewStart(), 0.0);
        QCOMPARE(surface->viewEnd(), WindowEnd);
    }
    QCOMPARE(surfaceOf(view.get(), 0)->label(1)->value(), 100.0 - t * 10.0);
}

void TestPlotView::leftDragMovesDatum()
{
    auto view = createView();
    QVERIFY(view);
    PlotSurface *origin = surfaceOf(view.get(), 0);
    QTest::mousePress(origin, Qt::LeftButton, Qt::NoModifier, QPoint(100, RowY));
    // The datum is checked before the release, so it has to follow the pointer during the drag.
    moveMouse(origin, 250, Qt::LeftButton);
    const double t = timeAt(origin, 250);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(surfaceOf(view.get(), row)->datumTime(), t);
        QCOMPARE(surfaceOf(view.get(), row)->label(0)->value(), t * (row + 1));
    }
    QTest::mouseRelease(origin, Qt::LeftButton, Qt::NoModifier, QPoint(250, RowY));
    // A move without buttons leaves the datum alone.
    moveMouse(origin, 50, Qt::NoButton);
    QCOMPARE(surfaceOf(view.get(), 2)->datumTime(), t);
}

void TestPlotView::negativeTimeGivesNoDatum()
{
    auto view = createView();
    QVERIFY(view);
    // The whole window lies below zero, so any click on the surface falls on a negative time:
    // halfway across would be -7.5 s.
    view->setTimeRange(-10.0, -5.0, true);
    view->replot();
    PlotSurface *origin = surfaceOf(view.get(), 0);
    QSignalSpy datumSpy(origin, &PlotSurface::datum);
    QSignalSpy zoomSpy(origin, &PlotSurface::zoom);
    QTest::mouseClick(origin, Qt::LeftButton, Qt::NoModifier, QPoint(200, RowY));
    QCOMPARE(datumSpy.count(), 0);
    // -1 is the datum time of a surface on which no datum has been placed.
    QCOMPARE(surfaceOf(view.get(), 1)->datumTime(), -1.0);
    // A right press at a negative time does not arm a zoom: a drag shows no selection.
    QTest::mousePress(origin, Qt::RightButton, Qt::NoModifier, QPoint(300, RowY));
    moveMouse(origin, 100, Qt::RightButton);
    QTest::mouseRelease(origin, Qt::RightButton, Qt::NoModifier, QPoint(100, RowY));
    // The drag ends like a plain right click: one zoom signal carrying the full window, -10 to -5
    // s, instead of the dragged span.
    QCOMPARE(zoomSpy.count(), 1);
    QCOMPARE(zoomSpy.at(0).at(0).toDouble(), -10.0);
    QCOMPARE(zoomSpy.at(0).at(1).toDouble(), -5.0);
}

void TestPlotView::labelPressSwitchesAxisOnly()
{
    auto view = createView();
    QVERIFY(view);
    PlotItem *row = view->plotItem(0);
    PlotSurface *surface = row->surface();
    QSignalSpy datumSpy(surface, &PlotSurface::datum);
    QSignalSpy zoomSpy(surface, &PlotSurface::zoom);
    QCOMPARE(row->axis()->axisLine(), 0);
    const QImage before = row->axis()->grab().toImage();

    // The label is a child widget of the surface, so a press it did not consume would travel on to
    // the surface and place a datum there. Either button switches the axis; the right one is tried
    // next.
    QTest::mouseClick(surface->label(1), Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    QCOMPARE(row->axis()->axisLine(), 1);
    // Re-rendered at once, in the second line's scale.
    QVERIFY(row->axis()->grab().toImage() != before);

    QTest::mouseClick(surface->label(0), Qt::RightButton, Qt::NoModifier, QPoint(10, 5));
    QCOMPARE(row->axis()->axisLine(), 0);
    // A drag that starts on a label stays there as well.
    QTest::mousePress(surface->label(0), Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    moveMouse(surface->label(0), 30, Qt::LeftButton);
    QTest::mouseRelease(surface->label(0), Qt::LeftButton, Qt::NoModifier, QPoint(30, 5));
    QCOMPARE(row->axis()->grab().toImage(), before);

    // Neither press reached the surface.
    QCOMPARE(datumSpy.count(), 0);
    QCOMPARE(zoomSpy.count(), 0);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(surfaceOf(view.get(), i)->datumTime(), -1.0);
}

void TestPlotView::liveRangeReplacesZoom()
{
    auto view = createView();
    QVERIFY(view);
    PlotSurface *origin = surfaceOf(view.get(), 0);
    QTest::mousePress(origin, Qt::RightButton, Qt::NoModifier, QPoint(100, RowY));
    moveMouse(origin, 200, Qt::RightButton);
    QTest::mouseRelease(origin, Qt::RightButton, Qt::NoModifier, QPoint(200, RowY));
    // Makes sure the zoom reached another row first; otherwise the range checks below would prove
    // nothing about replacing it.
    QVERIFY(surfaceOf(view.get(), 2)->viewStart() > 0.0);
    view->setTimeRange(1.0, 11.0, false);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(surfaceOf(view.get(), row)->viewStart(), 1.0);
        QCOMPARE(surfaceOf(view.get(), row)->viewEnd(), 11.0);
    }
}

void TestPlotView::viewRepaintReachesRows()
{
    // The pages call replot and then repaint the view: that must repaint every row's
    // axis, surface and labels, which hold the freshly rendered pixmaps.
    auto view = createView();
    QVERIFY(view);
    PaintCounter counter;
    QList<QWidget *> watched;
    for (int i = 0; i < 3; ++i) {
        PlotItem *row = view->plotItem(i);
        watched << row->surface() << row->axis() << row->surface()->label(0);
    }
    for (QWidget *widget : qAsConst(watched))
        widget->installEventFilter(&counter);
    view->replot();
    // repaint() paints before it returns, so the counts can be read straight away.
    view->repaint();
    for (QWidget *widget : qAsConst(watched))
        QVERIFY2(counter.counts.value(widget) >= 1, widget->metaObject()->className());

    // Clears the counts so that paints from repaint() cannot satisfy the checks on update(), which
    // only schedules a paint. That is why the first widget is waited for; the others are expected
    // in the same pass.
    counter.counts.clear();
    view->update();
    QTRY_VERIFY(counter.counts.value(watched.first()) >= 1);
    for (QWidget *widget : qAsConst(watched))
        QVERIFY2(counter.counts.value(widget) >= 1, widget->metaObject()->className());
}

void TestPlotView::rowLayout()
{
    auto view = createView();
    QVERIFY(view);
    view->resize(470, 300);
    QCOMPARE(view->plotCount(), 3);
    // Two gaps of 2 pixels leave (300 - 4) / 3 = 98.67 for each row. The tops are at 0, 100.67 and
    // 201.33, and both positions and heights are cut to whole pixels, which gives 0, 100, 201 and
    // 98.
    const int expectedY[] = {0, 100, 201};
    for (int i = 0; i < 3; ++i) {
        PlotItem *row = view->plotItem(i);
        QCOMPARE(row->geometry(), QRect(0, expectedY[i], 470, 98));
        // Axis and surface fill the row.
        QCOMPARE(row->surface()->geometry(), QRect(row->axisWidth(), 0, 470 - row->axisWidth(), 98));
        QCOMPARE(row->axis()->size(), QSize(row->axisWidth(), 98));
    }
    QVERIFY(!view->timeAxis()->isVisible());
}

void TestPlotView::rowLayoutWithTimeAxis()
{
    auto view = createView();
    QVERIFY(view);
    view->setTimeAxisVisible(true);
    QVERIFY(view->timeAxis()->isVisible());
    // Showing the time axis also turns on the time grid in the rows, and hiding it turns the grid
    // off again.
    QVERIFY(surfaceOf(view.get(), 0)->timeGridVisible());
    view->resize(470, 320);
    const int strip = view->timeAxis()->height();
    QCOMPARE(strip, int(view->timeAxis()->axisHeight()));
    // The strip's height comes off first, then the two 2-pixel gaps between the rows; no gap is
    // taken for the strip itself.
    const double rowHeight = (320 - strip - 4) / 3.0;
    PlotItem *last = view->plotItem(2);
    QCOMPARE(last->height(), int(rowHeight));
    QCOMPARE(view->timeAxis()->y(), int(3 * rowHeight + 4));
    // QRect::bottom() is the last pixel inside the row, so a strip that touches the row starts 1
    // below it. Cutting the row's top and height separately can lose one more pixel, hence the
    // allowance of 2.
    QVERIFY(view->timeAxis()->y() >= last->geometry().bottom());
    QVERIFY(view->timeAxis()->y() <= last->geometry().bottom() + 2);
    QCOMPARE(view->timeAxis()->width(), 470);
    QVERIFY(!view->timeAxis()->tickPositions().isEmpty());
    QCOMPARE(view->timeAxis()->leftOffset(), last->axisWidth());

    view->setTimeAxisVisible(false);
    QVERIFY(!surfaceOf(view.get(), 1)->timeGridVisible());
}

// With no row there is no axis width to align to, so the offset stays 0, and the calls that pass
// something on to the rows must cope with an empty view.
void TestPlotView::noRows()
{
    PlotView view;
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.resize(320, 240);
    view.alignAxes();
    QCOMPARE(view.timeAxis()->leftOffset(), 0);
    view.replot();
    view.setTimeRange(0.0, 5.0, true);
    view.discardBefore(1.0);
    QCOMPARE(view.plotCount(), 0);
}

void TestPlotView::plotItemOutOfRange()
{
    auto view = createView();
    QVERIFY(view);
    QVERIFY(view->plotItem(-1) == nullptr);
    QVERIFY(view->plotItem(3) == nullptr);
    QVERIFY(view->plotItem(2) != nullptr);
}

void TestPlotView::alignAxes()
{
    PlotView view;
    view.resize(400, 200);
    for (int i = 0; i < 2; ++i) {
        view.addPlot();
        PlotItem *row = view.plotItem(i);
        row->addLine();
        // Four decimals and a range of -12345 to 12345 need wider tick texts than 0 to 5 without
        // decimals, so the two axes start with different widths.
        row->setLineDecimals(0, i == 0 ? 0 : 4);
        row->setLineRange(0, i == 0 ? 0.0 : -12345.0, i == 0 ? 5.0 : 12345.0);
        row->updateLayout();
    }
    const int narrow = view.plotItem(0)->axisWidth();
    const int wide = view.plotItem(1)->axisWidth();
    QVERIFY(wide > narrow);
    view.alignAxes();
    // The widest axis sets the width for both rows; the surfaces and the time axis then start at
    // that same x.
    QCOMPARE(view.plotItem(0)->axisWidth(), wide);
    QCOMPARE(view.plotItem(1)->axisWidth(), wide);
    QCOMPARE(view.plotItem(0)->surface()->x(), wide);
    QCOMPARE(view.timeAxis()->leftOffset(), wide);
}

void TestPlotView::markersKey()
{
    auto view = createView();
    QVERIFY(view);
    // Row 1 starts out different from its neighbours to show that the key flips each row's own
    // state instead of giving them a common one.
    view->plotItem(1)->setMarkersVisible(true);
    QTest::keyClick(view.get(), Qt::Key_S);
    QCOMPARE(view->plotItem(0)->markersVisible(), true);
    QCOMPARE(view->plotItem(1)->markersVisible(), false);
    QCOMPARE(view->plotItem(2)->surface()->markersVisible(), true);
    QTest::keyClick(view.get(), Qt::Key_S);
    QCOMPARE(view->plotItem(0)->markersVisible(), false);
    QCOMPARE(view->plotItem(1)->markersVisible(), true);
    QCOMPARE(view->plotItem(2)->surface()->markersVisible(), false);

    // Consumed by the view.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
    QApplication::sendEvent(view.get(), &press);
    QVERIFY(press.isAccepted());
}

void TestPlotView::markersKeyDisabled()
{
    auto view = createView();
    QVERIFY(view);
    view->setKeyboardEnabled(false);
    // A key event starts out accepted and QWidget's handler ignores it, so a cleared flag shows
    // that the event got as far as the base class.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QStringLiteral("s"));
    QApplication::sendEvent(view.get(), &press);
    // Passed on to the base class, which leaves it for the parent.
    QVERIFY(!press.isAccepted());
    for (int row = 0; row < 3; ++row)
        QCOMPARE(view->plotItem(row)->markersVisible(), false);

    // Other keys always go to the base class.
    view->setKeyboardEnabled(true);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(view.get(), &other);
    QVERIFY(!other.isAccepted());
}

void TestPlotView::discardBefore()
{
    auto view = createView();
    QVERIFY(view);
    for (int i = 0; i < 3; ++i)
        view->plotItem(i)->addData(0, 20.0, 1.0, false);
    view->discardBefore(15.0);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(view->plotItem(i)->surface()->line(0)->times(), (QVector<double> {10.0, 20.0}));
    // The second line of row 0 has no interval holding 15 s: kept whole.
    QCOMPARE(view->plotItem(0)->surface()->line(1)->times().size(), 2);
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and must be known by then.
QTEST_MAIN(TestPlotView)
#include "tst_plotview.moc"
