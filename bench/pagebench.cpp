// Times one full redraw of a device page: 8 live rows in a 1000 x 800 page,
// one series per row, 2 px pen with square caps and bevel joins, no
// antialiasing, 30 s window, drawn by our view and, when installed, by
// QCustomPlot and Qwt with the same data into plot areas of the same size
// (checked), next to a floor of decimation plus a straight write of the line
// pixels. A frame is the data append plus the library's synchronous redraw
// and repaint of all its widgets.

#include "bench/benchdata.h"
#include "bench/floorpage.h"
#include "bench/ostrelpage.h"
#include "bench/pagedriver.h"
#ifdef KORVANE_BENCH_QCUSTOMPLOT
#include "bench/customplotpage.h"
#endif
#ifdef KORVANE_BENCH_QWT
#include "bench/qwtpage.h"
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Each driver gets this size in its constructor. With 8 rows it leaves a slot of 100 px per row.
const QSize PageSize(1000, 800);
const int DefaultFrames = 300;
const int DefaultWarmup = 30;
// Counts passes through the event loop, not milliseconds, so the time it allows depends on how
// long each pass takes.
const int ExposeAttempts = 200;
// ostrel's frame against the faster of QCustomPlot and Qwt, and against the floor.
const double PeerTarget = 0.25;
const double FloorTarget = 2.0;

// Decides how a library's result is used. Ours supplies the plot area size and is the numerator of
// all ratios, Peer competes for the first target, Floor sets the second, and Reference is only
// printed.
enum class Role { Ours, Peer, Reference, Floor };

// One library's result for one sample count. run fills it by position in a braced list, so a
// change in the order of the fields must be made there too.
struct Figures
{
    QString name;
    QString lineKind;
    double median = 0.0;
    double p95 = 0.0;
    double redrawMedian = 0.0;
    double linePixels = 0.0;
    Role role = Role::Peer;
};

using DriverFactory = std::function<std::unique_ptr<PageDriver>()>;

// A factory rather than a page, because run builds new pages for each sample count and so no
// samples carry over from one size to the next.
struct Library
{
    DriverFactory make;
    Role role;
};

// Takes its values by copy, so sorting leaves the caller's order alone. There must be at least one
// value, which main ensures by timing one frame or more.
double percentile(std::vector<double> sorted, double p)
{
    std::sort(sorted.begin(), sorted.end());
    const int n = int(sorted.size());
    // An even count has no middle value: for 300 frames the median is the mean of sorted[149] and
    // sorted[150].
    if (p == 50.0 && n % 2 == 0)
        return 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    // The nearest rank, as an index from zero: with 10 values p95 gives ceil(9.5) - 1 = 9, the
    // largest. With 5 values p50 gives 2, the middle one.
    const int index = std::clamp(int(std::ceil(p / 100.0 * n)) - 1, 0, n - 1);
    return sorted[index];
}

// Handles events until the window system reports the window as exposed. windowHandle is null until
// the native window exists, hence the check before isExposed. A false return does not stop the
// run, as the callers only print a warning.
bool waitExposed(QWidget *widget)
{
    for (int i = 0; i < ExposeAttempts; ++i) {
        QCoreApplication::processEvents();
        if (widget->windowHandle() && widget->windowHandle()->isExposed())
            return true;
    }
    return false;
}

// Pixels of each row's line colour inside its plot area, averaged over the rows.
double linePixels(PageDriver &driver)
{
    // Renders the page once more into an image, outside the timed frames. The fixed 32-bit format
    // lets each pixel be compared with the row's colour as one integer.
    const QImage page = driver.widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QVector<QRect> areas = driver.plotAreas();
    qint64 total = 0;
    for (int row = 0; row < areas.size(); ++row) {
        const QRgb ink = benchRowColor(row).rgb();
        // Clipped to the image, since constScanLine must not be asked for a line outside it.
        const QRect area = areas[row] & page.rect();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(page.constScanLine(y));
            // Only exact matches count, which suits lines drawn without antialiasing: a blended
            // edge pixel would be missed.
            for (int x = area.left(); x <= area.right(); ++x)
                total += line[x] == ink;
        }
    }
    return areas.isEmpty() ? 0.0 : double(total) / areas.size();
}

// Every row of every library must draw into a plot area of the reference size,
// inside its page.
bool checkPlotAreas(const std::vector<std::unique_ptr<PageDriver>> &drivers, const QSize &reference)
{
    // Stays false after the first mismatch, but the loops go on so that the areas of every library
    // are printed.
    bool same = true;
    for (const auto &driver : drivers) {
        const QVector<QRect> areas = driver->plotAreas();
        const QRect page = driver->widget()->rect();
        QString text;
        for (const QRect &area : areas) {
            text += QStringLiteral(" %1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
            same = same && area.size() == reference && page.contains(area);
        }
        std::printf("  plot areas %-16s%s (page %dx%d)\n", qPrintable(driver->name()), qPrintable(text), page.width(),
                    page.height());
    }
    return same;
}

// Times the libraries over the same frames. Interleaved, they take turns frame by
// frame, so that a change in machine load falls on all of them alike, but each frame
// starts with caches the others have used; otherwise each runs all its frames alone.
std::vector<Figures> run(const std::vector<Library> &libraries, const BenchData &data, int warmup, int frames,
                         bool interleave, bool *areasMatch)
{
    // drivers, ms, redrawMs, pixels and libraries all share the index d, so their order must stay
    // the same throughout.
    std::vector<std::unique_ptr<PageDriver>> drivers;
    for (const Library &library : libraries)
        drivers.push_back(library.make());
    std::vector<std::vector<double>> ms(drivers.size());
    std::vector<std::vector<double>> redrawMs(drivers.size());
    std::vector<double> pixels(drivers.size(), 0.0);

    // The plot area of our rows is the size the others are fitted to.
    QSize reference;
    // All pages are shown first, because the reference size must be known before any page can be
    // fitted to it.
    for (size_t d = 0; d < drivers.size(); ++d) {
        drivers[d]->widget()->show();
        if (!waitExposed(drivers[d]->widget()))
            std::fprintf(stderr, "%s: window never exposed\n", qPrintable(drivers[d]->name()));
        if (libraries[d].role == Role::Ours && !drivers[d]->plotAreas().isEmpty())
            reference = drivers[d]->plotAreas().first().size();
    }
    for (auto &driver : drivers)
        driver->fitPlotAreas(reference);
    // Delivers pending resize and layout events before the areas are measured.
    QCoreApplication::processEvents();
    *areasMatch = checkPlotAreas(drivers, reference);
    for (auto &driver : drivers)
        driver->widget()->hide();

    // Runs frames [1, last] of the given drivers; a full window of samples goes in first,
    // as on a page that has run a while.
    auto runFrames = [&](const std::vector<size_t> &which) {
        // Only the drivers about to be timed are on screen. The rest stay hidden after the check
        // above or after their own run.
        for (size_t d : which) {
            drivers[d]->widget()->show();
            if (!waitExposed(drivers[d]->widget()))
                std::fprintf(stderr, "%s: window never exposed\n", qPrintable(drivers[d]->name()));
        }
        // Set anew on each call, so libraries run one after another see the same samples at the
        // same times. A driver may be passed only once per run, since the prefill below appends
        // from sample 0.
        int from = data.samplesUpTo(BenchData::Window);
        for (size_t d : which) {
            drivers[d]->append(data, 0, from);
            drivers[d]->redraw(BenchData::Window);
        }
        // Clears what the prefill queued, so that the first frame does not pay for it.
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        // Warm-up frames do the same work but are not recorded. With 30 and 300, k runs to 330 and
        // frames 31 to 330 are kept.
        for (int k = 1; k <= warmup + frames; ++k) {
            const double now = BenchData::Window + k * BenchData::FrameInterval;
            // Samples [from, to) are those that fell due since the last frame. The range is half
            // open, so none is added twice, and it can be empty when samples are sparse.
            const int to = data.samplesUpTo(now);
            for (size_t d : which) {
                timer.start();
                drivers[d]->append(data, from, to);
                // Read without a restart, so ns below covers append and redraw together. At 50,000
                // ns here and 1,250,000 ns at the end, the frame counts as 1.25 ms and its redraw
                // as 1.20 ms.
                const qint64 appended = timer.nsecsElapsed();
                drivers[d]->redraw(now);
                const qint64 ns = timer.nsecsElapsed();
                if (k > warmup) {
                    ms[d].push_back(ns / 1.0e6);
                    redrawMs[d].push_back((ns - appended) / 1.0e6);
                }
                // Anything a library queued is handled outside its timed frame.
                QCoreApplication::processEvents();
            }
            // Moved on only after every driver has appended the range, so that interleaved drivers
            // all get the same samples.
            from = to;
        }
        // Counted after the last frame, when each page shows the same window of data, so the
        // counts can be compared between libraries.
        for (size_t d : which) {
            pixels[d] = linePixels(*drivers[d]);
            drivers[d]->widget()->hide();
        }
    };

    if (interleave) {
        std::vector<size_t> all;
        for (size_t d = 0; d < drivers.size(); ++d)
            all.push_back(d);
        runFrames(all);
    } else {
        // Each call shows, fills, times and hides a single driver before the next one starts.
        for (size_t d = 0; d < drivers.size(); ++d)
            runFrames({d});
    }

    std::vector<Figures> results;
    for (size_t d = 0; d < drivers.size(); ++d)
        results.push_back({drivers[d]->name(), drivers[d]->lineKind(), percentile(ms[d], 50.0),
                           percentile(ms[d], 95.0), percentile(redrawMs[d], 50.0), pixels[d], libraries[d].role});
    return results;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before QApplication, which picks its platform plugin on construction. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Timing lines off unless QT_LOGGING_RULES asks for them.
    QLoggingCategory::setFilterRules(QStringLiteral("ostrel.*.debug=false"));
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times a full redraw of an 8-row live plot page."));
    parser.addHelpOption();
    QCommandLineOption framesOption(QStringLiteral("frames"), QStringLiteral("Timed frames per library."),
                                    QStringLiteral("n"), QString::number(DefaultFrames));
    QCommandLineOption warmupOption(QStringLiteral("warmup"), QStringLiteral("Untimed frames first."),
                                    QStringLiteral("n"), QString::number(DefaultWarmup));
    QCommandLineOption sizesOption(QStringLiteral("sizes"), QStringLiteral("Samples per row in the window."),
                                   QStringLiteral("list"), QStringLiteral("1200,30000"));
    QCommandLineOption librariesOption(QStringLiteral("libraries"),
                                       QStringLiteral("Libraries to draw with (ostrel,qcustomplot,qwt,qcustomplot-fast,floor)."),
                                       QStringLiteral("list"), QStringLiteral("ostrel,qcustomplot,qwt,qcustomplot-fast,floor"));
    QCommandLineOption interleaveOption(QStringLiteral("interleave"),
                                        QStringLiteral("Libraries take turns frame by frame instead of one after another."));
    parser.addOption(framesOption);
    parser.addOption(interleaveOption);
    parser.addOption(librariesOption);
    parser.addOption(warmupOption);
    parser.addOption(sizesOption);
    parser.process(app);
    // toInt gives 0 for text that is not a number, so bad input ends up as one timed frame, and as
    // no warm-up below. One frame is the least percentile can work with.
    const int frames = std::max(1, parser.value(framesOption).toInt());
    const int warmup = std::max(0, parser.value(warmupOption).toInt());

    // Unknown names are ignored, as are libraries this build was compiled without. The order on
    // the command line has no effect, because the checks below fix the order of the runs.
    const QStringList wanted = parser.value(librariesOption).toLower().split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::vector<Library> factories;
    if (wanted.contains(QStringLiteral("ostrel")))
        factories.push_back({[] { return std::make_unique<OstrelPage>(PageSize); }, Role::Ours});
#ifdef KORVANE_BENCH_QCUSTOMPLOT
    if (wanted.contains(QStringLiteral("qcustomplot")))
        factories.push_back({[] { return std::make_unique<CustomPlotPage>(PageSize, false); }, Role::Peer});
#endif
#ifdef KORVANE_BENCH_QWT
    if (wanted.contains(QStringLiteral("qwt")))
        factories.push_back({[] { return std::make_unique<QwtPage>(PageSize); }, Role::Peer});
#endif
#ifdef KORVANE_BENCH_QCUSTOMPLOT
    // Its optional speed hint, beyond the compared configuration.
    if (wanted.contains(QStringLiteral("qcustomplot-fast")))
        factories.push_back({[] { return std::make_unique<CustomPlotPage>(PageSize, true); }, Role::Reference});
#endif
    if (wanted.contains(QStringLiteral("floor")))
        factories.push_back({[] { return std::make_unique<FloorPage>(PageSize); }, Role::Floor});
    // Reached when none of the names matched. Exit code 2 keeps this apart from a missed target
    // (1) and differing plot areas (3).
    if (factories.empty()) {
        std::fprintf(stderr, "no library selected\n");
        return 2;
    }

    std::printf("page %dx%d, %d rows, 2 px pen, square caps, bevel joins, no antialiasing, window %.0f s, "
                "platform %s\n",
                PageSize.width(), PageSize.height(), BenchData::RowCount, BenchData::Window,
                qPrintable(QGuiApplication::platformName()));
    std::printf("%d timed frames after %d warm-up frames, one frame every %.1f ms of data time, %s\n\n", frames,
                warmup, BenchData::FrameInterval * 1000.0,
                parser.isSet(interleaveOption) ? "libraries interleaved frame by frame" : "libraries one after another");

    bool allMet = true;
    bool areasMatch = true;
    for (const QString &sizeText : parser.value(sizesOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Entries that are not positive numbers are skipped without a message.
        const int samples = sizeText.toInt();
        if (samples <= 0)
            continue;
        // Built for all warm-up and timed frames, since run asks for samples up to the last of
        // them.
        const BenchData data(samples, warmup + frames);
        std::printf("%d samples per row in the window\n", samples);
        bool match = true;
        const std::vector<Figures> results = run(factories, data, warmup, frames, parser.isSet(interleaveOption), &match);
        // One mismatch at any size settles the exit code, but the remaining sizes are still
        // measured and printed.
        areasMatch = areasMatch && match;
        if (!match)
            std::printf("  PLOT AREAS DIFFER: the comparison below is not fair\n");

        std::printf("  %-16s %10s %10s %10s %12s  %s\n", "library", "median ms", "p95 ms", "redraw ms", "line px/row",
                    "draws");
        for (const Figures &f : results)
            std::printf("  %-16s %10.3f %10.3f %10.3f %12.0f  %s\n", qPrintable(f.name), f.median, f.p95,
                        f.redrawMedian, f.linePixels, qPrintable(f.lineKind));
        // These point into results, which lives until the end of this pass. Each stays null when
        // its role was not selected.
        const Figures *ours = nullptr;
        const Figures *floor = nullptr;
        const Figures *fastestPeer = nullptr;
        for (const Figures &f : results) {
            if (f.role == Role::Ours)
                ours = &f;
            else if (f.role == Role::Floor)
                floor = &f;
            else if (f.role == Role::Peer && (!fastestPeer || f.median < fastestPeer->median))
                fastestPeer = &f;
        }
        // Without ostrel there is nothing to form ratios with, so only the table is printed and
        // allMet is left as it was.
        if (!ours) {
            std::printf("\n");
            continue;
        }
        for (const Figures &other : results) {
            if (&other == ours)
                continue;
            // A ratio below 1 means ostrel took less time: 0.5 ms against 2.0 ms prints 0.250.
            std::printf("  ostrel / %-14s median %.3f, p95 %.3f%s\n", qPrintable(other.name), ours->median / other.median,
                        ours->p95 / other.p95, other.role == Role::Reference ? "  (reference only)" : "");
        }
        if (fastestPeer) {
            // With the faster peer at 4.0 ms, a median of up to 1.0 ms meets the target. The test
            // multiplies the peer's median rather than using the printed, rounded ratio.
            const bool met = ours->median <= PeerTarget * fastestPeer->median;
            allMet = allMet && met;
            std::printf("  target: at most %.2f x the faster of QCustomPlot and Qwt (%s): %.3f, %s\n", PeerTarget,
                        qPrintable(fastestPeer->name), ours->median / fastestPeer->median, met ? "met" : "NOT met");
        }
        if (floor) {
            // A floor of 0.4 ms allows up to 0.8 ms.
            const bool met = ours->median <= FloorTarget * floor->median;
            allMet = allMet && met;
            std::printf("  target: at most %.1f x the direct-pixel floor: %.3f, %s\n", FloorTarget,
                        ours->median / floor->median, met ? "met" : "NOT met");
        }
        std::printf("\n");
    }
    // Checked before the targets, because timings taken on plot areas of different sizes cannot
    // decide them.
    if (!areasMatch)
        return 3;
    // A target that had no library to compare with leaves allMet true, so it does not fail the
    // run.
    return allMet ? 0 : 1;
}
