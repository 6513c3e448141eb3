// Readings keep the time their frame reached the host, however late the
// worker hands them over: the three modules stream on the simulated bus while
// the window takes their frames in batches, with the page shown, behind the
// bus page or in a minimised window, and every page plots each set its sample
// interval lets pass, at the set's own time. (The page tests compare the
// series sample for sample with the same frames fed both ways.)
#include "tests/e2e/rig.h"

#include "app/gatherpace.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

namespace {

// The clock moves in slices of this; the modules send what falls in each.
const qint64 SliceMs = 10;
// Simulated time of streaming after discovery, and how long discovery takes.
const qint64 StreamMs = 1000;
const qint64 DiscoveryMs = 600;

enum class Away { None, BusPage, Minimised };

// The sample times of every plot row.
QVector<QVector<double>> seriesOf(DevicePage *page)
{
    QVector<QVector<double>> rows;
    for (int row = 0; row < page->plotView()->plotCount(); ++row)
        rows.append(page->plotView()->plotItem(row)->surface()->line(0)->times());
    return rows;
}

// Waits for the worker without letting the window take anything.
template <class Done>
bool waitFor(Done done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.hasExpired(10000))
            return false;
        QThread::usleep(200);
    }
    return true;
}

// Until the worker has read every frame the bus holds: they wait in its
// hand-off, as in a gathering.
bool waitUntilRead(Rig &rig)
{
    return waitFor([&rig] { return rig.bus.queuedFrames(0) == 0; });
}

// Streams the default modules for StreamMs with the page titled `title` shown
// or away; the window takes the frames every `batchMs` (every slice when 0).
QVector<QVector<double>> stream(const QString &title, Away away, qint64 batchMs)
{
    Rig rig;
    rig.connectBus();
    // Every kind asked at once, each request on the bus before time moves
    // on: the pages open at the same moment in every run.
    rig.run(DiscoveryMs);
    DevicePage *page = rig.page<DevicePage>(title);
    if (!page) {
        qWarning("no page %s", qPrintable(title));
        return {};
    }
    rig.tabs()->setCurrentWidget(page);
    if (away == Away::BusPage) {
        rig.tabs()->setCurrentIndex(0);
    } else if (away == Away::Minimised) {
        rig.window->showMinimized();
        if (!QTest::qWaitFor([&rig] { return rig.window->isMinimized(); }))
            qWarning("the window did not minimise");
    }
    // The worker's pace follows what is shown; asked here at once.
    for (GatherPace *pace : rig.window->findChildren<GatherPace *>())
        pace->update();
    if (!rig.drain())
        qWarning("frames not handed over");
    for (qint64 t = SliceMs; t <= StreamMs; t += SliceMs) {
        rig.clock.advanceMs(SliceMs);
        const bool handOver = batchMs == 0 || t % batchMs == 0;
        if (!(handOver ? rig.drain() : waitUntilRead(rig)))
            qWarning("frames not read");
    }
    return seriesOf(page);
}

} // namespace

class TestSampleArrival : public QObject
{
    Q_OBJECT

private slots:
    void everySetPlottedFromBatches_data();
    void everySetPlottedFromBatches();
};

void TestSampleArrival::everySetPlottedFromBatches_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("away");
    QTest::addColumn<int>("batchMs");
    // Samples a row takes in the streamed second: every set the sample
    // interval lets pass, none lost to a batch (stamped at the hand-off, a
    // batch gave one).
    QTest::addColumn<int>("minSamples");
    QTest::addColumn<double>("sampleInterval");

    struct Kind { const char *title; int minSamples; double interval; };
    // IMU 100 sets/s and Ovira8 250 sets/s, plotted every 16 ms or more: 50;
    // Kelvo8 50 sets/s, every 25 ms or more: 25.
    const Kind kinds[] = {{"IMU: 1001", 48, 0.016}, {"Kelvo8: 3001", 24, 0.025}, {"Ovira8: 2001", 48, 0.016}};
    struct Way { const char *name; Away away; int batchMs; };
    const Way ways[] = {
        {"page shown, every slice", Away::None, 0},
        {"bus page shown, 50 ms batches", Away::BusPage, GatherPace::UnseenGatherMs},
        {"window minimised, 50 ms batches", Away::Minimised, GatherPace::UnseenGatherMs},
        {"page shown, 50 ms batches", Away::None, GatherPace::UnseenGatherMs},
        {"bus page shown, 250 ms batches", Away::BusPage, 250},
    };
    for (const Kind &k : kinds) {
        for (const Way &w : ways)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(k.title), QLatin1String(w.name))))
                << QString::fromLatin1(k.title) << int(w.away) << w.batchMs << k.minSamples << k.interval;
    }
}

void TestSampleArrival::everySetPlottedFromBatches()
{
    QFETCH(QString, title);
    QFETCH(int, away);
    QFETCH(int, batchMs);
    QFETCH(int, minSamples);
    QFETCH(double, sampleInterval);

    const QVector<QVector<double>> rows = stream(title, Away(away), batchMs);
    QVERIFY(!rows.isEmpty());
    for (int row = 0; row < rows.size(); ++row) {
        const QVector<double> &times = rows.at(row);
        QVERIFY(!times.isEmpty());
        const double streamStart = times.last() - double(StreamMs) / 1000.0;
        const auto streamed = std::count_if(times.begin(), times.end(), [=](double t) { return t > streamStart; });
        QVERIFY2(streamed >= minSamples, qPrintable(QStringLiteral("row %1: %2").arg(row).arg(streamed)));
        // Each at its own time, as far apart as the interval asks.
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] > sampleInterval,
                     qPrintable(QStringLiteral("row %1: %2 after %3").arg(row).arg(times[i]).arg(times[i - 1])));
    }
}

QTEST_MAIN(TestSampleArrival)
#include "tst_samplearrival.moc"
