#include "plot/numberglyphs.h"
#include "plot/offscalemarker.h"
#include "plot/plottext.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

using namespace ostrel;

namespace {

QImage canvas(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(20, 20, 20, 160));
    return image;
}

// The text as the glyphs draw it (or Qt, where they step aside) and as drawText does.
QPair<QImage, QImage> bothWays(const NumberGlyphs &glyphs, const QFont &font, const QPointF &origin,
                               const QString &text)
{
    const QSize size(QFontMetrics(font).horizontalAdvance(text) + 40, 3 * QFontMetrics(font).height());
    QImage byGlyphs = canvas(size);
    QImage byQt = canvas(size);
    for (QImage *image : {&byGlyphs, &byQt}) {
        QPainter painter(image);
        painter.setFont(font);
        painter.setPen(Qt::yellow);
        if (image == &byGlyphs)
            glyphs.draw(&painter, origin, text);
        else
            painter.drawText(origin, text);
    }
    return {byGlyphs, byQt};
}

QFont spaced(QFont font, bool letters)
{
    if (letters)
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    else
        font.setWordSpacing(3.0);
    return font;
}

QFont underlined(QFont font)
{
    font.setUnderline(true);
    return font;
}

} // namespace

class TestNumberGlyphs : public QObject
{
    Q_OBJECT

private slots:
    void theLabelsFontTakesTheGlyphPath();
    void numbersAsDrawTextDrawsThem_data();
    void numbersAsDrawTextDrawsThem();
    void markerTextSitsWhereDrawTextCentresIt_data();
    void markerTextSitsWhereDrawTextCentresIt();
};

// Otherwise every label falls back to Qt's layout and the glyphs buy nothing.
void TestNumberGlyphs::theLabelsFontTakesTheGlyphPath()
{
    // A label draws into a pixmap.
    const QPixmap pixmap(1, 1);
    if (!NumberGlyphs(defaultPlotFont(), &pixmap).usable())
        QSKIP("this machine's plot font kerns or joins digits: Qt lays them out");
    QVERIFY(NumberGlyphs::shared(defaultPlotFont(), &pixmap).usable());
    // Looked up once.
    const QPixmap other(4, 4);
    QCOMPARE(&NumberGlyphs::shared(defaultPlotFont(), &pixmap), &NumberGlyphs::shared(QFont(defaultPlotFont()), &other));
}

void TestNumberGlyphs::numbersAsDrawTextDrawsThem_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<bool>("glyphPath");
    const QFont plot = defaultPlotFont();
    const QImage device = canvas(QSize(1, 1));
    const bool plain = NumberGlyphs(plot, &device).usable();
    QTest::newRow("plot font") << plot << plain;
    QTest::newRow("larger") << QFont(QStringLiteral("Sans Serif"), 13) << plain;
    QTest::newRow("monospace") << QFont(QStringLiteral("monospace"), 9) << plain;
    QTest::newRow("bold") << QFont(QStringLiteral("Sans Serif"), 8, QFont::Bold) << plain;
    // Spacing and decorations are Qt's layout work the glyphs do not do: the check must refuse them.
    QTest::newRow("letter spacing") << spaced(plot, true) << false;
    QTest::newRow("word spacing") << spaced(plot, false) << false;
    QTest::newRow("underline") << underlined(plot) << false;
}

// Random values at random sub-pixel origins, the texts labels show and some they
// never do: every one drawn as drawText draws it, and as wide as QFontMetrics says.
void TestNumberGlyphs::numbersAsDrawTextDrawsThem()
{
    QFETCH(QFont, font);
    QFETCH(bool, glyphPath);
    const QImage device = canvas(QSize(1, 1));
    const NumberGlyphs glyphs(font, &device);
    QCOMPARE(glyphs.usable(), glyphPath);
    QRandomGenerator random(1234);
    QStringList texts = {QString(), QStringLiteral("-0.00"), QStringLiteral("inf"), QStringLiteral("nan"),
                         QStringLiteral("1e+05"), QStringLiteral("12 345.5"), QString(80, QLatin1Char('8'))};
    for (int i = 0; i < 300; ++i) {
        const double magnitude = std::pow(10.0, random.bounded(7.0) - 3.0);
        const double value = (random.bounded(2) ? -1.0 : 1.0) * random.bounded(1.0) * magnitude;
        texts << fixedText(value, random.bounded(5));
    }
    for (const QString &text : qAsConst(texts)) {
        const QPointF origin(2.0 + random.bounded(1.0), QFontMetrics(font).ascent() + 2.0 + random.bounded(1.0));
        const auto [byGlyphs, byQt] = bothWays(glyphs, font, origin, text);
        if (byGlyphs != byQt)
            QFAIL(qPrintable(QStringLiteral("\"%1\" at %2, %3").arg(text).arg(origin.x()).arg(origin.y())));
        QCOMPARE(glyphs.advance(text), QFontMetrics(font, &device).horizontalAdvance(text));
    }
}

void TestNumberGlyphs::markerTextSitsWhereDrawTextCentresIt_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<double>("value");
    for (int size : {6, 8, 11, 14}) {
        QTest::addRow("sans %d", size) << QFont(QStringLiteral("Sans Serif"), size) << -12.5;
        QTest::addRow("serif %d", size) << QFont(QStringLiteral("Serif"), size) << 1234.75;
    }
    QTest::newRow("not a number") << defaultPlotFont() << std::nan("");
}

// The marker's text, where numbers take the glyph path, gives the pixels of
// drawText centring it in the marker's text area.
void TestNumberGlyphs::markerTextSitsWhereDrawTextCentresIt()
{
    QFETCH(QFont, font);
    QFETCH(double, value);
    OffScaleMarker marker;
    marker.set(OffScaleMarker::Above, value, 2, Qt::cyan, font);
    QImage drawn(marker.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    marker.render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());

    // Beside the arrow the marker is its background and its text: paint those there by hand.
    const int textLeft = 3 + (marker.height() - 2) + 3;
    QImage expected = drawn.copy();
    const QRgb background = reinterpret_cast<const QRgb *>(drawn.constScanLine(0))[0];
    for (int y = 0; y < expected.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(expected.scanLine(y));
        std::fill(row + textLeft, row + expected.width(), background);
    }
    QPainter painter(&expected);
    painter.setClipRect(QRect(textLeft, 0, expected.width() - textLeft, expected.height()));
    painter.setFont(font);
    painter.setPen(QColor(Qt::cyan));
    painter.drawText(QRectF(textLeft, 0, marker.width(), marker.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     fixedText(value, 2));
    painter.end();
    QCOMPARE(drawn, expected);
}

QTEST_MAIN(TestNumberGlyphs)
#include "tst_numberglyphs.moc"
