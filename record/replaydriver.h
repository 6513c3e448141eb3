#pragma once

#include "can/busdriver.h"
#include "can/channelcall.h"
#include "can/clock.h"
#include "devices/modulekind.h"

#include <QByteArray>
#include <QString>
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

    // `clock` paces the replay (tests step a ManualClock); null: system clock.
    explicit ReplayDriver(Clock *clock = nullptr);

    // Reads the whole file. False, with *error, when it cannot be read or
    // holds no CAN frame.
    bool load(const QString &path, QString *error);

    // BusDriver. Initialising the first channel starts the playback.
    quint32 initialize(quint16 channel, quint16 btr0btr1) override;
    quint32 uninitialize(quint16 channel) override;
    quint32 getStatus(quint16 channel) override;
    quint32 read(quint16 channel, PcanRecord *record) override;
    quint32 write(quint16 channel, const PcanRecord *record) override;
    quint32 getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length) override;
    QString name() const override;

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

    QString fileName() const { return _fileName; }
    int frameCount() const { return int(_frames.size()); }
    // Lines that were no classic CAN frame (comments, error or FD frames, junk).
    int skippedLines() const { return _skippedLines; }
    // The interface names, by channel slot.
    QVector<QByteArray> channelNames() const { return _channelNames; }
    quint64 writesIgnored() const { return _writesIgnored.load(); }
    // Frames read() has handed out, and frames due by now on open channels
    // that it has not handed out yet (lets tests wait for the worker).
    quint64 framesRead() const { return _framesRead.load(); }
    int framesDue() const;

private:
    struct Frame
    {
        qint64 offsetUs; // since the first frame
        quint32 id;
        quint8 length;
        quint8 msgType;
        quint8 channel;
        quint8 data[8];
    };
    // Tags are kept per kind, by the kind's place in ModuleKinds.
    static constexpr int TagKinds = ModuleKindCount;

    qint64 positionUsLocked() const;
    void anchorLocked();
    void seekLocked(qint64 us);
    void retagLocked(Frame *frame) const;
    static int requestKind(quint32 id, const quint8 *data);
    static int answerKind(quint32 id, const quint8 *data);
    int openSlot(quint16 channel) const;
    // The slot/lock/open check every call starts with.
    using Call = ChannelCall<std::unique_lock<std::mutex>>;
    bool anyOpenLocked() const;

    Clock *_clock;
    QString _fileName;
    std::vector<Frame> _frames;
    QVector<QByteArray> _channelNames;
    int _skippedLines = 0;
    // Tags the recorded host asked with, per kind.
    QVector<quint16> _recordedTags[TagKinds];

    mutable std::mutex _mutex; // guards everything below
    bool _open[16] = {};
    bool _playing = false;
    double _speed = 1.0;
    qint64 _anchorNs = 0;  // clock time at the last play, pause, seek or speed change
    qint64 _anchorUs = 0;  // file position then
    std::vector<size_t> _next; // per channel: index of its next frame
    int _currentTag[TagKinds]; // -1 until the host asks
    std::atomic<quint64> _writesIgnored{0};
    std::atomic<quint64> _framesRead{0};
};
