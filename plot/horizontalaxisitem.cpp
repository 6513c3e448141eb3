/*
 * Draws a time axis into an off-screen pixmap and copies that pixmap to the widget on paint. A
 * zoom stores the new window, derives a rounded step from it, renders ticks and labels, then asks
 * for a repaint. After setTimeRange the old step stays and the caller has to run render and
 * update. Tick positions are filled in by render, so they describe the last rendered window, not a
 * range set since.
 */
#include "plot/horizontalaxisitem.h"
#include "plot/plottext.h"

#include "plot/plotlogging.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <utility>

namespace ostrel {

namespace {

const double HeightExtra = 8.0;
const double TickLength = 5.0;
const double LabelBaselineOffset = 9.0;
// A step kept from a much narrower window must not turn into millions of ticks.
const int MaxTicks = 1000;

} // namespace

HorizontalAxisItem::HorizontalAxisItem(QWidget *parent)
    : QWidget(parent)
    , _font(defaultPlotFont())
{
    updateHeight();
}

HorizontalAxisItem::~HorizontalAxisItem()
{
    delete _pixmap;
}

// Takes effect when the step is next derived, by onZoom, updateHeight or determineNiceTickStep.
void HorizontalAxisItem::setTickCount(int count)
{
    _tickCount = count;
}

void HorizontalAxisItem::updateHeight()
{
    determineNiceTickStep();
    _axisHeight = QFontMetricsF(_font).height() + HeightExtra;
}

double HorizontalAxisItem::axisHeight() const
{
    return _axisHeight;
}

void HorizontalAxisItem::setLeftOffset(int offset)
{
    _leftOffset = offset;
}

int HorizontalAxisItem::leftOffset() const
{
    return _leftOffset;
}

void HorizontalAxisItem::setTimeRange(double a, double b)
{
    if (a > b)
        std::swap(a, b);
    _rangeStart = a;
    _rangeEnd = b;
    // Rounds down to a multiple of the step, so ticks stay on round times while the window slides:
    // start 47 with step 20 gives 40.
    _firstTick = std::floor(_rangeStart / _tickStep) * _tickStep;
}

void HorizontalAxisItem::determineNiceTickStep()
{
    // An empty window gives a NaN step; render then draws no ticks.
    const double span = _rangeEnd - _rangeStart;
    const double raw = span / (_tickCount - 1);
    // Picks the power of ten that leaves raw / magnitude above 1 and at most 10. A window of 0 to
    // 60 with 5 ticks has raw 15, p 1 and magnitude 10; 1.5 rounds up to 2, so the step is 20.
    const double p = std::ceil(std::log10(raw) - 1.0);
    const double magnitude = std::pow(10.0, p);
    _tickStep = std::ceil(raw / magnitude) * magnitude;
    if (span < 5.0)
        _decimals = 2;
    else if (span < 10.0)
        _decimals = 1;
    else
        _decimals = 0;
    _firstTick = std::floor(_rangeStart / _tickStep) * _tickStep;
    qCDebug(lcPlot).nospace() << "ostrel::HorizontalAxisItem::determineNiceTickStep" << ": " << _tickStep
                    << " Start: " << _firstTick;
}

void HorizontalAxisItem::onZoom(double min, double max)
{
    if (min > max)
        std::swap(min, max);
    _rangeStart = min;
    _rangeEnd = max;
    determineNiceTickStep();
    render();
    update();
}

void HorizontalAxisItem::render()
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = size() * dpr;
    if (!_pixmap || _pixmap->size() != pixels) {
        delete _pixmap;
        _pixmap = new QPixmap(pixels);
        _pixmap->setDevicePixelRatio(dpr);
    }
    // Emptied before the null check, so a widget of zero size reports no ticks instead of old
    // ones.
    _tickPositions.resize(0);
    if (_pixmap->isNull())
        return;

    const double axisPixelWidth = width() - _leftOffset;
    QPainter painter(_pixmap);
    painter.fillRect(rect(), Qt::black);
    painter.setPen(QPen(QBrush(Qt::white), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setFont(_font);
    painter.drawLine(QPointF(0.0, 0.0), QPointF(width(), 0.0));

    const QFontMetricsF metrics(_font, _pixmap);
    const double span = _rangeEnd - _rangeStart;
    const double baseline = 0.5 * metrics.height() + LabelBaselineOffset;
    // Ticks by index rather than by accumulation, so rounding cannot stall the walk.
    for (int k = 0; k < MaxTicks; ++k) {
        const double tick = _firstTick + k * _tickStep;
        if (!(tick < _rangeEnd))
            break;
        if (!(tick > _rangeStart))
            continue;
        // In a window of 3 to 63 on 600 pixels, tick 20 gives x = 17 / 60 * 600 = 170; the left
        // offset is added for drawing only.
        const double x = (tick - _rangeStart) / span * axisPixelWidth;
        _tickPositions.append(x);
        const double xa = _leftOffset + x;
        const QString label = fixedText(tick, _decimals);
        painter.drawLine(QPointF(xa, 0.0), QPointF(xa, TickLength));
        painter.drawText(QPointF(xa - metrics.horizontalAdvance(label) * 0.5, baseline), label);
    }
}

QVector<double> HorizontalAxisItem::tickPositions() const
{
    return _tickPositions;
}

double HorizontalAxisItem::tickStep() const
{
    return _tickStep;
}

double HorizontalAxisItem::firstTick() const
{
    return _firstTick;
}

int HorizontalAxisItem::decimals() const
{
    return _decimals;
}

void HorizontalAxisItem::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    if (!_pixmap)
        return;
    QPainter painter(this);
    painter.drawPixmap(rect(), *_pixmap);
}

} // namespace ostrel
