// The bus path under a flood: frames from the worker through the main
// window's routing, one channel and sixteen, the hand-off frame by frame
// (as before batches, with the worker sleeping 1 ms between idle passes)
// beside the batches (with the driver's wait), and the batches gathered as
// while a module's page is on screen (GatherPace::ShownGatherMs), in one run.
//
//   bus_bench [--seconds N] [--rounds N] [--rate FRAMES_PER_S]
//
// The simulated bus runs on the system clock; one flood node on the 1 Mbit/s
// wire sends 6-byte standard frames at the given rate (default 8,000 a
// second, near the wire's limit), and every open channel hears every frame,
// so 16 channels bring 16 x 8,000 frames a second. Each frame carries the
// time it was due; a frame reaches the page when the window's thread routes
// it, and its latency is that time less the time it ended on the wire.
// Timer lag: how late a 5 ms precise timer on the window's thread fires.
// CPU: utime + stime of every thread of the process from /proc, per thread.
#include "can/cancontrol.h"
#include "can/canmessage.h"
#include "app/gatherpace.h"
#include "app/manager.h"
#include "sim/simbus.h"
#include "bench/benchstats.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

const quint32 FloodId = 0x6F0; // no module's identifier: routed, taken by no page
const quint8 FloodLength = 6;
const int TimerIntervalMs = 5;
const int SettleMs = 500;

qint64 steadyNs()
{
    return Clock::system()->nowNs();
}

// Runs the event loop for `ms`, or until `done` says so (looked at every 20 ms).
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

// Sends a frame every period from the time it joins, carrying its due time.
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
            CANMessage frame(FloodId);
            frame.length = FloodLength;
            for (int i = 0; i < FloodLength; ++i)
                frame.data[i] = quint8(quint64(_nextNs) >> (8 * i));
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

// The six operations of another driver, without its wait: the worker then
// sleeps 1 ms after every pass that read nothing, as before drivers waited.
class SleepingDriver : public BusDriver
{
public:
    explicit SleepingDriver(BusDriver *inner) : _inner(inner) {}
    quint32 initialize(quint16 c, quint16 b) override { return _inner->initialize(c, b); }
    quint32 uninitialize(quint16 c) override { return _inner->uninitialize(c); }
    quint32 getStatus(quint16 c) override { return _inner->getStatus(c); }
    quint32 read(quint16 c, PcanRecord *r) override { return _inner->read(c, r); }
    quint32 write(quint16 c, const PcanRecord *r) override { return _inner->write(c, r); }
    quint32 getValue(quint16 c, quint8 p, void *b, quint32 l) override { return _inner->getValue(c, p, b, l); }
    QString name() const override { return _inner->name(); }

private:
    BusDriver *_inner;
};

// The hand-off before batches: every frame crosses on its own, as a
// `message` and a one-frame `messages` signal emitted on the worker thread.
class PerFrameHandOff : public PassHandOff
{
public:
    int takePass(CANControl &control, const FrameBatch &frames) override
    {
        for (const ReceivedFrame &frame : frames) {
            emit control.message(frame.channel, frame.msg);
            emit control.messages(FrameBatch{frame});
        }
        return frames.size();
    }
};

struct ThreadTicks
{
    QString name;
    quint64 ticks = 0;
};

// utime + stime of every thread, by thread id.
QMap<int, ThreadTicks> threadTicks()
{
    QMap<int, ThreadTicks> result;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid) + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        ThreadTicks t;
        t.name = QString::fromLatin1(line.mid(open + 1, close - open - 1));
        t.ticks = fields.at(11).toULongLong() + fields.at(12).toULongLong();
        result.insert(tid.toInt(), t);
    }
    return result;
}

struct Result
{
    quint64 sent = 0;      // frames the node sent, times the channels
    quint64 delivered = 0; // frames the window routed
    double deliveredPerSecond = 0; // while measuring
    double handOffsPerSecond = 0;
    double latencyP50 = 0;
    double latencyP99 = 0;
    double lagP50 = 0;
    double lagP99 = 0;
    double cpuTotal = 0; // % of one core
    double cpuGui = 0;
    double cpuWorker = 0;
    double cpuOther = 0;
    QStringList errors;
};

Result runOnce(bool batches, int gatherMs, int channels, double seconds, int rate)
{
    const qint64 periodNs = 1000000000LL / rate;
    SimBus bus(nullptr, channels);
    bus.setReceiveQueueLimit(SimBus::DefaultReceiveQueueLimit);
    SleepingDriver sleeping(&bus);
    BusDriver *driver = batches ? static_cast<BusDriver *>(&bus) : &sleeping;
    PerFrameHandOff perFrame;

    Result result;
    std::vector<double> latencies;
    latencies.reserve(size_t(double(channels) * rate * seconds * 1.2));
    std::vector<double> lags;
    bool measuring = false;
    const qint64 wireNs = qint64(SimBus::frameBits(FloodLength, false)) * 1000; // 1 bit = 1 us

    {
        Manager window(driver);
        window.show();
        CANControl *can = window.can();
        can->setPassHandOff(batches ? nullptr : &perFrame);
        can->setGatherInterval(gatherMs);
        // Connected after the window, so it sees a frame once the window has routed it.
        quint64 deliveredMeasuring = 0;
        QObject::connect(can, &CANControl::messages, &window, [&](const FrameBatch &frames) {
            const qint64 now = steadyNs();
            for (const ReceivedFrame &f : frames) {
                if (f.msg.id != FloodId)
                    continue;
                ++result.delivered;
                if (!measuring)
                    continue;
                ++deliveredMeasuring;
                qint64 due = 0;
                for (int i = 0; i < FloodLength; ++i)
                    due |= qint64(f.msg.data[i]) << (8 * i);
                latencies.push_back(double(now - due - wireNs) / 1e6);
            }
        });
        QObject::connect(can, &CANControl::error, &window, [&](int channel, const QString &e) {
            if (e != QLatin1String("OK"))
                result.errors << QStringLiteral("%1:%2").arg(channel).arg(e);
        });
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(TimerIntervalMs);
        qint64 lastTick = 0;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = steadyNs();
            if (measuring && lastTick > 0)
                lags.push_back(std::max(0.0, double(now - lastTick) / 1e6 - TimerIntervalMs));
            lastTick = now;
        });
        timer.start();

        can->setBaud(0);
        for (int i = 0; i < channels; ++i)
            can->initializeChannel(i);
        can->setReceive(true);
        can->start();
        auto *flood = new FloodNode(periodNs);
        bus.addModule(std::unique_ptr<VirtualModule>(flood));

        runEvents(SettleMs, [] { return false; });

        const quint64 handOffsBefore = can->handOffCount();
        const QMap<int, ThreadTicks> ticksBefore = threadTicks();
        measuring = true;
        QElapsedTimer run;
        run.start();
        runEvents(int(seconds * 1000), [] { return false; });
        const qint64 elapsedNs = run.nsecsElapsed();
        const QMap<int, ThreadTicks> ticksAfter = threadTicks();
        measuring = false;
        result.deliveredPerSecond = double(deliveredMeasuring) / (double(elapsedNs) / 1e9);
        result.handOffsPerSecond = double(can->handOffCount() - handOffsBefore) / (double(elapsedNs) / 1e9);
        // The node stops; every channel heard every frame it sent, and the
        // window is given time to take the last ones.
        bus.withModules([&](VirtualModule *, int) {
            flood->stopped = true;
            result.sent = flood->sent * quint64(channels);
        });
        runEvents(3000, [&] { return result.delivered >= result.sent; });
        can->stop();
        can->wait();

        const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
        const double scale = 100.0 / (double(elapsedNs) / 1e9 * ticksPerSecond);
        const int gui = int(getpid());
        for (auto it = ticksAfter.begin(); it != ticksAfter.end(); ++it) {
            const quint64 before = ticksBefore.value(it.key()).ticks;
            const double share = double(it.value().ticks - before) * scale;
            result.cpuTotal += share;
            if (it.key() == gui)
                result.cpuGui += share;
            else if (it.value().name == QLatin1String("CANControl"))
                result.cpuWorker += share;
            else
                result.cpuOther += share;
        }
    }
    result.latencyP50 = BenchStats::percentile(latencies, 0.5);
    result.latencyP99 = BenchStats::percentile(latencies, 0.99);
    result.lagP50 = BenchStats::percentile(lags, 0.5);
    result.lagP99 = BenchStats::percentile(lags, 0.99);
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

    struct Case
    {
        bool batches;
        int gatherMs;
        int channels;
        std::vector<Result> runs;
        const char *name() const { return !batches ? "per-frame" : gatherMs > 0 ? "gathered" : "batches"; }
    };
    const int shown = GatherPace::ShownGatherMs;
    std::vector<Case> cases = {{false, 0, 1, {}},  {true, 0, 1, {}},  {true, shown, 1, {}},
                               {false, 0, 16, {}}, {true, 0, 16, {}}, {true, shown, 16, {}}};
    for (int round = 0; round < rounds; ++round) {
        for (Case &c : cases) {
            c.runs.push_back(runOnce(c.batches, c.gatherMs, c.channels, seconds, rate));
            const Result &r = c.runs.back();
            std::fprintf(stderr, "round %d %-9s %2d ch: %llu/%llu, cpu %.1f %%, p99 %.2f ms, lag p99 %.2f ms%s\n",
                         round + 1, c.name(), c.channels,
                         static_cast<unsigned long long>(r.delivered), static_cast<unsigned long long>(r.sent),
                         r.cpuTotal, r.latencyP99, r.lagP99,
                         r.errors.isEmpty() ? "" : qPrintable(QStringLiteral(" errors: ") + r.errors.join(' ')));
        }
    }

    std::printf("Bus path, flood of %d frames/s per channel (6-byte frames, 1 Mbit/s), %d rounds of %.0f s, "
                "medians\n",
                rate, rounds, seconds);
    std::printf("  (gathered: batches with the worker gathering %d ms, as while a module's page is shown)\n", shown);
    std::printf("  %-10s %3s %12s %8s %11s %8s %8s %8s %8s %9s %9s %9s\n", "hand-off", "ch", "delivered/s",
                "lost", "hand-offs/s", "CPU %", "GUI %", "worker %", "other %", "lat p50", "lat p99", "lag p99");
    for (const Case &c : cases) {
        std::vector<double> delivered, lost, handOffs, total, gui, worker, other, p50, p99, lag;
        for (const Result &r : c.runs) {
            delivered.push_back(r.deliveredPerSecond);
            lost.push_back(double(r.sent) - double(r.delivered));
            handOffs.push_back(r.handOffsPerSecond);
            total.push_back(r.cpuTotal);
            gui.push_back(r.cpuGui);
            worker.push_back(r.cpuWorker);
            other.push_back(r.cpuOther);
            p50.push_back(r.latencyP50);
            p99.push_back(r.latencyP99);
            lag.push_back(r.lagP99);
        }
        std::printf("  %-10s %3d %12.0f %8.0f %11.0f %8.1f %8.1f %8.1f %8.1f %7.2fms %7.2fms %7.2fms\n",
                    c.name(), c.channels, BenchStats::median(delivered), BenchStats::median(lost),
                    BenchStats::median(handOffs), BenchStats::median(total), BenchStats::median(gui), BenchStats::median(worker), BenchStats::median(other), BenchStats::median(p50),
                    BenchStats::median(p99), BenchStats::median(lag));
    }
    return 0;
}
