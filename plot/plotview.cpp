/*
 * Lays the plot rows out above a time axis and keeps them on one time window. A live window enters
 * through setTimeRange, which notes it and, unless paused, hands it to the rows and the axis;
 * replot then renders them, or leaves a flag for paintEvent when the view can't be seen. A zoom
 * made in one row reaches the others over the connections made in addPlot, and plotZoomed brings
 * the axis and grid ticks along. While paused, the wheel and the event filter's pans go through
 * showWindow instead, and resuming applies the window noted last.
 */
#include "plot/plotview.h"

#include "plot/coveredwindows.h"
#include "plot/horizontalaxisitem.h"
#include "plot/onscreen.h"
#include "plot/lineplot.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

const int TimeAxisTickCount = 5;
// Black gap between rows.
const double RowGap = 2.0;
// One wheel notch zooms the time window by this factor (in: the window
// shrinks to it), or pans by this part of the window.
const double WheelZoomFactor = 0.8;
const double WheelPanPart = 0.1;
// angleDelta() counts in eighths of a degree, so a common wheel's 15 degree step gives 120. Finer
// devices send less and get a matching fraction of a zoom or pan step.
const double WheelNotch = 120.0;
// Paused zooming stops at windows this short, in seconds.
const double MinimumWindow = 0.001;

} // namespace

PlotView::PlotView(QWidget *parent)
    : QWidget(parent)
    , _timeAxis(nullptr)
    , _keyboardEnabled(true)
    , _timeAxisVisible(false)
{
    setFocusPolicy(Qt::StrongFocus);
    // The rows leave RowGap pixels between them uncovered; this black background is what shows
    // there.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::black, Qt::SolidPattern));
    setPalette(pal);

    _timeAxis = new HorizontalAxisItem(this);
    _timeAxis->setTickCount(TimeAxisTickCount);
    _timeAxis->updateHeight();
    _timeAxis->resize(width(), int(_timeAxis->axisHeight()));
    _timeAxis->hide();
    setToolTip(actionsHelp());
    // Without an instance nothing is connected, and inCoveredWindow() then reports false, so
    // painting is not held back.
    if (CoveredWindows *covered = CoveredWindows::instance())
        connect(covered, &CoveredWindows::uncovered, this, &PlotView::windowUncovered);
}

// The flag governs the S key alone; F and P work either way. The tooltip is rebuilt because
// actionsHelp() lists S only while it is enabled.
void PlotView::setKeyboardEnabled(bool enabled)
{
    _keyboardEnabled = enabled;
    setToolTip(actionsHelp());
}

QString PlotView::actionsHelp() const
{
    QStringList lines{
        tr("Right-drag: zoom into that stretch of time"),
        tr("Right-click: back to the whole window"),
        tr("Left-click or left-drag: datum cursor; the labels show the values there"),
        tr("Click a line's name: the value axis shows that line's scale"),
    };
    if (_keyboardEnabled)
        lines << tr("S: dots at the samples instead of lines");
    lines << tr("F: fit each row's range to its samples in view")
          << tr("P: pause or resume; samples are still recorded while paused")
          << tr("While paused: mouse wheel zooms the time axis; middle-drag or Shift+left-drag pans");
    return lines.join(QLatin1Char('\n'));
}

// Connects the new row with each existing one in both directions, so every pair of rows is linked
// directly: a third row adds 2 x 4 x 2 = 16 connections. A row's slot must therefore not emit the
// signal it answers, or two rows would call each other without end. The row gets its place and
// size in resizeEvent.
void PlotView::addPlot()
{
    auto *row = new PlotItem(this);
    PlotSurface *n = row->surface();
    for (PlotItem *existing : qAsConst(_rows)) {
        PlotSurface *r = existing->surface();
        connect(n, &PlotSurface::zoom, r, &PlotSurface::onZoom);
        connect(r, &PlotSurface::zoom, n, &PlotSurface::onZoom);
        connect(n, &PlotSurface::drag, r, &PlotSurface::onDrag);
        connect(r, &PlotSurface::drag, n, &PlotSurface::onDrag);
        connect(n, &PlotSurface::dragEnd, r, &PlotSurface::onDragEnd);
        connect(r, &PlotSurface::dragEnd, n, &PlotSurface::onDragEnd);
        connect(n, &PlotSurface::datum, r, &PlotSurface::onDatum);
        connect(r, &PlotSurface::datum, n, &PlotSurface::onDatum);
    }
    connect(n, &PlotSurface::zoom, this, &PlotView::plotZoomed);
    // Pans while paused; everything else goes on to the surface.
    n->installEventFilter(this);
    _rows.append(row);
}

PlotItem *PlotView::plotItem(int index) const
{
    if (index < 0 || index >= _rows.size())
        return nullptr;
    return _rows.at(index);
}

int PlotView::plotCount() const
{
    return _rows.size();
}

void PlotView::setTimeRange(double start, double end, bool updateTicks)
{
    // Noted before the pause check, so that resuming finds the latest window even though the rows
    // did not move.
    _liveStart = start;
    _liveEnd = end;
    _liveTicks = updateTicks;
    if (_paused)
        return;
    for (PlotItem *row : qAsConst(_rows))
        row->setTimeRange(start, end);
    _timeAxis->setTimeRange(start, end);
    if (updateTicks)
        _timeAxis->determineNiceTickStep();
}

// Paused with _pausedStart at 100, a call for 130 drops only what is older than 100, while a call
// for 90 still means 90.
void PlotView::discardBefore(double t)
{
    // The paused window and everything after it stay to be looked at.
    if (_paused)
        t = std::min(t, _pausedStart);
    for (PlotItem *row : qAsConst(_rows))
        row->discardBefore(t);
}

void PlotView::replot()
{
    // What nobody sees is not drawn; the paint that shows the view again draws it.
    if (!isOnScreen(this)) {
        _replotPending = true;
        return;
    }
    renderRows();
}

void PlotView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    // Runs before the rows paint: they then show what was held back. Qt paints
    // a covered window as if it could be seen; that waits for the uncovering.
    if (_replotPending && !inCoveredWindow())
        renderRows();
}

bool PlotView::inCoveredWindow() const
{
    const CoveredWindows *covered = CoveredWindows::instance();
    return covered && covered->isCovered(window()->windowHandle());
}

// The signal comes for any window, so the view's own is picked out. update() only schedules a
// paint; paintEvent does the held-back rendering.
void PlotView::windowUncovered(QWindow *window)
{
    // Uncovering repaints nothing by itself: the server shows what Qt kept.
    if (_replotPending && this->window()->windowHandle() == window)
        update();
}

void PlotView::renderRows()
{
    _replotPending = false;
    // The axis goes first, as each row must have its tick positions before it is replotted.
    if (_timeAxisVisible) {
        _timeAxis->render();
        _timeAxis->update();
    }
    for (PlotItem *row : qAsConst(_rows)) {
        if (_timeAxisVisible)
            row->surface()->setTickPositions(_timeAxis->tickPositions());
        row->replot();
    }
}

// The widest value axis sets the width for all: 40, 55 and 48 give 55. The time axis starts at the
// same offset, so its ticks stand under the rows' drawing areas.
void PlotView::alignAxes()
{
    int w = 0;
    for (PlotItem *row : qAsConst(_rows))
        w = std::max(w, row->axisWidth());
    for (PlotItem *row : qAsConst(_rows))
        row->setAxisWidth(w);
    _timeAxis->setLeftOffset(w);
}

void PlotView::setLineWidth(double width)
{
    for (PlotItem *row : qAsConst(_rows))
        row->setLineWidth(width);
}

void PlotView::setTimeAxisVisible(bool visible)
{
    _timeAxisVisible = visible;
    _timeAxis->setVisible(visible);
    for (PlotItem *row : qAsConst(_rows))
        row->setTimeGridVisible(visible);
}

bool PlotView::timeAxisVisible() const
{
    return _timeAxisVisible;
}

HorizontalAxisItem *PlotView::timeAxis() const
{
    return _timeAxis;
}

void PlotView::fitToData()
{
    for (PlotItem *row : qAsConst(_rows)) {
        const double start = row->surface()->viewStart();
        const double end = row->surface()->viewEnd();
        bool changed = false;
        // fitLine() stands left of the || so that it runs for each line; the other way round, the
        // first changed line would keep the rest from being fitted.
        for (int line = 0; line < row->lineCount(); ++line)
            changed = row->fitLine(line, start, end, FitMargin) || changed;
        if (changed)
            row->updateAxisWidth();
    }
    alignAxes();
    replot();
    update();
}

void PlotView::setPaused(bool paused)
{
    if (paused == _paused)
        return;
    _paused = paused;
    _panning = false;
    if (paused) {
        // What the rows show now, zoom aside, is the window to come back to.
        PlotItem *first = _rows.value(0);
        // A row zoomed to 40 .. 50 in a live window of 0 .. 100 gives 0 .. 100, so showWindow can
        // zoom back out that far.
        _pausedStart = first ? std::min(first->surface()->viewStart(), _liveStart) : _liveStart;
        _pausedEnd = first ? std::max(first->surface()->viewEnd(), _liveEnd) : _liveEnd;
    } else {
        // _paused is already false here, so the noted window gets past the check in setTimeRange.
        setTimeRange(_liveStart, _liveEnd, _liveTicks);
        replot();
        update();
    }
    emit pausedChanged(paused);
}

bool PlotView::isPaused() const
{
    return _paused;
}

// The window every row shows; false when there is none to move.
bool PlotView::shownWindow(double *start, double *end) const
{
    PlotItem *first = _rows.value(0);
    if (!first)
        return false;
    *start = first->surface()->viewStart();
    *end = first->surface()->viewEnd();
    // Both outputs are written even when the result is false. On true the span is finite and above
    // zero.
    return std::isfinite(*start) && std::isfinite(*end) && *end > *start;
}

void PlotView::showWindow(double start, double end)
{
    // Written as a negation so that a NaN at either end is turned away too.
    if (_rows.isEmpty() || !(end > start))
        return;
    // Bounds: the samples held and the window at the pause.
    double low = _pausedStart;
    double high = _pausedEnd;
    for (PlotItem *row : qAsConst(_rows)) {
        for (int line = 0; line < row->lineCount(); ++line) {
            const LinePlot *series = row->surface()->line(line);
            if (series->count() > 0) {
                // Reading just the first and last time relies on the samples being in ascending
                // order.
                low = std::min(low, series->timeData()[0]);
                high = std::max(high, series->timeData()[series->count() - 1]);
            }
        }
    }
    const double width = std::max(MinimumWindow, std::min(end - start, high - low));
    if (!(high - low > 0.0) || !std::isfinite(width))
        return;
    // The width is kept and the window slid back inside the bounds: with 0 .. 100 held, 90 .. 110
    // becomes 80 .. 100.
    start = std::min(std::max(start, low), high - width);
    end = start + width;
    for (PlotItem *row : qAsConst(_rows)) {
        row->surface()->onZoom(start, end);
        row->updateOffScaleMarkers();
    }
    // The rows were moved by direct calls to onZoom, so the axis needs its own call.
    plotZoomed(start, end);
}

void PlotView::wheelEvent(QWheelEvent *event)
{
    double start = 0.0;
    double end = 0.0;
    if (!_paused || !shownWindow(&start, &end)) {
        event->ignore();
        return;
    }
    const double span = end - start;
    const QPoint delta = event->angleDelta();
    if (delta.y() != 0 && !(event->modifiers() & Qt::ShiftModifier)) {
        // Zoom about the time under the mouse.
        PlotSurface *surface = _rows.first()->surface();
        const double x = surface->mapFrom(this, event->position().toPoint()).x();
        // Left of the drawing area, over the value axis, the clamp makes the window's start the
        // anchor.
        const double anchor = start + std::min(std::max(x / surface->width(), 0.0), 1.0) * span;
        const double factor = std::pow(WheelZoomFactor, delta.y() / WheelNotch);
        // The anchor keeps its place on screen: one notch in on 0 .. 100 about 25 gives 5 .. 85,
        // with 25 still a quarter of the way along. One notch out has the factor 1 / 0.8 = 1.25.
        showWindow(anchor - (anchor - start) * factor, anchor + (end - anchor) * factor);
    } else {
        // Sideways (or Shift + wheel) pans; the content follows the fingers.
        const int notches = delta.x() != 0 ? delta.x() : delta.y();
        // A delta of 120 on a window of 0 .. 100 shifts it by -10, towards earlier times.
        const double shift = -notches / WheelNotch * WheelPanPart * span;
        showWindow(start + shift, end + shift);
    }
    event->accept();
}

bool PlotView::startsPan(const QMouseEvent *event) const
{
    return event->button() == Qt::MiddleButton
        || (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
}

// Returning true keeps the event from the surface, so a pan does not also start a zoom selection
// or move the datum.
bool PlotView::eventFilter(QObject *watched, QEvent *event)
{
    auto *surface = qobject_cast<PlotSurface *>(watched);
    if (!_paused || !surface)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!startsPan(mouse) || !shownWindow(&_panWindowStart, &_panWindowEnd))
            break;
        _panning = true;
        _panStartX = mouse->x();
        return true;
    }
    case QEvent::MouseMove: {
        if (!_panning)
            break;
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Dragging 50 pixels right on a surface 500 wide moves a window of 0 .. 100 by -10. The
        // shift is taken from the window at the press, not the last move, so rounding and the
        // stops at the bounds don't add up.
        const double shift = -(mouse->x() - _panStartX) / double(std::max(1, surface->width()))
                           * (_panWindowEnd - _panWindowStart);
        showWindow(_panWindowStart + shift, _panWindowEnd + shift);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!_panning)
            break;
        _panning = false;
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void PlotView::plotZoomed(double min, double max)
{
    // The axis follows even while hidden, so it has the right window when it is shown.
    _timeAxis->onZoom(min, max);
    if (!_timeAxisVisible)
        return;
    for (PlotItem *row : qAsConst(_rows)) {
        PlotSurface *surface = row->surface();
        surface->setTickPositions(_timeAxis->tickPositions());
        surface->renderBackground();
        surface->update();
    }
}

void PlotView::keyPressEvent(QKeyEvent *event)
{
    // With a modifier held, F and P fall through to the base class; S is taken with any modifier.
    if (event->key() == Qt::Key_F && event->modifiers() == Qt::NoModifier) {
        fitToData();
        return;
    }
    if (event->key() == Qt::Key_P && event->modifiers() == Qt::NoModifier) {
        setPaused(!_paused);
        return;
    }
    if (event->key() != Qt::Key_S || !_keyboardEnabled) {
        QWidget::keyPressEvent(event);
        return;
    }
    for (PlotItem *row : qAsConst(_rows)) {
        row->setMarkersVisible(!row->markersVisible());
        row->surface()->updatePlot();
        row->surface()->update();
    }
}

void PlotView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_rows.isEmpty())
        return;
    double available = height();
    if (_timeAxisVisible)
        available -= _timeAxis->height();
    const int n = _rows.size();
    // A height of 304 without the axis gives three rows (304 - 2 x 2) / 3 = 100 high, at 0, 102
    // and 204. y stays a double so that the cut to whole pixels does not add up from row to row.
    const double rowHeight = (available - (n - 1) * RowGap) / n;
    double y = 0.0;
    for (PlotItem *row : qAsConst(_rows)) {
        row->move(0, int(y));
        row->resize(width(), int(rowHeight));
        y += rowHeight + RowGap;
    }
    if (_timeAxisVisible) {
        // The loop added a gap after the last row as well; taking it off puts the axis right under
        // that row.
        _timeAxis->move(0, int(y - RowGap));
        _timeAxis->resize(width(), int(_timeAxis->axisHeight()));
        _timeAxis->render();
        _timeAxis->update();
        for (PlotItem *row : qAsConst(_rows))
            row->surface()->setTickPositions(_timeAxis->tickPositions());
    }
}

} // namespace ostrel
