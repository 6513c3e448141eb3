/*
 * Supplies a media icon from the desktop theme, or paints one when the theme lacks it. The painted
 * icon holds one pixmap per entry of IconSizes, each drawn afresh at its own size, so Qt need not
 * scale a single image to serve them.
 */
#include "app/drawnicon.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygonF>

namespace {

const int IconSizes[] = {16, 22, 32};
const QColor RecordRed(220, 30, 30);
const QColor Glyph(60, 60, 60);

const char *themeName(MediaIcon which)
{
    switch (which) {
    case MediaIcon::Record: return "media-record";
    case MediaIcon::Stop: return "media-playback-stop";
    case MediaIcon::Play: return "media-playback-start";
    case MediaIcon::Pause: return "media-playback-pause";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "";
}

void draw(QPainter *p, MediaIcon which, int size)
{
    // A fifth of the size stays free on each side: at 16 pixels the margin is 3.2 and the box 9.6
    // wide.
    const double m = size * 0.2;
    const QRectF box(m, m, size - 2 * m, size - 2 * m);
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    switch (which) {
    case MediaIcon::Record:
        p->setBrush(RecordRed);
        p->drawEllipse(box);
        break;
    case MediaIcon::Stop:
        p->setBrush(Glyph);
        p->drawRect(box);
        break;
    case MediaIcon::Play:
        p->setBrush(Glyph);
        p->drawPolygon(QPolygonF({box.topLeft(), QPointF(box.right(), box.center().y()), box.bottomLeft()}));
        break;
    case MediaIcon::Pause: {
        p->setBrush(Glyph);
        // Bar, gap and bar each take a third: at size 16 the bars span 3.2 to 6.4 and 9.6 to 12.8.
        const double w = box.width() / 3;
        p->drawRect(QRectF(box.left(), box.top(), w, box.height()));
        p->drawRect(QRectF(box.right() - w, box.top(), w, box.height()));
        break;
    }
    }
}

} // namespace

QIcon mediaIcon(MediaIcon which)
{
    const QIcon themed = QIcon::fromTheme(QLatin1String(themeName(which)));
    if (!themed.isNull())
        return themed;
    QIcon icon;
    for (int size : IconSizes) {
        QPixmap pixmap(size, size);
        // A new pixmap's content is undefined, so it is cleared before the shape is drawn.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        draw(&painter, which, size);
        // Painting must be finished before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
