/*
 * Builds plot rows and checks that what is set on a row reaches its parts: the series and labels
 * on the surface, and the value axis beside it. Data and settings go in through the row by line
 * index; results are read back from the surface and axis, as properties or as grabbed pictures
 * whose pixels are compared or counted. Tests that start from createRow take their expected
 * numbers from the size, margin, range and decimals set there, so changing it means changing them.
 */
#include "plot/lineplot.h"
#include "plot/plotitem.h"
#include "plot/plotlabel.h"
#include "plot/plotsurface.h"
#include "plot/verticalaxisitem.h"

#include <QtTest>

#include <memory>

using namespace ostrel;

namespace {

// Shares no channel with magenta, the colour the tests give a second line, so antialiased text of
// the two can be told apart by hue.
const QColor Trace(0, 255, 0);

// A shown row of 400 x 100 with one line, range 0..10, configured as the pages do.
std::unique_ptr<PlotItem> createRow(int lines = 1)
{
    auto row = std::make_unique<PlotItem>();
    row->resize(400, 100);
    for (int i = 0; i < lines; ++i) {
        row->addLine();
        row->setLineRange(i, 0.0, 10.0);
        row->setLineDecimals(i, 1);
        row->setLineColor(i, Trace);
        row->setLineName(i, QStringLiteral("Line %1").arg(i));
    }
    row->setGridDivisions(3, 1);
    row->setAxisLine(0);
    row->setMargin(8.0);
    // Comes after the decimals, range and margin so that the layout is made with all of them in
    // place; axisWidth() expects the measured width right after createRow returns.
    row->updateLayout();
    row->setTimeRange(0.0, 10.0);
    return row;
}

// Antialiased text: count pixels of the colour's hue rather than the exact colour.
int countMagentaish(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Greys and white never count, as their channels are equal; half-covered magenta on
            // black, about (128, 0, 128), does.
            n += qRed(p) > qGreen(p) + 60 && qBlue(p) > qGreen(p) + 60;
        }
    }
    return n;
}

int countGreenish(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 60;
        }
    }
    return n;
}

// The match includes the alpha byte, so callers convert to RGB32 first, where every pixel reads as
// opaque, like QColor::rgb().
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

class TestPlotItem : public QObject
{
    Q_OBJECT

private slots:
    void addLineGrowsBothLists();
    void invalidLineIgnored_data();
    void invalidLineIgnored();
    void showValue();
    void reversedRange();
    void perLineSetters();
    void labelClickSwitchesAxis();
    void labelLayout();
    void axisWidth();
    void resizeRendersAtOnce();
};

void TestPlotItem::addLineGrowsBothLists()
{
    PlotItem row;
    LinePlot *first = row.addLine();
    LinePlot *second = row.addLine();
    QCOMPARE(row.lineCount(), 2);
    QCOMPARE(row.surface()->lineCount(), 2);
    QCOMPARE(row.axis()->lineCount(), 2);
    QCOMPARE(row.surface()->line(0), first);
    QCOMPARE(row.surface()->line(1), second);
    QVERIFY(row.surface()->label(1)->parent() == row.surface());
}

void TestPlotItem::invalidLineIgnored_data()
{
    QTest::addColumn<int>("line");
    QTest::newRow("negative") << -1;
    QTest::newRow("line count") << 1;
}

void TestPlotItem::invalidLineIgnored()
{
    QFETCH(int, line);
    auto row = createRow();
    row->addData(line, 1.0, 2.0, true);
    row->setLineRange(line, -7.0, 7.0);
    row->setLineColor(line, Qt::red);
    row->setLineName(line, QStringLiteral("x"));
    row->setLineDecimals(line, 5);
    row->setAxisLine(line);
    LinePlot *series = row->surface()->line(0);
    QCOMPARE(series->times().size(), 0);
    QCOMPARE(series->minimum(), 0.0);
    QCOMPARE(series->maximum(), 10.0);
    QCOMPARE(series->color(), Trace);
    QCOMPARE(row->surface()->label(0)->name(), QStringLiteral("Line 0"));
    QCOMPARE(row->surface()->label(0)->decimals(), 1);
    QCOMPARE(row->axis()->axisLine(), 0);
}

void TestPlotItem::showValue()
{
    auto row = createRow();
    row->addData(0, 1.0, 4.5, true);
    QCOMPARE(row->surface()->label(0)->value(), 4.5);
    row->addData(0, 2.0, 6.5, false);
    QCOMPARE(row->surface()->label(0)->value(), 4.5);
    QCOMPARE(row->surface()->line(0)->values(), (QVector<double> {4.5, 6.5}));
}

void TestPlotItem::reversedRange()
{
    auto row = createRow();
    row->setLineRange(0, 5.0, -5.0);
    // The series swaps, so -5 is drawn at the bottom ...
    QCOMPARE(row->surface()->line(0)->minimum(), -5.0);
    QCOMPARE(row->surface()->line(0)->maximum(), 5.0);
    // ... while the axis keeps the range as given: same picture as an axis told (5, -5).
    VerticalAxisItem reference;
    // The pictures are compared whole, so size, divisions, margin, colour and decimals must repeat
    // what createRow sets.
    reference.resize(row->axis()->size());
    reference.setGridDivisions(3, 1);
    reference.setMargin(8.0);
    reference.addLine();
    reference.setLineRange(0, 5.0, -5.0);
    reference.setLineColor(0, Trace);
    reference.setLineDecimals(0, 1);
    reference.setAxisLine(0);
    reference.render();
    row->replot();
    QCOMPARE(row->axis()->grab().toImage().convertToFormat(QImage::Format_RGB32),
             reference.grab().toImage().convertToFormat(QImage::Format_RGB32));
}

void TestPlotItem::perLineSetters()
{
    auto row = createRow(2);
    row->setLineColor(1, Qt::magenta);
    row->setLineDecimals(1, 3);
    row->setLineName(1, QStringLiteral("Temp"));
    QCOMPARE(row->surface()->line(1)->color(), QColor(Qt::magenta));
    QCOMPARE(row->surface()->label(1)->color(), QColor(Qt::magenta));
    QCOMPARE(row->surface()->label(1)->decimals(), 3);
    QCOMPARE(row->surface()->label(1)->name(), QStringLiteral("Temp"));
    // The first line is untouched.
    QCOMPARE(row->surface()->line(0)->color(), Trace);
    QCOMPARE(row->surface()->label(0)->decimals(), 1);
}

// No replot() follows the clicks, so the switch itself has to redraw the axis before it is
// grabbed.
void TestPlotItem::labelClickSwitchesAxis()
{
    auto row = createRow(2);
    row->setLineColor(1, Qt::magenta);
    row->replot();
    QTest::mouseClick(row->surface()->label(1), Qt::LeftButton);
    QCOMPARE(row->axis()->axisLine(), 1);
    const QImage second = row->axis()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Labels in the second line's colour now.
    QVERIFY(countMagentaish(second) > 0);
    QCOMPARE(countGreenish(second), 0);
    QTest::mouseClick(row->surface()->label(0), Qt::LeftButton);
    QCOMPARE(row->axis()->axisLine(), 0);
    const QImage first = row->axis()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(countMagentaish(first), 0);
    QVERIFY(countGreenish(first) > 0);
}

void TestPlotItem::labelLayout()
{
    auto row = createRow(3);
    // Measured rather than fixed, since the height depends on the installed fonts. Labels stack
    // without gaps: with h = 16 their tops are at 8, 24 and 40.
    const int h = QFontMetrics(QFont(QStringLiteral("San Serif"), 8)).height() + 3;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(row->surface()->label(i)->geometry(), QRect(5, 8 + i * h, 250, h));
}

void TestPlotItem::axisWidth()
{
    auto row = createRow();
    const int measured = row->axis()->preferredWidth();
    QCOMPARE(row->axisWidth(), measured);
    QCOMPARE(row->axis()->geometry(), QRect(0, 0, measured, 100));
    QCOMPARE(row->surface()->geometry(), QRect(measured, 0, 400 - measured, 100));
    // A width set by hand replaces the measured one and moves both parts at once: the surface gets
    // the remaining 400 - 90 = 310 pixels.
    row->setAxisWidth(90);
    QCOMPARE(row->axisWidth(), 90);
    QCOMPARE(row->surface()->geometry(), QRect(90, 0, 310, 100));
    QCOMPARE(row->axis()->width(), 90);
}

void TestPlotItem::resizeRendersAtOnce()
{
    auto row = createRow();
    row->addData(0, 1.0, 5.0, true);
    row->addData(0, 9.0, 5.0, true);
    // Qt delivers a resize event immediately only to a visible widget; a hidden one gets it later,
    // which would not test rendering at once.
    row->show();
    QVERIFY(QTest::qWaitForWindowExposed(row.get()));
    row->resize(500, 120);
    // No replot: the resize itself rendered lines, labels and axis.
    const QImage surface = row->surface()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(surface.size(), QSize(500 - row->axisWidth(), 120));
    // The line spans 8 of the 10 seconds, so with an axis 50 wide it covers about 360 of 450
    // columns.
    QVERIFY(countColour(surface, Trace.rgb()) > 100);
    const QImage axis = row->axis()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(axis.size(), QSize(row->axisWidth(), 120));
    QCOMPARE(axis.pixel(row->axisWidth() - 3, 8), qRgb(255, 255, 255));
    const QImage label = row->surface()->label(0)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The top right corner serves as the background colour; fewer such pixels than the whole area
    // means that text was drawn.
    QVERIFY(countColour(label, label.pixel(label.width() - 1, 0)) < label.width() * label.height());
}

QTEST_MAIN(TestPlotItem)
#include "tst_plotitem.moc"
