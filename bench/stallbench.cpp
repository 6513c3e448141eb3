// The window on a misbehaving adapter library: how long the event loop
// stalls and how long each action takes, through the whole main window over
// the vendor-library driver loaded from the test double.
//
//   stall_bench [--rounds N] [--delay-ms MS]
//
// Three cases per round, side by side:
//   normal  the library answers at once;
//   slow    every library call takes --delay-ms (200);
//   hung    a normal library whose read never returns once connected.
// normal and slow: Refresh, Initialize, Refresh while connected, Release,
// the bit-rate scan (four rates, nothing answering), closing the window.
// hung: Refresh and Initialize at full speed, then the read hangs; Release,
// Refresh, Initialize (refused while the worker is stuck), closing.
// An action's time: from the click until the window is idle again (the
// scan: until its result is shown). Closing: close() and deleting the
// window; also whether it left the worker behind. Stall: the longest gap
// between the ticks of a 5 ms timer on the window's thread (the interval
// included), from the first click until closing; closing itself is timed,
// not metered.
// Exit status 0 when every round keeps the stall <= 50 ms and Release and
// closing <= 2 s, 1 when not.
#include "app/busconnection.h"
#include "app/manager.h"
#include "can/bitrates.h"
#include "can/cancontrol.h"
#include "can/canmessage.h"
#include "can/drivercalls.h"
#include "can/pcan/pcanlibrarydriver.h"
#include "can/pcanstatus.h"
#include "pages/messagebox.h"
#include "tests/can/fakepcan/fakepcancontrol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLibrary>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#ifndef FAKEPCAN_LIBRARY
#error "FAKEPCAN_LIBRARY must name the test double library"
#endif

namespace {

// The double's function numbers.
enum Function { Initialize, Uninitialize, GetStatus, Read, Write, GetValue };

const int TickMs = 5;
const int ActionTimeoutMs = 60000;
const qint64 StallTargetMs = 50;
const double ReleaseTargetMs = 2000;
const double NotRun = -1;

// The double's control functions.
using Fake = FakePcanControl;
Fake fake;

// Runs the event loop until `done` (looked at every tick) or `ms` passed;
// the time taken in ms, or NotRun on time-out.
template<class Done>
double runUntil(int ms, Done done)
{
    QElapsedTimer clock;
    clock.start();
    if (done())
        return double(clock.nsecsElapsed()) / 1e6;
    QEventLoop loop;
    QTimer check;
    bool ok = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        ok = done();
        if (ok || clock.elapsed() >= ms)
            loop.quit();
    });
    check.start(TickMs);
    loop.exec();
    return ok ? double(clock.nsecsElapsed()) / 1e6 : NotRun;
}

// The largest gap between the ticks of a 5 ms timer.
class StallMeter
{
public:
    StallMeter()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(TickMs);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            _longest = std::max(_longest, double(_since.nsecsElapsed()) / 1e6);
            _since.restart();
        });
        _since.start();
        _timer.start();
    }
    void stop() { _timer.stop(); }
    double longestMs() const { return _longest; }

private:
    QTimer _timer;
    QElapsedTimer _since;
    double _longest = 0;
};

enum class Case { Normal, Slow, Hung };
const char *caseName(Case c)
{
    switch (c) {
    case Case::Normal:
        return "normal";
    case Case::Slow:
        return "slow";
    case Case::Hung:
        return "hung";
    }
    return "";
}

// The columns, in the order they are printed.
enum Column { Refresh, InitializeCol, RefreshConnected, Release, Scan, Close, Stall, ColumnCount };
const char *const ColumnNames[ColumnCount] = {
    "Refresh", "Initialize", "Refresh conn.", "Release", "scan", "closing", "stall",
};

using Round = std::vector<double>; // per column; NotRun where the case has none

class Run
{
public:
    Run(Case c, int delayMs)
        : _case(c)
    {
        fake.reset();
        // A healthy adapter on every channel, with nothing on the bus.
        fake.setCondition(PcanCondition::Available);
        fake.setResult(Read, PcanStatus::QRcvEmpty);
        if (c == Case::Slow)
            fake.setDelay(delayMs);
        _driver = std::make_unique<PcanLibraryDriver>(QStringLiteral(FAKEPCAN_LIBRARY));
        if (!_driver->loaded())
            qFatal("%s", qPrintable(_driver->loadError()));
        _window = new Manager(_driver.get());
        _window->show();
        QObject::connect(_window->statusBar(), &QStatusBar::messageChanged, [this](const QString &message) {
            if (message == QLatin1String(DriverStoppedText))
                _stopped = true;
        });
        runUntil(200, [] { return false; });
    }

    ~Run()
    {
        delete _window;
        // A call left behind returns now; its worker goes once it has ended.
        fake.unhang();
        if (runUntil(10000, [] { return CANControl::reapAbandoned() == 0; }) == NotRun)
            qFatal("an abandoned worker did not end");
    }

    Round measure()
    {
        Round r(ColumnCount, NotRun);
        StallMeter meter;
        if (_case == Case::Hung) {
            r[Refresh] = press("_pbCANChannelsRefresh");
            press("_pbCANEnable");
            expectStatus("OK");
            fake.hang(Read, -1);
            if (runUntil(10000, [] { return fake.hung() > 0; }) == NotRun)
                qFatal("the read did not hang");
            r[Release] = press("_pbCANEnable");
            expectText("Initialize");
            r[Refresh] = press("_pbCANChannelsRefresh");
            r[InitializeCol] = press("_pbCANEnable");
            expectText("Initialize"); // refused while the worker is stuck
        } else {
            r[Refresh] = press("_pbCANChannelsRefresh");
            r[InitializeCol] = press("_pbCANEnable");
            expectStatus("OK");
            r[RefreshConnected] = press("_pbCANChannelsRefresh");
            r[Release] = press("_pbCANEnable");
            expectText("Initialize");
            r[Scan] = scan();
        }
        meter.stop();
        r[Stall] = meter.longestMs();

        QElapsedTimer took;
        took.start();
        _window->close();
        delete _window;
        _window = nullptr;
        r[Close] = double(took.nsecsElapsed()) / 1e6;
        _leftBehind = CANControl::reapAbandoned() > 0;
        return r;
    }
    // Closing left a worker stuck in the library behind.
    bool leftBehind() const { return _leftBehind; }
    // The status bar told DriverStoppedText.
    bool stopped() const { return _stopped; }
    // The rates the scan listened at (the others would not open).
    int ratesHeard() const { return _ratesHeard; }

private:
    QPushButton *button(const char *name)
    {
        auto *b = _window->findChild<QPushButton *>(QLatin1String(name));
        if (!b)
            qFatal("the window has no %s", name);
        return b;
    }
    QString status() const { return _window->findChild<QLabel *>(QStringLiteral("_lblStatus"))->text(); }
    void expectStatus(const char *text)
    {
        if (status() != QLatin1String(text))
            qFatal("%s: status %s, not %s", caseName(_case), qPrintable(status()), text);
    }
    void expectText(const char *text)
    {
        if (button("_pbCANEnable")->text() != QLatin1String(text))
            qFatal("%s: the button reads %s", caseName(_case), qPrintable(button("_pbCANEnable")->text()));
    }
    double press(const char *name)
    {
        QElapsedTimer took;
        took.start();
        button(name)->click();
        if (runUntil(ActionTimeoutMs, [this] { return !_window->connection()->busy(); }) == NotRun)
            qFatal("%s: %s did not end", caseName(_case), name);
        return double(took.nsecsElapsed()) / 1e6;
    }
    double scan()
    {
        QElapsedTimer took;
        took.start();
        button("_pbScanBitRates")->click();
        auto *summary = _window->findChild<QLabel *>(QStringLiteral("_lblScan"));
        const double ms = runUntil(ActionTimeoutMs * 2, [&] {
            return button("_pbScanBitRates")->isEnabled() && !_window->connection()->busy()
                && summary->text().startsWith(QLatin1String("Scan done"));
        });
        if (ms == NotRun)
            qFatal("%s: the scan did not end: %s", caseName(_case), qPrintable(summary->text()));
        // Listened at every rate, or passed over rates that would not open.
        auto *list = _window->findChild<QListWidget *>(QStringLiteral("_lwScan"));
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text().endsWith(QLatin1String("nothing answered")))
                ++_ratesHeard;
        }
        return double(took.nsecsElapsed()) / 1e6;
    }

    Case _case;
    std::unique_ptr<PcanLibraryDriver> _driver;
    Manager *_window = nullptr;
    bool _leftBehind = false;
    bool _stopped = false;
    int _ratesHeard = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString cell(const std::vector<double> &v)
{
    if (v.empty())
        return QStringLiteral("-");
    const double worst = *std::max_element(v.begin(), v.end());
    auto ms = [](double x) { return x < 10 ? QString::number(x, 'f', 1) : QString::number(x, 'f', 0); };
    return ms(median(v)) + QLatin1String(" / ") + ms(worst);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    registerCANMessageType();
    int rounds = 5;
    int delayMs = 200;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--delay-ms"))
            delayMs = args[i + 1].toInt();
    }
    if (!fake.resolve(QStringLiteral(FAKEPCAN_LIBRARY)))
        qFatal("cannot load %s", FAKEPCAN_LIBRARY);
    int boxes = 0;
    MessageBoxSeam::setHandler([&boxes](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        ++boxes;
        return QMessageBox::Ok;
    });

    struct Figures
    {
        std::vector<std::vector<double>> columns = std::vector<std::vector<double>>(ColumnCount);
        int leftBehind = 0; // rounds whose closing abandoned the worker
        int stopped = 0;    // rounds in which the window told DriverStoppedText
        int scansCut = 0;   // scans that could not listen at every rate
    };
    const Case cases[] = {Case::Normal, Case::Slow, Case::Hung};
    std::map<Case, Figures> figures;
    for (int round = 0; round < rounds; ++round) {
        for (Case c : cases) {
            Round r;
            bool left = false;
            bool stopped = false;
            int heard = 0;
            {
                Run run(c, delayMs);
                r = run.measure();
                left = run.leftBehind();
                stopped = run.stopped();
                heard = run.ratesHeard();
            }
            Figures &f = figures[c];
            f.leftBehind += left;
            f.stopped += stopped;
            // A scan cut short times nothing but its failure.
            const bool cut = r[Scan] != NotRun && heard < BitRates::Count;
            f.scansCut += cut;
            QString line = QStringLiteral("round %1, %2:").arg(round + 1).arg(QLatin1String(caseName(c)));
            for (int col = 0; col < ColumnCount; ++col) {
                if (r[col] == NotRun)
                    continue;
                if (col != Scan || !cut)
                    f.columns[col].push_back(r[col]);
                line += QStringLiteral(" %1 %2 ms").arg(QLatin1String(ColumnNames[col])).arg(r[col], 0, 'f', 1);
            }
            if (cut)
                line += QStringLiteral(" (the scan listened at %1 of %2 rates)").arg(heard).arg(BitRates::Count);
            if (stopped)
                line += QStringLiteral(" (told the library stopped answering)");
            if (left)
                line += QStringLiteral(" (closing left the worker behind)");
            std::fprintf(stderr, "%s\n", qPrintable(line));
        }
    }

    std::printf("The window on the library's test double: slow = every call %d ms, hung = a read that never "
                "returns; %d rounds, ms, median / worst\n",
                delayMs, rounds);
    std::printf("  %-7s", "case");
    for (const char *name : ColumnNames)
        std::printf(" %13s", name);
    std::printf(" %9s %9s %9s\n", "stopped", "scan cut", "left");
    bool met = true;
    for (Case c : cases) {
        const Figures &f = figures[c];
        std::printf("  %-7s", caseName(c));
        for (int col = 0; col < ColumnCount; ++col)
            std::printf(" %13s", qPrintable(cell(f.columns[col])));
        auto ofRounds = [rounds](int n) { return QStringLiteral("%1/%2").arg(n).arg(rounds).toLatin1(); };
        std::printf(" %9s", ofRounds(f.stopped).constData());
        std::printf(" %9s", c == Case::Hung ? "-" : ofRounds(f.scansCut).constData());
        std::printf(" %9s\n", ofRounds(f.leftBehind).constData());
        for (double v : f.columns[Stall])
            met = met && v <= StallTargetMs;
        for (int col : {int(Release), int(Close)}) {
            for (double v : f.columns[col])
                met = met && v <= ReleaseTargetMs;
        }
    }
    std::printf("stopped: rounds that told \"%s\"; scan cut: scans that could not listen at every rate (left out "
                "of the scan's times); left: closings that abandoned the worker in the library\n",
                DriverStoppedText);
    if (boxes > 0)
        std::printf("message boxes answered: %d\n", boxes);
    std::printf("targets (stall <= %lld ms, Release and closing <= %.0f ms in every round): %s\n", StallTargetMs,
                ReleaseTargetMs, met ? "met" : "not met");
    MessageBoxSeam::setHandler(nullptr);
    return met ? 0 : 1;
}
