#pragma once

#include "can/bustraffic.h"
#include "can/canmessage.h"
#include "can/clock.h"
#include "devices/rowassembler.h"
#include "record/recordwriter.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>

class Device;

// One recording at a time: a folder named by its local start time
// (2026-12-21T14-02-11) holding bus.log (every frame received and sent, in
// candump's log format), one CSV per module with its settings and readings,
// and events.csv. The calls only queue; a RecordWriter thread writes.
// With no recording running every call returns at once.
//
// frameReceived(), framesReceived() and frameSent() are safe from any thread
// (the worker's signals may be connected directly); everything else is GUI thread.
class Recorder : public QObject
{
    Q_OBJECT

public:
    // Items the queue holds before it refuses more: about 16 s of a
    // saturated 1 Mbit/s channel.
    static const int DefaultQueueCapacity = 1 << 17;

    // `clock` times the recording (tests step a ManualClock); the steady
    // system clock when null.
    explicit Recorder(Clock *clock = nullptr, QObject *parent = nullptr);
    ~Recorder() override;

    void setQueueCapacity(int items) { _queueCapacity = items; }
    // A full queue waits for the writer instead of refusing (offline
    // conversion); for the recordings started after the call.
    void setWaitWhenFull(bool wait) { _waitWhenFull = wait; }
    // The wall-clock time (µs since the epoch) the next recording starts at,
    // naming its folder and timing bus.log: a log's own start when it is
    // converted; -1: now.
    void setWallStartUs(qint64 us) { _wallStartUs = us; }

    // Starts a recording in a new folder inside `parentFolder` (made when
    // missing). `channelNames` name the channel slots in bus.log; `bus` says
    // in events.csv what was recorded; `present` are the modules already
    // known. False, with lastError(), when the folder or its files cannot be made.
    bool start(const QString &parentFolder, const QVector<QByteArray> &channelNames, const QString &bus,
               const QVector<Device *> &present = {});
    // Emits stopping(), writes what is queued, then "record stop" with what
    // the full queue and the bus lost, and closes the files.
    void stop();

    bool isRecording() const { return _recording.load(); }
    QString folder() const { return _folder; }
    QString lastError() const { return _lastError; }
    double elapsedSeconds() const;
    qint64 bytesWritten() const;
    quint64 framesRecorded() const;
    // Frames and reading rows the full queue refused in this recording.
    quint64 droppedFrames() const;
    quint64 droppedRows() const;

    void frameReceived(int channel, const CANMessage &msg);
    // The frames of one worker pass, in order, under one lock.
    void framesReceived(const FrameBatch &frames);
    void frameSent(int channel, const CANMessage &msg);

    // Discovery made a record, or a module known from earlier came back.
    void moduleFound(const Device *device);
    // The record is about to be deleted: `why` is "timed out", "tab closed"...
    void moduleLost(const Device *device, const QString &why);
    // `device` decoded a complete set (IMU: IMU::DecodedAccel or DecodedRate);
    // a row is written once every set of the kind's row has come, at
    // `arrivedNs` (when its frame reached the host, on the recorder's clock;
    // -1: now), so the rows of a batch keep their own times.
    void readings(const Device *device, int set, qint64 arrivedNs = -1);
    // A page sent `frame` to `device` on `channels`; the record already holds
    // the settings the frame carries (a bit-rate change: the frame's rate).
    // A configuration or bit-rate change holds the module's readings back
    // until settingsConcluded(): they then go on in a file whose header says
    // what the module confirmed, or in the same file when nothing changed.
    void commandSent(const Device *device, const CANMessage &frame, const QList<int> &channels);
    // True while a command sent to `device` waits for settingsConcluded().
    bool awaitsConfirmation(const Device *device) const;
    // The check of what was sent to `device` has concluded: `text` says what
    // the module reported ("Configuration applied: ...").
    void settingsConcluded(const Device *device, bool confirmed, const QString &text);
    void busStatus(int channel, const QString &status);
    // The bus lost `added` on `channel` since it was last told: a "frames
    // lost" entry, and counted for the stop line.
    void framesLost(int channel, const BusLosses &added);
    // What the bus lost in this recording (or the last one), as told.
    BusLosses busLosses() const { return _busLosses; }
    // Any other event: "connection opened", ...
    void note(const QString &event, const QString &details);

signals:
    // A frame this program sent, told by frameSent() and commandSent()
    // whether or not a recording runs (the bus monitor's Tx frames); emitted
    // on the caller's thread.
    void sentFrame(int channel, const CANMessage &msg);
    void started(const QString &folder);
    // A running recording is about to write its stop line: losses not yet
    // told are told now.
    void stopping();
    // `problem` is empty when the user stopped the recording.
    void stopped(const QString &folder, const QString &problem);

private:
    // The header of a part: settings, columns and their resolution.
    struct Layout
    {
        QByteArray settings; // "# Key,Value" lines
        QStringList columns;
        QVector<int> decimals;
        bool operator==(const Layout &o) const
        {
            return settings == o.settings && columns == o.columns && decimals == o.decimals;
        }
        bool operator!=(const Layout &o) const { return !(*this == o); }
    };

    // One module seen during the recording; kept when the record goes, so a
    // module that returns continues its file.
    struct Track
    {
        QString name;         // "IMU-257"
        Layout layout;        // of the open part, or of the next one while file is -1
        QString confirmation; // the "Confirmed" line of that part
        int file = -1;        // writer's file index of the open part, -1 when none
        int part = 0;         // parts opened so far
        bool present = false;
        bool announced = false; // layout is the announcement's, not a command's
        RowAssembler row; // the sets of the row being gathered
        double toldSetsPerSecond = 0.0;
        // A command sent and not yet concluded: the layout it asks for and
        // the rows read meanwhile.
        bool pending = false;
        Layout pendingLayout;
        double pendingSetsPerSecond = 0.0;
        QVector<RecordItem> held;
    };

    // Rows held for a confirmation at most: some 16 s of the fastest module.
    static const int MaxHeldRows = 1 << 14;

    qint64 sinceStartNs() const;
    void pushFrame(int channel, const CANMessage &msg, bool sent);
    void pushEvent(const QString &event, const QString &module, const QString &details,
                   const CANMessage *frame = nullptr);
    Track *track(const Device *device);
    Layout layoutOf(const Device *device, int baudIndex, double toldSetsPerSecond) const;
    // Opens the module's next part under t->layout.
    void openPart(Track *t);
    void pushRow(Track *t, RecordItem &&row);
    // Ends the wait for a confirmation: a new part when the settings changed,
    // then the rows held meanwhile.
    void conclude(Track *t, const QString &confirmation);
    void finish(const QString &problem);
    void writerFailed(const QString &message);

    Clock *_clock;
    int _queueCapacity = DefaultQueueCapacity;
    bool _waitWhenFull = false;
    qint64 _wallStartUs = -1;
    std::atomic<bool> _recording{false};
    std::mutex _writerMutex; // guards _writer for the taps on other threads
    std::unique_ptr<RecordWriter> _writer;
    qint64 _startNs = 0;
    qint64 _stopNs = 0;
    QString _folder;
    QString _lastError;
    quint64 _lastFrames = 0;
    qint64 _lastBytes = 0;
    quint64 _lastDroppedFrames = 0;
    quint64 _lastDroppedRows = 0;
    BusLosses _busLosses;

    QHash<QString, Track> _tracks;             // by module name
    QHash<const Device *, QString> _byDevice; // records of present modules
    int _files = 0;
};
