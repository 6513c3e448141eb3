/*
 * Joins a vertical axis and a plot surface into one row and passes line settings on to them. A
 * line index means the same entry in the surface, the axis and the marker list, because addLine
 * extends all three together. Samples are stored by addData; replot and resizeEvent render the
 * labels, plot and axis, then place the off-scale markers from the surface's current view. A range
 * can be set directly or derived by fitLine from the samples in a time window.
 */
#include "plot/plotitem.h"

#include "plot/lineplot.h"
#include "plot/offscalemarker.h"
#include "plot/plotlabel.h"
#include "plot/plotsurface.h"
#include "plot/verticalaxisitem.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Axis column width until updateLayout measures the labels.
const int InitialAxisWidth = 70;
// The row's label font family, kept as the product has always named it.
const char *const LabelFamily = "San Serif";
const int LabelPointSize = 8;
const int DefaultLabelWidth = 250;
const int LabelLeft = 5;
const int LabelHeightExtra = 3;
// Off-scale markers keep this far from the surface's right edge, and this
// apart from each other.
const int MarkerRight = 4;
const int MarkerGap = 1;

// Where the samples of `series` between start and end lie against its
// range: -1 all below, 1 all above, 0 some inside (or none there).
int offScaleSide(const LinePlot *series, double start, double end)
{
    // The data pointers, not times()/values(): those compact the kept samples.
    const double *times = series->timeData();
    const double *values = series->valueData();
    const int n = series->count();
    const double low = series->minimum();
    const double high = series->maximum();
    // Written negated so that a NaN end counts as no range too.
    if (!(high > low))
        return 0;
    int side = 0;
    for (int j = int(std::lower_bound(times, times + n, start) - times); j < n && times[j] <= end; ++j) {
        const double v = values[j];
        // One sample inside settles it: with a range of 0 to 10, samples 12 and 15 give 1, while
        // 12 and 5 give 0.
        if (v >= low && v <= high)
            return 0;
        // NaN and infinities leave the side alone, so a stretch without finite samples gets no
        // marker.
        if (std::isfinite(v))
            side = v > high ? 1 : -1;
    }
    return side;
}

} // namespace

PlotItem::PlotItem(QWidget *parent)
    : QWidget(parent)
    , _surface(nullptr)
    , _axis(nullptr)
    , _font(QString::fromLatin1(LabelFamily), LabelPointSize)
    , _labelWidth(DefaultLabelWidth)
    , _margin(0.0)
    , _markersVisible(false)
    , _axisWidth(0)
{
    _axis = new VerticalAxisItem(this);
    _surface = new PlotSurface(this);
    connect(_surface, &PlotSurface::axisLabelClicked, this, &PlotItem::onAxisLabelClicked);
    _axis->move(0, 0);
    _axis->resize(InitialAxisWidth, height());
    _surface->move(InitialAxisWidth, 0);
    _surface->resize(width() - InitialAxisWidth, height());
}

bool PlotItem::isValidLine(int line) const
{
    return line >= 0 && line < _surface->lineCount();
}

LinePlot *PlotItem::addLine()
{
    auto *series = new LinePlot;
    _surface->addLine(series);
    _axis->addLine();
    // A child of the surface, so it is placed in surface coordinates; it stays hidden until
    // updateOffScaleMarkers shows it.
    _markers.append(new OffScaleMarker(_surface));
    return series;
}

int PlotItem::lineCount() const
{
    return _surface->lineCount();
}

void PlotItem::addData(int line, double time, double value, bool showValue)
{
    if (!isValidLine(line))
        return;
    _surface->line(line)->addPoint(time, value);
    if (showValue)
        _surface->label(line)->setValue(value);
}

void PlotItem::setLineRange(int line, double min, double max)
{
    if (line < 0 || line >= _axis->lineCount())
        return;
    // The axis and the series both need the range; changing one alone would make the scale
    // disagree with the curve.
    _axis->setLineRange(line, min, max);
    _surface->line(line)->setRange(min, max);
}

void PlotItem::setLineColor(int line, const QColor &color)
{
    if (!isValidLine(line))
        return;
    _surface->line(line)->setColor(color);
    _surface->label(line)->setColor(color);
    _axis->setLineColor(line, color);
}

void PlotItem::setLineName(int line, const QString &name)
{
    if (!isValidLine(line))
        return;
    _surface->label(line)->setName(name);
}

void PlotItem::setLineDecimals(int line, int decimals)
{
    if (!isValidLine(line))
        return;
    _surface->label(line)->setDecimals(decimals);
    _axis->setLineDecimals(line, decimals);
}

void PlotItem::setAxisLine(int line)
{
    _axis->setAxisLine(line);
}

void PlotItem::setGridDivisions(int major, int minor)
{
    _axis->setGridDivisions(major, minor);
    _surface->setGridDivisions(major, minor);
}

void PlotItem::setMargin(double margin)
{
    _margin = margin;
    _surface->setMargin(margin);
    _axis->setMargin(margin);
}

void PlotItem::updateAxisWidth()
{
    _axis->determineSize();
    placeChildren(_axis->preferredWidth());
}

void PlotItem::updateLayout()
{
    _surface->setMarkersVisible(_markersVisible);
    updateAxisWidth();

    const int h = QFontMetrics(_font).height() + LabelHeightExtra;
    int y = 0;
    for (int i = 0; i < _surface->lineCount(); ++i) {
        PlotLabel *label = _surface->label(i);
        label->setFont(_font);
        // Labels stack down from the margin: with h = 15 and a margin of 4 they sit at y = 4, 19,
        // 34.
        label->move(LabelLeft, int(y + _margin));
        label->resize(_labelWidth, h);
        y += h;
    }
}

// Sets the line's range to the finite values between start and end, both included, widened by
// margin as a fraction of their spread. Returns false and leaves the range alone when there is no
// such value or line.
bool PlotItem::fitLine(int line, double start, double end, double margin)
{
    if (!isValidLine(line))
        return false;
    const LinePlot *series = _surface->line(line);
    const double *times = series->timeData();
    const double *values = series->valueData();
    const int n = series->count();
    double low = 0.0;
    double high = 0.0;
    bool found = false;
    for (int j = int(std::lower_bound(times, times + n, start) - times); j < n && times[j] <= end; ++j) {
        const double v = values[j];
        if (!std::isfinite(v))
            continue;
        low = found ? std::min(low, v) : v;
        high = found ? std::max(high, v) : v;
        found = true;
    }
    if (!found)
        return false;
    double pad = (high - low) * margin;
    // A flat line has no spread to take a fraction of. Values 2 and 6 with margin 0.1 get a pad of
    // 0.4 and the range 1.6 to 6.4; a constant 5 is padded by 0.5, a constant 0 by 1.
    if (!(pad > 0.0))
        pad = low != 0.0 ? std::fabs(low) * margin : 1.0;
    setLineRange(line, low - pad, high + pad);
    return true;
}

void PlotItem::updateOffScaleMarkers()
{
    const int edgeGap = int(_margin);
    int above = 0;
    int below = 0;
    for (int i = 0; i < _markers.size(); ++i) {
        OffScaleMarker *marker = _markers.at(i);
        const LinePlot *series = _surface->line(i);
        const int side = offScaleSide(series, _surface->viewStart(), _surface->viewEnd());
        if (side == 0) {
            marker->hide();
            continue;
        }
        const PlotLabel *label = _surface->label(i);
        // A non-zero side means there is at least one sample, so count() - 1 is a valid index. The
        // text shows the newest kept sample, which may lie after the view. This call also resizes
        // the marker, so it comes before its width and height are read.
        marker->set(side > 0 ? OffScaleMarker::Above : OffScaleMarker::Below, series->valueData()[series->count() - 1],
                    label->decimals(), series->color(), _font);
        const int x = _surface->width() - marker->width() - MarkerRight;
        const int h = marker->height() + MarkerGap;
        // Stacks grow down from the top and up from the bottom; below is incremented first because
        // y is the marker's upper edge. On a surface 100 high with edgeGap 4 and h = 17, markers
        // above go to 4 and 21, those below to 79 and 62.
        const int y = side > 0 ? edgeGap + above++ * h : _surface->height() - edgeGap - ++below * h;
        marker->move(x, y);
        if (marker->isHidden())
            marker->show();
        marker->raise();
    }
}

OffScaleMarker *PlotItem::offScaleMarker(int line) const
{
    return isValidLine(line) ? _markers.at(line) : nullptr;
}

void PlotItem::setTimeRange(double a, double b)
{
    _surface->setTimeRange(a, b);
}

void PlotItem::discardBefore(double t)
{
    for (int i = 0; i < _surface->lineCount(); ++i)
        _surface->line(i)->discardBefore(t);
}

// Neither addData nor setLineRange calls this, so one call can follow a batch of changes.
void PlotItem::replot()
{
    _surface->renderLabels(false);
    _surface->updatePlot();
    _axis->render();
    updateOffScaleMarkers();
}

int PlotItem::axisWidth() const
{
    return _axisWidth;
}

void PlotItem::setAxisWidth(int width)
{
    // Replaces the measured width until updateAxisWidth or updateLayout runs again.
    placeChildren(width);
}

bool PlotItem::markersVisible() const
{
    return _markersVisible;
}

void PlotItem::setMarkersVisible(bool visible)
{
    _markersVisible = visible;
    _surface->setMarkersVisible(visible);
}

void PlotItem::setTimeGridVisible(bool visible)
{
    _surface->setTimeGridVisible(visible);
}

void PlotItem::setLineWidth(double width)
{
    _surface->setLineWidth(width);
}

PlotSurface *PlotItem::surface() const
{
    return _surface;
}

VerticalAxisItem *PlotItem::axis() const
{
    return _axis;
}

void PlotItem::onAxisLabelClicked(int idx)
{
    _axis->setAxisLine(idx);
    _axis->render();
    _axis->update();
}

void PlotItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The children take their new sizes first, since the markers are placed by the surface's width
    // and height.
    placeChildren(_axisWidth);
    _surface->renderLabels(false);
    _surface->updatePlot();
    _axis->render();
    updateOffScaleMarkers();
    update();
}

void PlotItem::placeChildren(int axisWidth)
{
    // Remembered so that a later resize keeps the axis column and gives the change in width to the
    // surface.
    _axisWidth = axisWidth;
    _axis->resize(axisWidth, height());
    _surface->move(axisWidth, 0);
    _surface->resize(width() - axisWidth, height());
}

} // namespace ostrel
