// --convert's pace: a candump log of several million frames decoded into a
// recording folder (bus.log, module CSV files, events.csv).
//
//   convert_bench [--frames 3000000] [--folder DIR]
//
// The log is made from the simulated modules (IMU, Ovira8 and Kelvo8 at
// 1M, answering the host's discovery requests, which are marked " T"): 20 s
// of their frames, laid end to end with their times moved on until the log
// holds the frames asked for. The page cache is warm (the log was just
// written); the folder is written to DIR (default: a temporary folder).
#include "can/canmessage.h"
#include "headless/convert.h"
#include "record/candumplog.h"
#include "session/discovery.h"
#include "sim/modules/moduleset.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

const qint64 StartUs = qint64(1702212345) * 1000000;
const qint64 TileUs = 20 * 1000000LL;
const qint64 StepUs = 1000;
const quint16 HostTag = 0x1234;

struct Line
{
    qint64 us;
    CANMessage frame;
    bool sent;
};

struct Wire : ModuleBus
{
    std::vector<Line> *lines;
    void transmit(VirtualModule *, const CANMessage &frame, qint64 atNs) override
    {
        lines->push_back({atNs / 1000, frame, false});
    }
};

// One tile: the modules' frames and the host's requests, times from 0.
std::vector<Line> simulatedTile()
{
    std::vector<Line> lines;
    Wire wire;
    wire.lines = &lines;
    std::vector<std::unique_ptr<VirtualModule>> modules;
    for (const ModuleConfig &c : defaultModuleList())
        modules.push_back(createModule(c));
    Discovery discovery(HostTag, HostTag, HostTag);
    for (qint64 us = 0; us < TileUs; us += StepUs) {
        if (us % (Discovery::IntervalMs * 1000) == 0) {
            const CANMessage request = discovery.nextRequest();
            if (request.length > 0) {
                lines.push_back({us, request, true});
                for (auto &m : modules)
                    m->receive(request, us * 1000, wire);
            }
        }
        for (auto &m : modules)
            m->advance(us * 1000, wire);
    }
    return lines;
}

bool writeLog(const QString &path, qint64 frames)
{
    const std::vector<Line> tile = simulatedTile();
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray can0("can0");
    QByteArray out;
    qint64 written = 0;
    for (qint64 round = 0; written < frames; ++round) {
        for (const Line &l : tile) {
            if (written >= frames)
                break;
            appendLogLine(&out, StartUs + round * TileUs + l.us, can0, l.frame.id, false, false, l.frame.length,
                          l.frame.data, l.sent);
            ++written;
        }
        if (f.write(out) != out.size())
            return false;
        out.clear();
    }
    return true;
}

qint64 folderBytes(const QString &folder)
{
    qint64 bytes = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    qint64 frames = 3000000;
    const int framesAt = args.indexOf(QStringLiteral("--frames"));
    if (framesAt > 0 && framesAt + 1 < args.size())
        frames = args.at(framesAt + 1).toLongLong();
    QTemporaryDir temporary;
    const int folderAt = args.indexOf(QStringLiteral("--folder"));
    const QDir folder(folderAt > 0 && folderAt + 1 < args.size() ? args.at(folderAt + 1) : temporary.path());

    const QString log = folder.filePath(QStringLiteral("convert-%1.log").arg(frames));
    if (!writeLog(log, frames)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(log));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    QString out;
    QString error;
    const qint64 converted = convertLogTo(log, folder.filePath(QStringLiteral("out")), &out, &error);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (converted < 0) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double logMb = double(QFileInfo(log).size()) / 1e6;
    std::printf("%12s %10s %9s %14s %10s %12s\n", "lines", "log MB", "seconds", "lines/s", "log MB/s", "folder MB");
    std::printf("%12lld %10.1f %9.2f %14.0f %10.1f %12.1f\n", static_cast<long long>(frames), logMb, seconds,
                double(frames) / seconds, logMb / seconds, double(folderBytes(out)) / 1e6);
    return 0;
}
