// Recording at the full rate of a saturated 1 Mbit/s channel: frames per
// second received and recorded, and how late the GUI thread answers, with
// and without recording, side by side in one run.
//
//   record_bench [--seconds N] [--rounds N] [--folder DIR]
//
// The main window runs on the simulated bus (system clock) with three Ovira8
// modules set to 1000 Hz, an IMU and a Kelvo8: more than the wire carries,
// so the channel is saturated. A helper thread posts a probe to the GUI
// thread every 10 ms; the probe's latency is the time from posting to
// running, behind every queued frame.
#include "can/cancontrol.h"
#include "can/canmessage.h"
#include "app/manager.h"
#include "sim/modules/moduleset.h"
#include "pages/ovirawidget.h"
#include "record/recorder.h"
#include "sim/simbus.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char Modules[] = "ovira8:2001,ovira8:2002,ovira8:2003,imu:1001,kelvo8:3001";
const int ProbeIntervalMs = 10;
const int DiscoveryMs = 2500;

// One measured stretch. With recording off, framesRecorded and dropped stay 0.
struct Phase
{
    bool recording = false;
    double seconds = 0;
    quint64 framesReceived = 0;
    quint64 framesRecorded = 0;
    quint64 dropped = 0;
    std::vector<double> latencyMs;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Posts probes to `target` from its own thread; each records its latency.
class Prober
{
public:
    explicit Prober(QObject *target) : _target(target) {}
    ~Prober() { stop(); }

    void start()
    {
        _run = true;
        _thread = std::thread([this] {
            while (_run.load()) {
                const auto posted = std::chrono::steady_clock::now();
                // Queued explicitly, so the probe waits its turn in the target's event loop, which
                // has to be running for a latency to be recorded. It uses this object's mutex and
                // list when it runs, so the Prober must still exist then.
                QMetaObject::invokeMethod(_target, [this, posted] {
                    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - posted).count();
                    std::lock_guard<std::mutex> locker(_mutex);
                    _latencies.push_back(ms);
                }, Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(ProbeIntervalMs));
            }
        });
    }
    // Waits for the thread to leave its loop, which can take one probe interval. Probes already
    // posted stay queued. A second call finds nothing to join, as when the destructor follows the
    // explicit stop in main.
    void stop()
    {
        _run = false;
        if (_thread.joinable())
            _thread.join();
    }
    // Swapping empties the list, so each call returns just the latencies recorded since the
    // previous one.
    std::vector<double> take()
    {
        std::lock_guard<std::mutex> locker(_mutex);
        std::vector<double> out;
        out.swap(_latencies);
        return out;
    }

private:
    QObject *_target;
    std::atomic<bool> _run{false};
    std::thread _thread;
    std::mutex _mutex;
    std::vector<double> _latencies;
};

// Keeps the GUI thread handling events without sleeping in between. A long handler can carry it
// past `ms`, which is why main times each phase itself instead of relying on the requested length.
void runFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

// Brings up the window and its modules, measures the phases through the whole application, then
// runs the recorder twice without the window to see what the writer manages alone.
int main(int argc, char **argv)
{
    registerCANMessageType();
    QApplication app(argc, argv);
    int seconds = 5;
    int rounds = 2;
    QString folder;
    const QStringList args = app.arguments();
    // An option in last place has no value and is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--seconds")
            seconds = args[++i].toInt();
        else if (args[i] == "--rounds")
            rounds = args[++i].toInt();
        else if (args[i] == "--folder")
            folder = args[++i];
    }
    QTemporaryDir temp;
    if (folder.isEmpty())
        folder = temp.path();

    QVector<ModuleConfig> modules;
    QString error;
    if (!parseModuleList(QString::fromLatin1(Modules), &modules, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    SimBus bus(nullptr, 2);
    for (const ModuleConfig &m : modules)
        bus.addModule(createModule(m));
    // Declared after the bus, so it is destroyed before the bus it was given.
    Manager window(&bus);
    window.resize(1100, 800);
    window.show();
    std::atomic<quint64> received{0};
    // With the window as context the counter runs in the GUI thread, so a frame counts once it has
    // been delivered there.
    QObject::connect(window.can(), &CANControl::message, &window, [&](int, const CANMessage &) { ++received; });
    window.findChild<QPushButton *>("_pbCANChannelsRefresh")->click();
    window.findChild<QPushButton *>("_pbCANEnable")->click();
    runFor(DiscoveryMs);
    // Only pages that exist by now are switched to 1000 Hz; the report prints how many were found.
    const QList<OviraWidget *> ovira = window.findChildren<OviraWidget *>();
    for (OviraWidget *page : ovira) {
        page->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(0); // 1000 Hz
        page->findChild<QPushButton *>("_pbSendConfig")->click();
    }
    runFor(1000);

    Prober prober(&window);
    prober.start();
    Recorder *recorder = window.recorder();
    std::vector<Phase> phases;
    for (int round = 0; round < rounds; ++round) {
        // Alternating within each round spreads any slow drift of the machine over both kinds of
        // phase.
        for (bool recording : {false, true}) {
            Phase phase;
            phase.recording = recording;
            if (recording && !window.startRecording(folder)) {
                std::fprintf(stderr, "cannot record in %s\n", qPrintable(folder));
                return 1;
            }
            runFor(200);
            // Throws away the probes from the settling time, which would otherwise bring the cost
            // of starting a recording into the latencies.
            prober.take();
            // The counters run on, so the phase is the difference from these two readings.
            const quint64 r0 = received.load();
            const quint64 w0 = recorder->framesRecorded();
            QElapsedTimer t;
            t.start();
            runFor(seconds * 1000);
            phase.seconds = double(t.nsecsElapsed()) / 1e9;
            phase.framesReceived = received.load() - r0;
            // Taken before the recorder stops, so closing the recording does not count as latency.
            phase.latencyMs = prober.take();
            if (recording) {
                recorder->stop();
                // Read after stop(), so frames still queued at the end of the phase are included.
                // The drop counters below have no such baseline and are taken as they stand.
                phase.framesRecorded = recorder->framesRecorded() - w0;
                phase.dropped = recorder->droppedFrames() + recorder->droppedRows();
                QDir(recorder->folder()).removeRecursively();
            }
            phases.push_back(phase);
        }
    }
    // From here the main thread blocks in joins instead of running events, so further probes would
    // only pile up.
    prober.stop();
    // A total since the bus was created, set-up and both kinds of phase included.
    const quint64 lostOnWire = bus.droppedModuleFrames();

    // The writer's ceiling: frames pushed from another thread as fast as it
    // goes, paced only by the queue, until stop() has written them all.
    const int burstFrames = 2000000;
    Recorder alone;
    alone.setQueueCapacity(Recorder::DefaultQueueCapacity);
    alone.start(folder, {"can0"}, QStringLiteral("bench"));
    QElapsedTimer burst;
    burst.start();
    std::thread pusher([&] {
        CANMessage msg(0x430);
        for (int i = 0; i < burstFrames; ++i) {
            msg.data[0] = quint8(i);
            alone.frameReceived(0, msg);
            // Gives way 489 times over the 2,000,000 frames, which adds at least 49 ms to the run.
            if (i % 4096 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // The pusher has to finish first, so that no frame is offered once stop() begins.
    pusher.join();
    alone.stop();
    // Measured after stop(), so the rate includes the time to write out what was still queued.
    const double burstSeconds = double(burst.nsecsElapsed()) / 1e9;
    QDir(alone.folder()).removeRecursively();

    std::printf("modules: %s, %zu Ovira8 pages set to 1000 Hz; %d s per phase\n", Modules, size_t(ovira.size()), seconds);
    std::printf("%-10s %12s %12s %8s %10s %10s %10s\n", "phase", "received/s", "recorded/s", "lost", "lat p50", "lat p99", "lat max");
    for (const Phase &p : phases) {
        std::printf("%-10s %12.0f %12s %8llu %8.2fms %8.2fms %8.2fms\n", p.recording ? "recording" : "off",
                    double(p.framesReceived) / p.seconds,
                    p.recording ? qPrintable(QString::number(double(p.framesRecorded) / p.seconds, 'f', 0)) : "-",
                    static_cast<unsigned long long>(p.dropped), percentile(p.latencyMs, 0.5),
                    percentile(p.latencyMs, 0.99), percentile(p.latencyMs, 1.0));
    }
    std::printf("frames the saturated wire could not carry (modules' own loss): %llu\n",
                static_cast<unsigned long long>(lostOnWire));
    std::printf("writer alone, flat out: %d frames offered in %.2f s, %.0f frames/s written, %llu lost to the full queue\n",
                burstFrames, burstSeconds, double(alone.framesRecorded()) / burstSeconds,
                static_cast<unsigned long long>(alone.droppedFrames()));

    // The same writer offered 100,000 frames/s for 3 s: does it keep up?
    const int pacedRate = 100000;
    const int pacedSeconds = 3;
    Recorder paced;
    paced.start(folder, {"can0"}, QStringLiteral("bench"));
    std::thread pacer([&] {
        CANMessage msg(0x430);
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < pacedRate * pacedSeconds; ++i) {
            // Frames go in batches of 1000, one every 10 ms: i = 1000 is due at 1000 * 1000000 /
            // 100000 = 10000 us. Due times count from the start, so a late wake-up is caught up
            // rather than added to the next. The product passes the range of int, hence qint64.
            if (i % 1000 == 0)
                std::this_thread::sleep_until(begin + std::chrono::microseconds(qint64(i) * 1000000 / pacedRate));
            msg.data[0] = quint8(i);
            paced.frameReceived(0, msg);
        }
    });
    pacer.join();
    paced.stop();
    std::printf("writer alone at %d frames/s for %d s: %llu written, %llu lost\n", pacedRate, pacedSeconds,
                static_cast<unsigned long long>(paced.framesRecorded()),
                static_cast<unsigned long long>(paced.droppedFrames()));
    QDir(paced.folder()).removeRecursively();
    return 0;
}
