// Times one full redraw of a device page: 8 live rows in a 1000 x 800 view,
// one series per row, 2 px pen, no antialiasing, 30 s window, drawn by our
// view and, when installed, by QCustomPlot and Qwt with the same data.
// A frame is the data append plus the library's synchronous redraw and
// repaint of all its widgets.

#include "benchdata.h"
#include "ostrelpage.h"
#include "pagedriver.h"
#ifdef KORVANE_BENCH_QCUSTOMPLOT
#include "customplotpage.h"
#endif
#ifdef KORVANE_BENCH_QWT
#include "qwtpage.h"
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QSize PageSize(1000, 800);
const int DefaultFrames = 300;
const int DefaultWarmup = 30;
const int ExposeAttempts = 200;
const double TargetRatio = 0.5;

struct Figures
{
    QString name;
    double median = 0.0;
    double p95 = 0.0;
    bool counts = true;
};

using DriverFactory = std::function<std::unique_ptr<PageDriver>()>;

struct Library
{
    DriverFactory make;
    // Part of the target comparison; the others are shown for reference only.
    bool counts;
};

double percentile(std::vector<double> sorted, double p)
{
    std::sort(sorted.begin(), sorted.end());
    const int n = int(sorted.size());
    if (p == 50.0 && n % 2 == 0)
        return 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    const int index = std::clamp(int(std::ceil(p / 100.0 * n)) - 1, 0, n - 1);
    return sorted[index];
}

bool waitExposed(QWidget *widget)
{
    for (int i = 0; i < ExposeAttempts; ++i) {
        QCoreApplication::processEvents();
        if (widget->windowHandle() && widget->windowHandle()->isExposed())
            return true;
    }
    return false;
}

// Times the libraries over the same frames. Interleaved, they take turns frame by
// frame, so that a change in machine load falls on all of them alike, but each frame
// starts with caches the others have used; otherwise each runs all its frames alone.
std::vector<Figures> run(const std::vector<Library> &libraries, const BenchData &data, int warmup, int frames,
                         bool interleave)
{
    std::vector<std::unique_ptr<PageDriver>> drivers;
    for (const Library &library : libraries)
        drivers.push_back(library.make());
    std::vector<std::vector<double>> ms(drivers.size());

    // Runs frames [1, last] of the given drivers; a full window of samples goes in first,
    // as on a page that has run a while.
    auto runFrames = [&](const std::vector<size_t> &which) {
        for (size_t d : which) {
            drivers[d]->widget()->show();
            if (!waitExposed(drivers[d]->widget()))
                std::fprintf(stderr, "%s: window never exposed\n", qPrintable(drivers[d]->name()));
        }
        int from = data.samplesUpTo(BenchData::Window);
        for (size_t d : which)
            drivers[d]->frame(data, 0, from, BenchData::Window);
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        for (int k = 1; k <= warmup + frames; ++k) {
            const double now = BenchData::Window + k * BenchData::FrameInterval;
            const int to = data.samplesUpTo(now);
            for (size_t d : which) {
                timer.start();
                drivers[d]->frame(data, from, to, now);
                const qint64 ns = timer.nsecsElapsed();
                if (k > warmup)
                    ms[d].push_back(ns / 1.0e6);
                // Anything a library queued is handled outside its timed frame.
                QCoreApplication::processEvents();
            }
            from = to;
        }
        for (size_t d : which)
            drivers[d]->widget()->hide();
    };

    if (interleave) {
        std::vector<size_t> all;
        for (size_t d = 0; d < drivers.size(); ++d)
            all.push_back(d);
        runFrames(all);
    } else {
        for (size_t d = 0; d < drivers.size(); ++d)
            runFrames({d});
    }

    std::vector<Figures> results;
    for (size_t d = 0; d < drivers.size(); ++d)
        results.push_back({drivers[d]->name(), percentile(ms[d], 50.0), percentile(ms[d], 95.0), libraries[d].counts});
    return results;
}

} // namespace

int main(int argc, char *argv[])
{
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
                                       QStringLiteral("Libraries to draw with (ostrel,qcustomplot,qwt,qcustomplot-fast)."),
                                       QStringLiteral("list"), QStringLiteral("ostrel,qcustomplot,qwt,qcustomplot-fast"));
    QCommandLineOption interleaveOption(QStringLiteral("interleave"),
                                        QStringLiteral("Libraries take turns frame by frame instead of one after another."));
    parser.addOption(framesOption);
    parser.addOption(interleaveOption);
    parser.addOption(librariesOption);
    parser.addOption(warmupOption);
    parser.addOption(sizesOption);
    parser.process(app);
    const int frames = std::max(1, parser.value(framesOption).toInt());
    const int warmup = std::max(0, parser.value(warmupOption).toInt());

    const QStringList wanted = parser.value(librariesOption).toLower().split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::vector<Library> factories;
    if (wanted.contains(QStringLiteral("ostrel")))
        factories.push_back({[] { return std::make_unique<OstrelPage>(PageSize); }, true});
#ifdef KORVANE_BENCH_QCUSTOMPLOT
    if (wanted.contains(QStringLiteral("qcustomplot")))
        factories.push_back({[] { return std::make_unique<CustomPlotPage>(PageSize, false); }, true});
#endif
#ifdef KORVANE_BENCH_QWT
    if (wanted.contains(QStringLiteral("qwt")))
        factories.push_back({[] { return std::make_unique<QwtPage>(PageSize); }, true});
#endif
#ifdef KORVANE_BENCH_QCUSTOMPLOT
    // Its optional speed hint, beyond the compared configuration.
    if (wanted.contains(QStringLiteral("qcustomplot-fast")))
        factories.push_back({[] { return std::make_unique<CustomPlotPage>(PageSize, true); }, false});
#endif
    if (factories.empty()) {
        std::fprintf(stderr, "no library selected\n");
        return 2;
    }

    std::printf("page %dx%d, %d rows, 2 px pen, no antialiasing, window %.0f s, platform %s\n", PageSize.width(),
                PageSize.height(), BenchData::RowCount, BenchData::Window, qPrintable(QGuiApplication::platformName()));
    std::printf("%d timed frames after %d warm-up frames, one frame every %.1f ms of data time, %s\n\n", frames,
                warmup, BenchData::FrameInterval * 1000.0,
                parser.isSet(interleaveOption) ? "libraries interleaved frame by frame" : "libraries one after another");

    bool allMet = true;
    for (const QString &sizeText : parser.value(sizesOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int samples = sizeText.toInt();
        if (samples <= 0)
            continue;
        const BenchData data(samples, warmup + frames);
        const std::vector<Figures> results = run(factories, data, warmup, frames, parser.isSet(interleaveOption));

        std::printf("%d samples per row in the window\n", samples);
        std::printf("  %-16s %10s %10s\n", "library", "median ms", "p95 ms");
        for (const Figures &f : results)
            std::printf("  %-16s %10.3f %10.3f\n", qPrintable(f.name), f.median, f.p95);
        const Figures &ours = results.front();
        const bool haveOurs = ours.name == QLatin1String("ostrel");
        double fastestOther = 0.0;
        double fastestOtherP95 = 0.0;
        for (size_t i = haveOurs ? 1 : results.size(); i < results.size(); ++i) {
            const Figures &other = results[i];
            std::printf("  ostrel / %-14s median %.3f, p95 %.3f%s\n", qPrintable(other.name),
                        ours.median / other.median, ours.p95 / other.p95, other.counts ? "" : "  (reference only)");
            if (!other.counts)
                continue;
            if (fastestOther == 0.0 || other.median < fastestOther)
                fastestOther = other.median;
            if (fastestOtherP95 == 0.0 || other.p95 < fastestOtherP95)
                fastestOtherP95 = other.p95;
        }
        if (fastestOther > 0.0) {
            const bool met = ours.median <= TargetRatio * fastestOther;
            const bool metP95 = ours.p95 <= TargetRatio * fastestOtherP95;
            allMet = allMet && met;
            std::printf("  target (at most %.1f x the faster of QCustomPlot and Qwt): median %s, p95 %s\n",
                        TargetRatio, met ? "met" : "NOT met", metP95 ? "met" : "NOT met");
        }
        std::printf("\n");
    }
    return allMet ? 0 : 1;
}
