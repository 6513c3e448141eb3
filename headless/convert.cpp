/*
 * Turns a candump log into a recording folder in two passes over the file's bytes. The first pass
 * collects the interface names and the first time stamp, which the recorder needs before it
 * starts. The second moves a manual clock along the log's times, runs the time-out and health
 * rounds that fall due, and hands each frame to the recorder and, when it is a module's, to the
 * session.
 */
#include "headless/convert.h"

#include "can/busdriver.h"
#include "can/canmessage.h"
#include "can/clock.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"
#include "record/candumplog.h"
#include "record/recorder.h"
#include "record/replaydriver.h"
#include "session/session.h"

#include <QFile>
#include <QVector>

#include <cstdio>
#include <cstring>

namespace {

const qint64 NsPerUs = 1000;
// Time-outs and health rounds go by the log's clock as they would live.
const qint64 RoundNs = 500 * 1000000LL;
// Interfaces after the sixteenth get no channel, and the second pass skips their frames.
const int MaxChannels = 16;

// Each line's frame, in file order.
template<typename Fn>
void forEachLine(const char *begin, const char *end, Fn fn)
{
    // A last line without a newline is still passed on; the end given to fn leaves the newline
    // out.
    while (begin < end) {
        const char *eol = static_cast<const char *>(std::memchr(begin, '\n', size_t(end - begin)));
        const char *lineEnd = eol ? eol : end;
        fn(begin, lineEnd);
        begin = lineEnd + 1;
    }
}

} // namespace

qint64 convertLogTo(const QString &logPath, const QString &outFolder, QString *folder, QString *error)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(logPath, file.errorString());
        return -1;
    }
    const qint64 size = file.size();
    // An empty file is not mapped: begin and end are then both null, no line is visited, and the
    // call ends with the "holds no CAN frame" error.
    const uchar *mapped = size > 0 ? file.map(0, size) : nullptr;
    // Holds the bytes when mapping fails. It is declared out here because mapped then points into
    // it until the second pass is done.
    QByteArray read;
    if (size > 0 && !mapped) {
        read = file.readAll();
        mapped = reinterpret_cast<const uchar *>(read.constData());
    }
    const char *begin = reinterpret_cast<const char *>(mapped);
    const char *end = begin + size;

    // The channels in the order their interfaces first appear, and the first time.
    QVector<QByteArray> names;
    qint64 firstUs = -1;
    {
        LogFrame frame;
        forEachLine(begin, end, [&](const char *b, const char *e) {
            const char *name = nullptr;
            int length = 0;
            if (!parseLogText(b, e, &frame, &name, &length))
                return;
            if (firstUs < 0)
                firstUs = frame.timeUs;
            if (names.size() < MaxChannels) {
                // The lookup uses a view of the file's bytes; only a name seen for the first time
                // is copied.
                const QByteArray n = QByteArray::fromRawData(name, length);
                if (!names.contains(n))
                    names << QByteArray(name, length);
            }
        });
    }
    if (firstUs < 0) {
        *error = QStringLiteral("%1 holds no CAN frame").arg(logPath);
        return -1;
    }

    // Clock, recorder and session are declared in this order because each is used by the later
    // ones through a pointer and has to be destroyed after them.
    ManualClock clock(firstUs * NsPerUs);
    ElapsedClock elapsed(&clock);
    elapsed.start();
    Recorder recorder(&clock);
    recorder.setWaitWhenFull(true);
    recorder.setWallStartUs(firstUs);
    Session session(&recorder, &elapsed);
    if (!recorder.start(outFolder, names, QStringLiteral("converted from %1").arg(logPath))) {
        *error = recorder.lastError();
        return -1;
    }
    *folder = recorder.folder();

    // The tag the recorded host last asked each kind with; -1 before it asked.
    int askedTag[ModuleKindCount];
    std::fill(std::begin(askedTag), std::end(askedTag), -1);
    qint64 frames = 0;
    qint64 nextRoundNs = clock.nowNs() + RoundNs;
    LogFrame frame;
    const char *lastName = nullptr;
    int lastLength = -1;
    int lastChannel = -1;
    forEachLine(begin, end, [&](const char *b, const char *e) {
        const char *name = nullptr;
        int length = 0;
        if (!parseLogText(b, e, &frame, &name, &length))
            return;
        int channel = lastChannel;
        // Looks the name up only when it differs from the line before. The starting length of -1
        // matches no name, so the first frame does not compare against the null lastName.
        if (length != lastLength || std::memcmp(name, lastName, size_t(length)) != 0) {
            channel = names.indexOf(QByteArray::fromRawData(name, length));
            lastName = name;
            lastLength = length;
            lastChannel = channel;
        }
        if (channel < 0)
            return;
        const qint64 t = frame.timeUs * NsPerUs;
        // A merged log's line a little out of order does not turn time back.
        if (t > clock.nowNs())
            clock.setNs(t);
        // Rounds run before the frame is taken, so a module's silence is judged without it. A gap
        // of 2 s from the start makes four rounds in a row, all at the clock's new time.
        while (clock.nowNs() >= nextRoundNs) {
            session.expireSilent();
            session.healthRound();
            nextRoundNs += RoundNs;
        }
        const quint8 type =
            quint8((frame.remote ? PcanMessageType::Rtr : 0) | (frame.extended ? PcanMessageType::Extended : 0));
        CANMessage msg(frame.id, type, frame.length, frame.data, 0);
        const bool standard = !frame.extended && !frame.remote;
        const int asked = standard ? ReplayDriver::requestKind(frame.id, frame.data) : -1;
        if (asked >= 0)
            askedTag[asked] = frameTag(frame.data);
        // The host's own frames are recorded but neither counted nor given to the session; their
        // tag has been noted above.
        if (frame.sent) {
            recorder.frameSent(channel, msg);
            return;
        }
        recorder.frameReceived(channel, msg);
        ++frames;
        // Another host's request (an unmarked log) is none of the modules' answers.
        if (asked >= 0)
            return;
        // Answers to the recorded host's requests are given this session's tag.
        const int answer = standard && asked < 0 ? ReplayDriver::answerKind(frame.id, frame.data) : -1;
        // If the host last asked this kind with tag 3, an answer with 3 gets the session's tag and
        // one with 5 keeps its own. With no request seen yet, the answer is retagged whatever it
        // carries. The recorder was called before this, with the frame as logged.
        if (answer >= 0 && (askedTag[answer] < 0 || askedTag[answer] == frameTag(msg.data)))
            setFrameTag(msg.data, session.tag(ModuleKinds[answer]->code));
        session.takeFrame(msg, clock.nowNs());
    });
    recorder.stop();
    return frames;
}

int convertLog(const QString &logPath, const QString &outFolder)
{
    QString folder;
    QString error;
    const qint64 frames = convertLogTo(logPath, outFolder, &folder, &error);
    // Only a negative count is a failure: a log holding nothing but sent frames gives 0 and still
    // succeeds.
    if (frames < 0) {
        std::fprintf(stderr, "korvane-manager: %s\n", qPrintable(error));
        return 1;
    }
    std::fprintf(stderr, "korvane-manager: %lld frames of %s decoded into %s\n", static_cast<long long>(frames),
                 qPrintable(logPath), qPrintable(folder));
    return 0;
}
