/*
 * Draws the value axis of a plot row into a cached pixmap and shows that pixmap on paint. The
 * setters store ranges, colours, decimals and grid settings and mark the cache dirty; render()
 * redraws it when it is dirty or the widget's pixel size has changed, and paintEvent() merely
 * copies it. Neither triggers the other, so a change shows after render() and a later repaint.
 * determineSize() has to run after ranges or decimals change, before preferredWidth() is asked for
 * the column width.
 */
#include "plot/verticalaxisitem.h"
#include "plot/plottext.h"

#include "plot/plotlogging.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <limits>

namespace ostrel {

namespace {

// Room right of the labels for the ticks.
const int PreferredWidthExtra = 20;
const double MajorTickLength = 12.0;
const double MinorTickLength = 5.0;
// Labels end this far left of the axis' right edge.
const double LabelRightGap = 15.0;
const double FrameWidth = 2.0;

} // namespace

VerticalAxisItem::VerticalAxisItem(QWidget *parent)
    : QWidget(parent)
    , _font(defaultPlotFont())
{
}

VerticalAxisItem::~VerticalAxisItem()
{
    delete _pixmap;
}

void VerticalAxisItem::addLine()
{
    _entries.append(AxisEntry());
    _dirty = true;
}

int VerticalAxisItem::lineCount() const
{
    return _entries.size();
}

void VerticalAxisItem::setLineRange(int i, double min, double max)
{
    if (i < 0 || i >= _entries.size())
        return;
    // Kept as given: a reversed range labels the top with the smaller number.
    _entries[i].min = min;
    _entries[i].max = max;
    _dirty = true;
}

void VerticalAxisItem::setLineColor(int i, const QColor &color)
{
    if (i < 0 || i >= _entries.size())
        return;
    _entries[i].color = color;
    _dirty = true;
}

void VerticalAxisItem::setLineDecimals(int i, int decimals)
{
    if (i < 0 || i >= _entries.size())
        return;
    _entries[i].decimals = decimals;
    _dirty = true;
}

void VerticalAxisItem::setAxisLine(int i)
{
    if (i < 0 || i >= _entries.size())
        return;
    // Entries are never removed, so an index accepted here stays valid for render(). Until one is
    // accepted, _axisLine is -1 and no labels are drawn.
    _axisLine = i;
    _dirty = true;
}

int VerticalAxisItem::axisLine() const
{
    return _axisLine;
}

void VerticalAxisItem::setGridDivisions(int major, int minor)
{
    _majorDivisions = major;
    _minorDivisions = minor;
    _dirty = true;
}

void VerticalAxisItem::setMargin(double margin)
{
    _margin = margin;
    _dirty = true;
}

void VerticalAxisItem::determineSize()
{
    const QFontMetricsF metrics(_font);
    int maxWidth = std::numeric_limits<int>::min();
    QSize lastSize;
    for (const AxisEntry &entry : qAsConst(_entries)) {
        for (double value : {entry.min, entry.max}) {
            lastSize = metrics.size(Qt::TextSingleLine, fixedText(value, entry.decimals)).toSize();
            maxWidth = std::max(maxWidth, lastSize.width());
        }
    }
    // All labels are single lines in one font, so the last one's height serves for all. With no
    // entries the width stays at the int minimum, which preferredWidth() checks for before adding
    // to it.
    _labelSize = QSize(maxWidth, lastSize.height());
    qCDebug(lcPlot).nospace() << "ostrel::VerticalAxisItem::determineSize" << ": " << _labelSize;
}

QSize VerticalAxisItem::labelSize() const
{
    return _labelSize;
}

int VerticalAxisItem::preferredWidth() const
{
    // Without entries nothing was measured; keep the column narrow instead of overflowing.
    if (_entries.isEmpty() || _labelSize.width() < 0)
        return PreferredWidthExtra;
    return _labelSize.width() + PreferredWidthExtra;
}

void VerticalAxisItem::render()
{
    const qreal dpr = devicePixelRatioF();
    // The pixmap holds device pixels while the painting below uses widget coordinates: a 100 x 200
    // widget at ratio 2 gets a 200 x 400 pixmap.
    const QSize pixels = size() * dpr;
    if (!_pixmap || _pixmap->size() != pixels) {
        delete _pixmap;
        _pixmap = new QPixmap(pixels);
        _pixmap->setDevicePixelRatio(dpr);
        _dirty = true;
    }
    if (!_dirty)
        return;
    // A widget without area gives a null pixmap, which QPainter cannot paint on.
    if (_pixmap->isNull()) {
        _dirty = false;
        return;
    }

    AxisEntry scale;
    if (_axisLine >= 0)
        scale = _entries.at(_axisLine);

    QPainter painter(_pixmap);
    painter.fillRect(rect(), Qt::black);
    painter.setPen(QPen(QBrush(Qt::darkGray), FrameWidth, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRect(QRectF(0.0, 0.0, width(), height()));

    const double w = width();
    // Distance from the first to the last major tick. With height 101, margin 10 and 5 divisions
    // it is 80 and the step 20, giving ticks at 10, 30, 50, 70 and 90; 3 minor divisions make the
    // minor step 5.
    const double last = height() - 2.0 * _margin - 1.0;
    // One major division has no spacing: its tick and label sit at the top.
    const double step = _majorDivisions > 1 ? last / (_majorDivisions - 1) : 0.0;
    const double minorStep = step / (_minorDivisions + 1);
    if (_majorDivisions > 0) {
        QPainterPath ticks;
        double d = 0.0;
        for (int i = 0; i < _majorDivisions; ++i) {
            ticks.moveTo(w, _margin + d);
            ticks.lineTo(w - MajorTickLength, _margin + d);
            for (int k = 1; k <= _minorDivisions; ++k) {
                const double y = _margin + d + k * minorStep;
                ticks.moveTo(w, y);
                ticks.lineTo(w - MinorTickLength, y);
            }
            // The last tick takes the exact end instead of a sum of steps, so rounding errors do
            // not add up there.
            d = (i == _majorDivisions - 2) ? last : d + step;
        }
        painter.setPen(QPen(Qt::white, 1.0));
        painter.drawPath(ticks);
    }

    if (_axisLine >= 0) {
        painter.setPen(scale.color);
        painter.setFont(_font);
        const QFontMetricsF metrics(_font, _pixmap);
        for (int i = 0; i < _majorDivisions; ++i) {
            // Runs from max at the top to min at the bottom: a range of 0 to 100 over 5 divisions
            // is labelled 100, 75, 50, 25, 0.
            const double fraction = _majorDivisions > 1 ? i / (_majorDivisions - 1.0) : 0.0;
            const double value = fraction * (scale.min - scale.max) + scale.max;
            const QString text = fixedText(value, scale.decimals);
            const double x = w - LabelRightGap - metrics.horizontalAdvance(text);
            // Half the text height less the descent puts the baseline where the text is centred on
            // its tick.
            const double y = i * step + _margin + 0.5 * metrics.height() - metrics.descent();
            painter.drawText(QPointF(x, y), text);
        }
    }
    _dirty = false;
}

void VerticalAxisItem::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    if (!_pixmap)
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, *_pixmap);
}

} // namespace ostrel
