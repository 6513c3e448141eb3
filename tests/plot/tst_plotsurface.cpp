#include "plot/lineplot.h"
#include "plot/plotlabel.h"
#include "plot/plotsurface.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

#include <memory>

using ostrel::LinePlot;
using ostrel::PlotSurface;

namespace {

const QColor Trace(0, 255, 0);
const QRgb Grid = QColor(Qt::darkGray).rgb();

struct Sample
{
    double t;
    double v;
};

// A surface whose pixel x equals the time (window 0..width) and, with the
// default geometry, whose value v lands on row 101 - v (height 103, margin 0,
// range 0..100).
std::unique_ptr<PlotSurface> createSurface(int width = 100, int height = 103, double margin = 0.0)
{
    auto surface = std::make_unique<PlotSurface>();
    surface->resize(width, height);
    surface->setMargin(margin);
    surface->setTimeRange(0.0, width);
    return surface;
}

LinePlot *addSeries(PlotSurface *surface, const QVector<Sample> &samples, double min = 0.0, double max = 100.0)
{
    auto *series = new LinePlot;
    series->setRange(min, max);
    series->setColor(Trace);
    for (const Sample &s : samples)
        series->addPoint(s.t, s.v);
    surface->addLine(series);
    return series;
}

QImage grabImage(PlotSurface *surface)
{
    surface->updatePlot();
    return surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int countInRow(const QImage &image, int y, QRgb colour, int x0 = 0, int x1 = -1)
{
    if (x1 < 0)
        x1 = image.width() - 1;
    int n = 0;
    for (int x = x0; x <= x1; ++x)
        n += image.pixel(x, y) == colour;
    return n;
}

int countInColumn(const QImage &image, int x, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        n += image.pixel(x, y) == colour;
    return n;
}

// Rows of column x holding the colour.
QVector<int> rowsInColumn(const QImage &image, int x, QRgb colour)
{
    QVector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) == colour)
            rows.append(y);
    }
    return rows;
}

QString rowsText(const QVector<int> &rows)
{
    QStringList parts;
    for (int r : rows)
        parts.append(QString::number(r));
    return QStringLiteral("rows: ") + parts.join(QLatin1Char(' '));
}

} // namespace

Q_DECLARE_METATYPE(QVector<Sample>)

class TestPlotSurface : public QObject
{
    Q_OBJECT

private slots:
    void vertexRows_data();
    void vertexRows();
    void gridRows_data();
    void gridRows();
    void noGrid_data();
    void noGrid();
    void decimation_data();
    void decimation();
    void columnZeroNeverStarts();
    void closingPoint();
    void nothingInWindow_data();
    void nothingInWindow();
    void longRunsOfOneColumn_data();
    void longRunsOfOneColumn();
    void wideLineMatchesOnePolyline_data();
    void wideLineMatchesOnePolyline();
    void redrawsMatchFreshSurface_data();
    void redrawsMatchFreshSurface();
    void translucentLine();
    void newBackgroundShows();
    void markers();
    void zeroSpans();
    void timeAtX();
    void datumSlot();
    void datumCursorDrawn();
    void labelRendering();
    void labelClickedIndex();
};

void TestPlotSurface::vertexRows_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("row");
    // Height 100, margin 8: grid lines at rows 8 and 91.
    QTest::newRow("maximum below top grid line") << 10.0 << 9;
    QTest::newRow("minimum above bottom grid line") << -10.0 << 90;
    QTest::newRow("middle") << 0.0 << 50;
}

void TestPlotSurface::vertexRows()
{
    QFETCH(double, value);
    QFETCH(int, row);
    auto surface = createSurface(100, 100, 8.0);
    addSeries(surface.get(), {{10.0, value}, {90.0, value}}, -10.0, 10.0);
    const QImage image = grabImage(surface.get());
    QCOMPARE(rowsInColumn(image, 50, Trace.rgb()), QVector<int> {row});
    QCOMPARE(countInRow(image, row, Trace.rgb(), 10, 90), 81);
}

void TestPlotSurface::gridRows_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QVector<int>>("majorRows");
    QTest::addColumn<QVector<int>>("minorRows");
    // Height 97, margin 8: step (97 - 16 - 1) / 2 = 40, minor step 20.
    QTest::newRow("3 major, 1 minor") << 3 << 1 << QVector<int> {8, 48, 88} << QVector<int> {28, 68};
    QTest::newRow("3 major, no minor") << 3 << 0 << QVector<int> {8, 48, 88} << QVector<int>();
    QTest::newRow("2 major, 3 minor") << 2 << 3 << QVector<int> {8, 88} << QVector<int> {28, 48, 68};
}

void TestPlotSurface::gridRows()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QVector<int>, majorRows);
    QFETCH(QVector<int>, minorRows);
    auto surface = createSurface(120, 97, 8.0);
    surface->setGridDivisions(major, minor);
    const QImage image = grabImage(surface.get());
    // Inside the dashed frame, so only grid lines hold grey.
    const int x0 = 4;
    const int x1 = image.width() - 5;
    const int span = x1 - x0 + 1;
    for (int y = 3; y < image.height() - 3; ++y) {
        const int n = countInRow(image, y, Grid, x0, x1);
        if (majorRows.contains(y)) {
            // Dashes: 4 on, 2 off.
            QVERIFY2(n > span / 2 && n < span, qPrintable(QStringLiteral("major row %1: %2").arg(y).arg(n)));
        } else if (minorRows.contains(y)) {
            // Dots: 1 on, 2 off.
            QVERIFY2(n > span / 5 && n < span / 2, qPrintable(QStringLiteral("minor row %1: %2").arg(y).arg(n)));
        } else {
            QVERIFY2(n == 0, qPrintable(QStringLiteral("row %1: %2").arg(y).arg(n)));
        }
    }
}

void TestPlotSurface::noGrid_data()
{
    QTest::addColumn<int>("major");
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
}

void TestPlotSurface::noGrid()
{
    QFETCH(int, major);
    auto surface = createSurface(120, 97, 8.0);
    surface->setGridDivisions(major, 2);
    const QImage image = grabImage(surface.get());
    for (int y = 3; y < image.height() - 3; ++y)
        QCOMPARE(countInRow(image, y, Grid, 3, image.width() - 4), 0);
    for (int y = 3; y < image.height() - 3; ++y) {
        for (int x = 3; x < image.width() - 3; ++x)
            QCOMPARE(image.pixel(x, y), qRgb(0, 0, 0));
    }
    // The dashed frame is still there.
    QVERIFY(countInRow(image, 0, Grid) > image.width() / 3);
    QVERIFY(countInColumn(image, 0, Grid) > image.height() / 3);
}

void TestPlotSurface::decimation_data()
{
    QTest::addColumn<QVector<Sample>>("samples");
    QTest::addColumn<int>("row");

    // Each case ends in a flat run from its decimated vertex to (30, same value),
    // so the vertex's value shows as a horizontal line through x = 20.
    QTest::newRow("three in a column: mean of 2nd and 3rd")
            << QVector<Sample> {{10.1, 50.0}, {10.4, 20.0}, {10.7, 40.0}, {11.2, 90.0}, {30.0, 30.0}} << 71;
    QTest::newRow("two in a column: own value")
            << QVector<Sample> {{10.1, 50.0}, {10.5, 20.0}, {11.2, 90.0}, {30.0, 90.0}} << 11;
    QTest::newRow("one per column")
            << QVector<Sample> {{10.1, 50.0}, {11.2, 75.0}, {30.0, 75.0}} << 26;
    QTest::newRow("column 0, two samples: their mean")
            << QVector<Sample> {{0.2, 40.0}, {0.6, 60.0}, {1.5, 90.0}, {30.0, 50.0}} << 51;
    QTest::newRow("column 0, three samples: their mean")
            << QVector<Sample> {{0.1, 10.0}, {0.4, 20.0}, {0.9, 60.0}, {1.5, 90.0}, {30.0, 30.0}} << 71;
    QTest::newRow("column 0, one sample: own value")
            << QVector<Sample> {{0.5, 10.0}, {1.5, 80.0}, {30.0, 80.0}} << 21;
}

void TestPlotSurface::decimation()
{
    QFETCH(QVector<Sample>, samples);
    QFETCH(int, row);
    auto surface = createSurface();
    addSeries(surface.get(), samples);
    const QImage image = grabImage(surface.get());
    const QVector<int> rows = rowsInColumn(image, 20, Trace.rgb());
    QVERIFY2(rows == QVector<int> {row}, qPrintable(rowsText(rows)));
    QCOMPARE(countInRow(image, row, Trace.rgb(), 13, 29), 17);
}

void TestPlotSurface::columnZeroNeverStarts()
{
    // Samples in column 0 only feed the first vertex; nothing is drawn left of it.
    auto surface = createSurface();
    addSeries(surface.get(), {{0.0, 10.0}, {0.5, 90.0}, {3.5, 50.0}, {30.0, 50.0}});
    const QImage image = grabImage(surface.get());
    QCOMPARE(countInColumn(image, 0, Trace.rgb()), 0);
    QCOMPARE(countInColumn(image, 1, Trace.rgb()), 0);
    QCOMPARE(countInColumn(image, 2, Trace.rgb()), 0);
    QCOMPARE(rowsInColumn(image, 10, Trace.rgb()), QVector<int> {51});
}

void TestPlotSurface::closingPoint()
{
    // Window 0..100; the line runs from (60, 50) towards (140, 10): it must reach the
    // right edge at the value interpolated there (30), and the sample after it ends
    // the series.
    auto surface = createSurface();
    addSeries(surface.get(), {{60.0, 50.0}, {140.0, 10.0}, {150.0, 90.0}, {160.0, 0.0}});
    const QImage image = grabImage(surface.get());
    const QVector<int> edge = rowsInColumn(image, 99, Trace.rgb());
    QVERIFY2(!edge.isEmpty(), "line stops before the right edge");
    QVERIFY2(edge.first() >= 69 && edge.last() <= 72, qPrintable(QStringLiteral("%1..%2").arg(edge.first()).arg(edge.last())));
    QCOMPARE(rowsInColumn(image, 60, Trace.rgb()).first(), 51);
    QCOMPARE(countInColumn(image, 59, Trace.rgb()), 0);

    // Without any sample inside the window a closing point is still drawn from the
    // sample before it; the series starting after the window draws nothing.
    auto crossing = createSurface();
    crossing->setTimeRange(40.0, 140.0);
    addSeries(crossing.get(), {{10.0, 20.0}, {20.0, 40.0}, {150.0, 40.0}});
    const QImage crossingImage = grabImage(crossing.get());
    int drawn = 0;
    for (int x = 0; x < crossingImage.width(); ++x)
        drawn += countInColumn(crossingImage, x, Trace.rgb());
    // Only one vertex (the closing one) is emitted: no line.
    QCOMPARE(drawn, 0);
}

void TestPlotSurface::nothingInWindow_data()
{
    QTest::addColumn<QVector<Sample>>("samples");
    QTest::newRow("empty") << QVector<Sample>();
    QTest::newRow("all before") << QVector<Sample> {{-20.0, 50.0}, {-10.0, 60.0}};
    QTest::newRow("all after") << QVector<Sample> {{120.0, 50.0}, {130.0, 60.0}};
}

void TestPlotSurface::nothingInWindow()
{
    QFETCH(QVector<Sample>, samples);
    auto surface = createSurface();
    addSeries(surface.get(), samples);
    surface->label(0)->setValue(7.0);
    const QImage image = grabImage(surface.get());
    for (int x = 0; x < image.width(); ++x)
        QCOMPARE(countInColumn(image, x, Trace.rgb()), 0);
    QCOMPARE(surface->label(0)->value(), 7.0);
}

void TestPlotSurface::longRunsOfOneColumn_data()
{
    QTest::addColumn<int>("perColumn");
    QTest::addColumn<bool>("withNaN");
    QTest::newRow("3 per column, summed one by one") << 3 << false;
    QTest::newRow("64 per column, summed one by one") << 64 << false;
    QTest::newRow("65 per column, from the running sums") << 65 << false;
    QTest::newRow("1000 per column, from the running sums") << 1000 << false;
    QTest::newRow("1000 per column with a NaN") << 1000 << true;
    QTest::newRow("uneven, up to 3000 per column") << -3000 << false;
}

void TestPlotSurface::longRunsOfOneColumn()
{
    // However many samples a column holds, the vertices are those of the rule sample by
    // sample: the next column's vertex takes the mean of the previous column's samples
    // after its first one (a NaN among them: no vertex).
    QFETCH(int, perColumn);
    QFETCH(bool, withNaN);
    const int w = 200;
    const int h = 103;
    auto surface = createSurface(w, h);
    surface->setLineWidth(2.0);
    QRandomGenerator random(99);
    QVector<Sample> samples;
    QVector<QVector<double>> columns(w);
    for (int column = 0; column < w; ++column) {
        const int count = perColumn > 0 ? perColumn : 1 + random.bounded(-perColumn);
        for (int k = 0; k < count; ++k) {
            const double t = column + (k + 0.5) / count;
            double v = 50.0 + 40.0 * std::sin(column / 15.0) + 5.0 * (random.generateDouble() - 0.5);
            if (withNaN && column == 100 && k == count / 2)
                v = std::numeric_limits<double>::quiet_NaN();
            samples.append({t, v});
            columns[column].append(v);
        }
    }
    addSeries(surface.get(), samples);
    const QImage image = grabImage(surface.get());

    QPolygonF reference;
    const double drawHeight = h - 3.0;
    for (int column = 1; column < w; ++column) {
        const QVector<double> &previous = columns[column - 1];
        double v = columns[column].first();
        if (previous.size() > 2 && column > 1) {
            double sum = 0.0;
            for (int k = 1; k < previous.size(); ++k)
                sum += previous[k];
            v = sum / (previous.size() - 1);
        } else if (column == 1 && previous.size() > 1) {
            // Column 0 never starts the line: all its samples are folded.
            double sum = 0.0;
            for (double p : previous)
                sum += p;
            v = sum / previous.size();
        }
        if (!std::isfinite(v))
            continue;
        const double t = column + 0.5 / columns[column].size();
        reference.append(QPointF(t, std::ceil((1.0 - v / 100.0) * drawHeight + 1.0)));
    }
    QImage expected(w, h, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        painter.setPen(QPen(QBrush(Trace), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawPolyline(reference);
    }
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            mismatches += (image.pixel(x, y) == Trace.rgb()) != (qAlpha(expected.pixel(x, y)) > 0);
    }
    QCOMPARE(mismatches, 0);
}

void TestPlotSurface::wideLineMatchesOnePolyline_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("pattern");
    QTest::addColumn<bool>("edges");
    QTest::newRow("2 px, noisy") << 2.0 << 0 << false;
    QTest::newRow("2 px, zigzag") << 2.0 << 1 << false;
    QTest::newRow("3 px, noisy") << 3.0 << 0 << false;
    QTest::newRow("5 px, zigzag") << 5.0 << 1 << false;
    QTest::newRow("1.5 px, flat runs") << 1.5 << 2 << false;
    QTest::newRow("2 px, flat runs") << 2.0 << 2 << false;
    QTest::newRow("1 px, flat runs") << 1.0 << 2 << false;
    QTest::newRow("1 px, noisy") << 1.0 << 0 << false;
    // From the window's left edge to its right one: the caps reach past the image.
    QTest::newRow("2 px, noisy, edge to edge") << 2.0 << 0 << true;
    QTest::newRow("2 px, zigzag, edge to edge") << 2.0 << 1 << true;
    QTest::newRow("3 px, noisy, edge to edge") << 3.0 << 0 << true;
    QTest::newRow("4.5 px, zigzag, edge to edge") << 4.5 << 1 << true;
    QTest::newRow("2.5 px, flat runs, edge to edge") << 2.5 << 2 << true;
}

void TestPlotSurface::wideLineMatchesOnePolyline()
{
    // One sample per column, so every sample is a vertex: the line must cover exactly
    // the pixels of one polyline through the mapped vertices with the series pen.
    QFETCH(double, width);
    QFETCH(int, pattern);
    QFETCH(bool, edges);
    const int w = 600;
    const int h = 100;
    const double margin = 8.0;
    auto surface = createSurface(w, h, margin);
    surface->setLineWidth(width);
    QRandomGenerator random(edges ? 4321 : 1234);
    QVector<Sample> samples;
    QPolygonF reference;
    const double drawHeight = h - 2 * margin - 3.0;
    auto vertexY = [&](double v) { return std::ceil(margin + (1.0 - v / 100.0) * drawHeight + 1.0); };
    for (int column = 1; column < w; ++column) {
        // At the edges: the first sample at the start of column 1 (where samples start
        // vertices), the last one in the last column, then one past the window.
        const double t = edges && column == 1 ? 1.0 + 0.01 * random.generateDouble()
                                              : column + 0.25 + 0.5 * random.generateDouble();
        double v = 50.0;
        if (pattern == 0)
            v = 50.0 + 30.0 * std::sin(column / 40.0) + 15.0 * (random.generateDouble() - 0.5);
        else if (pattern == 1)
            v = column % 2 ? 5.0 : 95.0;
        else
            v = (column / 37) % 2 ? 30.0 : 70.0;
        samples.append({t, v});
        reference.append(QPointF(t, vertexY(v)));
    }
    if (edges) {
        // The line closes on the window's right edge with the value it has there.
        const Sample before = samples.last();
        const Sample after {w + 0.5, pattern == 1 ? 100.0 - before.v : before.v + 7.0};
        samples.append(after);
        reference.append(
            QPointF(w, vertexY(before.v + (after.v - before.v) * (w - before.t) / (after.t - before.t))));
    }
    addSeries(surface.get(), samples);
    const QImage image = grabImage(surface.get());

    QImage expected(w, h, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        painter.setPen(QPen(QBrush(Trace), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawPolyline(reference);
    }
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            mismatches += (image.pixel(x, y) == Trace.rgb()) != (qAlpha(expected.pixel(x, y)) > 0);
    }
    QCOMPARE(mismatches, 0);
}

void TestPlotSurface::redrawsMatchFreshSurface_data()
{
    QTest::addColumn<int>("seed");
    QTest::newRow("seed 1") << 1;
    QTest::newRow("seed 2") << 2;
    QTest::newRow("seed 3") << 3;
}

// A surface redrawn frame after frame (the layer keeps what it drew before and puts
// back only the background under it) shows exactly what a new surface shows that
// draws the same state once: scrolling windows, gaps, jumps to the edges, pen widths,
// markers, a changed grid, translucent lines.
void TestPlotSurface::redrawsMatchFreshSurface()
{
    QFETCH(int, seed);
    QRandomGenerator random {quint32(seed)};
    const int w = 300;
    const int h = 100;
    const double margin = 8.0;
    const QColor colours[] = {Trace, QColor(255, 40, 40), QColor(80, 80, 255, 160)};
    struct State
    {
        QVector<QVector<Sample>> series;
        QVector<QColor> colours;
        double width = 2.0;
        bool markers = false;
        int major = 3;
        double start = 0.0;
        double end = 0.0;
    };
    State state;
    state.series.resize(2);
    state.colours = {colours[0], colours[1]};
    auto configure = [&](PlotSurface *surface) {
        surface->setLineWidth(state.width);
        surface->setMarkersVisible(state.markers);
        surface->setGridDivisions(state.major, 1);
        surface->setTimeRange(state.start, state.end);
    };
    auto persistent = createSurface(w, h, margin);
    QVector<LinePlot *> live;
    for (int i = 0; i < state.series.size(); ++i)
        live.append(addSeries(persistent.get(), {}));

    double t = 0.0;
    double v[2] = {50.0, 50.0};
    const int frames = 150;
    for (int frame = 0; frame < frames; ++frame) {
        // New samples: a few per pixel column to many, sometimes a gap or a jump.
        const int added = 1 + random.bounded(frame == 0 ? 600 : 40);
        for (int k = 0; k < added; ++k) {
            t += random.bounded(20) == 0 ? 5.0 * random.generateDouble() : 0.05 + random.generateDouble();
            for (int i = 0; i < 2; ++i) {
                const int kind = random.bounded(30);
                if (kind == 0)
                    v[i] = random.bounded(2) ? -20.0 : 120.0;
                else if (kind == 1)
                    v[i] = random.bounded(101);
                else
                    v[i] = std::max(0.0, std::min(100.0, v[i] + 20.0 * (random.generateDouble() - 0.5)));
                const double value = random.bounded(100) == 0 ? qQNaN() : v[i];
                state.series[i].append({t, value});
                live[i]->addPoint(t, value);
            }
        }
        const int change = random.bounded(40);
        if (change == 0)
            state.markers = !state.markers;
        else if (change == 1)
            state.major = state.major == 3 ? 4 : 3;
        else if (change == 2)
            state.colours[1] = colours[1 + random.bounded(2)];
        else if (change < 6)
            state.width = QVector<double> {1.0, 1.5, 2.0, 3.0, 4.5}.at(random.bounded(5));
        live[1]->setColor(state.colours[1]);
        const double span = 150.0 + 100.0 * random.generateDouble();
        state.end = t - (random.bounded(4) == 0 ? span * random.generateDouble() : 0.0);
        state.start = state.end - span;
        if (change == 1)
            persistent->setTickPositions({});
        configure(persistent.get());
        const QImage redrawn = grabImage(persistent.get());

        auto fresh = createSurface(w, h, margin);
        for (int i = 0; i < state.series.size(); ++i)
            addSeries(fresh.get(), state.series[i])->setColor(state.colours[i]);
        configure(fresh.get());
        const QImage expected = grabImage(fresh.get());

        if (redrawn == expected)
            continue;
        int wrong = 0;
        QPoint first;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (redrawn.pixel(x, y) != expected.pixel(x, y) && wrong++ == 0)
                    first = QPoint(x, y);
            }
        }
        QVERIFY2(wrong == 0, qPrintable(QStringLiteral("frame %1: %2 pixels differ, first at %3,%4")
                                            .arg(frame).arg(wrong).arg(first.x()).arg(first.y())));
    }
}

void TestPlotSurface::translucentLine()
{
    // A translucent series blends with the grid under it, and an opaque one over it
    // still shows through where they cross.
    auto surface = createSurface(100, 97, 8.0);
    surface->setGridDivisions(3, 0);
    LinePlot *series = addSeries(surface.get(), {{10.0, 50.0}, {90.0, 50.0}});
    series->setColor(QColor(0, 255, 0, 128));
    addSeries(surface.get(), {{50.0, 0.0}, {51.5, 100.0}})->setColor(Qt::red);
    const QImage image = grabImage(surface.get());
    // Value 50 lands on row 48, the middle grid line: over its gaps the green is half
    // strength, over its grey dashes it mixes with the grey.
    bool overBlack = false;
    bool overGrid = false;
    for (int x = 15; x < 45; ++x) {
        const QRgb p = image.pixel(x, 48);
        overBlack = overBlack || (qRed(p) == 0 && qAbs(qGreen(p) - 128) <= 2);
        overGrid = overGrid || (qAbs(qRed(p) - 64) <= 2 && qAbs(qGreen(p) - 192) <= 2);
    }
    QVERIFY(overBlack);
    QVERIFY(overGrid);
    // The translucent line does not hide the other series.
    QVERIFY(qRed(image.pixel(50, 30)) == 255 || qRed(image.pixel(51, 30)) == 255);

    // Back to opaque: plain colour again.
    series->setColor(Trace);
    const QImage opaque = grabImage(surface.get());
    QCOMPARE(opaque.pixel(30, 48), Trace.rgb());
}

void TestPlotSurface::newBackgroundShows()
{
    // A background rendered after the lines must not stay hidden under them.
    auto surface = createSurface(120, 97, 8.0);
    addSeries(surface.get(), {{10.0, 75.0}, {110.0, 75.0}});
    surface->updatePlot();
    surface->setGridDivisions(3, 0);
    surface->setTickPositions({});
    surface->renderBackground();
    const QImage image = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(countInRow(image, 48, Grid, 4, 115) > 50);
    QCOMPARE(image.pixel(60, 29), Trace.rgb());
}

void TestPlotSurface::markers()
{
    auto surface = createSurface();
    surface->setLineWidth(4.0);
    addSeries(surface.get(), {{20.0, 50.0}, {60.0, 50.0}, {80.0, 20.0}});

    const QImage lines = grabImage(surface.get());
    QCOMPARE(lines.pixel(40, 51), Trace.rgb());

    surface->setMarkersVisible(true);
    const QImage dots = grabImage(surface.get());
    // Filled dots at the vertices, nothing between them.
    QCOMPARE(dots.pixel(20, 51), Trace.rgb());
    QCOMPARE(dots.pixel(60, 51), Trace.rgb());
    QCOMPARE(dots.pixel(80, 81), Trace.rgb());
    QCOMPARE(dots.pixel(40, 51), qRgb(0, 0, 0));
    QCOMPARE(dots.pixel(70, 66), qRgb(0, 0, 0));
    // A dot is small: radius sqrt(4) = 2 plus the outline.
    for (int x = 0; x < dots.width(); ++x) {
        if (countInColumn(dots, x, Trace.rgb()) > 0)
            QVERIFY2(qAbs(x - 20) <= 5 || qAbs(x - 60) <= 5 || qAbs(x - 80) <= 5, qPrintable(QString::number(x)));
    }
}

void TestPlotSurface::zeroSpans()
{
    // A range never set and an empty window must not fail; they draw no line.
    auto surface = createSurface();
    auto *series = new LinePlot;
    series->setColor(Trace);
    series->addPoint(10.0, 1.0);
    series->addPoint(50.0, 2.0);
    surface->addLine(series);
    const QImage unset = grabImage(surface.get());
    for (int x = 0; x < unset.width(); ++x)
        QCOMPARE(countInColumn(unset, x, Trace.rgb()), 0);

    series->setRange(0.0, 100.0);
    surface->setTimeRange(30.0, 30.0);
    surface->onDatum(30.0);
    const QImage empty = grabImage(surface.get());
    for (int x = 0; x < empty.width(); ++x)
        QCOMPARE(countInColumn(empty, x, Trace.rgb()), 0);
    QCOMPARE(surface->timeAtX(40.0), 30.0);

    // Values that cannot be placed are left out; the rest still draws.
    auto broken = createSurface();
    addSeries(broken.get(), {{10.0, 50.0}, {20.0, std::numeric_limits<double>::quiet_NaN()},
                             {30.0, std::numeric_limits<double>::infinity()}, {40.0, 50.0}, {60.0, 50.0}});
    const QImage image = grabImage(broken.get());
    QCOMPARE(rowsInColumn(image, 50, Trace.rgb()), QVector<int> {51});
}

void TestPlotSurface::timeAtX()
{
    auto surface = createSurface(200);
    surface->setTimeRange(20.0, 10.0);
    QCOMPARE(surface->viewStart(), 10.0);
    QCOMPARE(surface->viewEnd(), 20.0);
    surface->updatePlot();
    QCOMPARE(surface->timeAtX(0.0), 10.0);
    QCOMPARE(surface->timeAtX(50.0), 12.5);
    QCOMPARE(surface->timeAtX(200.0), 20.0);
    QCOMPARE(surface->timeAtX(-30.0), 10.0);
    QCOMPARE(surface->timeAtX(260.0), 20.0);
}

void TestPlotSurface::datumSlot()
{
    auto surface = createSurface();
    addSeries(surface.get(), {{0.0, 0.0}, {10.0, 100.0}});
    addSeries(surface.get(), {{5.0, 10.0}, {10.0, 20.0}});
    surface->label(1)->setValue(-3.0);

    surface->onDatum(2.5);
    QCOMPARE(surface->datumTime(), 2.5);
    QCOMPARE(surface->label(0)->value(), 25.0);
    // No value for the second series there: its label keeps its value.
    QCOMPARE(surface->label(1)->value(), -3.0);

    surface->onDatum(7.5);
    QCOMPARE(surface->label(0)->value(), 75.0);
    QCOMPARE(surface->label(1)->value(), 15.0);

    // Every series NaN: values unchanged, the cursor still moves.
    surface->onDatum(50.0);
    QCOMPARE(surface->datumTime(), 50.0);
    QCOMPARE(surface->label(0)->value(), 75.0);
    QCOMPARE(surface->label(1)->value(), 15.0);
}

void TestPlotSurface::datumCursorDrawn()
{
    auto surface = createSurface();
    surface->updatePlot();
    const QRgb cursor = QColor(Qt::darkYellow).rgb();
    surface->onDatum(40.0);
    QImage image = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(countInColumn(image, 40, cursor) > 90);
    QCOMPARE(countInColumn(image, 30, cursor), 0);
    // A negative time clears the cursor.
    surface->onDatum(-1.0);
    image = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(countInColumn(image, 40, cursor), 0);
}

void TestPlotSurface::labelRendering()
{
    auto surface = createSurface(300, 60);
    addSeries(surface.get(), {});
    ostrel::PlotLabel *label = surface->label(0);
    label->resize(250, 16);
    label->setName(QStringLiteral("Port 1"));
    label->setColor(Qt::white);
    label->setDecimals(2);
    label->render();
    const QImage nameOnly = label->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // A value never set shows only the name: nothing right of x = 120.
    const QRgb background = nameOnly.pixel(249, 15);
    auto inkRightOf = [background](const QImage &image, int x0) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = x0; x < image.width(); ++x)
                n += image.pixel(x, y) != background;
        }
        return n;
    };
    auto inkLeftOf = [background](const QImage &image, int x1) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < x1; ++x)
                n += image.pixel(x, y) != background;
        }
        return n;
    };
    QVERIFY(inkLeftOf(nameOnly, 120) > 0);
    QCOMPARE(inkRightOf(nameOnly, 118), 0);

    label->setValue(3.14159);
    label->render();
    const QImage withValue = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(inkRightOf(withValue, 119) > 0);
    QCOMPARE(inkLeftOf(withValue, 120), inkLeftOf(nameOnly, 120));
    QCOMPARE(label->value(), 3.14159);

    // Translucent, so what lies under the label shows through.
    const int under = label->palette().color(QPalette::Window).red();
    const int blended = qRound(20 * 160 / 255.0 + under * 95 / 255.0);
    QVERIFY2(qAbs(QColor(background).red() - blended) <= 1, qPrintable(QString::number(QColor(background).red())));
}

void TestPlotSurface::labelClickedIndex()
{
    auto surface = createSurface();
    addSeries(surface.get(), {});
    addSeries(surface.get(), {});
    QSignalSpy spy(surface.get(), &PlotSurface::axisLabelClicked);
    QTest::mouseClick(surface->label(1), Qt::LeftButton);
    QTest::mouseClick(surface->label(0), Qt::RightButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QCOMPARE(spy.at(1).at(0).toInt(), 0);
}

QTEST_MAIN(TestPlotSurface)
#include "tst_plotsurface.moc"
