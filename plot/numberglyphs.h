#pragma once

#include <QFont>
#include <QRawFont>
#include <QString>

class QPainter;
class QPointF;

namespace ostrel {

// Numbers (digits, sign, point, space) drawn from glyphs looked up once per font,
// instead of laying the text out and shaping it anew whenever a value changes, which
// a live label's value does with every sample. A font is used this way only when a
// check, once per font and pixel ratio, finds the glyphs give exactly drawText's
// pixels and QFontMetrics' advances; otherwise, and for any other text, Qt does it.
class NumberGlyphs
{
public:
    NumberGlyphs() = default;
    NumberGlyphs(const QFont &font, qreal devicePixelRatio);
    // One per font and ratio for the whole program (looked up and checked once).
    // GUI thread only, as painting widgets is.
    static const NumberGlyphs &shared(const QFont &font, qreal devicePixelRatio);

    // Whether numbers of this font take the glyph path.
    bool usable() const { return _usable; }
    // As painter->drawText(origin, text), the painter's font being this one.
    void draw(QPainter *painter, const QPointF &origin, const QString &text) const;
    // As QFontMetrics(font).horizontalAdvance(text).
    int advance(const QString &text) const;

    // The glyph path's own drawing, without the fallback (for the check and tests);
    // false when the text holds a character the path does not draw.
    bool drawGlyphs(QPainter *painter, const QPointF &origin, const QString &text) const;

private:
    // Glyphs and advances of the characters drawn here; the advances add up
    // exactly (multiples of 1/64 px), as the text engine's fixed point does.
    static constexpr int Chars = 128;
    bool glyphFor(QChar c, quint32 *glyph, qreal *advance) const;
    bool check(qreal devicePixelRatio) const;

    QFont _font;
    QRawFont _raw;
    quint32 _glyph[Chars] = {};
    qreal _advance[Chars] = {};
    bool _known[Chars] = {};
    bool _usable = false;
};

} // namespace ostrel
