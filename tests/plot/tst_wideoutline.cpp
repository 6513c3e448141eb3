#include "wideoutline.h"

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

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

} // namespace

class TestWideOutline : public QObject
{
    Q_OBJECT

private slots:
    void matchesStroker_data();
    void matchesStroker();
    void emptyForOnePoint();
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

QTEST_MAIN(TestWideOutline)
#include "tst_wideoutline.moc"
