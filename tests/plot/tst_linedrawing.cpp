/*
 * Draws the same samples through the own rasteriser and through QPainter's stroke and requires
 * identical pixels, first for single pictures over many line shapes and pen widths, then for a
 * scrolling sequence. samplesFor makes repeatable data, createSurface puts it on a surface,
 * drawnWith selects the drawing way, redraws and grabs, and difference compares the two images.
 * The drawing way is one setting shared by all surfaces, so each grab sets it first and cleanup
 * puts it back. The environment check depends on initTestCase asking for the setting before
 * anything else does.
 */
#include "plot/linedrawing.h"
#include "plot/lineplot.h"
#include "plot/plotsurface.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using ostrel::LineDrawing;
using ostrel::LinePlot;
using ostrel::PlotSurface;

namespace {

// The plot areas of a device page: 2 px lines on rows 98 px high.
const int Width = 952;
const int Height = 98;
const double Margin = 8.0;
// Indexed by series number, so a surface made here can hold at most three series.
const QColor Colours[] = {QColor(0, 255, 0), QColor(255, 255, 0), QColor(255, 40, 40)};

enum Pattern {
    Short,
    Noisy,
    Zigzag,
    OffScale,
    Flat,
    FlatRuns,
    GentleSlope,
    Dense,
    EdgeToEdge,
    WithNaN,
};

struct Sample
{
    double t;
    double v;
};

// Samples of one series for the window 0 .. Width (one time unit per pixel).
QVector<Sample> samplesFor(Pattern pattern, int series)
{
    // The seed depends only on pattern and series, so two surfaces built with the same arguments
    // get the same samples. Zigzag is 2, so its series 1 is seeded with 202; seeds stay distinct
    // as long as series is below 100.
    QRandomGenerator random(quint32(100 * pattern + series + 1));
    QVector<Sample> samples;
    // An offset from 0.25 up to 0.75 keeps each sample in the middle half of its column.
    // Neighbouring columns therefore give times between 0.5 and 1.5 apart, in rising order.
    auto jitter = [&] { return 0.25 + 0.5 * random.generateDouble(); };
    switch (pattern) {
    case Short:
        for (int k = 0; k < 12; ++k)
            samples.append({100.0 + 40.0 * k + jitter(), 20.0 + 60.0 * random.generateDouble()});
        break;
    case Noisy:
        // A braced list is evaluated left to right, so the jitter is drawn before the value and
        // the random sequence does not depend on the compiler.
        for (int column = 1; column < Width; ++column)
            samples.append({column + jitter(), 50.0 + 30.0 * std::sin(column / 40.0 + series)
                                                   + 15.0 * (random.generateDouble() - 0.5)});
        break;
    case Zigzag:
        // Alternates between 5 and 95, close to the full range of 100 in each step; adding the
        // series number puts neighbouring series in opposite phase.
        for (int column = 1; column < Width; ++column)
            samples.append({column + jitter(), (column + series) % 2 ? 5.0 : 95.0});
        break;
    // Integer division holds a value for three columns before it jumps between -60 and 160.
    case OffScale:
        // Far past both ends of the range: the line leaves the image at the top and the bottom.
        for (int column = 1; column < Width; ++column)
            samples.append({column + jitter(), (column / 3 + series) % 2 ? -60.0 : 160.0});
        break;
    case Flat:
        for (int column = 1; column < Width; ++column)
            samples.append({column + jitter(), 40.0 + 20.0 * series});
        break;
    case FlatRuns:
        // The value switches between 30 and 70 after 37 columns, which gives long level stretches
        // joined by steep steps.
        for (int column = 1; column < Width; ++column)
            samples.append({column + jitter(), (column / 37 + series) % 2 ? 30.0 : 70.0});
        break;
    case GentleSlope:
        // Climbs 80 units over 952 columns, about 0.084 a column, so the line crosses a pixel row
        // only after many columns.
        for (int column = 1; column < Width; ++column)
            samples.append({column + jitter(), 10.0 + 80.0 * column / Width + 10.0 * series});
        break;
    case Dense:
        for (int column = 0; column < Width; ++column) {
            // The half step keeps samples off the column borders: they sit at 0.025, 0.075 and so
            // on up to 0.975 within the column.
            for (int k = 0; k < 20; ++k)
                samples.append({column + (k + 0.5) / 20.0,
                                50.0 + 35.0 * std::sin(column / 25.0 + series) + 20.0 * (random.generateDouble() - 0.5)});
        }
        break;
    case EdgeToEdge:
        // From before the window's left edge to past its right one: the line is cut at
        // both, its caps reach past the image.
        for (int column = -40; column < Width + 40; ++column)
            samples.append({column + jitter(), 50.0 + 45.0 * std::sin(column / 9.0 + series)});
        break;
    case WithNaN:
        for (int column = 1; column < Width; ++column) {
            // One sample in 40 on average becomes NaN, about 24 of the 951, which breaks the line
            // into pieces.
            const double v = random.bounded(40) == 0 ? std::numeric_limits<double>::quiet_NaN()
                                                     : 50.0 + 40.0 * std::sin(column / 15.0 + series);
            samples.append({column + jitter(), v});
        }
        break;
    }
    return samples;
}

std::unique_ptr<PlotSurface> createSurface(Pattern pattern, int seriesCount, double penWidth)
{
    auto surface = std::make_unique<PlotSurface>();
    surface->resize(Width, Height);
    surface->setMargin(Margin);
    surface->setGridDivisions(5, 1);
    surface->setLineWidth(penWidth);
    surface->setTimeRange(0.0, Width);
    // With a count of 0 the surface has no lines and the pattern goes unused; the frame test
    // starts that way and adds its own series.
    for (int i = 0; i < seriesCount; ++i) {
        auto *series = new LinePlot;
        series->setRange(0.0, 100.0);
        series->setColor(Colours[i]);
        for (const Sample &s : samplesFor(pattern, i))
            series->addPoint(s.t, s.v);
        surface->addLine(series);
    }
    return surface;
}

// The setting must be in place before updatePlot and stay until grab has returned. Both images are
// converted to one format so that their pixels compare directly.
QImage drawnWith(LineDrawing drawing, PlotSurface *surface)
{
    ostrel::setLineDrawing(drawing);
    surface->updatePlot();
    return surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Empty when the images are the same, else how they differ.
QString difference(const QImage &own, const QImage &qt)
{
    if (own.size() != qt.size())
        return QStringLiteral("sizes differ");
    int wrong = 0;
    QPoint first;
    for (int y = 0; y < own.height(); ++y) {
        for (int x = 0; x < own.width(); ++x) {
            // The counter is touched only where pixels differ, and the post-increment yields 0
            // just once, so first keeps the first difference in row order while wrong goes on
            // counting.
            if (own.pixel(x, y) != qt.pixel(x, y) && wrong++ == 0)
                first = QPoint(x, y);
        }
    }
    if (wrong == 0)
        return QString();
    return QStringLiteral("%1 pixels differ, first at %2,%3").arg(wrong).arg(first.x()).arg(first.y());
}

int lineColoured(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Exact matches only: blended edge pixels do not count.
            n += p == Colours[0].rgb() || p == Colours[1].rgb() || p == Colours[2].rgb();
        }
    }
    return n;
}

} // namespace

// Lets Pattern travel through a test data column as a QVariant.
Q_DECLARE_METATYPE(Pattern)

// Our own rasterisation (plot/raster/) and QPainter's stroke give the same pixels on
// this Qt; on another one, a failure here says the copy no longer holds and the
// plots must be drawn through QPainter (KORVANE_PLOT_QPAINTER).
class TestLineDrawing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void environmentReadOnce();
    void samePixels_data();
    void samePixels();
    void samePixelsFrameAfterFrame_data();
    void samePixelsFrameAfterFrame();

private:
    // Starts as the opposite of what the environment check expects, so a value that was never read
    // makes that check fail.
    LineDrawing _fromEnvironment = LineDrawing::OwnRaster;
};

void TestLineDrawing::initTestCase()
{
    // The choice is made when first asked: nothing has asked yet.
    qputenv("KORVANE_PLOT_QPAINTER", "1");
    _fromEnvironment = ostrel::lineDrawing();
    qputenv("KORVANE_PLOT_QPAINTER", "0");
}

void TestLineDrawing::cleanup()
{
    // Runs after each data row, also a failed one; samePixels and the frame test draw with
    // QPainter last and would otherwise leave that way selected.
    ostrel::setLineDrawing(LineDrawing::OwnRaster);
}

void TestLineDrawing::environmentReadOnce()
{
    QCOMPARE(_fromEnvironment, LineDrawing::QPainterStroke);
    // A later change of the environment changes nothing; only the setter does.
    ostrel::setLineDrawing(LineDrawing::QPainterStroke);
    QCOMPARE(ostrel::lineDrawing(), LineDrawing::QPainterStroke);
    ostrel::setLineDrawing(LineDrawing::OwnRaster);
    QCOMPARE(ostrel::lineDrawing(), LineDrawing::OwnRaster);
}

void TestLineDrawing::samePixels_data()
{
    QTest::addColumn<Pattern>("pattern");
    QTest::addColumn<int>("seriesCount");
    QTest::addColumn<double>("penWidth");

    const struct
    {
        Pattern pattern;
        const char *name;
    } patterns[] = {
        {Short, "short segments"},
        {Noisy, "noisy, one sample per column"},
        {Zigzag, "steep zigzag"},
        {OffScale, "off scale, clipped at top and bottom"},
        {Flat, "flat"},
        {FlatRuns, "flat runs with steps"},
        {GentleSlope, "long gentle slope"},
        {Dense, "20 samples per column"},
        {EdgeToEdge, "cut at both window edges"},
        {WithNaN, "NaN gaps"},
    };
    const double pens[] = {1.0, 1.5, 2.0, 3.0, 4.5};
    // Ten patterns by five pens give 50 rows, named like "flat, 1.5 px"; the three rows below add
    // overlapping series.
    for (const auto &p : patterns) {
        for (double pen : pens) {
            const QByteArray name = QByteArray(p.name) + ", " + QByteArray::number(pen) + " px";
            QTest::newRow(name.constData()) << p.pattern << 1 << pen;
        }
    }
    QTest::newRow("noisy, three series, 2 px") << Noisy << 3 << 2.0;
    QTest::newRow("steep zigzag, three series, 2 px") << Zigzag << 3 << 2.0;
    QTest::newRow("cut at both window edges, three series, 2 px") << EdgeToEdge << 3 << 2.0;
}

void TestLineDrawing::samePixels()
{
    QFETCH(Pattern, pattern);
    QFETCH(int, seriesCount);
    QFETCH(double, penWidth);
    // One surface for each way, so neither picture can hold pixels left by the other.
    auto own = createSurface(pattern, seriesCount, penWidth);
    auto qt = createSurface(pattern, seriesCount, penWidth);
    const QImage ownImage = drawnWith(LineDrawing::OwnRaster, own.get());
    const QImage qtImage = drawnWith(LineDrawing::QPainterStroke, qt.get());
    // Both drew a line, not just the grid.
    QVERIFY(lineColoured(qtImage) > 100);
    // Only the QPainter image was counted above: once the images match, the own one has the same
    // count.
    const QString differs = difference(ownImage, qtImage);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

void TestLineDrawing::samePixelsFrameAfterFrame_data()
{
    QTest::addColumn<double>("penWidth");
    QTest::newRow("2 px") << 2.0;
    QTest::newRow("3 px") << 3.0;
}

// A live page: the own layer puts back only the background its last lines covered,
// QPainter's redraws copy all of it; frame after frame, the pictures agree.
void TestLineDrawing::samePixelsFrameAfterFrame()
{
    QFETCH(double, penWidth);
    auto own = createSurface(Noisy, 0, penWidth);
    auto qt = createSurface(Noisy, 0, penWidth);
    QVector<LinePlot *> ownSeries;
    QVector<LinePlot *> qtSeries;
    for (int i = 0; i < 2; ++i) {
        for (PlotSurface *surface : {own.get(), qt.get()}) {
            auto *series = new LinePlot;
            series->setRange(0.0, 100.0);
            series->setColor(Colours[i]);
            surface->addLine(series);
            (surface == own.get() ? ownSeries : qtSeries).append(series);
        }
    }
    QRandomGenerator random(5);
    double t = 0.0;
    double v[2] = {50.0, 50.0};
    const double span = 300.0;
    // The surfaces live through all 60 frames, so a pixel left over from an earlier frame shows up
    // as a difference.
    for (int frame = 0; frame < 60; ++frame) {
        // Time advances 0.8 per sample on average, so the first 400 samples span about 320 units
        // and normally fill the window of 300. Later frames add 5 to 34 samples, which moves the
        // window by only part of its width.
        const int added = frame == 0 ? 400 : 5 + random.bounded(30);
        for (int k = 0; k < added; ++k) {
            t += 0.3 + random.generateDouble();
            for (int i = 0; i < 2; ++i) {
                // Mostly a walk of at most 7.5 either way, held within 0 to 100; one time in 25 it
                // jumps to a whole number from 0 to 100, which gives steep segments.
                v[i] = random.bounded(25) == 0 ? random.bounded(101)
                                               : qBound(0.0, v[i] + 15.0 * (random.generateDouble() - 0.5), 100.0);
                ownSeries[i]->addPoint(t, v[i]);
                qtSeries[i]->addPoint(t, v[i]);
            }
        }
        // Samples left of the window stay in the series, so the line enters from beyond the left
        // edge.
        own->setTimeRange(t - span, t);
        qt->setTimeRange(t - span, t);
        const QImage ownImage = drawnWith(LineDrawing::OwnRaster, own.get());
        const QImage qtImage = drawnWith(LineDrawing::QPainterStroke, qt.get());
        const QString differs = difference(ownImage, qtImage);
        QVERIFY2(differs.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(frame).arg(differs)));
    }
}

QTEST_MAIN(TestLineDrawing)
#include "tst_linedrawing.moc"
