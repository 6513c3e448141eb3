// The simulated bus at bus scale, through the whole main window: Refresh,
// Initialize and discovery with N modules, as a user meets them.
//
//   sim_scale_bench [--modules 3,16,128] [--rounds N] [--idle-ms MS]
//
// The modules (imu, ovira8, kelvo8 in turn, serial numbers as --sim-modules
// gives them) run on the system clock from the start, heard by nobody, for
// --idle-ms before Refresh is pressed; then Initialize. Refresh and
// Initialize: the time the click takes. Tabs: from Initialize until every
// module has its tab, in ms and in discovery cycles. Stall: the longest a
// 5 ms timer on the window's thread fired late from Refresh until every tab
// is there.
#include "session/discovery.h"
#include "app/manager.h"
#include "can/canmessage.h"
#include "sim/modules/moduleset.h"
#include "sim/simbus.h"
#include "bench/benchstats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int TimerIntervalMs = 5;
const int TabsTimeoutMs = 10000;
const double CycleMs = double(Discovery::StepCount * Discovery::IntervalMs);

// Runs the event loop until `done` says so (looked at every 5 ms) or `ms` passed.
template<class Done>
qint64 runUntil(int ms, Done done)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (clock.elapsed() >= ms || done())
            loop.quit();
    });
    check.start(TimerIntervalMs);
    loop.exec();
    return clock.elapsed();
}

double clickMs(QPushButton *button)
{
    QElapsedTimer t;
    t.start();
    button->click();
    return double(t.nsecsElapsed()) / 1e6;
}

struct Result
{
    double refreshMs = 0;
    double initializeMs = 0;
    double tabsMs = -1; // -1: not every tab came
    double stallMs = 0;
    int tabs = 0;
};

Result runOnce(int modules, int idleMs)
{
    QStringList kinds;
    for (int i = 0; i < modules; ++i)
        kinds << QStringLiteral("imu") << QStringLiteral("ovira8") << QStringLiteral("kelvo8");
    QVector<ModuleConfig> list;
    QString error;
    if (!parseModuleList(kinds.mid(0, modules).join(QLatin1Char(',')), &list, &error))
        qFatal("%s", qPrintable(error));
    SimBus bus(nullptr, 2);
    for (const ModuleConfig &config : qAsConst(list))
        bus.addModule(createModule(config));

    Result result;
    Manager window(&bus);
    window.show();
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("_tabs"));
    auto *refresh = window.findChild<QPushButton *>(QStringLiteral("_pbCANChannelsRefresh"));
    auto *enable = window.findChild<QPushButton *>(QStringLiteral("_pbCANEnable"));
    if (!tabs || !refresh || !enable)
        qFatal("the window has no tabs, Refresh or Initialize");
    const int busTabs = tabs->count();
    runUntil(idleMs, [] { return false; });

    QElapsedTimer since;
    qint64 lastTick = -1;
    double stall = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(TimerIntervalMs);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = since.nsecsElapsed();
        if (lastTick >= 0)
            stall = std::max(stall, double(now - lastTick) / 1e6 - TimerIntervalMs);
        lastTick = now;
    });
    since.start();
    timer.start();

    result.refreshMs = clickMs(refresh);
    QElapsedTimer fromInitialize;
    fromInitialize.start();
    result.initializeMs = clickMs(enable);
    runUntil(TabsTimeoutMs, [&] { return tabs->count() - busTabs >= modules; });
    result.tabs = tabs->count() - busTabs;
    if (result.tabs >= modules)
        result.tabsMs = double(fromInitialize.nsecsElapsed()) / 1e6;
    result.stallMs = stall;
    enable->click(); // Release
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    BenchStats::offscreenByDefault();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    registerCANMessageType();
    QList<int> counts{3, 16, 128};
    int rounds = 3;
    int idleMs = 3000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--modules")) {
            counts.clear();
            for (const QString &n : args[i + 1].split(QLatin1Char(',')))
                counts << n.toInt();
        } else if (args[i] == QLatin1String("--rounds")) {
            rounds = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--idle-ms")) {
            idleMs = args[i + 1].toInt();
        }
    }

    std::printf("Simulated bus, N modules on the system clock, idle %d ms before Refresh, %d rounds, medians\n",
                idleMs, rounds);
    std::printf("  %7s %11s %14s %10s %8s %10s\n", "modules", "Refresh", "Initialize", "all tabs", "cycles",
                "stall max");
    for (int modules : qAsConst(counts)) {
        std::vector<double> refresh, initialize, tabsMs, stall;
        int missing = 0;
        for (int round = 0; round < rounds; ++round) {
            const Result r = runOnce(modules, idleMs);
            std::fprintf(stderr, "round %d, %d modules: Refresh %.1f ms, Initialize %.1f ms, %d tabs in %.0f ms, "
                                 "stall %.1f ms\n",
                         round + 1, modules, r.refreshMs, r.initializeMs, r.tabs, r.tabsMs, r.stallMs);
            refresh.push_back(r.refreshMs);
            initialize.push_back(r.initializeMs);
            stall.push_back(r.stallMs);
            if (r.tabsMs < 0)
                ++missing;
            else
                tabsMs.push_back(r.tabsMs);
        }
        if (missing > 0) {
            std::printf("  %7d %9.1fms %12.1fms %10s %8s %8.1fms  (%d of %d rounds without every tab)\n", modules,
                        BenchStats::median(refresh), BenchStats::median(initialize), "-", "-", BenchStats::median(stall), missing, rounds);
        } else {
            std::printf("  %7d %9.1fms %12.1fms %8.0fms %8.2f %8.1fms\n", modules, BenchStats::median(refresh),
                        BenchStats::median(initialize), BenchStats::median(tabsMs), BenchStats::median(tabsMs) / CycleMs, BenchStats::median(stall));
        }
    }
    return 0;
}
