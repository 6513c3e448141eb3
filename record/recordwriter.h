#pragma once

#include "record/linefile.h"

#include <QByteArray>
#include <QString>
#include <QObject>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One thing to write. Frames are plain values so the worker can hand them
// over without allocating; rows and events carry their text or numbers.
struct RecordItem
{
    enum Kind : quint8 { Frame, Row, Event, OpenFile };

    Kind kind = Frame;
    bool sent = false;
    bool extended = false;
    bool remote = false;
    quint8 channel = 0;
    quint8 length = 0;
    quint8 data[8] = {};
    quint32 id = 0;
    int file = -1;          // Row, OpenFile: index of the module file
    qint64 timeNs = 0;      // since the recording began
    QVector<double> values; // Row: NaN for an empty cell
    QVector<int> decimals;  // OpenFile: digits after the point, per column
    QByteArray text;        // Event: the fields after the times; OpenFile: the whole header
    QString name;           // OpenFile: file name inside the folder
};

// The writer thread of one recording: takes items from a bounded queue and
// writes bus.log, events.csv and the module CSVs in the recording's folder.
// A full queue refuses items and counts them; the next lines in events.csv
// say how many were lost. Files are written at least every FlushIntervalMs
// and synced every SyncIntervalMs, always in whole lines. The first failure
// (disk full, folder or file gone) stops all writing and emits failed().
class RecordWriter : public QObject
{
    Q_OBJECT

public:
    static const int FlushIntervalMs = 250;
    static const int SyncIntervalMs = 1000;

    // `channelNames` name the channels in bus.log (index = channel slot);
    // `wallStartUs` is the recording's start in microseconds since the epoch.
    RecordWriter(const QString &folder, const QVector<QByteArray> &channelNames, qint64 wallStartUs,
                 int queueCapacity, QObject *parent = nullptr);
    ~RecordWriter() override;

    // Creates bus.log and events.csv; before start(), on the calling thread.
    bool createFiles(QString *error);
    // Starts the thread. A std::thread, whose join() the thread sanitizer
    // sees, so it can tell the thread's writes come before the owner's reads.
    void start();

    // Internally locked; safe to call from any thread. False when the item
    // was refused: queue full (counted) or writing has ended.
    bool push(RecordItem &&item);
    // A full queue makes push() wait for the writer instead of refusing
    // (an offline conversion, which may go only as fast as the disk).
    void setWaitWhenFull(bool wait) { _waitWhenFull = wait; }
    // Writes what is queued, ends the thread and waits for it.
    void finishAndWait();

    quint64 droppedFrames() const { return _droppedFrames.load(); }
    quint64 droppedRows() const { return _droppedRows.load(); }
    quint64 framesWritten() const { return _framesWritten.load(); }
    // Bytes in the folder's files so far (written out, not only queued).
    qint64 bytesWritten() const { return _bytesWritten.load(); }
    bool hasFailed() const { return _failed.load(); }
    QString failure() const;

signals:
    // Queued to the owner's thread; the recording should stop.
    void failed(const QString &message);

private:
    void run();
    void process(std::vector<RecordItem> &items);
    void writeFrame(const RecordItem &item);
    void writeRow(const RecordItem &item);
    void writeEvent(qint64 timeNs, const QByteArray &fields);
    void openModuleFile(const RecordItem &item);
    void reportDrops(qint64 timeNs);
    bool flushAll(bool sync);
    void fail(const QString &message);
    qint64 totalBytes() const;

    const QString _folder;
    const QVector<QByteArray> _channelNames;
    const qint64 _wallStartUs;
    const size_t _capacity;

    std::thread _thread;
    mutable std::mutex _mutex; // guards the fields down to _failure
    std::condition_variable _wake;
    std::condition_variable _space; // the writer took the queue
    bool _waitWhenFull = false; // set before start()
    std::vector<RecordItem> _queue;
    bool _finish = false;
    QString _failure;

    std::atomic<quint64> _droppedFrames{0};
    std::atomic<quint64> _droppedRows{0};
    std::atomic<quint64> _framesWritten{0};
    std::atomic<qint64> _bytesWritten{0};
    std::atomic<bool> _failed{false};

    // Writer thread only (and createFiles before it starts).
    LineFile _busLog;
    LineFile _events;
    std::vector<std::unique_ptr<LineFile>> _modules;
    std::vector<QVector<int>> _decimals; // by module file
    quint64 _reportedFrames = 0;
    quint64 _reportedRows = 0;
    qint64 _lastTimeNs = 0;
};
