/*
 * Checks that a label's picture depends only on its current state, not on what it showed before. A
 * label is taken through several values, sizes or names, then its grabbed pixels are compared with
 * those of a new label or of a picture painted by hand. Setters come first and render() last, so
 * that one rendering takes in all the changes.
 */
#include "plot/plotlabel.h"
#include "plot/plottext.h"

#include <QPainter>
#include <QtTest>

#include <limits>
#include <memory>

using namespace ostrel;

namespace {

const double NoValue = std::numeric_limits<double>::max();

std::unique_ptr<PlotLabel> labelWith(const QSize &size, double value, int decimals)
{
    auto label = std::make_unique<PlotLabel>();
    label->resize(size);
    label->setName(QStringLiteral("Port 1"));
    label->setColor(Qt::yellow);
    label->setDecimals(decimals);
    label->setValue(value);
    label->render();
    return label;
}

} // namespace

class TestPlotLabel : public QObject
{
    Q_OBJECT

private slots:
    void showsTheLastValue_data();
    void showsTheLastValue();
    void valueOverNameAsOnePainting();
};

void TestPlotLabel::showsTheLastValue_data()
{
    QTest::addColumn<double>("first");
    QTest::addColumn<int>("firstDecimals");
    QTest::addColumn<double>("second");
    QTest::addColumn<int>("secondDecimals");
    QTest::addColumn<QSize>("resizeTo");
    QTest::addColumn<bool>("samePicture");
    const QSize same(250, 20);
    // Both values round to "2.09", so the picture must stay the same; 2.096 in the next row gives
    // "2.10".
    QTest::newRow("same digits") << 2.091 << 2 << 2.094 << 2 << same << true;
    QTest::newRow("new digits") << 2.091 << 2 << 2.096 << 2 << same << false;
    QTest::newRow("more decimals, same value") << 2.0 << 0 << 2.0 << 1 << same << false;
    QTest::newRow("fewer decimals") << 2.25 << 2 << 2.25 << 1 << same << false;
    QTest::newRow("minus zero") << 0.001 << 0 << -0.001 << 0 << same << false;
    QTest::newRow("to no value") << 5.0 << 1 << NoValue << 1 << same << false;
    QTest::newRow("from no value") << NoValue << 1 << 5.0 << 1 << same << false;
    QTest::newRow("to not a number") << 5.0 << 1 << std::nan("") << 1 << same << false;
    // The text is unchanged here, so comparing digits alone would not reveal that a new picture is
    // needed.
    QTest::newRow("same digits, wider") << 2.091 << 2 << 2.094 << 2 << QSize(300, 20) << false;
    QTest::newRow("same digits, taller") << 2.091 << 2 << 2.091 << 2 << QSize(250, 30) << false;
}

void TestPlotLabel::showsTheLastValue()
{
    // A label given one value after another shows what a new label given only
    // the last one shows.
    QFETCH(double, first);
    QFETCH(int, firstDecimals);
    QFETCH(double, second);
    QFETCH(int, secondDecimals);
    QFETCH(QSize, resizeTo);
    QFETCH(bool, samePicture);
    auto label = labelWith(QSize(250, 20), first, firstDecimals);
    const QImage before = label->grab().toImage();
    label->resize(resizeTo);
    label->setDecimals(secondDecimals);
    label->setValue(second);
    label->render();
    auto fresh = labelWith(resizeTo, second, secondDecimals);
    const QImage after = label->grab().toImage();
    QCOMPARE(after, fresh->grab().toImage());
    // The rows meant to change the picture do ("-0" is not "0").
    QCOMPARE(after == before, samePicture);
}

// The value drawn over a kept picture of the name gives the pixels of both
// drawn in one go on the label's background, whatever came before.
void TestPlotLabel::valueOverNameAsOnePainting()
{
    auto label = labelWith(QSize(250, 20), 14.23, 2);
    // The text grows from "-3.50" to "128.75" and shrinks to "0.00", so digits left over from a
    // longer value would show.
    for (double value : {-3.5, 128.75, 0.0}) {
        label->setValue(value);
        label->render();
    }
    label->setName(QStringLiteral("Port 12 with a long name"));
    label->setValue(-10.04);
    label->render();

    QPixmap expected(250, 20);
    expected.fill(QColor(20, 20, 20, 160));
    QPainter painter(&expected);
    painter.setFont(defaultPlotFont());
    painter.setPen(QColor(Qt::yellow));
    const QFontMetricsF metrics(defaultPlotFont(), &expected);
    // This baseline has to agree with the label's own: an ascent of 12 and a height of 15 give 6 +
    // 7.5 = 13.5.
    const double y = 0.5 * metrics.ascent() + 0.5 * metrics.height();
    painter.drawText(QPointF(0.0, y), QStringLiteral("Port 12 with a long name"));
    painter.drawText(QPointF(120.0, y), QStringLiteral("-10.04"));
    // Painting on the pixmap must end before it is drawn onto the canvas below.
    painter.end();
    // As the label is grabbed: its picture over an empty widget's background.
    QWidget blank;
    blank.resize(250, 20);
    QImage canvas = blank.grab().toImage();
    // The background is translucent: over a grey of 240, its 20 at alpha 160 becomes about 102.
    // The temporary painter ends with this statement, before the canvas is compared.
    QPainter(&canvas).drawPixmap(0, 0, expected);
    QCOMPARE(label->grab().toImage(), canvas);
}

QTEST_MAIN(TestPlotLabel)
#include "tst_plotlabel.moc"
