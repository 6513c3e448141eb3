/*
 * Drives the horizontal and the vertical axis item and compares the results with exact numbers and
 * pixels. The helpers build a value axis with ticks on whole pixels, paint the labels it should
 * show on an image of their own, and mask out frame and ticks so that two label areas can be
 * compared. The time axis tests turn on the difference between onZoom(), which picks a new tick
 * step, and setTimeRange(), which keeps it. The value axis tests that look at pixels call render()
 * before the widget is grabbed.
 */
#include "plot/horizontalaxisitem.h"
#include "plot/verticalaxisitem.h"

#include <QPainter>
#include <QtTest>

#include <cmath>
#include <memory>

using ostrel::HorizontalAxisItem;
using ostrel::VerticalAxisItem;

namespace {

const QColor EntryColour(255, 128, 0);
// Labels end this far left of the axis' right edge.
const int LabelRightGap = 15;

QImage grabImage(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Axis 80 x 97, margin 8, three major divisions: ticks at y 8, 48 and 88.
std::unique_ptr<VerticalAxisItem> createValueAxis(double min, double max, int decimals)
{
    // The tick step comes to (97 - 1 - 2 * 8) / 2 = 40 px, which callers pass on to
    // expectedLabels(). Index 0 below is the line that addLine() creates, so that call has to come
    // first.
    auto axis = std::make_unique<VerticalAxisItem>();
    axis->resize(80, 97);
    axis->setGridDivisions(3, 0);
    axis->setMargin(8.0);
    axis->addLine();
    axis->setLineRange(0, min, max);
    axis->setLineColor(0, EntryColour);
    axis->setLineDecimals(0, decimals);
    axis->setAxisLine(0);
    return axis;
}

// The label text as the axis must draw it: right-aligned at w - 15, centred on the tick.
QImage expectedLabels(const QSize &size, const QStringList &texts, double margin, double step)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QFont font(QStringLiteral("Sans Serif"), 8);
    painter.setFont(font);
    painter.setPen(EntryColour);
    const QFontMetricsF metrics(font, &image);
    for (int i = 0; i < texts.size(); ++i) {
        const double x = size.width() - LabelRightGap - metrics.horizontalAdvance(texts.at(i));
        // drawText() takes the baseline, which lies half the text height below the tick, less the
        // descent. With margin 8 and step 40 the second label is centred on y 48.
        const double y = i * step + margin + 0.5 * metrics.height() - metrics.descent();
        painter.drawText(QPointF(x, y), texts.at(i));
    }
    return image;
}

// Pixels of the label area (inside the frame, left of the ticks) that hold the entry colour.
QImage labelArea(const QImage &image)
{
    // The copy is detached, so blanking pixels leaves the caller's image alone. For an 80 x 97
    // axis it is 63 x 93 pixels, columns 2 to 64.
    QImage area = image.copy(2, 2, image.width() - LabelRightGap - 2, image.height() - 4);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            if (area.pixel(x, y) == qRgb(0x80, 0x80, 0x80) || area.pixel(x, y) == qRgb(0xff, 0xff, 0xff))
                area.setPixel(x, y, qRgb(0, 0, 0));
        }
    }
    return area;
}

int countColour(const QImage &image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour;
    }
    return n;
}

} // namespace

class TestAxes : public QObject
{
    Q_OBJECT

private slots:
    void niceTickStep_data();
    void niceTickStep();
    void emptyWindowDrawsNoTicks();
    void tickPositions();
    void setTimeRangeKeepsStep();
    void zoomRecomputes();
    void valueLabels_data();
    void valueLabels();
    void axisLineOutOfRange();
    void noAxisLineDrawsNoLabels();
    void valueTicks();
    void preferredWidthFollowsLabels();
};

// Five ticks make four gaps, and the expected step is a quarter of the span rounded up to one
// leading digit: 7 / 4 = 1.75 gives 2, 44 / 4 = 11 gives 20. The decimals don't follow from the
// step's own digits: a step of 3 has none, a step of 2 has one here.
void TestAxes::niceTickStep_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");
    QTest::newRow("12 s") << 0.0 << 12.0 << 3.0 << 0;
    QTest::newRow("2 s") << 0.0 << 2.0 << 0.5 << 2;
    QTest::newRow("7 s") << 0.0 << 7.0 << 2.0 << 1;
    QTest::newRow("10 s") << 100.0 << 110.0 << 3.0 << 0;
    QTest::newRow("20 s") << 5.0 << 25.0 << 5.0 << 0;
    QTest::newRow("30 s") << 0.0 << 30.0 << 8.0 << 0;
    QTest::newRow("44 s") << 0.0 << 44.0 << 20.0 << 0;
    QTest::newRow("1 s") << 0.0 << 1.0 << 0.3 << 2;
    QTest::newRow("reversed 12 s") << 12.0 << 0.0 << 3.0 << 0;
}

void TestAxes::niceTickStep()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, step);
    HorizontalAxisItem axis;
    axis.setTickCount(5);
    axis.onZoom(start, end);
    QVERIFY2(qAbs(axis.tickStep() - step) < 1e-9, qPrintable(QString::number(axis.tickStep(), 'g', 17)));
    QTEST(axis.decimals(), "decimals");
    // The multiple of the step at or below the earlier end, also for a reversed window: 100 to 110
    // with step 3 gives 99.
    const double first = std::floor(qMin(start, end) / axis.tickStep()) * axis.tickStep();
    QCOMPARE(axis.firstTick(), first);
}

// Neither an axis that was not zoomed yet nor a window of zero length has ticks to offer. render()
// has to cope with the step that is not finite and leave the positions empty.
void TestAxes::emptyWindowDrawsNoTicks()
{
    HorizontalAxisItem axis;
    axis.resize(240, 30);
    QVERIFY(!std::isfinite(axis.tickStep()));
    axis.render();
    QVERIFY(axis.tickPositions().isEmpty());
    axis.onZoom(4.0, 4.0);
    QVERIFY(axis.tickPositions().isEmpty());
}

void TestAxes::tickPositions()
{
    HorizontalAxisItem axis;
    axis.resize(240, 30);
    axis.setLeftOffset(40);
    axis.onZoom(0.0, 12.0);
    // Ticks at 3, 6 and 9 s over 200 pixels; 0 and 12 are not drawn.
    QCOMPARE(axis.tickPositions(), (QVector<double> {50.0, 100.0, 150.0}));

    const QImage image = grabImage(&axis);
    const QRgb white = qRgb(255, 255, 255);
    // Positions count from the left offset of 40, so 50, 100 and 150 land on columns 90, 140 and
    // 190.
    for (int xa : {90, 140, 190}) {
        for (int y = 0; y <= 4; ++y)
            QCOMPARE(image.pixel(xa, y), white);
    }
    QCOMPARE(image.pixel(115, 3), qRgb(0, 0, 0));
    // Line along the top edge.
    QCOMPARE(image.pixel(10, 0), white);
}

// Moving the window shifts the first tick to floor(7 / 3) * 3 = 6 without touching the step. The
// explicit call then derives a new step from the 30 s span: 7.5 rounds up to 8, and the first tick
// falls back to 0.
void TestAxes::setTimeRangeKeepsStep()
{
    HorizontalAxisItem axis;
    axis.resize(240, 30);
    axis.onZoom(0.0, 12.0);
    axis.setTimeRange(7.0, 37.0);
    QCOMPARE(axis.tickStep(), 3.0);
    QCOMPARE(axis.firstTick(), 6.0);
    axis.determineNiceTickStep();
    QCOMPARE(axis.tickStep(), 8.0);
    QCOMPARE(axis.firstTick(), 0.0);
}

void TestAxes::zoomRecomputes()
{
    // A stale step on a much wider window stays bounded.
    HorizontalAxisItem axis;
    // After the first window the step suits a span of 0.1; even one tick per 0.1 would mean 1.0e10
    // of them over the second window.
    axis.resize(240, 30);
    axis.onZoom(0.0, 0.1);
    axis.setTimeRange(0.0, 1.0e9);
    axis.render();
    QVERIFY(axis.tickPositions().size() <= 1000);
}

// Labels run from the top, starting at max and moving half the range per tick. With 5 to -5 the
// top reads -5.0, and the middle must come out as 0.0 without a minus sign.
void TestAxes::valueLabels_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("-2..2, 2 decimals") << -2.0 << 2.0 << 2 << QStringList {"2.00", "0.00", "-2.00"};
    QTest::newRow("0..100, 0 decimals") << 0.0 << 100.0 << 0 << QStringList {"100", "50", "0"};
    QTest::newRow("reversed labels the top with the smaller") << 5.0 << -5.0 << 1 << QStringList {"-5.0", "0.0", "5.0"};
}

void TestAxes::valueLabels()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, decimals);
    QFETCH(QStringList, texts);
    auto axis = createValueAxis(min, max, decimals);
    axis->render();
    const QImage actual = labelArea(grabImage(axis.get()));
    const QImage expected = labelArea(expectedLabels(axis->size(), texts, 8.0, 40.0));
    // Text is drawn (not an empty area compared with an empty area).
    QVERIFY(countColour(expected, qRgb(0, 0, 0)) < expected.width() * expected.height());
    QCOMPARE(actual, expected);
}

void TestAxes::axisLineOutOfRange()
{
    auto axis = createValueAxis(-2.0, 2.0, 2);
    axis->addLine();
    axis->setLineRange(1, 0.0, 1000.0);
    axis->setAxisLine(2);
    QCOMPARE(axis->axisLine(), 0);
    axis->setAxisLine(-1);
    QCOMPARE(axis->axisLine(), 0);
    axis->render();
    const QImage expected = labelArea(expectedLabels(axis->size(), {"2.00", "0.00", "-2.00"}, 8.0, 40.0));
    QCOMPARE(labelArea(grabImage(axis.get())), expected);

    axis->setAxisLine(1);
    QCOMPARE(axis->axisLine(), 1);
}

// There is no setAxisLine() call here: a line with a range is not enough to get labels, one has to
// be chosen.
void TestAxes::noAxisLineDrawsNoLabels()
{
    VerticalAxisItem axis;
    axis.resize(80, 97);
    axis.setGridDivisions(3, 1);
    axis.setMargin(8.0);
    axis.addLine();
    axis.setLineColor(0, EntryColour);
    axis.setLineRange(0, -2.0, 2.0);
    axis.render();
    const QImage image = grabImage(&axis);
    // Nothing but black in the label area.
    const QImage area = labelArea(image);
    QCOMPARE(countColour(area, qRgb(0, 0, 0)), area.width() * area.height());
    // Frame and ticks are still drawn.
    QCOMPARE(image.pixel(75, 48), qRgb(255, 255, 255));
    QVERIFY(countColour(image, qRgb(0x80, 0x80, 0x80)) > 0);
}

void TestAxes::valueTicks()
{
    auto axis = createValueAxis(-2.0, 2.0, 2);
    // One minor division halves the 40 px gap, which puts the minor ticks at 28 and 68. Column 73
    // tells the lengths apart: it is still black beside a minor tick, while a major one already
    // covers column 70.
    axis->setGridDivisions(3, 1);
    axis->render();
    const QImage image = grabImage(axis.get());
    const QRgb white = qRgb(255, 255, 255);
    // Major ticks 12 px long at 8, 48, 88; minor ticks 5 px long halfway.
    for (int y : {8, 48, 88}) {
        QCOMPARE(image.pixel(70, y), white);
        QCOMPARE(image.pixel(76, y), white);
    }
    for (int y : {28, 68}) {
        QCOMPARE(image.pixel(77, y), white);
        QCOMPARE(image.pixel(73, y), qRgb(0, 0, 0));
    }
    QCOMPARE(image.pixel(76, 38), qRgb(0, 0, 0));
}

void TestAxes::preferredWidthFollowsLabels()
{
    auto narrow = createValueAxis(0.0, 5.0, 0);
    auto wide = createValueAxis(-1000.0, 1000.0, 3);
    narrow->determineSize();
    wide->determineSize();
    QVERIFY(narrow->labelSize().isValid());
    QCOMPARE(narrow->preferredWidth(), narrow->labelSize().width() + 20);
    QVERIFY(wide->preferredWidth() > narrow->preferredWidth());
    // The minus sign makes -1000.000 the widest label of the wide axis. Its size is rounded to
    // whole pixels to match labelSize(), and preferredWidth() adds 20 px to that width.
    const QFontMetricsF metrics(QFont(QStringLiteral("Sans Serif"), 8));
    QCOMPARE(wide->labelSize().width(), metrics.size(Qt::TextSingleLine, QStringLiteral("-1000.000")).toSize().width());
}

QTEST_MAIN(TestAxes)
#include "tst_axes.moc"
