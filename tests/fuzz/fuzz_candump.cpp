// libFuzzer target: the candump parser and the replay over any text.
// Every line that parses must print back to a line that parses to the same
// frame; the whole input, as a log, must load (or be refused) and play to
// its end with a seek on the way, without a fault.
#include "can/clock.h"
#include "can/pcanstatus.h"
#include "record/candumplog.h"
#include "record/replaydriver.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

bool sameFrame(const LogFrame &a, const LogFrame &b)
{
    return a.timeUs == b.timeUs && a.interface == b.interface && a.id == b.id && a.extended == b.extended
        && a.remote == b.remote && a.length == b.length && a.sent == b.sent
        && std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

void roundTrips(const char *begin, const char *end)
{
    LogFrame frame;
    const char *name = nullptr;
    int nameLength = 0;
    if (!parseLogText(begin, end, &frame, &name, &nameLength))
        return;
    if (name < begin || name + nameLength > end || nameLength <= 0)
        std::abort();
    frame.interface = QByteArray(name, nameLength);
    QByteArray printed;
    appendLogLine(&printed, frame);
    LogFrame back;
    if (!parseLogLine(printed, &back) || !sameFrame(frame, back))
        std::abort();
}

QString logPath()
{
    static const QString path = QStringLiteral("/dev/shm/korvane-fuzz-%1.log").arg(getpid());
    return path;
}

void replays(const uint8_t *data, size_t size)
{
    {
        QFile file(logPath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    ManualClock clock;
    ReplayDriver replay(&clock);
    QString error;
    if (!replay.load(logPath(), &error)) {
        if (error.isEmpty())
            std::abort();
        return;
    }
    const int channels = replay.channelNames().size();
    if (channels < 1 || channels > 16 || replay.duration() < 0)
        std::abort();
    for (int slot = 0; slot < channels; ++slot)
        replay.initialize(pcanHandleOfSlot(slot), PcanBaud::Baud1M);
    PcanRecord record;
    auto drain = [&] {
        for (int slot = 0; slot < channels; ++slot) {
            while (replay.read(pcanHandleOfSlot(slot), &record) == PcanStatus::Ok) {
                if (record.len > 8)
                    std::abort();
            }
        }
    };
    replay.seek(replay.duration() / 2);
    drain();
    replay.setSpeed(ReplayDriver::MaxSpeed);
    clock.advanceNs(qint64(replay.duration() * 1e9 / ReplayDriver::MaxSpeed) + 1000000);
    drain();
    if (!replay.atEnd() || replay.framesDue() != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The notes on each odd log would drown the fuzzer's own lines.
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const char *end = text + size;
    for (const char *line = text; line < end;) {
        const char *newline = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
        const char *stop = newline ? newline : end;
        roundTrips(line, stop);
        line = stop + 1;
    }
    replays(data, size);
    return 0;
}
