#pragma once

#include <QFont>
#include <QRawFont>
#include <QString>

class QPaintDevice;
class QPainter;
class QPointF;

namespace ostrel {

// Numbers (digits, sign, point, space) drawn from glyphs looked up once per font,
// instead of laying the text out and shaping it anew whenever a value changes, which
// a live label's value does with every sample. A font is used this way only when a
// check, once per font and kind of device (its dpi and pixel ratio), finds the
// glyphs give exactly drawText's pixels and QFontMetrics' advances there;
// otherwise, and for any other text, Qt does it.
class NumberGlyphs
{
public:
    NumberGlyphs() = default;
    // For painting on `device` or any device of its dpi and pixel ratio.
    NumberGlyphs(const QFont &font, const QPaintDevice *device);
    // One per font and kind of device for the whole program (looked up and
    // checked once). GUI thread only, as painting widgets is.
    static const NumberGlyphs &shared(const QFont &font, const QPaintDevice *device);

    // Whether numbers of this font take the glyph path.
    bool usable() const { return _usable; }
    // Whether, besides, every digit is as wide as every other and none reaches past
    // its advance: a text then keeps its laid-out width when only digits change
    // between neighbours that are digits, sign, point or space.
    bool digitsAlike() const { return _digitsAlike; }
    // As painter->drawText(origin, text), the painter's font being this one.
    void draw(QPainter *painter, const QPointF &origin, const QString &text) const;
    // As QFontMetrics(font, device).horizontalAdvance(text).
    int advance(const QString &text) const;

    // The glyph path's own drawing, without the fallback (for the check and tests);
    // false when the text holds a character the path does not draw.
    bool drawGlyphs(QPainter *painter, const QPointF &origin, const QString &text) const;

private:
    // Glyphs and advances of the characters drawn here; the advances add up
    // exactly (multiples of 1/64 px), as the text engine's fixed point does.
    static constexpr int Chars = 128;
    bool glyphFor(QChar c, quint32 *glyph, qreal *advance) const;
    bool check() const;

    QFont _font;
    int _dpiX = 0;
    int _dpiY = 0;
    qreal _ratio = 1.0;
    QRawFont _raw;
    quint32 _glyph[Chars] = {};
    qreal _advance[Chars] = {};
    bool _known[Chars] = {};
    bool _usable = false;
    bool _digitsAlike = false;
};

} // namespace ostrel
