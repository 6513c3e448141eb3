#include "plot/numberglyphs.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPointF>

#include <memory>

namespace ostrel {

namespace {

// What fixed-notation numbers are made of.
const char Alphabet[] = "0123456789-. ";
// Longer texts are left to Qt (no number shown here comes near it).
const int MaxGlyphs = 64;

// Every ordered pair of the alphabet's characters, each once next to the other,
// so a pair the font kerns or joins shows up in the check.
QString everyPair()
{
    QString text;
    for (const char *a = Alphabet; *a; ++a) {
        for (const char *b = Alphabet; *b; ++b) {
            text += QLatin1Char(*a);
            text += QLatin1Char(*b);
        }
    }
    return text;
}

// An image of the device's dpi and pixel ratio, transparent.
QImage imageLike(const QSize &size, int dpiX, int dpiY, qreal ratio)
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(qRound(dpiX / 0.0254));
    image.setDotsPerMeterY(qRound(dpiY / 0.0254));
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

NumberGlyphs::NumberGlyphs(const QFont &font, const QPaintDevice *device)
    : _font(font)
    , _dpiX(device->logicalDpiX())
    , _dpiY(device->logicalDpiY())
    , _ratio(device->devicePixelRatioF())
{
    // As a painter resolves the font for this device.
    QImage probe = imageLike(QSize(1, 1), _dpiX, _dpiY, 1.0);
    _raw = QRawFont::fromFont(QFont(font, &probe));
    if (!_raw.isValid())
        return;
    const QString alphabet = QString::fromLatin1(Alphabet);
    const QVector<quint32> glyphs = _raw.glyphIndexesForString(alphabet);
    if (glyphs.size() != alphabet.size())
        return;
    const QVector<QPointF> advances = _raw.advancesForGlyphIndexes(glyphs);
    if (advances.size() != glyphs.size())
        return;
    for (int i = 0; i < alphabet.size(); ++i) {
        const int c = alphabet.at(i).unicode();
        // A character the font lacks would be drawn from another font by Qt.
        if (glyphs.at(i) == 0)
            return;
        _glyph[c] = glyphs.at(i);
        _advance[c] = advances.at(i).x();
        _known[c] = true;
    }
    _usable = check();
    if (_usable) {
        // Qt adds a last glyph's negative right bearing to a line's width.
        const QFontMetricsF metrics(_font, &probe);
        _digitsAlike = true;
        for (char c = '0'; c <= '9'; ++c) {
            _digitsAlike = _digitsAlike && _advance[int(c)] == _advance[int('0')]
                           && metrics.rightBearing(QLatin1Char(c)) >= 0.0;
        }
    }
}

namespace {

using GlyphCache = QHash<QString, std::shared_ptr<const NumberGlyphs>>;
GlyphCache *glyphCache = nullptr;

// Raw fonts hold font engines: let them go with the application, before its fonts are.
void dropGlyphCache()
{
    delete glyphCache;
    glyphCache = nullptr;
}

} // namespace

const NumberGlyphs &NumberGlyphs::shared(const QFont &font, const QPaintDevice *device)
{
    if (!glyphCache) {
        glyphCache = new GlyphCache;
        qAddPostRoutine(dropGlyphCache);
    }
    const QString key = font.key() + QStringLiteral("@%1,%2x%3")
                                         .arg(device->logicalDpiX())
                                         .arg(device->logicalDpiY())
                                         .arg(device->devicePixelRatioF());
    auto found = glyphCache->constFind(key);
    if (found == glyphCache->constEnd())
        found = glyphCache->insert(key, std::make_shared<const NumberGlyphs>(font, device));
    return **found;
}

bool NumberGlyphs::glyphFor(QChar c, quint32 *glyph, qreal *advance) const
{
    const int code = c.unicode();
    if (code >= Chars || !_known[code])
        return false;
    *glyph = _glyph[code];
    *advance = _advance[code];
    return true;
}

bool NumberGlyphs::drawGlyphs(QPainter *painter, const QPointF &origin, const QString &text) const
{
    const int n = text.size();
    if (n > MaxGlyphs || !_raw.isValid())
        return false;
    quint32 glyphs[MaxGlyphs];
    QPointF positions[MaxGlyphs];
    qreal x = 0.0;
    for (int i = 0; i < n; ++i) {
        qreal advance = 0.0;
        if (!glyphFor(text.at(i), &glyphs[i], &advance))
            return false;
        positions[i] = QPointF(x, 0.0);
        x += advance;
    }
    if (n == 0)
        return true;
    QGlyphRun run;
    run.setRawFont(_raw);
    run.setRawData(glyphs, positions, n);
    painter->drawGlyphRun(origin, run);
    return true;
}

void NumberGlyphs::draw(QPainter *painter, const QPointF &origin, const QString &text) const
{
    if (!_usable || !drawGlyphs(painter, origin, text))
        painter->drawText(origin, text);
}

int NumberGlyphs::advance(const QString &text) const
{
    if (_usable && text.size() <= MaxGlyphs) {
        qreal sum = 0.0;
        bool known = true;
        for (const QChar c : text) {
            quint32 glyph = 0;
            qreal advance = 0.0;
            if (!glyphFor(c, &glyph, &advance)) {
                known = false;
                break;
            }
            sum += advance;
        }
        if (known)
            return qRound(sum);
    }
    const QImage probe = imageLike(QSize(1, 1), _dpiX, _dpiY, 1.0);
    return QFontMetrics(_font, &probe).horizontalAdvance(text);
}

// Draws every pair both ways at a few sub-pixel origins and compares the pixels;
// compares the advances of every pair and of the whole.
bool NumberGlyphs::check() const
{
    const QString pairs = everyPair();
    const QImage probe = imageLike(QSize(1, 1), _dpiX, _dpiY, 1.0);
    const QFontMetrics metrics(_font, &probe);
    for (int i = 0; i + 2 <= pairs.size(); ++i) {
        const QString pair = pairs.mid(i, 2);
        qreal sum = 0.0;
        for (const QChar c : pair) {
            quint32 glyph = 0;
            qreal advance = 0.0;
            glyphFor(c, &glyph, &advance);
            sum += advance;
        }
        if (qRound(sum) != metrics.horizontalAdvance(pair))
            return false;
    }
    // Pieces no longer than what is drawn here, overlapping by a character so every pair is in one.
    const int piece = MaxGlyphs;
    const QPointF origins[] = {{2.0, 0.0}, {2.25, 0.5}, {2.6, 0.3}, {2.5, 0.75}};
    const int width = metrics.horizontalAdvance(pairs.left(piece)) + 3 * metrics.height() + 8;
    const int height = 3 * metrics.height() + 4;
    for (int start = 0; start < pairs.size() - 1; start += piece - 1) {
        const QString text = pairs.mid(start, piece);
        for (const QPointF &at : origins) {
            QImage byQt = imageLike(QSize(width, height), _dpiX, _dpiY, _ratio);
            QImage byGlyphs = byQt;
            const QPointF origin = at + QPointF(0.0, metrics.ascent() + metrics.height());
            {
                QPainter painter(&byQt);
                painter.setFont(_font);
                painter.setPen(Qt::white);
                painter.drawText(origin, text);
            }
            {
                QPainter painter(&byGlyphs);
                painter.setFont(_font);
                painter.setPen(Qt::white);
                if (!drawGlyphs(&painter, origin, text))
                    return false;
            }
            if (byQt != byGlyphs)
                return false;
        }
    }
    return true;
}

} // namespace ostrel
