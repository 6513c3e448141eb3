#include "plot/raster/scanfill.h"
#include "plot/raster/wideoutline.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

using ostrel::DirtyColumns;
using ostrel::ScanFill;
using ostrel::WideOutline;

namespace {

const int ImageWidth = 160;
const int ImageHeight = 90;
const QColor Ink(255, 200, 0);
const QColor Ground(10, 20, 30);

QImage blank(QImage::Format format)
{
    QImage image(ImageWidth, ImageHeight, format);
    image.fill(Ground);
    return image;
}

QImage qtFill(const QPolygonF &polygon, QImage::Format format, const QRect &clip = QRect())
{
    QImage image = blank(format);
    QPainter painter(&image);
    if (!clip.isNull())
        painter.setClipRect(clip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Ink);
    painter.drawPolygon(polygon, Qt::WindingFill);
    return image;
}

// Pixels that differ between the two images; the first one's position in `where`.
int differences(const QImage &a, const QImage &b, QPoint *where)
{
    // Whole rows compared first: pixel by pixel is slow under the sanitizers.
    if (a == b)
        return 0;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (count == 0)
                    *where = QPoint(x, y);
                ++count;
            }
        }
    }
    return count;
}

// Empty when the images are the same; else how many pixels differ, the first one and
// the polygon's points in full.
QString mismatch(const QImage &ours, const QImage &expected, const QPolygonF &polygon)
{
    QPoint where;
    const int wrong = differences(ours, expected, &where);
    if (!wrong)
        return QString();
    QString points;
    for (const QPointF &p : polygon)
        points += QStringLiteral("(%1, %2) ").arg(p.x(), 0, 'g', 17).arg(p.y(), 0, 'g', 17);
    return QStringLiteral("%1 pixels differ, first at %2,%3; points %4")
        .arg(wrong).arg(where.x()).arg(where.y()).arg(points);
}

// A coordinate that is often on the 1/64 grid, on a half pixel or a whole pixel (where
// the rounding rules decide), and otherwise anywhere.
double coordinate(QRandomGenerator &random, double low, double high)
{
    const double v = low + (high - low) * random.generateDouble();
    switch (random.bounded(5)) {
    case 0:
        return std::floor(v) + 0.5;
    case 1:
        return std::floor(v);
    case 2:
        return std::floor(v * 64.0) / 64.0 + (random.bounded(2) ? 1.0 / 128.0 : 0.0);
    default:
        return v;
    }
}

// Outlines as the surface makes them: WideOutline of a polyline whose x only grows.
QPolygonF lineOutline(QRandomGenerator &random)
{
    QPolygonF line;
    double x = 2.0 + 3.0 * random.generateDouble();
    const double width = random.bounded(3) ? 2.0 : 1.5 + 3.0 * random.generateDouble();
    const int kind = random.bounded(3);
    double y = coordinate(random, 10.0, 80.0);
    while (x < ImageWidth - 4.0 && line.size() < 34) {
        if (kind == 0)
            y = std::ceil(coordinate(random, 5.0, 85.0));
        else if (kind == 1)
            y = std::ceil(std::min(85.0, std::max(5.0, y + random.bounded(9) - 4)));
        else
            y = coordinate(random, 5.0, 85.0);
        line.append(QPointF(x, y));
        x += random.bounded(3) ? coordinate(random, 0.5, 2.0) : coordinate(random, 2.0, 12.0);
    }
    WideOutline outline;
    outline.build(line.constData(), line.size(), width);
    return outline.polygon();
}

// Any polygon, crossing itself freely; `beyond` pixels past the left and right edges.
QPolygonF anyPolygon(QRandomGenerator &random, double beyond = 0.0)
{
    QPolygonF polygon;
    const int count = 3 + random.bounded(12);
    for (int i = 0; i < count; ++i)
        polygon.append(QPointF(coordinate(random, 1.0 - beyond, ImageWidth - 1.0 + beyond),
                               coordinate(random, -10.0, ImageHeight + 10.0)));
    return polygon;
}

// A line's outline that starts or ends beyond the image's left or right edge, as the
// first and last pieces of a plot row do.
QPolygonF edgeOutline(QRandomGenerator &random)
{
    const QPolygonF outline = lineOutline(random);
    const double shift = random.bounded(2) ? -8.0 * random.generateDouble() : ImageWidth - 40.0;
    return outline.translated(std::floor(shift * 64.0) / 64.0, 0.0);
}

} // namespace

class TestScanFill : public QObject
{
    Q_OBJECT

private slots:
    void matchesQtFill_data();
    void matchesQtFill();
    void matchesQtClippedFill_data();
    void matchesQtClippedFill();
    void declinesFarCoordinatesAndSteepSlopes();
    void emptyShapes();
};

void TestScanFill::matchesQtFill_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("format");
    QTest::newRow("line outlines, RGB32") << 0 << int(QImage::Format_RGB32);
    QTest::newRow("line outlines, ARGB32 premultiplied") << 0 << int(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("any polygons, RGB32") << 1 << int(QImage::Format_RGB32);
}

void TestScanFill::matchesQtFill()
{
    QFETCH(int, kind);
    QFETCH(int, format);
    QRandomGenerator random(4242 + kind);
    ScanFill fill;
    int filled = 0;
    const int shapes = 3000;
    for (int i = 0; i < shapes; ++i) {
        const QPolygonF polygon = kind == 0 ? lineOutline(random) : anyPolygon(random);
        QImage ours = blank(QImage::Format(format));
        if (!fill.fill(ours.bits(), int(ours.bytesPerLine()), ours.width(), ours.height(), polygon.constData(),
                       polygon.size(), Ink.rgba()))
            continue;
        ++filled;
        const QImage expected = qtFill(polygon, QImage::Format(format));
        const QString wrong = mismatch(ours, expected, polygon);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("shape %1: %2").arg(i).arg(wrong)));
    }
    // Nearly all shapes are taken on, so the comparison covers them.
    QVERIFY2(filled > shapes * 9 / 10, qPrintable(QString::number(filled)));
}

void TestScanFill::matchesQtClippedFill_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("clipped");
    QTest::newRow("outlines past the edges") << 0 << false;
    QTest::newRow("outlines past the edges, clipped columns") << 0 << true;
    QTest::newRow("any polygons past the edges") << 1 << false;
    QTest::newRow("any polygons past the edges, clipped columns") << 1 << true;
}

// Beyond the edges of the image or of a clip rectangle Qt's scan converter moves the
// outline onto the edge (splitting its edges by a rounded division): the same pixels.
void TestScanFill::matchesQtClippedFill()
{
    QFETCH(int, kind);
    QFETCH(bool, clipped);
    QRandomGenerator random(777 + kind * 2 + int(clipped));
    ScanFill fill;
    const int shapes = 3000;
    for (int i = 0; i < shapes; ++i) {
        const QPolygonF polygon = kind == 0 ? edgeOutline(random) : anyPolygon(random, 30.0);
        QRect clip;
        int left = 0;
        int right = ImageWidth - 1;
        if (clipped) {
            left = random.bounded(ImageWidth);
            right = left + random.bounded(ImageWidth - left);
            if (kind == 0 && random.bounded(2)) {
                // The clips of a row's caps: from the left edge, or to the right edge.
                if (random.bounded(2))
                    left = 0;
                else
                    right = ImageWidth - 1;
            }
            clip = QRect(left, 0, right - left + 1, ImageHeight);
        }
        QImage ours = blank(QImage::Format_RGB32);
        // The image is a whole number of 16-column blocks wide: a mark past its last
        // column would land past the last block.
        DirtyColumns drawn;
        drawn.reset(ours.width(), ours.height());
        QVERIFY(fill.fill(ours.bits(), int(ours.bytesPerLine()), ours.width(), ours.height(), polygon.constData(),
                          polygon.size(), Ink.rgba(), &drawn, left, right));
        const QImage expected = qtFill(polygon, QImage::Format_RGB32, clip);
        const QString wrong = mismatch(ours, expected, polygon);
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("shape %1, columns %2..%3: %4").arg(i).arg(left).arg(right).arg(wrong)));
        // What was set lies under the marks: restoring them brings back the blank image.
        const QImage background = blank(QImage::Format_RGB32);
        drawn.restore(ours.bits(), background.constBits(), ours.bytesPerLine());
        QVERIFY2(ours == background, qPrintable(QStringLiteral("shape %1: set outside the marks").arg(i)));
    }
}

void TestScanFill::declinesFarCoordinatesAndSteepSlopes()
{
    ScanFill fill;
    QImage image = blank(QImage::Format_RGB32);
    const QImage untouched = image;
    auto tryFill = [&](const QPolygonF &polygon) {
        return fill.fill(image.bits(), int(image.bytesPerLine()), image.width(), image.height(),
                         polygon.constData(), polygon.size(), Ink.rgba());
    };
    // Far outside the image (where Qt's 16.16 crossings would not hold): the caller draws it.
    QVERIFY(!tryFill(QPolygonF(QVector<QPointF> {QPointF(-20000, 10), QPointF(40, 10), QPointF(40, 40)})));
    QVERIFY(!tryFill(QPolygonF(QVector<QPointF> {QPointF(5, 10), QPointF(20000, 10), QPointF(40, 40)})));
    QCOMPARE(image, untouched);
    // An edge flatter than Qt 5's 16.16 slope holds (more than 32767 pixels across per row).
    QImage wide(1200, 20, QImage::Format_RGB32);
    wide.fill(Ground);
    const QImage wideUntouched = wide;
    const QPolygonF flat(QVector<QPointF> {QPointF(1, 10.49), QPointF(1100, 10.51), QPointF(1, 10.53)});
    QVERIFY(!fill.fill(wide.bits(), int(wide.bytesPerLine()), wide.width(), wide.height(), flat.constData(),
                       flat.size(), Ink.rgba()));
    QCOMPARE(wide, wideUntouched);
    // Given up after some edges were stepped: nothing drawn, and nothing left over for
    // the next outline either.
    const QPolygonF lateFlat(
        QVector<QPointF> {QPointF(600, 2), QPointF(601, 18), QPointF(1100, 10.51), QPointF(1, 10.49)});
    QVERIFY(!fill.fill(wide.bits(), int(wide.bytesPerLine()), wide.width(), wide.height(), lateFlat.constData(),
                       lateFlat.size(), Ink.rgba()));
    QCOMPARE(wide, wideUntouched);
    const QPolygonF sameBox(QVector<QPointF> {QPointF(600, 2), QPointF(601, 18), QPointF(1100, 18), QPointF(1, 18)});
    QVERIFY(fill.fill(wide.bits(), int(wide.bytesPerLine()), wide.width(), wide.height(), sameBox.constData(),
                      sameBox.size(), Ink.rgba()));
    QImage expectedWide = wideUntouched;
    {
        QPainter painter(&expectedWide);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Ink);
        painter.drawPolygon(sameBox, Qt::WindingFill);
    }
    QCOMPARE(wide, expectedWide);
    // Past the left and right edges: filled like Qt.
    const QPolygonF across(QVector<QPointF> {QPointF(-0.5, 10), QPointF(ImageWidth + 3.5, 30), QPointF(40, 40)});
    QVERIFY(tryFill(across));
    QCOMPARE(image, qtFill(across, QImage::Format_RGB32));
    image = untouched;
    // Just inside, and reaching above and below the image: filled like Qt.
    const QPolygonF tall({QPointF(1, -30), QPointF(ImageWidth - 1, 20), QPointF(30, ImageHeight + 40)});
    QVERIFY(tryFill(tall));
    QCOMPARE(image, qtFill(tall, QImage::Format_RGB32));
}

void TestScanFill::emptyShapes()
{
    ScanFill fill;
    QImage image = blank(QImage::Format_RGB32);
    const QImage untouched = image;
    const QPolygonF shapes[] = {
        QPolygonF(),
        QPolygonF(QVector<QPointF> {QPointF(10, 10), QPointF(50, 50)}),
        // No pixel centre inside: a sliver between two centre rows, a flat line.
        QPolygonF(QVector<QPointF> {QPointF(10, 10.6), QPointF(50, 10.6), QPointF(50, 11.4), QPointF(10, 11.4)}),
        QPolygonF(QVector<QPointF> {QPointF(10, 20), QPointF(50, 20), QPointF(90, 20)}),
    };
    for (const QPolygonF &polygon : shapes) {
        QVERIFY(fill.fill(image.bits(), int(image.bytesPerLine()), image.width(), image.height(), polygon.constData(),
                          polygon.size(), Ink.rgba()));
        QCOMPARE(image, qtFill(polygon, QImage::Format_RGB32));
    }
    QCOMPARE(image, untouched);
}

QTEST_MAIN(TestScanFill)
#include "tst_scanfill.moc"
