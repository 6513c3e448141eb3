// The bus monitor's cost: frames through the worker into the main window
// with the monitor window closed and open, side by side in one run.
//
//   monitor_bench [--seconds N] [--rounds N] [--rate FRAMES_PER_S] [--channels N]
//
// The simulated bus runs on the system clock; one node on the 1 Mbit/s wire
// sends 8-byte standard frames over 64 identifiers, their bytes moving, and
// every open channel hears every frame: 16 channels at 500 frames/s each are
// 8,000 frames/s in total (the default). Rounds alternate closed and open.
// Lost: frames sent less frames the window received; with the monitor open,
// also frames the window received that the monitor does not hold.
// CPU: the process's CPU time per wall second, in % of one core.
#include "app/buspage.h"
#include "app/manager.h"
#include "can/cancontrol.h"
#include "can/canmessage.h"
#include "monitor/ui/monitorwindow.h"
#include "sim/simbus.h"
#include "bench/benchstats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const quint32 FirstFloodId = 0x600;
const int FloodIds = 64;
const int SettleMs = 500;

qint64 processCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

template<class Done>
void runEvents(int ms, Done done)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (clock.elapsed() >= ms || done())
            loop.quit();
    });
    check.start(20);
    loop.exec();
}

bool isFlood(quint32 id)
{
    return id >= FirstFloodId && id < FirstFloodId + FloodIds;
}

// Frames at a steady rate over FloodIds identifiers, a counter in the bytes.
class FloodNode : public VirtualModule
{
public:
    explicit FloodNode(qint64 periodNs) : _periodNs(periodNs) {}

    int bitRate() const override { return 1000000; }
    void receive(const CANMessage &, qint64, ModuleBus &) override {}
    void advance(qint64 nowNs, ModuleBus &bus) override
    {
        if (_nextNs < 0)
            _nextNs = nowNs;
        while (!stopped && _nextNs <= nowNs) {
            CANMessage frame(FirstFloodId + quint32(sent % FloodIds));
            frame.length = 8;
            for (int i = 0; i < 8; ++i)
                frame.data[i] = quint8((sent / FloodIds) >> (i % 4));
            bus.transmit(this, frame, _nextNs);
            _nextNs += _periodNs;
            ++sent;
        }
    }
    qint64 nextTransmitNs() const override { return stopped ? -1 : _nextNs < 0 ? 0 : _nextNs; }
    QString describe() const override { return QStringLiteral("flood"); }

    quint64 sent = 0;     // under the bus's lock
    bool stopped = false; // likewise

private:
    qint64 _periodNs;
    qint64 _nextNs = -1;
};

struct Result
{
    quint64 sent = 0;
    quint64 delivered = 0;
    quint64 monitored = 0; // flood frames the monitor holds (open only)
    double cpu = 0;        // % of one core
    QStringList errors;
};

Result runOnce(bool monitorOpen, int channels, double seconds, int ratePerChannel)
{
    const qint64 periodNs = 1000000000LL / ratePerChannel;
    SimBus bus(nullptr, channels);
    bus.setReceiveQueueLimit(SimBus::DefaultReceiveQueueLimit);
    Result result;
    {
        Manager window(&bus);
        window.resize(1100, 800);
        window.show();
        CANControl *can = window.can();
        QObject::connect(can, &CANControl::messages, &window, [&](const FrameBatch &frames) {
            for (const ReceivedFrame &f : frames)
                result.delivered += isFlood(f.msg.id) ? 1 : 0;
        });
        QObject::connect(can, &CANControl::error, &window, [&](int channel, const QString &e) {
            if (e != QLatin1String("OK"))
                result.errors << QStringLiteral("%1:%2").arg(channel).arg(e);
        });
        MonitorWindow *monitor = nullptr;
        if (monitorOpen) {
            auto *page = window.findChild<BusPage *>();
            page->openMonitor();
            monitor = page->monitorWindow();
        }
        can->setBaud(0);
        for (int i = 0; i < channels; ++i)
            can->initializeChannel(i);
        can->setReceive(true);
        can->start();
        auto *flood = new FloodNode(periodNs);
        bus.addModule(std::unique_ptr<VirtualModule>(flood));

        runEvents(SettleMs, [] { return false; });
        const qint64 cpuBefore = processCpuNs();
        QElapsedTimer run;
        run.start();
        runEvents(int(seconds * 1000), [] { return false; });
        const qint64 elapsedNs = run.nsecsElapsed();
        result.cpu = 100.0 * double(processCpuNs() - cpuBefore) / double(elapsedNs);

        bus.withModules([&](VirtualModule *, int) {
            flood->stopped = true;
            result.sent = flood->sent * quint64(channels);
        });
        runEvents(3000, [&] { return result.delivered >= result.sent; });
        can->stop();
        can->wait();
        if (monitor) {
            monitor->refreshViews();
            const IdentifierTable &ids = monitor->monitor()->identifiers();
            for (int row = 0; row < ids.size(); ++row)
                result.monitored += isFlood(ids.at(row).id) ? ids.at(row).count : 0;
        }
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    BenchStats::offscreenByDefault();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    registerCANMessageType();
    const BenchStats::Args args(app.arguments());
    const double seconds = args.number("--seconds", 5);
    const int rounds = int(args.number("--rounds", 3));
    const int rate = int(args.number("--rate", 8000));
    const int channels = int(args.number("--channels", 16));
    const int perChannel = std::max(1, rate / channels);

    std::vector<Result> runs[2];
    for (int round = 0; round < rounds; ++round) {
        for (int open = 0; open < 2; ++open) {
            runs[open].push_back(runOnce(open == 1, channels, seconds, perChannel));
            const Result &r = runs[open].back();
            std::fprintf(stderr, "round %d monitor %-6s: %llu/%llu received, %llu monitored, cpu %.1f %%%s\n",
                         round + 1, open ? "open" : "closed", static_cast<unsigned long long>(r.delivered),
                         static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.monitored),
                         r.cpu, r.errors.isEmpty() ? "" : qPrintable(QStringLiteral(" errors: ") + r.errors.join(' ')));
        }
    }

    std::printf("Bus monitor, %d channels x %d frames/s = %d frames/s in total (8-byte frames, %d identifiers), "
                "%d rounds of %.0f s, medians\n",
                channels, perChannel, channels * perChannel, FloodIds, rounds, seconds);
    std::printf("  %-8s %12s %12s %8s %16s %8s\n", "monitor", "sent", "received", "lost", "monitor missed", "CPU %");
    double cpu[2] = {};
    for (int open = 0; open < 2; ++open) {
        std::vector<double> sent, received, lost, missed, load;
        for (const Result &r : runs[open]) {
            sent.push_back(double(r.sent));
            received.push_back(double(r.delivered));
            lost.push_back(double(r.sent) - double(std::min(r.delivered, r.sent)));
            missed.push_back(open ? double(r.delivered) - double(r.monitored) : 0.0);
            load.push_back(r.cpu);
        }
        cpu[open] = BenchStats::median(load);
        std::printf("  %-8s %12.0f %12.0f %8.0f %16s %8.1f\n", open ? "open" : "closed", BenchStats::median(sent), BenchStats::median(received),
                    BenchStats::median(lost),
                    open ? qPrintable(QString::number(BenchStats::median(missed), 'f', 0)) : "-", cpu[open]);
    }
    std::printf("  open costs %.1f %% of a core more\n", cpu[1] - cpu[0]);
    return 0;
}
