// Publishing every set to an MQTT broker, through the whole main window on
// the simulated bus (system clock), side by side with publishing off:
//   three modules   the default simulated bus (IMU, Ovira8, Kelvo8) on one channel
//   16 channels     the same, plus a node sending an Ovira8's data frames at
//                   --rate frames a second; every open channel hears every
//                   frame, so 16 channels bring 16 times as many sets
//
//   publish_bench [--seconds N] [--rate FRAMES_PER_S]
//
// A mosquitto of the benchmark's own on 127.0.0.1 takes the messages;
// mosquitto_sub, subscribed to the readings, stamps each on arrival (its %U),
// and the latency is that stamp less the reading's own time (the frame's
// arrival at the host, on the same wall clock). CPU: utime + stime of this
// process (every thread: window, worker, publisher), and of the broker and
// the subscriber apart.
#include "mqttrig.h"
#include "bench/benchstats.h"

#include "app/busconnection.h"
#include "app/manager.h"
#include "app/modulewatch.h"
#include "can/cancontrol.h"
#include "can/canmessage.h"
#include "publish/mqttpublisher.h"
#include "publish/publishfeed.h"
#include "pages/messagebox.h"
#include "sim/modules/moduleset.h"
#include "sim/simbus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const quint32 OviraBase = 0x430; // the simulated Ovira8's
const int OviraFramesPerSet = 3; // pressure mode: ports 1-4, 5-8, status
const int SettleMs = 1500;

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

double cpuSecondsSelf()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 13)
        return 0;
    return double(f.at(11).toULongLong() + f.at(12).toULongLong()) / double(sysconf(_SC_CLK_TCK));
}

// An Ovira8's data frames at base 0x430 in turn, one every period.
class OviraFlood : public VirtualModule
{
public:
    explicit OviraFlood(qint64 periodNs) : _periodNs(periodNs) {}

    int bitRate() const override { return 1000000; }
    void receive(const CANMessage &, qint64, ModuleBus &) override {}
    void advance(qint64 nowNs, ModuleBus &bus) override
    {
        if (_nextNs < 0)
            _nextNs = nowNs;
        while (_nextNs <= nowNs) {
            CANMessage frame(OviraBase + quint32(_n++ % OviraFramesPerSet));
            frame.length = 8;
            for (int i = 0; i < 8; ++i)
                frame.data[i] = quint8(_n + i);
            bus.transmit(this, frame, _nextNs);
            _nextNs += _periodNs;
        }
    }
    qint64 nextTransmitNs() const override { return _nextNs < 0 ? 0 : _nextNs; }
    QString describe() const override { return QStringLiteral("ovira flood"); }

private:
    qint64 _periodNs;
    qint64 _nextNs = -1;
    quint64 _n = 0;
};

// mosquitto_sub on the readings: each line "%U topic payload".
class Subscriber
{
public:
    explicit Subscriber(const MqttRig::Broker &broker)
    {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] { take(); });
        _process.start(QStringLiteral("mosquitto_sub"),
                       {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t", "korvane/+/+/reading",
                        "-F", "%U %t %p"});
        _process.waitForStarted();
    }
    ~Subscriber()
    {
        _process.terminate();
        _process.waitForFinished(3000);
    }
    qint64 pid() const { return _process.processId(); }

    bool measuring = false;
    quint64 received = 0;        // every reading, measuring or not
    std::vector<double> latencyMs; // while measuring

private:
    // Lines are only kept while measuring, and read afterwards, so that
    // reading them costs the measured process nothing.
    void take()
    {
        const QByteArray out = _process.readAllStandardOutput();
        received += quint64(out.count('\n'));
        if (measuring)
            _kept += out;
    }

public:
    // The latencies of the lines kept while measuring; forgets them.
    void readKept()
    {
        int start = 0;
        int nl;
        while ((nl = _kept.indexOf('\n', start)) >= 0) {
            const QByteArray line = _kept.mid(start, nl - start);
            start = nl + 1;
            const int space = line.indexOf(' ');
            const int at = line.indexOf("\"time\":");
            if (space < 0 || at < 0)
                continue;
            const int end = line.indexOf(',', at);
            const double arrived = line.left(space).toDouble();
            const double sent = line.mid(at + 7, end - at - 7).toDouble();
            latencyMs.push_back((arrived - sent) * 1000.0);
        }
        _kept.clear();
    }

private:
    QProcess _process;
    QByteArray _kept;
};

struct Phase
{
    double seconds = 0;
    double cpuSelf = 0;   // % of one core
    double cpuBroker = 0; // broker + subscriber
    quint64 published = 0;
    quint64 dropped = 0;
    std::vector<double> latencyMs;
};

struct Result
{
    Phase off;
    Phase on;
    quint64 lost = 0; // published and never received
    QString problem;
};

Result runCase(int channels, int floodRate, double seconds, const MqttRig::Broker &broker, qint64 brokerPid)
{
    Result result;
    SimBus bus(nullptr, channels);
    bus.setReceiveQueueLimit(SimBus::DefaultReceiveQueueLimit);
    for (const ModuleConfig &m : defaultModuleList())
        bus.addModule(createModule(m));

    MqttPublisher::Config config;
    QString error;
    parseMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1/korvane").arg(broker.port()), &config.target, &error);
    // Room for a second of the busiest case.
    config.queueCapacity = 1 << 16;
    MqttPublisher publisher(config);
    Subscriber subscriber(broker);

    Manager window(&bus);
    window.show();
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("_tabs"));
    window.findChild<QPushButton *>(QStringLiteral("_pbCANChannelsRefresh"))->click();
    runEvents(3000, [&] { return !window.connection()->busy(); });
    window.findChild<QPushButton *>(QStringLiteral("_pbCANEnable"))->click();
    runEvents(10000, [&] { return tabs->count() >= 4; });
    if (tabs->count() < 4) {
        result.problem = QStringLiteral("only %1 tabs").arg(tabs->count());
        return result;
    }
    tabs->setCurrentIndex(0);
    for (int i = 1; i < channels; ++i)
        window.can()->initializeChannel(i);
    if (floodRate > 0)
        bus.addModule(std::unique_ptr<VirtualModule>(new OviraFlood(1000000000LL / floodRate)));

    auto measure = [&](Phase *phase, const std::function<quint64()> &published) {
        runEvents(SettleMs, [] { return false; });
        const quint64 publishedBefore = published();
        const quint64 droppedBefore = publisher.status().dropped;
        const double self = cpuSecondsSelf();
        const double others = cpuSecondsOf(brokerPid) + cpuSecondsOf(subscriber.pid());
        subscriber.latencyMs.clear();
        subscriber.measuring = true;
        QElapsedTimer run;
        run.start();
        runEvents(int(seconds * 1000), [] { return false; });
        phase->seconds = double(run.nsecsElapsed()) / 1e9;
        phase->cpuSelf = (cpuSecondsSelf() - self) / phase->seconds * 100.0;
        phase->cpuBroker =
            (cpuSecondsOf(brokerPid) + cpuSecondsOf(subscriber.pid()) - others) / phase->seconds * 100.0;
        phase->published = published() - publishedBefore;
        phase->dropped = publisher.status().dropped - droppedBefore;
        // Readings published in the window that are still on their way.
        runEvents(1000, [] { return false; });
        subscriber.measuring = false;
        subscriber.readKept();
        phase->latencyMs = subscriber.latencyMs;
    };

    measure(&result.off, [] { return quint64(0); });
    publisher.start();
    runEvents(5000, [&] { return publisher.status().state == MqttPublisher::State::Connected; });
    if (publisher.status().state != MqttPublisher::State::Connected) {
        result.problem = QStringLiteral("not connected: %1").arg(MqttPublisher::stateText(publisher.status()));
        return result;
    }
    window.watch()->publishTo(&publisher, 0);
    measure(&result.on, [&] { return window.watch()->feed()->readingsPublished(); });
    // What was published reaches the subscriber.
    const quint64 total = window.watch()->feed()->readingsPublished();
    window.can()->setReceive(false);
    runEvents(5000, [&] { return subscriber.received >= window.watch()->feed()->readingsPublished(); });
    const quint64 finalTotal = std::max(total, window.watch()->feed()->readingsPublished());
    result.lost = finalTotal > subscriber.received ? finalTotal - subscriber.received : 0;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    BenchStats::offscreenByDefault();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nkorvane.publish.info=false"));
    registerCANMessageType();
    const BenchStats::Args args(app.arguments());
    const double seconds = args.number("--seconds", 5);
    const int rate = int(args.number("--rate", 8000));

    // On 16 channels the window hears its own discovery requests on the
    // other channels and may take one for a module it refuses: no box waits.
    MessageBoxSeam::setHandler([](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                  QMessageBox::StandardButtons, QMessageBox::StandardButton) { return QMessageBox::Ok; });
    QTemporaryDir dir;
    MqttRig::Broker broker(dir.path());
    if (!broker.start()) {
        std::fprintf(stderr, "publish_bench: cannot start mosquitto\n");
        return 1;
    }
    const qint64 brokerPid = broker.pid();

    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("publishing every set; %.0f s per phase; mosquitto on 127.0.0.1\n\n", seconds);
    std::printf("%-34s %10s %10s %9s %9s %9s %9s %8s %8s\n", "case", "sets/s", "CPU off", "CPU on", "added",
                "broker", "p50", "p99", "dropped");
    struct Case
    {
        const char *name;
        int channels;
        int flood;
    };
    const Case cases[] = {
        {"three modules, 1 channel", 1, 0},
        {"16 channels", 16, rate},
    };
    for (const Case &c : cases) {
        const Result r = runCase(c.channels, c.flood, seconds, broker, brokerPid);
        if (!r.problem.isEmpty()) {
            std::printf("%-34s %s\n", c.name, qPrintable(r.problem));
            continue;
        }
        char name[64];
        std::snprintf(name, sizeof name, "%s", c.name);
        if (c.flood > 0)
            std::snprintf(name, sizeof name, "16 channels, +%d frames/s", c.flood);
        std::printf("%-34s %10.0f %9.1f%% %8.1f%% %8.1f%% %8.1f%% %7.2fms %7.2fms %8llu\n", name,
                    double(r.on.published) / r.on.seconds, r.off.cpuSelf, r.on.cpuSelf, r.on.cpuSelf - r.off.cpuSelf,
                    r.on.cpuBroker, BenchStats::percentile(r.on.latencyMs, 0.5), BenchStats::percentile(r.on.latencyMs, 0.99),
                    static_cast<unsigned long long>(r.on.dropped));
        if (r.lost > 0)
            std::printf("  %llu readings published and not received\n", static_cast<unsigned long long>(r.lost));
    }
    return 0;
}
