#include "plotview.h"

#include "horizontalaxisitem.h"
#include "onscreen.h"
#include "plotitem.h"
#include "plotsurface.h"

#include <QKeyEvent>
#include <QPalette>

#include <algorithm>

namespace ostrel {

namespace {

const int TimeAxisTickCount = 5;
// Black gap between rows.
const double RowGap = 2.0;

} // namespace

PlotView::PlotView(QWidget *parent)
    : QWidget(parent)
    , _timeAxis(nullptr)
    , _keyboardEnabled(true)
    , _timeAxisVisible(false)
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::black, Qt::SolidPattern));
    setPalette(pal);

    _timeAxis = new HorizontalAxisItem(this);
    _timeAxis->setTickCount(TimeAxisTickCount);
    _timeAxis->updateHeight();
    _timeAxis->resize(width(), int(_timeAxis->axisHeight()));
    _timeAxis->hide();
}

void PlotView::setKeyboardEnabled(bool enabled)
{
    _keyboardEnabled = enabled;
}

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
    for (PlotItem *row : qAsConst(_rows))
        row->setTimeRange(start, end);
    _timeAxis->setTimeRange(start, end);
    if (updateTicks)
        _timeAxis->determineNiceTickStep();
}

void PlotView::discardBefore(double t)
{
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
    // Runs before the rows paint: they then show what was held back.
    if (_replotPending)
        renderRows();
}

void PlotView::renderRows()
{
    _replotPending = false;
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

void PlotView::plotZoomed(double min, double max)
{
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
    const double rowHeight = (available - (n - 1) * RowGap) / n;
    double y = 0.0;
    for (PlotItem *row : qAsConst(_rows)) {
        row->move(0, int(y));
        row->resize(width(), int(rowHeight));
        y += rowHeight + RowGap;
    }
    if (_timeAxisVisible) {
        _timeAxis->move(0, int(y - RowGap));
        _timeAxis->resize(width(), int(_timeAxis->axisHeight()));
        _timeAxis->render();
        _timeAxis->update();
        for (PlotItem *row : qAsConst(_rows))
            row->surface()->setTickPositions(_timeAxis->tickPositions());
    }
}

} // namespace ostrel
