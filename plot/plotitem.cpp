#include "plotitem.h"

#include "lineplot.h"
#include "plotlabel.h"
#include "plotsurface.h"
#include "verticalaxisitem.h"

#include <QFontMetrics>
#include <QResizeEvent>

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
        label->move(LabelLeft, int(y + _margin));
        label->resize(_labelWidth, h);
        y += h;
    }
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

void PlotItem::replot()
{
    _surface->renderLabels(false);
    _surface->updatePlot();
    _axis->render();
}

int PlotItem::axisWidth() const
{
    return _axisWidth;
}

void PlotItem::setAxisWidth(int width)
{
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
    placeChildren(_axisWidth);
    _surface->renderLabels(false);
    _surface->updatePlot();
    _axis->render();
    update();
}

void PlotItem::placeChildren(int axisWidth)
{
    _axisWidth = axisWidth;
    _axis->resize(axisWidth, height());
    _surface->move(axisWidth, 0);
    _surface->resize(width() - axisWidth, height());
}

} // namespace ostrel
