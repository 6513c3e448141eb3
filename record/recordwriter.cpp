/*
 * Moves frames, reading rows and events from the threads that produce them to files written by one
 * background thread. Producers only append to a bounded queue under a mutex; the writer swaps that
 * queue for an empty one, formats the items into per-file buffers without holding the lock, and
 * flushes the buffers at intervals. Files are created first, then the thread is started, and
 * finishing drains the queue before closing. The first file error latches a failure flag: later
 * pushes are refused and the writer discards what it takes until told to finish.
 */
#include "record/recordwriter.h"

#include "record/candumplog.h"
#include "record/modulecsv.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>

#include <chrono>
#include <cmath>

namespace {

const char BusLogName[] = "bus.log";
const char EventsName[] = "events.csv";
const char EventsHeader[] = "Time [s],Local time,Event,Module,Details,Frame\n";
// A buffer this large is written out before the flush interval is up.
const int EarlyFlushBytes = 1 << 20;
const int WaitSliceMs = 50;
// Significant digits of a column whose resolution is not known: few enough
// that 0.1 * 204 prints as 20.4.
const int ValueDigits = 12;
const qint64 NsPerUs = 1000;
const qint64 UsPerMs = 1000;
const double NsPerSecond = 1e9;

// Fixed at six decimals, so microseconds survive: 1234567890 ns gives 1.234568.
void appendSeconds(QByteArray *out, qint64 ns)
{
    out->append(QByteArray::number(double(ns) / NsPerSecond, 'f', 6));
}

} // namespace

RecordWriter::RecordWriter(const QString &folder, const QVector<QByteArray> &channelNames, qint64 wallStartUs,
                           int queueCapacity, QObject *parent)
    : QObject(parent),
      _folder(folder),
      _channelNames(channelNames),
      _wallStartUs(wallStartUs),
      _capacity(size_t(qMax(1, queueCapacity)))
{
    // Reserved up front so a push does not reallocate under the lock. Events and file openings may
    // still exceed the capacity and grow the vector.
    _queue.reserve(_capacity);
}

RecordWriter::~RecordWriter()
{
    finishAndWait();
}

// Has to run before start(), because the writer thread then uses these files without a lock. The
// events header is flushed at once, so it is on file before any event comes.
bool RecordWriter::createFiles(QString *error)
{
    const QDir dir(_folder);
    if (!_busLog.create(dir.filePath(QLatin1String(BusLogName)), error))
        return false;
    if (!_events.create(dir.filePath(QLatin1String(EventsName)), error))
        return false;
    _events.buffer().append(EventsHeader);
    return _events.flush(error);
}

// Returns false when the item was not queued. Refusals after finishing or a failure are not
// counted as drops; only those of a full queue are.
bool RecordWriter::push(RecordItem &&item)
{
    std::unique_lock<std::mutex> locker(_mutex);
    if (_waitWhenFull && _queue.size() >= _capacity) {
        // Without this wake the producer could sit out the rest of the writer's wait slice. The
        // wait below also ends on finish or failure, so a producer is not left blocked.
        _wake.notify_one();
        _space.wait(locker, [this] { return _queue.size() < _capacity || _finish || _failed.load(); });
    }
    if (_finish || _failed.load())
        return false;
    // Events are few and say what happened: they are never refused.
    if (_queue.size() >= _capacity && item.kind != RecordItem::Event && item.kind != RecordItem::OpenFile) {
        if (item.kind == RecordItem::Frame)
            _droppedFrames.fetch_add(1);
        else
            _droppedRows.fetch_add(1);
        return false;
    }
    _queue.push_back(std::move(item));
    // The writer looks every WaitSliceMs; it is woken early only when the
    // queue fills, so a frame costs the worker no system call.
    if (_queue.size() == _capacity / 2)
        _wake.notify_one();
    return true;
}

// Can be called repeatedly, and without a started thread, in which case queued items stay
// unwritten. It must not run on the writer thread, which cannot join itself; that includes a slot
// connected directly to failed().
void RecordWriter::finishAndWait()
{
    {
        std::lock_guard<std::mutex> locker(_mutex);
        _finish = true;
        _wake.notify_one();
    }
    if (_thread.joinable())
        _thread.join();
}

void RecordWriter::start()
{
    if (!_thread.joinable())
        _thread = std::thread([this] { run(); });
}

QString RecordWriter::failure() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _failure;
}

void RecordWriter::run()
{
    std::vector<RecordItem> batch;
    batch.reserve(_capacity);
    QElapsedTimer sinceFlush;
    QElapsedTimer sinceSync;
    sinceFlush.start();
    sinceSync.start();
    for (;;) {
        bool finishing = false;
        {
            std::unique_lock<std::mutex> locker(_mutex);
            if (_queue.empty() && !_finish)
                _wake.wait_for(locker, std::chrono::milliseconds(WaitSliceMs));
            // The cleared batch becomes the new queue, so both vectors keep their storage. The
            // finish flag is read under the same lock: push() refuses once it is set, so a batch
            // taken with it set is the last one.
            batch.swap(_queue);
            finishing = _finish;
        }
        _space.notify_all();
        if (!_failed.load()) {
            process(batch);
            reportDrops(_lastTimeNs);
        }
        batch.clear();

        // After a failure the loop keeps emptying the queue and waking waiting producers, but
        // writes nothing more until it is told to finish.
        if (_failed.load()) {
            if (finishing)
                break;
            continue;
        }
        const bool due = sinceFlush.elapsed() >= FlushIntervalMs || finishing
            || _busLog.pending() > EarlyFlushBytes;
        if (due) {
            const bool sync = finishing || sinceSync.elapsed() >= SyncIntervalMs;
            // The sync timer restarts only after a sync that succeeded. Syncs happen only as part
            // of a flush, so they are never more frequent than flushes.
            if (flushAll(sync) && sync)
                sinceSync.restart();
            sinceFlush.restart();
        }
        if (finishing)
            break;
    }
    _busLog.close();
    _events.close();
    for (auto &file : _modules) {
        if (file)
            file->close();
    }
}

void RecordWriter::process(std::vector<RecordItem> &items)
{
    for (const RecordItem &item : items) {
        // Checked per item because opening a module file can fail in the middle of a batch.
        if (_failed.load())
            return;
        _lastTimeNs = item.timeNs;
        switch (item.kind) {
        case RecordItem::Frame:
            writeFrame(item);
            break;
        case RecordItem::Row:
            writeRow(item);
            break;
        case RecordItem::Event:
            writeEvent(item.timeNs, item.text);
            break;
        case RecordItem::OpenFile:
            openModuleFile(item);
            break;
        }
    }
}

void RecordWriter::writeFrame(const RecordItem &item)
{
    static const QByteArray Unnamed("can");
    const QByteArray &name = item.channel < _channelNames.size() ? _channelNames.at(item.channel) : Unnamed;
    appendLogLine(&_busLog.buffer(), _wallStartUs + item.timeNs / NsPerUs, name, item.id, item.extended,
                  item.remote, item.length, item.data, item.sent);
    _framesWritten.fetch_add(1, std::memory_order_relaxed);
}

void RecordWriter::writeRow(const RecordItem &item)
{
    // Rows whose file was not opened are skipped silently, so the OpenFile item has to be queued
    // before the first row that uses its index.
    if (item.file < 0 || item.file >= int(_modules.size()) || !_modules[size_t(item.file)])
        return;
    QByteArray &out = _modules[size_t(item.file)]->buffer();
    const QVector<int> &decimals = _decimals[size_t(item.file)];
    appendSeconds(&out, item.timeNs);
    for (int i = 0; i < item.values.size(); ++i) {
        // The comma is written before the value is looked at, so a NaN in a column without a known
        // resolution leaves an empty cell and later columns stay aligned.
        const double v = item.values.at(i);
        out.append(',');
        if (i < decimals.size())
            out.append(ModuleCsv::number(v, decimals.at(i)));
        else if (!std::isnan(v))
            out.append(QByteArray::number(v, 'g', ValueDigits));
    }
    out.append('\n');
}

// `fields` must already be CSV text for the last four columns: event, module, details and frame,
// with commas kept for empty ones.
void RecordWriter::writeEvent(qint64 timeNs, const QByteArray &fields)
{
    QByteArray &out = _events.buffer();
    appendSeconds(&out, timeNs);
    out.append(',');
    const QDateTime local = QDateTime::fromMSecsSinceEpoch((_wallStartUs + timeNs / NsPerUs) / UsPerMs);
    out.append(local.toString(Qt::ISODateWithMs).toLatin1());
    out.append(',');
    out.append(fields);
    out.append('\n');
}

void RecordWriter::openModuleFile(const RecordItem &item)
{
    if (item.file < 0)
        return;
    // Both vectors grow together because they share the file index. Opening index 2 first makes
    // three entries, with 0 and 1 left null, hence the null checks elsewhere.
    if (size_t(item.file) >= _modules.size()) {
        _modules.resize(size_t(item.file) + 1);
        _decimals.resize(size_t(item.file) + 1);
    }
    _decimals[size_t(item.file)] = item.decimals;
    auto file = std::make_unique<LineFile>();
    QString error;
    if (!file->create(QDir(_folder).filePath(item.name), &error)) {
        fail(error);
        return;
    }
    file->buffer().append(item.text);
    _modules[size_t(item.file)] = std::move(file);
}

void RecordWriter::reportDrops(qint64 timeNs)
{
    // Producers may add drops meanwhile, so the copies taken here are what gets stored as
    // reported; later drops go into the next entry. With 40 frames reported and 100 counted, the
    // entry says 60 lost, 100 in all.
    const quint64 frames = _droppedFrames.load();
    const quint64 rows = _droppedRows.load();
    if (frames == _reportedFrames && rows == _reportedRows)
        return;
    const QByteArray fields = "queue overflow,,"
        + QByteArray::number(frames - _reportedFrames) + " frames and "
        + QByteArray::number(rows - _reportedRows) + " reading rows lost (" + QByteArray::number(frames)
        + " frames and " + QByteArray::number(rows) + " rows in all),";
    writeEvent(timeNs, fields);
    _reportedFrames = frames;
    _reportedRows = rows;
}

bool RecordWriter::flushAll(bool sync)
{
    QString error;
    std::vector<LineFile *> files{&_busLog, &_events};
    for (auto &file : _modules) {
        if (file)
            files.push_back(file.get());
    }
    for (LineFile *file : files) {
        // Each file is checked for still being there even with nothing pending, so a quiet file
        // that vanished also ends the recording.
        if ((file->pending() && !file->flush(&error)) || !file->stillThere(&error)
            || (sync && !file->sync(&error))) {
            fail(error);
            return false;
        }
    }
    _bytesWritten.store(totalBytes());
    return true;
}

void RecordWriter::fail(const QString &message)
{
    // Only the first failure is recorded and signalled. The signal is emitted on the writer
    // thread.
    if (_failed.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> locker(_mutex);
        _failure = message;
    }
    // Whatever else is still whole goes out, so events.csv says why it ends
    // when it still can.
    QByteArray fields = "recording stopped,,";
    fields += ModuleCsv::field(message);
    fields += ',';
    QString ignored;
    writeEvent(_lastTimeNs, fields);
    for (LineFile *file : {&_busLog, &_events}) {
        if (file->isOpen() && file->pending())
            file->flush(&ignored);
    }
    for (auto &file : _modules) {
        if (file && file->isOpen() && file->pending())
            file->flush(&ignored);
    }
    _bytesWritten.store(totalBytes());
    emit failed(message);
}

qint64 RecordWriter::totalBytes() const
{
    qint64 total = _busLog.size() + _events.size();
    for (const auto &file : _modules) {
        if (file)
            total += file->size();
    }
    return total;
}
