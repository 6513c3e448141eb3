#include "plot/raster/exacthypot.h"
#include "plot/raster/scanfill.h"
#include "plot/raster/wideoutline.h"

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>

using ostrel::WideOutline;

Q_DECLARE_METATYPE(QPolygonF)

namespace {

const QColor Ink(Qt::yellow);
const int ImageWidth = 220;
const int ImageHeight = 100;

QPen flatPen(double width)
{
    return QPen(QBrush(Ink), width, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
}

// Polylines as the surface makes them (x only grows), plus turns the join test must get
// right: sharp zigzags, level runs, exact right angles and a reversal.
QPolygonF makeShape(int shape)
{
    QRandomGenerator random(77 + shape);
    QPolygonF points;
    switch (shape) {
    case 0: // noisy, one vertex per column
        for (int x = 1; x < 200; ++x)
            points.append(QPointF(x + 0.25 + 0.5 * random.generateDouble(),
                                  std::ceil(50.0 + 30.0 * std::sin(x / 20.0) + 20.0 * (random.generateDouble() - 0.5))));
        break;
    case 1: // full-height zigzag
        for (int x = 1; x < 200; ++x)
            points.append(QPointF(x + 0.5, x % 2 ? 5.0 : 95.0));
        break;
    case 2: // level runs with one-pixel steps
        for (int x = 1; x < 200; x += 1 + random.bounded(4))
            points.append(QPointF(x + random.generateDouble(), 40.0 + random.bounded(3)));
        break;
    case 3: // right angles both ways, and a zero-length segment
        points << QPointF(10, 10) << QPointF(60, 10) << QPointF(60, 60) << QPointF(60, 60)
               << QPointF(110, 60) << QPointF(110, 20) << QPointF(200, 20);
        break;
    default: // turning straight back
        points << QPointF(20, 50) << QPointF(150, 50) << QPointF(40, 50.5) << QPointF(180, 80);
        break;
    }
    return points;
}

// A random polyline of the kinds that matter to the join tests: vertices one per column
// as the surface makes them, with repeated points, vertical runs, segments far below a
// pixel, jumps (what a gap of missing values becomes), reversals and level runs.
QPolygonF randomPolyline(QRandomGenerator &random)
{
    QPolygonF points;
    const int count = 2 + int(random.bounded(60));
    double x = 1.0 + 20.0 * random.generateDouble();
    double y = 50.0;
    for (int i = 0; i < count; ++i) {
        switch (random.bounded(10)) {
        case 0: // the same point again, or all but the same
            if (!points.isEmpty()) {
                const QPointF last = points.last();
                points.append(random.bounded(2) ? last : last + QPointF(1e-13 * random.generateDouble(), 0.0));
                continue;
            }
            break;
        case 1: // a vertical run
            y = std::ceil(100.0 * random.generateDouble());
            break;
        case 2: // a very short segment
            x += 1e-6 * random.generateDouble();
            y += random.bounded(2) ? 0.0 : 1e-7;
            break;
        case 3: // a jump across the image
            x += 5.0 + 10.0 * random.generateDouble();
            y = std::ceil(100.0 * random.generateDouble());
            break;
        case 4: // turning back
            x -= 3.0 * random.generateDouble();
            y = std::ceil(100.0 * random.generateDouble());
            break;
        case 5: // level
            x += 1.0 + random.generateDouble();
            break;
        default: // one column on, a pixel row of the grid
            x += 0.5 + random.generateDouble();
            y = std::ceil(y + 20.0 * (random.generateDouble() - 0.5));
            break;
        }
        points.append(QPointF(x, y));
    }
    return points;
}

bool sameDouble(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

class TestWideOutline : public QObject
{
    Q_OBJECT

private slots:
    void matchesStroker_data();
    void matchesStroker();
    void emptyForOnePoint();
    void randomPolylinesMatchStroker_data();
    void randomPolylinesMatchStroker();
    void squareCapsFillAsQtStrokes();
    void hypotMatchesLibrary();
};

void TestWideOutline::matchesStroker_data()
{
    QTest::addColumn<QPolygonF>("points");
    QTest::addColumn<double>("width");
    const char *names[] = {"noisy", "zigzag", "level runs", "right angles", "reversal"};
    const double widths[] = {1.5, 2.0, 3.0, 5.0};
    for (int shape = 0; shape < 5; ++shape) {
        for (double width : widths)
            QTest::addRow("%s, %g px", names[shape], width) << makeShape(shape) << width;
    }
}

void TestWideOutline::matchesStroker()
{
    // Point for point the stroker's outline, and so the stroke's pixels when filled.
    QFETCH(QPolygonF, points);
    QFETCH(double, width);
    QPainterPath path;
    path.addPolygon(points);
    const QPainterPath stroke = QPainterPathStroker(flatPen(width)).createStroke(path);
    WideOutline outline;
    outline.build(points.constData(), points.size(), width);
    const QPolygonF &polygon = outline.polygon();
    QCOMPARE(polygon.size(), stroke.elementCount());
    for (int i = 0; i < polygon.size(); ++i) {
        const QPainterPath::Element e = stroke.elementAt(i);
        QCOMPARE(e.isMoveTo(), i == 0);
        // Exact: the same doubles, not merely close ones.
        QVERIFY2(e.x == polygon.at(i).x() && e.y == polygon.at(i).y(), qPrintable(QString::number(i)));
    }

    QImage stroked(ImageWidth, ImageHeight, QImage::Format_ARGB32_Premultiplied);
    stroked.fill(Qt::transparent);
    QImage filled = stroked;
    {
        QPainter painter(&stroked);
        painter.setPen(flatPen(width));
        painter.drawPolyline(points);
    }
    {
        QPainter painter(&filled);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Ink);
        painter.drawPolygon(polygon, Qt::WindingFill);
    }
    QCOMPARE(filled, stroked);
}

void TestWideOutline::emptyForOnePoint()
{
    WideOutline outline;
    const QPolygonF points = makeShape(1);
    outline.build(points.constData(), points.size(), 2.0);
    QVERIFY(!outline.polygon().isEmpty());
    const QPointF lone(5.0, 5.0);
    outline.build(&lone, 1, 2.0);
    QVERIFY(outline.polygon().isEmpty());
}

void TestWideOutline::randomPolylinesMatchStroker_data()
{
    QTest::addColumn<int>("cap");
    QTest::newRow("flat ends") << int(Qt::FlatCap);
    QTest::newRow("square caps") << int(Qt::SquareCap);
}

void TestWideOutline::randomPolylinesMatchStroker()
{
    // The outline repeats Qt's arithmetic written out: any slip shows as a different double.
    QFETCH(int, cap);
    const bool square = cap == Qt::SquareCap;
    QRandomGenerator random(square ? 4343 : 4242);
    const double widths[] = {1.5, 2.0, 3.0, 4.0};
    WideOutline outline;
    for (int run = 0; run < 4000; ++run) {
        const QPolygonF points = randomPolyline(random);
        const double width = widths[run % 4];
        QPainterPath path;
        path.addPolygon(points);
        QPen pen = flatPen(width);
        pen.setCapStyle(Qt::PenCapStyle(cap));
        const QPainterPath stroke = QPainterPathStroker(pen).createStroke(path);
        outline.build(points.constData(), points.size(), width, square, square);
        const QPolygonF &polygon = outline.polygon();
        // Points that all coincide: the stroker leaves a lone move, which fills nothing.
        if (polygon.isEmpty() && stroke.elementCount() == 1)
            continue;
        QCOMPARE(polygon.size(), stroke.elementCount());
        for (int i = 0; i < polygon.size(); ++i) {
            const QPainterPath::Element e = stroke.elementAt(i);
            QVERIFY2(sameDouble(e.x, polygon.at(i).x()) && sameDouble(e.y, polygon.at(i).y()),
                     qPrintable(QStringLiteral("run %1, point %2").arg(run).arg(i)));
        }
    }
}

void TestWideOutline::squareCapsFillAsQtStrokes()
{
    // A row's ends: the square-capped outline filled with the clip to the cap's columns
    // sets the pixels of Qt's clipped stroke, also where the line runs past the image.
    QRandomGenerator random(5151);
    const double widths[] = {1.5, 2.0, 3.0, 4.0, 5.5};
    WideOutline outline;
    ostrel::ScanFill fill;
    const QColor ground(10, 20, 30);
    int filled = 0;
    const int runs = 3000;
    for (int run = 0; run < runs; ++run) {
        QPolygonF points = randomPolyline(random);
        const double shift = std::floor(64.0 * (random.bounded(2) ? -25.0 * random.generateDouble()
                                                                   : ImageWidth - 60.0 * random.generateDouble()))
                             / 64.0;
        points.translate(shift, 0.0);
        const double width = widths[run % 5];
        int left = 0;
        int right = ImageWidth - 1;
        switch (random.bounded(4)) {
        case 0: // the start cap's columns
            right = random.bounded(ImageWidth);
            break;
        case 1: // the end cap's columns
            left = random.bounded(ImageWidth);
            break;
        case 2:
            left = random.bounded(ImageWidth);
            right = left + random.bounded(ImageWidth - left);
            break;
        default: // no clip
            break;
        }
        const QRect clip(left, 0, right - left + 1, ImageHeight);
        QImage ours(ImageWidth, ImageHeight, QImage::Format_RGB32);
        ours.fill(ground);
        QImage expected = ours;
        outline.build(points.constData(), points.size(), width, true, true);
        const QPolygonF &polygon = outline.polygon();
        if (!fill.fill(ours.bits(), int(ours.bytesPerLine()), ours.width(), ours.height(), polygon.constData(),
                       polygon.size(), Ink.rgba(), nullptr, left, right))
            continue;
        ++filled;
        {
            QPainter painter(&expected);
            painter.setClipRect(clip);
            painter.setPen(QPen(QBrush(Ink), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.drawPolyline(points);
        }
        if (ours == expected)
            continue;
        int wrong = 0;
        QPoint first;
        for (int y = 0; y < ImageHeight; ++y) {
            for (int x = 0; x < ImageWidth; ++x) {
                if (ours.pixel(x, y) != expected.pixel(x, y) && wrong++ == 0)
                    first = QPoint(x, y);
            }
        }
        QVERIFY2(wrong == 0, qPrintable(QStringLiteral("run %1, width %2, columns %3..%4: %5 pixels differ, first at %6,%7")
                                            .arg(run).arg(width).arg(left).arg(right).arg(wrong)
                                            .arg(first.x()).arg(first.y())));
    }
    // Nearly every line is taken on, so the comparison covers them.
    QVERIFY2(filled > runs * 9 / 10, qPrintable(QString::number(filled)));
}

void TestWideOutline::hypotMatchesLibrary()
{
    // Sides of outline segments (about a pixel), then any size, sign and ratio.
    QRandomGenerator random(99);
    for (int i = 0; i < 2000000; ++i) {
        double x;
        double y;
        if (i % 2) {
            x = std::ceil(200.0 * random.generateDouble()) - 100.0 + (i % 4 == 1 ? 0.0 : random.generateDouble());
            y = (random.generateDouble() - 0.5) * 4.0;
        } else {
            x = std::ldexp(random.generateDouble() - 0.5, int(random.bounded(2100)) - 1050);
            y = std::ldexp(random.generateDouble() - 0.5, int(random.bounded(2100)) - 1050);
        }
        if (i % 7 == 0)
            y = x * (1.0 + 1e-9 * random.generateDouble());
        QVERIFY2(sameDouble(ostrel::exactHypot(x, y), std::hypot(x, y)), qPrintable(QStringLiteral("%1, %2").arg(x, 0, 'g', 17).arg(y, 0, 'g', 17)));
    }
    const double special[] = {0.0, -0.0, 1.0, qInf(), -qInf(), qQNaN(), 1e-320, 1e308};
    for (double x : special) {
        for (double y : special)
            QVERIFY(sameDouble(ostrel::exactHypot(x, y), std::hypot(x, y)));
    }
}

QTEST_MAIN(TestWideOutline)
#include "tst_wideoutline.moc"
