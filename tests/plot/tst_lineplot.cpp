/*
 * Checks a line's sample store without any window: its range, lookup by time, interpolated values,
 * trimming from the front and sums over index ranges. Table-driven tests take their rows from the
 * slot with the _data suffix and build their series through makeSeries. Lookup, interpolation and
 * trimming are checked against one convention: a time belongs to the sample at or before it, and a
 * time outside the samples belongs to none. After a trim, indices count from the first kept
 * sample.
 */
#include "plot/lineplot.h"

#include <QtTest>

#include <cmath>

using ostrel::LinePlot;

Q_DECLARE_METATYPE(QVector<double>)

namespace {

// The loop follows times, so values must be at least as long; the callers here pass times that
// never go down.
LinePlot makeSeries(const QVector<double> &times, const QVector<double> &values)
{
    LinePlot series;
    for (int i = 0; i < times.size(); ++i)
        series.addPoint(times.at(i), values.at(i));
    return series;
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

class TestLinePlot : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void trimmingKeepsTheWindow();
    void runningSums();
    void setRange_data();
    void setRange();
    void indexAtTime_data();
    void indexAtTime();
    void dataAtTime_data();
    void dataAtTime();
    void repeatedTimes();
    void discardBefore_data();
    void discardBefore();
};

void TestLinePlot::construction()
{
    LinePlot series;
    QCOMPARE(series.times().size(), 0);
    QCOMPARE(series.values().size(), 0);
    QCOMPARE(series.minimum(), 0.0);
    QCOMPARE(series.maximum(), 0.0);
    QVERIFY(!series.color().isValid());
    series.setColor(Qt::cyan);
    QCOMPARE(series.color(), QColor(Qt::cyan));
}

void TestLinePlot::setRange_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::newRow("ordered") << -1.0 << 3.0 << -1.0 << 3.0;
    // Swapped bounds come back in order: setRange(5, -5) gives a minimum of -5 and a maximum of 5.
    QTest::newRow("reversed") << 5.0 << -5.0 << -5.0 << 5.0;
    // Equal bounds are kept as given, not widened.
    QTest::newRow("zero span") << 2.0 << 2.0 << 2.0 << 2.0;
}

void TestLinePlot::setRange()
{
    QFETCH(double, min);
    QFETCH(double, max);
    LinePlot series;
    series.setRange(min, max);
    QTEST(series.minimum(), "minimum");
    QTEST(series.maximum(), "maximum");
}

void TestLinePlot::indexAtTime_data()
{
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<double>("t");
    QTest::addColumn<int>("index");

    // The index names the sample that starts the interval around t: 0.5 gives 0 and 1.5 gives 1.
    // The last sample starts no interval, so it matches only at exactly 2.0, and 2.1 gives -1, as
    // does a time before the first.
    const QVector<double> three {0.0, 1.0, 2.0};
    QTest::newRow("empty") << QVector<double>() << 0.0 << -1;
    QTest::newRow("one, at it") << QVector<double> {4.0} << 4.0 << 0;
    QTest::newRow("one, before") << QVector<double> {4.0} << 3.9 << -1;
    QTest::newRow("one, after") << QVector<double> {4.0} << 4.1 << -1;
    QTest::newRow("before first") << three << -0.1 << -1;
    QTest::newRow("at first") << three << 0.0 << 0;
    QTest::newRow("inside first") << three << 0.5 << 0;
    QTest::newRow("at middle") << three << 1.0 << 1;
    QTest::newRow("inside last") << three << 1.5 << 1;
    QTest::newRow("at last") << three << 2.0 << 2;
    QTest::newRow("after last") << three << 2.1 << -1;

    // Larger series: every interval and both ends, so the search walks both halves.
    QVector<double> many;
    // Times go from 0 to 18.0 in steps of 0.5, which doubles hold exactly, so the rows placed on a
    // sample really hit it.
    for (int i = 0; i < 37; ++i)
        many.append(i * 0.5);
    for (int i = 0; i < many.size(); ++i) {
        QTest::addRow("37, at %d", i) << many << many.at(i) << i;
        // The last sample has no interval after it; a time 0.25 past it belongs to the -1 row
        // below.
        if (i + 1 < many.size())
            QTest::addRow("37, inside %d", i) << many << many.at(i) + 0.25 << i;
    }
    QTest::newRow("37, before") << many << -0.25 << -1;
    QTest::newRow("37, after") << many << 18.25 << -1;
}

void TestLinePlot::indexAtTime()
{
    QFETCH(QVector<double>, times);
    QFETCH(double, t);
    // The lookup depends on times alone, so the values are just filler.
    const LinePlot series = makeSeries(times, QVector<double>(times.size(), 1.0));
    QTEST(series.indexAtTime(t), "index");
}

void TestLinePlot::dataAtTime_data()
{
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("expected");

    const QVector<double> times {0.0, 1.0, 2.0};
    const QVector<double> values {10.0, 20.0, 40.0};
    QTest::newRow("empty") << QVector<double>() << QVector<double>() << 0.0 << NaN;
    QTest::newRow("single, at it") << QVector<double> {3.0} << QVector<double> {7.5} << 3.0 << 7.5;
    // A lone sample has no neighbour to interpolate with, so it gives a value only at its own
    // time.
    QTest::newRow("single, elsewhere") << QVector<double> {3.0} << QVector<double> {7.5} << 3.5 << NaN;
    // Halfway between 10 and 20 gives 15; at 1.5, halfway between 20 and 40, the result is 30.
    QTest::newRow("0.5") << times << values << 0.5 << 15.0;
    QTest::newRow("1") << times << values << 1.0 << 20.0;
    QTest::newRow("1.5") << times << values << 1.5 << 30.0;
    QTest::newRow("2 (last)") << times << values << 2.0 << 40.0;
    QTest::newRow("2.1") << times << values << 2.1 << NaN;
    QTest::newRow("-0.1") << times << values << -0.1 << NaN;
}

void TestLinePlot::dataAtTime()
{
    QFETCH(QVector<double>, times);
    QFETCH(QVector<double>, values);
    QFETCH(double, t);
    QFETCH(double, expected);
    const LinePlot series = makeSeries(times, values);
    const double v = series.dataAtTime(t);
    // NaN is unequal even to itself, so a missing value is tested with isnan rather than compared.
    if (std::isnan(expected))
        QVERIFY2(std::isnan(v), qPrintable(QString::number(v)));
    else
        QCOMPARE(v, expected);
}

void TestLinePlot::repeatedTimes()
{
    // Two samples stamped with the same time: the search lands on one of them;
    // between the other samples interpolation is unaffected.
    const LinePlot series = makeSeries({0.0, 1.0, 1.0, 2.0}, {0.0, 10.0, 30.0, 50.0});
    const int i = series.indexAtTime(1.0);
    // Which of the two equal stamps the search finds is left open, so callers must not rely on
    // either.
    QVERIFY2(i == 1 || i == 2, qPrintable(QString::number(i)));
    QCOMPARE(series.indexAtTime(0.5), 0);
    QCOMPARE(series.indexAtTime(1.5), 2);
    // Each side uses the nearer duplicate: 0.5 lies between 0 and 10, giving 5, and 1.5 between 30
    // and 50, giving 40.
    QCOMPARE(series.dataAtTime(0.5), 5.0);
    QCOMPARE(series.dataAtTime(1.5), 40.0);
    // At the repeated time the value is one of the two samples, or NaN (no value).
    const double atRepeat = series.dataAtTime(1.0);
    QVERIFY2(std::isnan(atRepeat) || atRepeat == 10.0 || atRepeat == 30.0, qPrintable(QString::number(atRepeat)));

    // All samples at one time: every lookup stays inside the series.
    const LinePlot flat = makeSeries({5.0, 5.0, 5.0, 5.0, 5.0}, {1.0, 2.0, 3.0, 4.0, 5.0});
    const int j = flat.indexAtTime(5.0);
    QVERIFY2(j >= 0 && j < 5, qPrintable(QString::number(j)));
    // Times just outside the single stamp must still be rejected, though the first and last sample
    // share it.
    QCOMPARE(flat.indexAtTime(4.9), -1);
    QCOMPARE(flat.indexAtTime(5.1), -1);
}

void TestLinePlot::discardBefore_data()
{
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<double>("t");
    QTest::addColumn<QVector<double>>("keptTimes");

    const QVector<double> three {0.0, 1.0, 2.0};
    QTest::newRow("empty") << QVector<double>() << 1.0 << QVector<double>();
    // The sample at or before the cut stays, because the interval that contains the cut starts
    // there: a cut at 1.5 keeps 1.0.
    QTest::newRow("1.5 keeps 1 and 2") << three << 1.5 << QVector<double> {1.0, 2.0};
    QTest::newRow("at 1 keeps 1 and 2") << three << 1.0 << QVector<double> {1.0, 2.0};
    QTest::newRow("at last keeps last") << three << 2.0 << QVector<double> {2.0};
    // A cut past the end matches no sample and drops nothing, so discardBefore cannot be used to
    // empty a series.
    QTest::newRow("after last keeps all") << three << 5.0 << three;
    QTest::newRow("before first keeps all") << three << -1.0 << three;
    QTest::newRow("inside first keeps all") << three << 0.5 << three;
}

void TestLinePlot::discardBefore()
{
    QFETCH(QVector<double>, times);
    QFETCH(double, t);
    QFETCH(QVector<double>, keptTimes);
    QVector<double> values;
    // Each value is derived from its time, 1.0 giving 11 and 2.0 giving 21, so a value kept with
    // the wrong time shows up.
    for (double time : times)
        values.append(time * 10.0 + 1.0);
    LinePlot series = makeSeries(times, values);
    series.discardBefore(t);
    QCOMPARE(series.times(), keptTimes);
    // Values move with their times.
    QVector<double> keptValues;
    for (double time : keptTimes)
        keptValues.append(time * 10.0 + 1.0);
    QCOMPARE(series.values(), keptValues);
}

void TestLinePlot::trimmingKeepsTheWindow()
{
    // Many trims, past the point where dropped samples are let go: what is kept, the
    // lookups and the data pointers always agree with a series built from the kept part.
    LinePlot series;
    int next = 0;
    for (int step = 0; step < 300; ++step) {
        for (int k = 0; k < 100; ++k, ++next)
            series.addPoint(next * 0.01, next * 0.5);
        // The cut falls half a step after sample next - 1500, which therefore stays as the first
        // of 1500. With next at 1600 the cut is 1.005 and the series starts at sample 100, time
        // 1.00. While next is below 1500 the cut is negative and nothing goes.
        const double cut = (next - 1500) * 0.01 + 0.005;
        series.discardBefore(cut);
        const int first = std::max(0, next - 1500);
        QCOMPARE(series.count(), next - first);
        QCOMPARE(series.timeData()[0], first * 0.01);
        QCOMPARE(series.valueData()[series.count() - 1], (next - 1) * 0.5);
        // Earlier the cut can lie before the first sample, where the lookup gives -1 instead of 0.
        if (next > 1500)
            QCOMPARE(series.indexAtTime(cut), 0);
        QCOMPARE(series.dataAtTime((first + 10) * 0.01), (first + 10) * 0.5);
    }
    // 30000 samples were added in all, so the kept part starts at sample 28500, time 285.
    QCOMPARE(series.times().size(), 1500);
    QCOMPARE(series.times().first(), (next - 1500) * 0.01);
    QCOMPARE(series.values().last(), (next - 1) * 0.5);
    // Appending after the kept part was moved continues the same series.
    series.addPoint(next * 0.01, 1.0);
    QCOMPARE(series.count(), 1501);
    QCOMPARE(series.values().last(), 1.0);
}

void TestLinePlot::runningSums()
{
    LinePlot series;
    // The finite values are exact in binary, so a sum formed as a difference of running totals has
    // no rounding error. NaN and infinity sit between them to show that neither spoils the ranges
    // after it.
    const QVector<double> values {1.0, 2.5, NaN, -4.0, std::numeric_limits<double>::infinity(), 8.0, 0.25};
    for (int i = 0; i < values.size(); ++i)
        series.addPoint(i, values[i]);
    // Ranges include from and exclude to. All 36 pairs are tried, among them the empty ones, which
    // must give a sum of 0 and count as finite; finiteSum(0, 3) skips the NaN and gives 3.5.
    for (int from = 0; from <= values.size(); ++from) {
        for (int to = from; to <= values.size(); ++to) {
            double sum = 0.0;
            bool finite = true;
            for (int i = from; i < to; ++i) {
                if (std::isfinite(values[i]))
                    sum += values[i];
                else
                    finite = false;
            }
            QCOMPARE(series.finiteSum(from, to), sum);
            QCOMPARE(series.allFinite(from, to), finite);
        }
    }
    // Indices follow the kept samples after a trim.
    series.discardBefore(3.5);
    // The cut at 3.5 keeps the sample at 3, so index 0 is now -4 and index 1 the infinity: the
    // range 0 to 2 is not finite, while 2 to 4 holds 8 and 0.25.
    QCOMPARE(series.count(), 4);
    QCOMPARE(series.finiteSum(0, 4), -4.0 + 8.0 + 0.25);
    QVERIFY(!series.allFinite(0, 2));
    QVERIFY(series.allFinite(2, 4));
}

// LinePlot is used here without widgets, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(TestLinePlot)
#include "tst_lineplot.moc"
