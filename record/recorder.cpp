/*
 * Records a session into a new folder by turning frames, events and reading rows into RecordItems
 * and pushing them to a RecordWriter. Each module has a track, kept by name, that holds its
 * current layout, its open file part and any command awaiting an answer. While a command is
 * pending, its rows are held back; conclude() then decides whether they go on in the same file or
 * start a new part. The writer pointer is shared under _writerMutex, and _recording lets callers
 * turn away early without the lock.
 */
#include "record/recorder.h"

#include "record/candumplog.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"
#include "record/modulecsv.h"
#include "record/recordwriter.h"

#include <QDateTime>
#include <QDir>

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cstring>

Q_LOGGING_CATEGORY(lcRecord, "korvane.record", QtInfoMsg)

namespace {

// Local time, ISO 8601 with '-' for ':' so every file system takes it.
const char FolderTimeFormat[] = "yyyy-MM-ddTHH-mm-ss";
const int MaxSameSecondFolders = 100;
const qint64 NsPerUs = 1000;
const qint64 UsPerMs = 1000;

qint64 wallClockUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The folders missing on the way to `path`, outermost first: what making it makes.
QStringList missingFolders(const QString &path)
{
    // With only /data there, the path /data/a/b gives /data/a and /data/a/b. The walk ends at the
    // latest at the root, which exists.
    QStringList missing;
    for (QString p = QDir::cleanPath(QDir(path).absolutePath()); !QFileInfo::exists(p); p = QFileInfo(p).path())
        missing.prepend(p);
    return missing;
}

// Takes away what a failed start made: the files in `folder` (new, so only
// its own) and the folder, then the `made` parents, innermost first, each
// only while empty.
void removeMade(const QString &folder, const QStringList &made)
{
    if (!folder.isEmpty()) {
        QDir dir(folder);
        for (const QString &file : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            dir.remove(file);
        // rmdir refuses a folder that isn't empty, so parents that someone else has put something
        // into meanwhile stay.
        QDir().rmdir(folder);
    }
    for (int i = made.size() - 1; i >= 0; --i)
        QDir().rmdir(made.at(i));
}

// Why `path` cannot be a folder, when its nearest existing part tells.
QString whyNoFolder(const QString &path)
{
    QString p = QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo::exists(p))
        p = QFileInfo(p).path();
    const QFileInfo nearest(p);
    if (!nearest.isDir())
        return Recorder::tr("%1 is a file, not a folder").arg(QDir::toNativeSeparators(p));
    if (!nearest.isWritable())
        return Recorder::tr("no permission to write in %1").arg(QDir::toNativeSeparators(p));
    return QString();
}

} // namespace

Recorder::Recorder(Clock *clock, QObject *parent)
    : QObject(parent),
      _clock(clock ? clock : Clock::system())
{
}

Recorder::~Recorder()
{
    stop();
}

// Time zero of the recording is _startNs on the recorder's clock, not the wall clock.
qint64 Recorder::sinceStartNs() const
{
    return _clock->nowNs() - _startNs;
}

double Recorder::elapsedSeconds() const
{
    // After a stop the length stays frozen at the stop time; before the first start it is 0.
    if (!_folder.isEmpty() && !_recording.load())
        return double(_stopNs - _startNs) / 1e9;
    return _recording.load() ? double(sinceStartNs()) / 1e9 : 0.0;
}

qint64 Recorder::bytesWritten() const
{
    // finish() saves the writer's counts before destroying it, so the totals can still be read
    // after the recording has ended. The three counters below work the same way.
    return _writer ? _writer->bytesWritten() : _lastBytes;
}

quint64 Recorder::framesRecorded() const
{
    return _writer ? _writer->framesWritten() : _lastFrames;
}

quint64 Recorder::droppedFrames() const
{
    return _writer ? _writer->droppedFrames() : _lastDroppedFrames;
}

quint64 Recorder::droppedRows() const
{
    return _writer ? _writer->droppedRows() : _lastDroppedRows;
}

// Makes the folder and its files first and changes the recorder's own state only once nothing can
// fail any more. On failure it removes what it made, leaves the reason in _lastError and returns
// false. A running recording is stopped first.
bool Recorder::start(const QString &parentFolder, const QVector<QByteArray> &channelNames, const QString &bus,
                     const QVector<Device *> &present)
{
    if (_recording.load())
        stop();
    _lastError.clear();

    // A wall start that was set takes precedence; a negative one means the present. It gives the
    // folder its name and goes to the writer as well.
    const qint64 wallUs = _wallStartUs >= 0 ? _wallStartUs : wallClockUs();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(wallUs / UsPerMs);
    QDir parent(parentFolder);
    // A start that fails leaves no folder behind, however far it got.
    const QStringList madeParents = missingFolders(parentFolder);
    // The missing parents had to be listed before this call, since afterwards none would be
    // missing and a failed start couldn't tell which ones to remove.
    if (!parent.mkpath(QStringLiteral("."))) {
        const QString why = whyNoFolder(parentFolder);
        removeMade(QString(), madeParents);
        _lastError = why.isEmpty()
            ? tr("Cannot record: the folder %1 cannot be made").arg(QDir::toNativeSeparators(parentFolder))
            : tr("Cannot record: the folder %1 cannot be made: %2").arg(QDir::toNativeSeparators(parentFolder), why);
        return false;
    }
    const QString base = local.toString(QLatin1String(FolderTimeFormat));
    QString name = base;
    bool made = false;
    // The plain name is tried first, then the same with -2, -3 and so on, so a second recording
    // within one second gets its own folder.
    for (int n = 2; n <= MaxSameSecondFolders && !made; ++n) {
        made = parent.mkdir(name);
        // When mkdir fails though no such name exists, the cause is something other than a clash,
        // and further names wouldn't help.
        if (!made && !parent.exists(name))
            break;
        if (!made)
            name = QStringLiteral("%1-%2").arg(base).arg(n);
    }
    const QString folder = parent.filePath(name);
    if (!made) {
        const QString why = whyNoFolder(folder);
        removeMade(QString(), madeParents);
        _lastError = why.isEmpty()
            ? tr("Cannot record: %1 cannot be written").arg(QDir::toNativeSeparators(parent.absolutePath()))
            : tr("Cannot record: %1 cannot be written: %2").arg(QDir::toNativeSeparators(parent.absolutePath()), why);
        return false;
    }

    auto writer = std::make_unique<RecordWriter>(folder, channelNames, wallUs, _queueCapacity);
    writer->setWaitWhenFull(_waitWhenFull);
    QString error;
    if (!writer->createFiles(&error)) {
        writer.reset(); // closes what it made
        removeMade(folder, madeParents);
        _lastError = tr("Cannot record: %1").arg(error);
        return false;
    }
    // Queued, because writerFailed ends in finish(), which destroys the writer; a direct call
    // could do so while the writer is still emitting the signal.
    connect(writer.get(), &RecordWriter::failed, this, &Recorder::writerFailed, Qt::QueuedConnection);

    _folder = QFileInfo(folder).absoluteFilePath();
    _tracks.clear();
    _byDevice.clear();
    _files = 0;
    _busLosses = BusLosses();
    // Set before _recording, as every time stamp is counted from here.
    _startNs = _clock->nowNs();
    writer->start();
    {
        std::lock_guard<std::mutex> locker(_writerMutex);
        _writer = std::move(writer);
    }
    // Raised only once the writer is in place; the events pushed next need both.
    _recording.store(true);
    pushEvent(QStringLiteral("record start"), QString(),
              tr("%1; %2").arg(bus, QDir::toNativeSeparators(_folder)));
    // Modules already known to the session get their track and their event as if just found, since
    // their announcement came before the recording.
    for (const Device *device : present)
        moduleFound(device);
    qCInfo(lcRecord) << "Recording into" << _folder;
    emit started(_folder);
    return true;
}

void Recorder::stop()
{
    if (!_recording.load())
        return;
    // Open commands are concluded while the writer still takes items, because concluding them also
    // releases their held rows.
    for (Track &t : _tracks) {
        if (t.pending)
            conclude(&t, QStringLiteral("not known: the recording stopped before the module answered"));
    }
    // Emitted while still recording, so a listener can add its last notes ahead of the final
    // event.
    emit stopping();
    pushEvent(QStringLiteral("record stop"), QString(),
              tr("%1 frames and %2 reading rows lost to a full queue; bus: %3")
                  .arg(droppedFrames())
                  .arg(droppedRows())
                  .arg(_busLosses.text()));
    finish(QString());
}

void Recorder::writerFailed(const QString &message)
{
    // The signal is queued and may arrive after the recording has already stopped.
    if (!_recording.load())
        return;
    qCWarning(lcRecord) << "Recording stopped:" << message;
    finish(message);
}

void Recorder::finish(const QString &problem)
{
    // Cleared first, so new items are turned away while the writer finishes.
    _recording.store(false);
    _stopNs = _clock->nowNs();
    std::unique_ptr<RecordWriter> writer;
    {
        std::lock_guard<std::mutex> locker(_writerMutex);
        // The pointer is moved out under the lock, but the wait below happens without it: a thread
        // about to push finds no writer and returns at once instead of blocking until the files
        // are done.
        writer = std::move(_writer);
    }
    if (!writer)
        return;
    writer->finishAndWait();
    _lastFrames = writer->framesWritten();
    _lastBytes = writer->bytesWritten();
    _lastDroppedFrames = writer->droppedFrames();
    _lastDroppedRows = writer->droppedRows();
    QString reason = problem;
    // A failure during the final writing can't come through the queued signal any more, so the
    // writer is asked directly.
    if (reason.isEmpty() && writer->hasFailed())
        reason = writer->failure();
    _lastError = reason;
    writer.reset();
    // Records may be deleted after the stop, so their addresses are forgotten here; the tracks
    // stay until the next start.
    _byDevice.clear();
    emit stopped(_folder, reason);
}

namespace {
RecordItem frameItem(int channel, const CANMessage &msg, bool sent)
{
    RecordItem item;
    item.kind = RecordItem::Frame;
    item.sent = sent;
    item.extended = msg.extended != 0;
    item.channel = quint8(channel);
    // The length is cut to the 8 bytes an item can hold, while the data is copied whole whatever
    // the length.
    item.length = quint8(qMin<int>(msg.length, 8));
    std::memcpy(item.data, msg.data, sizeof item.data);
    item.id = msg.id;
    return item;
}
}

void Recorder::pushFrame(int channel, const CANMessage &msg, bool sent)
{
    // A cheap check without the lock. Only the second one, under the lock, is binding, as finish()
    // may take the writer away in between.
    if (!_recording.load(std::memory_order_relaxed) || channel < 0)
        return;
    RecordItem item = frameItem(channel, msg, sent);
    std::lock_guard<std::mutex> locker(_writerMutex);
    if (!_writer)
        return;
    // Stamped under the lock, so the log's times never run backwards.
    item.timeNs = sinceStartNs();
    _writer->push(std::move(item));
}

void Recorder::frameReceived(int channel, const CANMessage &msg)
{
    pushFrame(channel, msg, false);
}

void Recorder::framesReceived(const FrameBatch &frames)
{
    if (!_recording.load(std::memory_order_relaxed) || frames.isEmpty())
        return;
    // One lock and one time stamp serve the whole batch, so its frames share the same time in the
    // log.
    std::lock_guard<std::mutex> locker(_writerMutex);
    if (!_writer)
        return;
    const qint64 timeNs = sinceStartNs();
    for (const ReceivedFrame &frame : frames) {
        if (frame.channel < 0)
            continue;
        RecordItem item = frameItem(frame.channel, frame.msg, false);
        item.timeNs = timeNs;
        _writer->push(std::move(item));
    }
}

void Recorder::frameSent(int channel, const CANMessage &msg)
{
    // Emitted even when nothing is recorded, for listeners that follow the traffic.
    emit sentFrame(channel, msg);
    pushFrame(channel, msg, true);
}

void Recorder::pushEvent(const QString &event, const QString &module, const QString &details,
                         const CANMessage *frame)
{
    if (!_recording.load())
        return;
    RecordItem item;
    item.kind = RecordItem::Event;
    // Without a frame the last column stays empty but its comma remains, so each event has the
    // same number of columns. The frame's text holds only hex digits and a #, so it needs no
    // quoting.
    item.text = ModuleCsv::field(event) + ',' + ModuleCsv::field(module) + ',' + ModuleCsv::field(details) + ','
        + (frame ? frameText(frame->id, frame->extended != 0, frame->length, frame->data) : QByteArray());
    std::lock_guard<std::mutex> locker(_writerMutex);
    if (!_writer)
        return;
    item.timeNs = sinceStartNs();
    _writer->push(std::move(item));
}

Recorder::Track *Recorder::track(const Device *device)
{
    // Goes from record to name to track, so a module that returns with a new record finds its old
    // track again. Null means the record wasn't announced in this recording.
    auto it = _byDevice.constFind(device);
    if (it == _byDevice.constEnd())
        return nullptr;
    auto t = _tracks.find(it.value());
    return t == _tracks.end() ? nullptr : &t.value();
}

Recorder::Layout Recorder::layoutOf(const Device *device, int baudIndex, double toldSetsPerSecond) const
{
    Layout layout;
    layout.settings = ModuleCsv::settingsBlock(device, baudIndex, toldSetsPerSecond);
    layout.columns = ModuleCsv::columns(device);
    layout.decimals = ModuleCsv::decimals(device);
    return layout;
}

// Handles three cases: a new module gets a track, a returning one takes up its old track, and one
// that is already present only has its half-gathered row dropped.
void Recorder::moduleFound(const Device *device)
{
    if (!_recording.load() || !device)
        return;
    const QString name = ModuleCsv::moduleName(device);
    // Must be read before the next line, which creates the entry if it is missing.
    const bool known = _tracks.contains(name);
    Track &t = _tracks[name];
    t.name = name;
    _byDevice.insert(device, name);
    // An announcement reports the settings, all but a rate the kind does not
    // announce, which the module keeps from the last configuration.
    const Layout announced = layoutOf(device, -1, t.toldSetsPerSecond);
    if (known && !t.present) {
        pushEvent(QStringLiteral("module returned"), name, QString());
        // Settings announced on return that differ from the file's start a new part.
        if (t.layout != announced) {
            t.layout = announced;
            t.file = -1;
        }
        // Also true when the module was lost before its first row, so that no file was ever
        // opened. With unchanged settings and an open file, the readings simply continue there.
        if (t.file < 0) {
            t.confirmation = QStringLiteral("announced by the module");
            t.announced = true;
        }
    } else if (!known) {
        pushEvent(QStringLiteral("module found"), name,
                  tr("firmware %1, CAN ID 0x%2")
                      .arg(double(device->version), 0, 'f', 2)
                      .arg(QString::number(device->canId, 16).toUpper().rightJustified(3, QLatin1Char('0'))));
        t.layout = announced;
        t.confirmation = QStringLiteral("announced by the module");
        t.announced = true;
    }
    // Sets gathered before the absence must not be completed into a row by sets that come after
    // it.
    t.row.reset();
    t.present = true;
}

void Recorder::moduleLost(const Device *device, const QString &why)
{
    if (!_recording.load())
        return;
    if (Track *t = track(device)) {
        // Concluded first, so that the held rows and the command's outcome come before the loss in
        // the record.
        if (t->pending)
            conclude(t, QStringLiteral("no: the module was lost (%1) before it confirmed").arg(why));
        t->present = false;
        pushEvent(QStringLiteral("module lost"), t->name, why);
    }
    // Removed last, since track() needs the entry. The track itself stays for a possible return.
    _byDevice.remove(device);
}

void Recorder::openPart(Track *t)
{
    // File numbers run through the whole recording, parts through one module: IMU-257.csv is
    // followed by IMU-257-2.csv. The writer is told of the new file through the same queue as the
    // rows, so it learns of it before the first row that carries this number.
    t->file = _files++;
    ++t->part;
    RecordItem item;
    item.kind = RecordItem::OpenFile;
    item.file = t->file;
    item.name = t->part == 1 ? t->name + QStringLiteral(".csv") : QStringLiteral("%1-%2.csv").arg(t->name).arg(t->part);
    item.text = t->layout.settings;
    item.text += "# Confirmed," + ModuleCsv::field(t->confirmation) + '\n';
    item.text += "Time [s]";
    for (const QString &column : qAsConst(t->layout.columns))
        item.text += ',' + ModuleCsv::field(column);
    item.text += '\n';
    item.decimals = t->layout.decimals;
    if (t->part > 1)
        pushEvent(QStringLiteral("new file"), t->name, tr("settings changed: readings continue in %1").arg(item.name));
    // Locked only now, as pushEvent above takes the same mutex, which can't be locked twice by one
    // thread.
    std::lock_guard<std::mutex> locker(_writerMutex);
    if (!_writer)
        return;
    item.timeNs = sinceStartNs();
    _writer->push(std::move(item));
}

void Recorder::pushRow(Track *t, RecordItem &&row)
{
    // A file is opened with its first row, so a module that sends no readings leaves no empty
    // file. This too must happen before the lock below.
    if (t->file < 0)
        openPart(t);
    row.file = t->file;
    std::lock_guard<std::mutex> locker(_writerMutex);
    if (_writer)
        _writer->push(std::move(row));
}

void Recorder::readings(const Device *device, int set, qint64 arrivedNs)
{
    // Sets are bits of a 32-bit mask, so only 0 to 31 are possible.
    if (!_recording.load() || set < 0 || set >= 32)
        return;
    Track *t = track(device);
    if (!t)
        return;
    // Sets are gathered until the kind's row is complete; until then there is nothing to write.
    if (t->row.add(ModuleCsv::rowSets(device), set) != RowAssembler::Step::Whole)
        return;
    RecordItem item;
    item.kind = RecordItem::Row;
    item.values = ModuleCsv::values(device, set);
    // A frame that arrived just before the start but was decoded after it would get a negative
    // time and is put at 0. Without an arrival time the present is used.
    item.timeNs = arrivedNs >= 0 ? std::max<qint64>(0, arrivedNs - _startNs) : sinceStartNs();
    // Until the command is concluded it isn't known under which settings these rows belong, so
    // they wait in order.
    if (t->pending) {
        t->held.append(std::move(item));
        // Bounds the memory a silent module can take. Concluding writes out all held rows, this
        // one included, and an answer that comes later is ignored because nothing is pending any
        // more.
        if (t->held.size() >= MaxHeldRows)
            conclude(t, QStringLiteral("not yet: no answer within %1 rows").arg(MaxHeldRows));
        return;
    }
    // A part opened on the announcement takes what the module told since:
    // an IMU's filters come in information frames after it, before its first row.
    if (t->file < 0 && t->announced)
        t->layout = layoutOf(device, -1, t->toldSetsPerSecond);
    pushRow(t, std::move(item));
}

void Recorder::commandSent(const Device *device, const CANMessage &frame, const QList<int> &channels)
{
    // Without a recording the frames are still announced to listeners, but no track is touched.
    if (!_recording.load()) {
        for (int channel : channels)
            emit sentFrame(channel, frame);
        return;
    }
    for (int channel : channels)
        frameSent(channel, frame);
    if (!device)
        return;
    const QString name = ModuleCsv::moduleName(device);
    pushEvent(ModuleCsv::commandName(device->kind(), frame) + QStringLiteral(" sent"), name, QString(), &frame);
    Track *t = track(device);
    const ModuleKind *kind = moduleKind(device->kind());
    if (!t || !kind)
        return;
    const QString sentAt = QString::number(double(sinceStartNs()) / 1e9, 'f', 3);
    // The frame that completes a configuration (the IMU's filters) belongs to it.
    if (kind->configFollowUpId != 0 && frame.id == kind->configFollowUpId) {
        if (t->pending)
            t->pendingLayout = layoutOf(device, -1, t->pendingSetsPerSecond);
        return;
    }
    // Only one command can be pending per module. The earlier one is closed first, so its held
    // rows go out under its own layout.
    if (t->pending)
        conclude(t, QStringLiteral("not known: another command followed at %1 s").arg(sentAt));
    // A zero command changes no setting.
    if (kind->isZeroCommand && kind->isZeroCommand(frame))
        return;
    const bool bitRate = frame.id == kind->commandId && isBitRateChangeText(frame);
    // Starts from the rate told last, as a command that carries none leaves it unchanged.
    double told = t->toldSetsPerSecond;
    double setsPerSecond = 0.0;
    if (!bitRate && kind->sentSetsPerSecond && kind->sentSetsPerSecond(frame, &setsPerSecond))
        told = setsPerSecond;
    t->pending = true;
    t->pendingSetsPerSecond = told;
    // The layout is read off the record now, so the record must already hold what the command
    // changes; only the new bit rate and the told rate are passed in separately.
    t->pendingLayout = layoutOf(device, bitRate ? frame.data[BitRateChangeTextLength] : -1, told);
}

bool Recorder::awaitsConfirmation(const Device *device) const
{
    auto it = _byDevice.constFind(device);
    if (it == _byDevice.constEnd())
        return false;
    // A command counts as waiting only within a recording, as pending is set by commandSent()
    // while recording.
    auto t = _tracks.constFind(it.value());
    return t != _tracks.constEnd() && t->pending;
}

void Recorder::settingsConcluded(const Device *device, bool confirmed, const QString &text)
{
    if (!_recording.load())
        return;
    Track *t = track(device);
    if (!t || !t->pending)
        return;
    // Without a text, a command that wasn't confirmed counts as not checked; with one it counts as
    // a no, and the text gives the reason.
    if (text.isEmpty())
        conclude(t, confirmed ? QStringLiteral("yes") : QStringLiteral("not checked"));
    else
        conclude(t, (confirmed ? QStringLiteral("yes: %1") : QStringLiteral("no: %1")).arg(text));
}

void Recorder::conclude(Track *t, const QString &confirmation)
{
    t->pending = false;
    t->toldSetsPerSecond = t->pendingSetsPerSecond;
    // The pending layout is taken over whatever the outcome, and the confirmation line in the new
    // file's header tells how sure it is. When the layout is the same, the open file carries on.
    if (t->pendingLayout != t->layout) {
        t->layout = t->pendingLayout;
        t->file = -1;
    }
    // Only a file yet to be opened takes the confirmation, since the header of an open one is
    // already written.
    if (t->file < 0) {
        t->confirmation = confirmation;
        t->announced = false;
    }
    pushEvent(QStringLiteral("command concluded"), t->name, confirmation);
    QVector<RecordItem> held;
    // The list is emptied before its rows are pushed; the first of them opens the new part if one
    // is due.
    held.swap(t->held);
    for (RecordItem &row : held)
        pushRow(t, std::move(row));
}

void Recorder::busStatus(int channel, const QString &status)
{
    // Channels count from 0 in the code and from 1 in the texts.
    pushEvent(QStringLiteral("bus status"), QString(), tr("channel %1: %2").arg(channel + 1).arg(status));
}

void Recorder::framesLost(int channel, const BusLosses &added)
{
    if (!_recording.load() || !added.any())
        return;
    // Summed up for the record stop event, which reports the losses of the whole recording.
    _busLosses += added;
    pushEvent(QStringLiteral("frames lost"), QString(), tr("channel %1: %2").arg(channel + 1).arg(added.text()));
}

void Recorder::note(const QString &event, const QString &details)
{
    // Leaves the module column empty; outside a recording the note is dropped.
    pushEvent(event, QString(), details);
}
