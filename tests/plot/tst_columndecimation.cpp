/*
 * Checks how a series is thinned to at most one vertex per pixel column. Two references are used:
 * vertices written out by hand for short inputs, and sampleBySample(), which applies the rule in a
 * plain loop, for long ones. The long inputs hold random whole numbers, which keeps their sums
 * exact, so results can be compared bit by bit however a run was added up. A ColumnDecimation
 * object offers its result through vertices() after run() and can be run again with another
 * window.
 */
#include "plot/columndecimation.h"
#include "plot/lineplot.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>

using ostrel::ColumnDecimation;
using ostrel::LinePlot;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

struct Sample
{
    double t;
    double v;
};

using Vertex = ColumnDecimation::Vertex;

// Runs at least this long are summed from the series' running sums.
const int LongRun = 65;

// Points are added in the order given. They have to ascend in time, since the rule stops at the
// first sample past the window.
LinePlot seriesOf(const QVector<Sample> &samples)
{
    LinePlot series;
    for (const Sample &s : samples)
        series.addPoint(s.t, s.v);
    return series;
}

// The rule taken sample by sample, the way it reads: the oracle for long runs.
QVector<Vertex> sampleBySample(const QVector<Sample> &samples, double start, double end, double width)
{
    QVector<Vertex> vertices;
    double sum = 0.0;
    int count = 0;
    // Starting at 0 treats column 0 as already open: its samples make no vertex of their own but
    // go into the sum, so 40 and 60 there give the next vertex the value 50.
    int lastColumn = 0;
    for (int i = 0; i < samples.size(); ++i) {
        double x = (samples[i].t - start) / (end - start) * width;
        double v = samples[i].v;
        // Tested on the time and not on the column, because int() would turn an x of -0.5 into
        // column 0.
        if (samples[i].t < start)
            continue;
        const bool closing = samples[i].t > end;
        if (closing) {
            // A first sample that is already past the end has no predecessor to interpolate from,
            // so no vertex results.
            if (i == 0 || samples[i - 1].t > end)
                break;
            const Sample &before = samples[i - 1];
            // The value on the connecting line at the window's end: from 50 at 60.5 to 10 at
            // 140.5, the end at 128 gets 50 - 40 * 67.5 / 80 = 16.25. The earlier sample may
            // itself lie before the window.
            v = before.v + (v - before.v) * (end - before.t) / (samples[i].t - before.t);
            x = width;
        }
        const int column = int(x);
        if (column == lastColumn) {
            sum += v;
            ++count;
        } else {
            // The vertex sits at the first sample of the new column but carries the mean of what
            // was summed before it, if that was at least two samples. With 50, 20, 40 in column 10
            // and 90 in column 11 the values are 50 and (20 + 40) / 2 = 30; the 90 is dropped and
            // does not enter the next sum either.
            vertices.append({x, count > 1 ? sum / count : v});
            sum = 0.0;
            count = 0;
            lastColumn = column;
        }
        if (closing)
            break;
    }
    return vertices;
}

bool sameValue(double a, double b)
{
    // NaN compares unequal to itself, so a pair of them needs its own case. 0.0 and -0.0 count as
    // equal.
    return a == b || (std::isnan(a) && std::isnan(b));
}

QString verticesText(const QVector<Vertex> &vertices)
{
    QStringList parts;
    for (const Vertex &v : vertices)
        parts.append(QStringLiteral("(%1, %2)").arg(v.x, 0, 'g', 17).arg(v.value, 0, 'g', 17));
    return parts.join(QLatin1Char(' '));
}

// Exact comparison: the vertices feed pixels, so the doubles must be the same bits.
bool sameVertices(const std::vector<Vertex> &actual, const QVector<Vertex> &expected)
{
    if (int(actual.size()) != expected.size())
        return false;
    for (int i = 0; i < expected.size(); ++i) {
        if (actual[size_t(i)].x != expected[i].x || !sameValue(actual[size_t(i)].value, expected[i].value))
            return false;
    }
    return true;
}

QString mismatchText(const std::vector<Vertex> &actual, const QVector<Vertex> &expected)
{
    return QStringLiteral("got %1\nwant %2")
            .arg(verticesText(QVector<Vertex>(actual.begin(), actual.end())), verticesText(expected));
}

} // namespace

// QtTest keeps data columns as QVariant, which needs these declarations at global scope before the
// types are first used in a column.
Q_DECLARE_METATYPE(QVector<Sample>)
Q_DECLARE_METATYPE(QVector<Vertex>)

class TestColumnDecimation : public QObject
{
    Q_OBJECT

private slots:
    void vertices_data();
    void vertices();
    void longRuns_data();
    void longRuns();
    void reusedBetweenRuns();
};

void TestColumnDecimation::vertices_data()
{
    QTest::addColumn<QVector<Sample>>("samples");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("width");
    QTest::addColumn<QVector<Vertex>>("expected");

    // A window of 128 time units on 128 pixels: x is the time exactly (no rounding).
    QTest::newRow("no samples") << QVector<Sample>() << 0.0 << 128.0 << 128.0 << QVector<Vertex>();
    QTest::newRow("one per column: own values, a lone column 0 sample starts nothing")
            << QVector<Sample> {{0.5, 10.0}, {1.5, 20.0}, {2.5, 30.0}} << 0.0 << 128.0 << 128.0
            << QVector<Vertex> {{1.5, 20.0}, {2.5, 30.0}};
    QTest::newRow("three in a column: the next takes the mean of 2nd and 3rd")
            << QVector<Sample> {{10.1, 50.0}, {10.4, 20.0}, {10.7, 40.0}, {11.2, 90.0}} << 0.0 << 128.0 << 128.0
            << QVector<Vertex> {{10.1, 50.0}, {11.2, 30.0}};
    QTest::newRow("two in a column: the next keeps its own value")
            << QVector<Sample> {{10.1, 50.0}, {10.5, 20.0}, {11.2, 90.0}} << 0.0 << 128.0 << 128.0
            << QVector<Vertex> {{10.1, 50.0}, {11.2, 90.0}};
    QTest::newRow("column 0, two samples: their mean")
            << QVector<Sample> {{0.2, 40.0}, {0.6, 60.0}, {1.5, 90.0}} << 0.0 << 128.0 << 128.0
            << QVector<Vertex> {{1.5, 50.0}};
    QTest::newRow("column 0, three samples: their mean")
            << QVector<Sample> {{0.1, 10.0}, {0.4, 20.0}, {0.9, 60.0}, {1.5, 90.0}} << 0.0 << 128.0 << 128.0
            << QVector<Vertex> {{1.5, 30.0}};
    QTest::newRow("an empty column in between")
            << QVector<Sample> {{3.5, 10.0}, {3.6, 20.0}, {3.7, 40.0}, {7.5, 5.0}} << 0.0 << 128.0 << 128.0
            << QVector<Vertex> {{3.5, 10.0}, {7.5, 30.0}};
    QTest::newRow("two pixels per time unit")
            << QVector<Sample> {{1.25, 10.0}, {1.75, 20.0}, {3.0, 40.0}} << 0.0 << 16.0 << 32.0
            << QVector<Vertex> {{2.5, 10.0}, {3.5, 20.0}, {6.0, 40.0}};
    // In this window 64.5 becomes x 0.5, a lone sample in column 0, so 66.5 keeps its own 30. The
    // two 99s must not enter that sum.
    QTest::newRow("samples before the window skipped")
            << QVector<Sample> {{10.0, 99.0}, {40.0, 99.0}, {64.5, 20.0}, {66.5, 30.0}} << 64.0 << 192.0 << 128.0
            << QVector<Vertex> {{2.5, 30.0}};
    QTest::newRow("closing point on the right edge, interpolated")
            << QVector<Sample> {{60.5, 50.0}, {140.5, 10.0}, {150.0, 90.0}} << 0.0 << 128.0 << 128.0
            << QVector<Vertex> {{60.5, 50.0}, {128.0, 50.0 + (10.0 - 50.0) * (128.0 - 60.5) / (140.5 - 60.5)}};
    // The interpolated 40 gives way to (20 + 40) / 2 = 30, just as at an ordinary change of
    // column.
    QTest::newRow("closing point after a run: the run's mean goes to it")
            << QVector<Sample> {{126.1, 10.0}, {126.4, 20.0}, {126.7, 40.0}, {130.0, 40.0}} << 0.0 << 128.0 << 128.0
            << QVector<Vertex> {{126.1, 10.0}, {128.0, 30.0}};
    // 128.0 is not past the end, so it opens column 128. The interpolated point falls into the
    // same column and is added to a sum that no later vertex takes.
    QTest::newRow("a sample on the right edge holds its column: no closing point")
            << QVector<Sample> {{10.5, 20.0}, {128.0, 30.0}, {140.0, 40.0}} << 0.0 << 128.0 << 128.0
            << QVector<Vertex> {{10.5, 20.0}, {128.0, 30.0}};
    QTest::newRow("crossing the window with no sample inside: a lone closing point")
            << QVector<Sample> {{10.0, 20.0}, {20.0, 40.0}, {200.0, 40.0}} << 40.0 << 168.0 << 128.0
            << QVector<Vertex> {{128.0, 40.0}};
    QTest::newRow("all after the window") << QVector<Sample> {{140.0, 50.0}, {150.0, 60.0}} << 0.0 << 128.0
                                          << 128.0 << QVector<Vertex>();
    QTest::newRow("all before the window") << QVector<Sample> {{-20.0, 50.0}, {-10.0, 60.0}} << 0.0 << 128.0
                                           << 128.0 << QVector<Vertex>();
    QTest::newRow("a NaN of its own") << QVector<Sample> {{5.5, 10.0}, {6.5, NaN}, {7.5, 30.0}} << 0.0 << 128.0
                                      << 128.0 << QVector<Vertex> {{5.5, 10.0}, {6.5, NaN}, {7.5, 30.0}};
    QTest::newRow("a NaN in a run: a NaN mean")
            << QVector<Sample> {{5.1, 10.0}, {5.4, NaN}, {5.7, 30.0}, {6.5, 1.0}} << 0.0 << 128.0 << 128.0
            << QVector<Vertex> {{5.1, 10.0}, {6.5, NaN}};
}

// The rows written by hand are held against sampleBySample() as well, so that longRuns() can use
// it as its reference.
void TestColumnDecimation::vertices()
{
    QFETCH(QVector<Sample>, samples);
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, width);
    QFETCH(QVector<Vertex>, expected);
    const LinePlot series = seriesOf(samples);
    ColumnDecimation decimation;
    decimation.run(series, start, end, width);
    QVERIFY2(sameVertices(decimation.vertices(), expected), qPrintable(mismatchText(decimation.vertices(), expected)));
    // The rule as it reads gives the same.
    QVERIFY2(sameVertices(decimation.vertices(), sampleBySample(samples, start, end, width)),
             qPrintable(mismatchText(decimation.vertices(), sampleBySample(samples, start, end, width))));
}

void TestColumnDecimation::longRuns_data()
{
    // Samples per column: a fixed count, or (negative) a random count up to its size.
    QTest::addColumn<int>("perColumn");
    QTest::addColumn<bool>("withNaN");
    QTest::addColumn<double>("start");
    QTest::newRow("3 per column, summed one by one") << 3 << false << 0.0;
    QTest::newRow("64 per column, summed one by one") << 64 << false << 0.0;
    QTest::newRow("65 per column, from the running sums") << LongRun << false << 0.0;
    QTest::newRow("1000 per column, from the running sums") << 1000 << false << 0.0;
    QTest::newRow("1000 per column with a NaN, one by one") << 1000 << true << 0.0;
    QTest::newRow("uneven, up to 3000 per column") << -3000 << false << 0.0;
    QTest::newRow("uneven, up to 300 per column, window inside the samples") << -300 << false << 37.3;
}

void TestColumnDecimation::longRuns()
{
    // Whole values, so a sum from the running sums and one sample by sample agree to the
    // bit, and the searches for a run's end (gallop, bisection) must find the right one.
    QFETCH(int, perColumn);
    QFETCH(bool, withNaN);
    QFETCH(double, start);
    const int columns = 200;
    QRandomGenerator random(7);
    QVector<Sample> samples;
    for (int column = 0; column < columns; ++column) {
        // Adding 1 leaves no column empty: -3000 gives between 1 and 3000 samples.
        const int count = perColumn > 0 ? perColumn : 1 + random.bounded(-perColumn);
        for (int k = 0; k < count; ++k) {
            // At most 200 * 3000 values below 1000 add up to less than 6.0e8, well within the
            // whole numbers a double holds exactly.
            double v = double(random.bounded(1000));
            if (withNaN && column == 100 && k == count / 2)
                v = NaN;
            // The half step keeps the times off the column borders: 1000 samples run from 0.0005
            // to 0.9995 past the start of their column.
            samples.append({column + (k + 0.5) / count, v});
        }
    }
    const double end = start + 150.0;
    const LinePlot series = seriesOf(samples);
    ColumnDecimation decimation;
    decimation.run(series, start, end, 150.0);
    const QVector<Vertex> expected = sampleBySample(samples, start, end, 150.0);
    // Guards against two nearly empty results agreeing with each other.
    QVERIFY(expected.size() > 100);
    QVERIFY2(sameVertices(decimation.vertices(), expected), qPrintable(mismatchText(decimation.vertices(), expected)));
    // The NaN at k = 500 is not the first sample of its column, so it spoils just the mean that
    // column 101 takes. A running sum stays NaN from there on, and later columns must not pick
    // that up.
    if (withNaN) {
        int nans = 0;
        for (const Vertex &v : decimation.vertices())
            nans += std::isnan(v.value);
        QCOMPARE(nans, 1);
    }
}

void TestColumnDecimation::reusedBetweenRuns()
{
    // A second run replaces the vertices of the first; the window of the first one
    // leaves nothing behind.
    const LinePlot series = seriesOf({{10.5, 1.0}, {20.5, 2.0}, {30.5, 3.0}, {40.5, 4.0}});
    ColumnDecimation decimation;
    decimation.run(series, 0.0, 128.0, 128.0);
    QCOMPARE(int(decimation.vertices().size()), 4);
    decimation.run(series, 32.0, 160.0, 128.0);
    // Of the four samples 40.5 alone lies between 32 and 160, at x 8.5; the other three come
    // before the window.
    const QVector<Vertex> expected {{8.5, 4.0}};
    QVERIFY2(sameVertices(decimation.vertices(), expected), qPrintable(mismatchText(decimation.vertices(), expected)));
}

QTEST_APPLESS_MAIN(TestColumnDecimation)
#include "tst_columndecimation.moc"
