// Opening a long candump log for replay: the time load() takes and the
// program's memory, at 1 and 10 million frames (or the sizes asked).
//
//   replay_bench [--sizes 1000000,10000000] [--folder DIR]
//
// Each size's log is written first (three modules on can0 and a second
// interface, ~47 bytes a line, the host's requests marked " T"), then opened
// in a fresh process of this program, so that one size's memory never shows
// in another's. That process prints its resident memory before and after
// the open, after 20 seeks with a second of frames read at each, and its
// peak; the page cache is warm (the log was just written).
#include "can/clock.h"
#include "can/pcanstatus.h"
#include "record/candumplog.h"
#include "record/replaydriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

const int Seeks = 20;
const qint64 StartUs = qint64(1702212345) * 1000000;
const int WriteChunkLines = 100000;

// "VmRSS:" or "VmHWM:" of this process, in KiB.
long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// 1,000 frames a second: an Ovira8 and an IMU at 400 each on can0, a
// Kelvo8 at 100 on can1 and a discovery request with its answer ten times
// a second.
bool writeLog(const QString &path, qint64 frames)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray out;
    const QByteArray can0("can0"), can1("can1");
    quint8 data[8] = {0, 0x0A, 0xFF, 0xF6, 0x03, 0xE8, 0, 0};
    const quint8 request[8] = {'O', 'V', 'I', 'R', 'D', 'S', 0x12, 0x34};
    const quint8 answer[8] = {0x04, 0x30, 0x02, 0x9B, 0x07, 0xD1, 0x12, 0x34};
    for (qint64 i = 0; i < frames; ++i) {
        const qint64 t = StartUs + i * 1000;
        data[0] = quint8(i);
        data[7] = quint8(i >> 8);
        const int slot = int(i % 10);
        if (i % 100 == 0)
            appendLogLine(&out, t, can0, 0x006, false, false, 8, request, true);
        else if (i % 100 == 1)
            appendLogLine(&out, t, can0, 0x006, false, false, 8, answer, false);
        else if (slot == 9)
            appendLogLine(&out, t, can1, 0x470, false, false, 8, data, false);
        else
            appendLogLine(&out, t, can0, slot < 5 ? 0x400 + slot % 4 : 0x012 + slot % 2, false, false, 8, data, false);
        if (i % WriteChunkLines == WriteChunkLines - 1) {
            if (f.write(out) != out.size())
                return false;
            out.clear();
        }
    }
    return f.write(out) == out.size();
}

int openOne(const QString &path)
{
    const long before = statusKb("VmRSS:");
    ManualClock clock;
    ReplayDriver replay(&clock);
    QString error;
    QElapsedTimer timer;
    timer.start();
    if (!replay.load(path, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double openMs = double(timer.nsecsElapsed()) / 1e6;
    const long opened = statusKb("VmRSS:");
    for (int slot = 0; slot < replay.channelNames().size(); ++slot)
        replay.initialize(pcanHandleOfSlot(slot), PcanBaud::Baud1M);
    timer.restart();
    quint64 read = 0;
    for (int i = 0; i < Seeks; ++i) {
        replay.seek(replay.duration() * (i * 7 % Seeks) / Seeks);
        clock.advanceMs(1000);
        PcanRecord record;
        for (int slot = 0; slot < replay.channelNames().size(); ++slot) {
            while (replay.read(pcanHandleOfSlot(slot), &record) == PcanStatus::Ok)
                ++read;
        }
    }
    const double seekMs = double(timer.nsecsElapsed()) / 1e6 / Seeks;
    std::printf("%lld %.1f %ld %ld %ld %ld %.2f %llu %d\n", qint64(replay.frameCount()), openMs, before, opened,
                statusKb("VmRSS:"), statusKb("VmHWM:"), seekMs, static_cast<unsigned long long>(read),
                replay.indexEntries());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int open = args.indexOf(QStringLiteral("--open"));
    if (open > 0 && open + 1 < args.size())
        return openOne(args.at(open + 1));

    QList<qint64> sizes = {1000000, 10000000};
    const int sizesAt = args.indexOf(QStringLiteral("--sizes"));
    if (sizesAt > 0 && sizesAt + 1 < args.size()) {
        sizes.clear();
        for (const QString &s : args.at(sizesAt + 1).split(QLatin1Char(',')))
            sizes << s.toLongLong();
    }
    QTemporaryDir temporary;
    const int folderAt = args.indexOf(QStringLiteral("--folder"));
    const QDir folder(folderAt > 0 && folderAt + 1 < args.size() ? args.at(folderAt + 1) : temporary.path());

    std::printf("%12s %10s %9s %12s %12s %12s %10s %9s %8s\n", "frames", "MB", "open ms", "RSS before",
                "RSS opened", "RSS played", "peak KiB", "seek ms", "entries");
    for (qint64 frames : sizes) {
        const QString path = folder.filePath(QStringLiteral("replay-%1.log").arg(frames));
        if (!QFile::exists(path) && !writeLog(path, frames)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        QProcess child;
        child.start(app.applicationFilePath(), {QStringLiteral("--open"), path});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "%s", child.readAllStandardError().constData());
            return 1;
        }
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
        if (f.size() < 9)
            return 1;
        std::printf("%12s %10.0f %9s %12s %12s %12s %10s %9s %8s\n", f.at(0).constData(),
                    double(QFileInfo(path).size()) / 1e6, f.at(1).constData(), f.at(3 - 1).constData(),
                    f.at(3).constData(), f.at(4).constData(), f.at(5).constData(), f.at(6).constData(),
                    f.at(8).constData());
        if (folderAt < 0)
            QFile::remove(path);
    }
    return 0;
}
