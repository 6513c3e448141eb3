#pragma once

#include "can/busdriver.h"
#include "can/channelcall.h"
#include "can/clock.h"
#include "devices/modulekind.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <mutex>
#include <vector>

// A candump log (ours or "candump -l"'s) played back as the bus, at the pace
// it was recorded, scaled by the speed. Each interface named in the file is
// one channel, in the order they first appear. Frames marked as sent (" T")
// were the recording host's own and are not played; writes go nowhere and
// are logged.
//
// The file is streamed, never held: load() reads it once to learn its
// channels, times and tags and keeps a sparse index (one entry per 1,024
// frames of a channel or per 4 MB), and each open channel reads its own
// lines as they fall due, through a small window that puts lines logged a
// little out of order (merged logs) back in time order.
//
// The replay has its own time base, clock(): time that moves only while the
// log plays, at its speed. Stamps, time-outs, rates and gaps measured on it
// are the log's, whatever the speed, however late the reader, and hold still
// while paused. A seek moves it on by the refill span (at most
// RefillSeconds): the frames of that span before the new position are due
// at once, stamped as the log has them, so plots carry on with the log's
// lead-up to the position and nobody times out.
//
// A time that jumps by more than a day from the line before starts a new
// segment, played on right after the one before; jumps(), skipped lines and
// interfaces left out for want of slots are told by notes().
//
// Modules answer discovery with the tag of the request they heard, and each
// run of the manager draws new tags: announcements and IMU information
// frames are given the tag this run asks with, learned from its requests,
// so discovery works as on a live bus.
//
// Internally locked; safe to call from the GUI thread and the worker at once.
class ReplayDriver : public BusDriver
{
public:
    static constexpr double MinSpeed = 0.25;
    static constexpr double MaxSpeed = 16.0;
    // The longest plot window of a page, so a seek refills every plot to the
    // position; modules time out on what has been heard (the refill's own
    // announcements), not on this jump of the clock.
    static constexpr double RefillSeconds = 30.0;
    // A time stamp this far from the one before starts a new segment.
    static constexpr qint64 SegmentJumpUs = 86400LL * 1000000;

    // `clock` paces the replay (tests step a ManualClock); null: system clock.
    explicit ReplayDriver(Clock *clock = nullptr);
    ~ReplayDriver() override;

    // Reads the file through once. False, with *error, when it cannot be
    // read or holds no CAN frame. What was odd in it is in notes(), also
    // logged here once as warnings (stderr).
    bool load(const QString &path, QString *error);

    // BusDriver. Initialising the first channel starts the playback.
    quint32 initialize(quint16 channel, quint16 btr0btr1) override;
    quint32 uninitialize(quint16 channel) override;
    quint32 getStatus(quint16 channel) override;
    quint32 read(quint16 channel, PcanRecord *record) override;
    quint32 readStamped(quint16 channel, PcanRecord *record, qint64 *ageNs) override;
    // `*arrivedNs` on clock(): the frame's place in the log, however late the
    // reader reads the clock after the call.
    quint32 readArrival(quint16 channel, PcanRecord *record, qint64 *ageNs, qint64 *arrivedNs) override;
    quint32 write(quint16 channel, const PcanRecord *record) override;
    quint32 getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length) override;
    QString name() const override;
    Clock *clock() override { return &_playedClock; }

    // The kind (its place in ModuleKinds) whose discovery request `id` and
    // `data` are, or whose announcement or information frame; -1 for none.
    static int requestKind(quint32 id, const quint8 *data);
    static int answerKind(quint32 id, const quint8 *data);

    void play();
    void pause();
    bool isPlaying() const;
    // Clamped to MinSpeed..MaxSpeed.
    void setSpeed(double factor);
    double speed() const;
    // Seconds from the first frame; position() stops at duration().
    double duration() const;
    double position() const;
    void seek(double seconds);
    bool atEnd() const;
    // Time played so far, on clock().
    qint64 playedNs() const;

    QString fileName() const { return _fileName; }
    int frameCount() const { return int(qMin<qint64>(_frameCount, INT_MAX)); }
    // Lines that were no classic CAN frame (comments, error or FD frames,
    // junk, times past MaxLogSeconds); blank lines are not counted.
    int skippedLines() const { return int(qMin<qint64>(_skipped, INT_MAX)); }
    qint64 firstSkippedLine() const { return _firstSkippedLine; }
    // The interface names, by channel slot.
    QVector<QByteArray> channelNames() const { return _channelNames; }
    // Interfaces past the last channel slot, whose frames are not played.
    QVector<QByteArray> leftOutInterfaces() const { return _leftOut; }
    struct Jump
    {
        qint64 line;   // of the first frame after the jump
        qint64 fromUs; // the time before it, as logged
        qint64 toUs;   // the time after it
    };
    QVector<Jump> jumps() const { return _jumps; }
    // One line each: skipped lines, time jumps, interfaces left out. Empty
    // for a clean log.
    QStringList notes() const { return _notes; }
    // Index entries kept (memory that grows with the file, 1/1,024 of it).
    int indexEntries() const;

    quint64 writesIgnored() const { return _writesIgnored.load(); }
    // Frames read() has handed out, and frames due by now on open channels
    // that it has not handed out yet (lets tests wait for the worker).
    quint64 framesRead() const { return _framesRead.load(); }
    int framesDue() const;

private:
    struct Frame
    {
        qint64 offsetUs; // since the first frame, segments laid end to end
        qint64 line;     // keeps frames of the same time in file order
        quint32 id;
        quint8 length;
        quint8 msgType;
        quint8 data[8];
    };
    // Where a channel's reading may start: its line, and what is known there.
    struct IndexEntry
    {
        qint64 byte;
        qint64 line;
        qint64 offsetUs; // of the channel's frame on that line
        int segment;
    };
    struct Segment
    {
        qint64 byte; // its first frame's line
        qint64 firstUs = 0;
        qint64 lastUs = 0;
        qint64 startUs = 0; // where it starts in the replay
    };
    // One open channel's reading of the file.
    struct Cursor
    {
        qint64 byte = 0;     // the next line to read
        qint64 line = 0;     // its number, from 1
        int segment = 0;     // the segment that line is in
        QByteArray buffer;   // file text from bufferByte
        qint64 bufferByte = 0;
        int bufferAt = 0;
        int chunkBytes = 64 * 1024;
        bool atFileEnd = false;
        bool skipRest = false; // in a line too long to be a frame
        std::vector<Frame> window; // a heap, earliest first
    };
    class PlayedClock : public Clock
    {
    public:
        explicit PlayedClock(const ReplayDriver *replay) : _replay(replay) {}
        qint64 nowNs() const override { return _replay->playedNs(); }

    private:
        const ReplayDriver *_replay;
    };
    // Tags are kept per kind, by the kind's place in ModuleKinds.
    static constexpr int TagKinds = ModuleKindCount;

    bool scan(QString *error);
    void makeNotes();
    qint64 offsetOf(qint64 rawUs, int segment) const;
    qint64 positionUsLocked() const;
    qint64 playedNsLocked() const;
    // Played time when the position is `positionUs`, the clock read once.
    qint64 playedNsAtLocked(qint64 positionUs) const;
    void anchorLocked();
    void seekLocked(qint64 us);
    void placeLocked(int slot, qint64 fromUs);
    bool fillLocked(Cursor &cursor, int slot) const;
    bool nextLineLocked(Cursor &cursor, const char **begin, const char **end, qint64 *byte) const;
    void retagLocked(Frame *frame) const;
    int openSlot(quint16 channel) const;
    // The slot/lock/open check every call starts with.
    using Call = ChannelCall<std::unique_lock<std::mutex>>;
    bool anyOpenLocked() const;

    Clock *_clock;
    PlayedClock _playedClock;
    QString _fileName;
    QVector<QByteArray> _channelNames;
    QVector<QByteArray> _leftOut;
    qint64 _leftOutFrames = 0;
    qint64 _frameCount = 0;
    qint64 _skipped = 0;
    qint64 _firstSkippedLine = 0;
    QByteArray _firstSkippedText;
    QVector<Jump> _jumps;
    QStringList _notes;
    std::vector<Segment> _segments;
    std::vector<std::vector<IndexEntry>> _index; // per channel
    qint64 _durationUs = 0;
    // Tags the recorded host asked with, per kind.
    QVector<quint16> _recordedTags[TagKinds];

    mutable std::mutex _mutex; // guards everything below
    mutable QFile _file;
    bool _open[16] = {};
    bool _playing = false;
    double _speed = 1.0;
    qint64 _anchorNs = 0;       // clock time at the last play, pause, seek or speed change
    qint64 _anchorUs = 0;       // file position then
    qint64 _anchorPlayedNs = 0; // played time then
    mutable std::vector<Cursor> _cursors; // per channel
    int _currentTag[TagKinds]; // -1 until the host asks
    std::atomic<quint64> _writesIgnored{0};
    std::atomic<quint64> _framesRead{0};
};
