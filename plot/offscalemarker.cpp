/*
 * Paints an arrow and a rounded number in a widget that sizes itself to them. A call to set stores
 * the new state, resizes and asks for a repaint, unless nothing visible changed; painting then
 * works from that state. Measuring and drawing both go through glyphs(), so they use the same
 * shared glyph table.
 */
#include "plot/offscalemarker.h"

#include "plot/numberglyphs.h"
#include "plot/plottext.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>

namespace ostrel {

namespace {

// As the labels: translucent dark grey, so the plot shows through.
const QColor MarkerBackground(20, 20, 20, 160);
const int Padding = 3;

} // namespace

OffScaleMarker::OffScaleMarker(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void OffScaleMarker::set(Direction direction, double value, int decimals, const QColor &color, const QFont &font)
{
    const QString text = fixedText(value, decimals);
    // Compares the rounded text, not the value, so samples that read the same cost no resize or
    // repaint.
    if (direction == _direction && text == _text && color == _color && font == this->font())
        return;
    _direction = direction;
    _text = text;
    _color = color;
    // glyphs() notices a new pixel ratio but not a new font, so the pointer is cleared here.
    if (font != this->font())
        _glyphs = nullptr;
    setFont(font);
    const QFontMetrics fm(font);
    const int arrow = fm.height();
    const int advance = glyphs().advance(_text);
    // A font height of 14 and an advance of 30 make this 53 by 16.
    resize(Padding + arrow + Padding + advance + Padding, fm.height() + 2);
    update();
}

const NumberGlyphs &OffScaleMarker::glyphs()
{
    const qreal ratio = devicePixelRatioF();
    if (!_glyphs || _glyphsRatio != ratio) {
        _glyphs = &NumberGlyphs::shared(font(), this);
        _glyphsRatio = ratio;
    }
    return *_glyphs;
}

void OffScaleMarker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), MarkerBackground);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double size = height() - 2.0;
    const double left = Padding;
    const double top = 1.0;
    QPolygonF arrow;
    if (_direction == Above)
        arrow << QPointF(left, top + size) << QPointF(left + size, top + size) << QPointF(left + size / 2, top);
    else
        arrow << QPointF(left, top) << QPointF(left + size, top) << QPointF(left + size / 2, top + size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_color);
    painter.drawPolygon(arrow);
    painter.setPen(_color);
    const QRectF textRect(left + size + Padding, 0, width(), height());
    // Where drawText centres one line in the rectangle: numbers take the glyph path from there.
    const QFontMetricsF metrics(font());
    const QPointF origin(textRect.left(), textRect.top() + (textRect.height() - metrics.height()) / 2 + metrics.ascent());
    // drawGlyphs fails before it paints anything, so the fallback does not draw over half a text.
    if (!glyphs().usable() || !glyphs().drawGlyphs(&painter, origin, _text))
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, _text);
}

} // namespace ostrel
