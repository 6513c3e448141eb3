#include "plot/plotlabel.h"
#include "plot/numberglyphs.h"
#include "plot/plottext.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

#include <limits>

namespace ostrel {

namespace {

// The value a label starts with: "no value yet", not drawn.
const double NoValue = std::numeric_limits<double>::max();
// Translucent dark grey, so the plot shows through the label.
const QColor LabelBackground(20, 20, 20, 160);
const double ValueX = 120.0;

} // namespace

PlotLabel::PlotLabel(QWidget *parent)
    : QWidget(parent)
    , _value(NoValue)
    , _font(defaultPlotFont())
    , _color(Qt::white)
{
}

PlotLabel::~PlotLabel() = default;

void PlotLabel::setName(const QString &name)
{
    _name = name;
    _dirty = true;
}

void PlotLabel::setValue(double value)
{
    _value = value;
    _valueDirty = true;
}

void PlotLabel::setDecimals(int decimals)
{
    _decimals = decimals;
    _valueDirty = true;
}

void PlotLabel::setFont(const QFont &font)
{
    _font = font;
    _glyphs = nullptr;
    _dirty = true;
}

void PlotLabel::setColor(const QColor &color)
{
    _color = color;
    _dirty = true;
}

QString PlotLabel::name() const
{
    return _name;
}

double PlotLabel::value() const
{
    return _value;
}

int PlotLabel::decimals() const
{
    return _decimals;
}

QColor PlotLabel::color() const
{
    return _color;
}

double PlotLabel::baseline(QPaintDevice *device) const
{
    const QFontMetricsF metrics(_font, device);
    return 0.5 * metrics.ascent() + 0.5 * metrics.height();
}

void PlotLabel::render()
{
    if (!_dirty && !_valueDirty)
        return;
    // Logical size as the widget, device pixels as the screen, so text stays sharp on HiDPI.
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = size() * dpr;
    // A new value is set with every sample; most redraws show the same digits.
    const QString valueText = _value < NoValue ? fixedText(_value, _decimals) : QString();
    _valueDirty = false;
    if (!_dirty && _pixmap.size() == pixels && _pixmap.devicePixelRatio() == dpr && valueText == _valueText)
        return;
    _valueText = valueText;
    if (pixels.isEmpty()) {
        // Zero-sized label: nothing to draw into.
        _pixmap = QPixmap();
        _base = QPixmap();
        _dirty = false;
        return;
    }
    if (_dirty || _base.size() != pixels || _base.devicePixelRatio() != dpr) {
        _base = QPixmap(pixels);
        _base.setDevicePixelRatio(dpr);
        _base.fill(LabelBackground);
        QPainter painter(&_base);
        painter.setFont(_font);
        painter.setPen(_color);
        painter.drawText(QPointF(0.0, baseline(&_base)), _name);
    }
    if (_valueText.isEmpty()) {
        _pixmap = _base;
    } else {
        // Over the previous value's pixmap when it has the base's size and format (no new pixmap).
        const bool reuse = _pixmap.size() == _base.size() && _pixmap.devicePixelRatio() == dpr
                           && _pixmap.hasAlphaChannel() == _base.hasAlphaChannel();
        if (!reuse) {
            _pixmap = _base.copy();
            _pixmap.setDevicePixelRatio(dpr);
        }
        QPainter painter(&_pixmap);
        if (reuse) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawPixmap(0, 0, _base);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        painter.setFont(_font);
        painter.setPen(_color);
        if (!_glyphs || _glyphsRatio != dpr) {
            _glyphs = &NumberGlyphs::shared(_font, &_pixmap);
            _glyphsRatio = dpr;
        }
        _glyphs->draw(&painter, QPointF(ValueX, baseline(&_pixmap)), _valueText);
    }
    _dirty = false;
}

void PlotLabel::mousePressEvent(QMouseEvent *event)
{
    // Accepted here, so the press never reaches the surface underneath.
    Q_UNUSED(event)
    emit clicked();
}

void PlotLabel::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
}

void PlotLabel::mouseMoveEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
}

void PlotLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    if (_pixmap.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(rect(), _pixmap);
}

} // namespace ostrel
