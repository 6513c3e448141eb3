/*
 * Shows a two-row plot view at a device pixel ratio of 2 and checks that labels, axes and lines
 * are drawn at device resolution and that mouse input still takes effect. The ratio comes from
 * main, which sets the scale factor before the application exists; initTestCase confirms it,
 * because the size checks count on it. Both other tests start from createView and wait until the
 * window is exposed before they grab pixels or send events.
 */
#include "plot/horizontalaxisitem.h"
#include "plot/plotitem.h"
#include "plot/plotlabel.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"
#include "plot/verticalaxisitem.h"

#include <QtTest>

#include <memory>

using namespace ostrel;

namespace {

// A pixmap drawn at logical size and scaled up shows as uniform 2 x 2 blocks;
// text rendered at device resolution does not.
int nonUniformBlocks(const QImage &image)
{
    int n = 0;
    // Steps in whole blocks from the top left corner, so an odd last row or column is left out: in
    // an image 5 wide, x takes 0 and 2.
    for (int y = 0; y + 1 < image.height(); y += 2) {
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb p = image.pixel(x, y);
            n += image.pixel(x + 1, y) != p || image.pixel(x, y + 1) != p || image.pixel(x + 1, y + 1) != p;
        }
    }
    return n;
}

std::unique_ptr<PlotView> createView()
{
    auto view = std::make_unique<PlotView>();
    view->resize(600, 300);
    for (int i = 0; i < 2; ++i) {
        view->addPlot();
        PlotItem *row = view->plotItem(i);
        row->addLine();
        row->setLineRange(0, -2.0, 2.0);
        row->setLineDecimals(0, 2);
        row->setLineColor(0, Qt::yellow);
        row->setLineName(0, QStringLiteral("Pressure"));
        row->setGridDivisions(3, 1);
        row->setAxisLine(0);
        row->setMargin(8.0);
        row->updateLayout();
        // The 101 samples run from time 0 to 10, the range set on the view below, and their sine
        // stays inside the line range of -2 to 2.
        for (int k = 0; k <= 100; ++k)
            row->addData(0, k * 0.1, std::sin(k * 0.2), true);
    }
    view->alignAxes();
    view->setLineWidth(2.0);
    view->setTimeAxisVisible(true);
    view->setTimeRange(0.0, 10.0, true);
    return view;
}

} // namespace

class TestHiDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sharpText();
    void interactionAtRatioTwo();
};

void TestHiDpi::initTestCase()
{
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
}

void TestHiDpi::sharpText()
{
    auto view = createView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    view->replot();
    view->update();

    PlotItem *row = view->plotItem(0);
    QCOMPARE(row->surface()->devicePixelRatioF(), 2.0);

    const QPixmap label = row->surface()->label(0)->grab();
    QCOMPARE(label.devicePixelRatio(), 2.0);
    // QPixmap::size() counts device pixels, QWidget::size() logical ones, hence the factor 2.
    QCOMPARE(label.size(), row->surface()->label(0)->size() * 2);
    QVERIFY(nonUniformBlocks(label.toImage()) > 10);

    const QPixmap axis = row->axis()->grab();
    QCOMPARE(axis.size(), row->axis()->size() * 2);
    QVERIFY(nonUniformBlocks(axis.toImage()) > 10);

    const QPixmap timeAxis = view->timeAxis()->grab();
    QCOMPARE(timeAxis.size(), view->timeAxis()->size() * 2);
    QVERIFY(nonUniformBlocks(timeAxis.toImage()) > 10);

    // The lines land inside the surface at the logical positions.
    const QImage surface = row->surface()->grab().toImage();
    QCOMPARE(surface.size(), row->surface()->size() * 2);
    // Only exact yellow counts, so blended edge pixels drop out; the total must exceed one pixel
    // per device column on average.
    int yellow = 0;
    for (int y = 0; y < surface.height(); ++y) {
        for (int x = 0; x < surface.width(); ++x)
            yellow += surface.pixel(x, y) == QColor(Qt::yellow).rgb();
    }
    QVERIFY(yellow > surface.width());
}

void TestHiDpi::interactionAtRatioTwo()
{
    auto view = createView();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    PlotSurface *surface = view->plotItem(1)->surface();
    QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, QPoint(200, 40));
    // The click went to the second row, so the datum must have reached the first one too.
    QVERIFY(view->plotItem(0)->surface()->datumTime() > 0.0);
    QTest::mousePress(surface, Qt::RightButton, Qt::NoModifier, QPoint(300, 40));
    // A move has no button as its cause; the held right button goes into the buttons state, which
    // makes this a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 40), QPointF(surface->mapToGlobal(QPoint(100, 40))),
                     Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    QTest::mouseRelease(surface, Qt::RightButton, Qt::NoModifier, QPoint(100, 40));
    // createView set the end to 10.0; the drag on the second row must lower it on the first.
    QVERIFY(view->plotItem(0)->surface()->viewEnd() < 10.0);
    QTest::keyClick(view.get(), Qt::Key_S);
    view->resize(333, 211);
    view->replot();
    QVERIFY(!view->grab().isNull());
}

int main(int argc, char *argv[])
{
    // Before the application exists, so every screen reports a ratio of 2.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestHiDpi test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpi.moc"
