#include "record/replaydriver.h"

#include "record/candumplog.h"
#include "can/channelcall.h"
#include "can/pcanstatus.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"

#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>

#include <algorithm>
#include <cstring>

// Requests at ten a second are debug lines, off unless asked for.
Q_LOGGING_CATEGORY(lcReplay, "korvane.record.replay", QtInfoMsg)

namespace {

const int MaxChannels = 16;
const qint64 NsPerUs = 1000;
const double UsPerSecond = 1e6;
const qint64 MicrosPerSecond = 1000000;
const int TagByte = 6;
// One index entry per this many frames of a channel, or per this much file.
const qint64 IndexFrames = 1024;
const qint64 IndexBytes = 1024 * 1024;
// The scan reads in large pieces; a channel's reading in small ones.
const int ScanChunkBytes = 4 * 1024 * 1024;
// Frames of a channel read ahead, to put lines logged out of order back in time order.
const size_t ReorderFrames = 32;
// A longer line is no frame; the rest of it is passed over.
const int MaxLineBytes = 4096;
// How much of an odd line the note quotes, and how many jumps it lists.
const int QuotedChars = 60;
const int ListedJumps = 3;

// Whether a slot is open; asked with the lock held.
auto isOpenIn(const bool (&open)[MaxChannels])
{
    return [&open](int slot) { return open[slot]; };
}

bool isBlank(const char *begin, const char *end)
{
    for (const char *p = begin; p < end; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r')
            return false;
    }
    return true;
}

QString count(qint64 n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

// "1702212345.123456", exactly as logged.
QString seconds(qint64 us)
{
    return QStringLiteral("%1.%2").arg(us / MicrosPerSecond).arg(us % MicrosPerSecond, 6, 10, QLatin1Char('0'));
}

} // namespace

ReplayDriver::ReplayDriver(Clock *clock)
    : _clock(clock ? clock : Clock::system()),
      _playedClock(this)
{
    std::fill(std::begin(_currentTag), std::end(_currentTag), -1);
}

ReplayDriver::~ReplayDriver() = default;

int ReplayDriver::requestKind(quint32 id, const quint8 *data)
{
    const ModuleKind *kind = moduleKindOfRequest(id, data);
    return kind ? moduleKindIndex(kind->code) : -1;
}

// The kind whose discovery tag a module's frame echoes: its announcement
// and its information frames. -1 for any other frame.
int ReplayDriver::answerKind(quint32 id, const quint8 *data)
{
    // The host's own requests share identifiers with announcements.
    if (requestKind(id, data) >= 0)
        return -1;
    for (int i = 0; i < ModuleKindCount; ++i) {
        const ModuleKind &kind = *ModuleKinds[i];
        if (id == kind.announcementId || (kind.infoId != 0 && id == kind.infoId))
            return i;
    }
    return -1;
}

bool ReplayDriver::load(const QString &path, QString *error)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _file.close();
    _file.setFileName(path);
    if (!_file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, _file.errorString());
        return false;
    }
    _fileName = QFileInfo(path).fileName();
    if (!scan(error)) {
        _file.close();
        return false;
    }
    if (_frameCount == 0) {
        *error = QStringLiteral("%1 holds no CAN frame in candump log format").arg(path);
        if (_skipped > 0)
            *error += QStringLiteral(" (%1)").arg(_notes.value(0));
        _file.close();
        return false;
    }
    for (const QString &note : qAsConst(_notes))
        qCWarning(lcReplay).noquote() << QStringLiteral("Replay of %1: %2").arg(_fileName, note);
    _cursors.assign(size_t(_channelNames.size()), Cursor());
    std::fill(std::begin(_open), std::end(_open), false);
    _anchorUs = 0;
    _anchorPlayedNs = 0;
    _anchorNs = _clock->nowNs();
    _playing = false;
    return true;
}

// Reads the file through once: channels, segments, tags, skipped lines and
// the index. With the lock held.
bool ReplayDriver::scan(QString *error)
{
    _channelNames.clear();
    _leftOut.clear();
    _leftOutFrames = 0;
    _frameCount = 0;
    _skipped = 0;
    _firstSkippedLine = 0;
    _firstSkippedText.clear();
    _jumps.clear();
    _segments.clear();
    _index.clear();
    _durationUs = 0;

    // Requests the recording host marked as its own, and any others heard.
    QVector<quint16> sentTags[TagKinds];
    QVector<quint16> heardTags[TagKinds];
    std::vector<qint64> sinceEntry; // per channel: frames since its last index entry
    Cursor reader;
    reader.chunkBytes = int(std::min<qint64>(ScanChunkBytes, _file.size() + 1));
    const char *begin = nullptr;
    const char *end = nullptr;
    qint64 byte = 0;
    LogFrame f;
    const char *name = nullptr;
    int nameLength = 0;
    int lastChannel = -1;
    qint64 previousUs = 0;
    while (nextLineLocked(reader, &begin, &end, &byte)) {
        if (!parseLogText(begin, end, &f, &name, &nameLength)) {
            if (isBlank(begin, end))
                continue;
            if (_skipped++ == 0) {
                _firstSkippedLine = reader.line;
                _firstSkippedText = QByteArray(begin, int(std::min<qint64>(end - begin, MaxLineBytes)));
            }
            continue;
        }
        const int kind = f.extended ? -1 : requestKind(f.id, f.data);
        if (kind >= 0) {
            QVector<quint16> &tags = f.sent ? sentTags[kind] : heardTags[kind];
            const quint16 tag = frameTag(f.data);
            if (!tags.contains(tag))
                tags.append(tag);
        }
        if (f.sent)
            continue;
        int channel = lastChannel;
        if (channel < 0 || _channelNames.at(channel).size() != nameLength
            || std::memcmp(_channelNames.at(channel).constData(), name, size_t(nameLength)) != 0) {
            const QByteArray interface(name, nameLength);
            channel = _channelNames.indexOf(interface);
            if (channel < 0) {
                if (_channelNames.size() == MaxChannels) {
                    if (!_leftOut.contains(interface))
                        _leftOut.append(interface);
                    ++_leftOutFrames;
                    continue;
                }
                channel = _channelNames.size();
                _channelNames.append(interface);
                _index.emplace_back();
                sinceEntry.push_back(0);
            }
            lastChannel = channel;
        }
        if (_segments.empty()) {
            _segments.push_back({byte, f.timeUs, f.timeUs, 0});
        } else if (f.timeUs - previousUs > SegmentJumpUs || previousUs - f.timeUs > SegmentJumpUs) {
            _jumps.append({reader.line, previousUs, f.timeUs});
            _segments.push_back({byte, f.timeUs, f.timeUs, 0});
        } else {
            Segment &s = _segments.back();
            s.firstUs = std::min(s.firstUs, f.timeUs);
            s.lastUs = std::max(s.lastUs, f.timeUs);
        }
        previousUs = f.timeUs;
        std::vector<IndexEntry> &entries = _index[size_t(channel)];
        if (entries.empty() || ++sinceEntry[size_t(channel)] >= IndexFrames || byte - entries.back().byte >= IndexBytes) {
            // The raw time for now; made an offset once the segments are known.
            entries.push_back({byte, reader.line, f.timeUs, int(_segments.size()) - 1});
            sinceEntry[size_t(channel)] = 0;
        }
        ++_frameCount;
    }
    if (_file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(_file.fileName(), _file.errorString());
        return false;
    }
    // Segments end to end.
    qint64 start = 0;
    for (Segment &s : _segments) {
        s.startUs = start;
        start += s.lastUs - s.firstUs;
    }
    _durationUs = _segments.empty() ? 0 : start;
    for (std::vector<IndexEntry> &entries : _index) {
        for (IndexEntry &e : entries)
            e.offsetUs = offsetOf(e.offsetUs, e.segment);
    }
    // A log of ours names the recording host's requests; a plain candump log
    // has only the requests every host on the bus made.
    for (int kind = 0; kind < TagKinds; ++kind)
        _recordedTags[kind] = sentTags[kind].isEmpty() ? heardTags[kind] : sentTags[kind];
    makeNotes();
    return true;
}

void ReplayDriver::makeNotes()
{
    _notes.clear();
    if (_skipped > 0) {
        QString text = QString::fromLatin1(_firstSkippedText).trimmed();
        if (text.size() > QuotedChars)
            text = text.left(QuotedChars) + QChar(0x2026);
        _notes << QStringLiteral("%1 %2 skipped, first at line %3: \"%4\"")
                      .arg(count(_skipped), _skipped == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
                           count(_firstSkippedLine), text);
    }
    for (int i = 0; i < _jumps.size() && i < ListedJumps; ++i) {
        const Jump &j = _jumps.at(i);
        _notes << QStringLiteral("time jumps from %1 s to %2 s at line %3: played on as a new segment")
                      .arg(seconds(j.fromUs), seconds(j.toUs), count(j.line));
    }
    if (_jumps.size() > ListedJumps)
        _notes << QStringLiteral("%1 more time jumps, each played on as a new segment").arg(count(_jumps.size() - ListedJumps));
    if (!_leftOut.isEmpty()) {
        QStringList names;
        for (const QByteArray &n : qAsConst(_leftOut))
            names << QString::fromLatin1(n);
        _notes << QStringLiteral("%1 interfaces, %2 channel slots: %3 left out (%4 frames not played)")
                      .arg(MaxChannels + _leftOut.size())
                      .arg(MaxChannels)
                      .arg(names.join(QStringLiteral(", ")), count(_leftOutFrames));
    }
}

qint64 ReplayDriver::offsetOf(qint64 rawUs, int segment) const
{
    const Segment &s = _segments[size_t(segment)];
    return s.startUs + rawUs - s.firstUs;
}

int ReplayDriver::indexEntries() const
{
    size_t n = 0;
    for (const std::vector<IndexEntry> &entries : _index)
        n += entries.size();
    return int(n);
}

// The next line of the file at the cursor, newline left off. False at the
// end of the file. With the lock held.
bool ReplayDriver::nextLineLocked(Cursor &c, const char **begin, const char **end, qint64 *byte) const
{
    for (;;) {
        const char *data = c.buffer.constData();
        const int size = c.buffer.size();
        const char *start = data + c.bufferAt;
        const char *newline = static_cast<const char *>(std::memchr(start, '\n', size_t(size - c.bufferAt)));
        if (newline || (c.atFileEnd && c.bufferAt < size)) {
            const char *stop = newline ? newline : data + size;
            const qint64 at = c.bufferByte + c.bufferAt;
            c.bufferAt = int(stop - data) + (newline ? 1 : 0);
            c.byte = c.bufferByte + c.bufferAt;
            if (c.skipRest) {
                c.skipRest = false;
                continue;
            }
            ++c.line;
            *begin = start;
            *end = stop;
            *byte = at;
            return true;
        }
        if (c.atFileEnd)
            return false;
        // No newline yet: keep the unfinished line and read on.
        if (size - c.bufferAt > MaxLineBytes) {
            // A line this long is junk: what was read of it is one line, the
            // rest is passed over.
            const bool counted = !c.skipRest;
            c.bufferAt = size;
            c.byte = c.bufferByte + size;
            c.skipRest = true;
            if (counted) {
                ++c.line;
                *begin = start;
                *end = data + size;
                *byte = c.bufferByte + (start - data);
                return true;
            }
        }
        c.bufferByte += c.bufferAt;
        c.buffer.remove(0, c.bufferAt);
        c.bufferAt = 0;
        if (!_file.seek(c.bufferByte + c.buffer.size())) {
            c.atFileEnd = true;
            continue;
        }
        const QByteArray more = _file.read(c.chunkBytes);
        if (more.isEmpty())
            c.atFileEnd = true;
        else
            c.buffer.append(more);
    }
}

bool ReplayDriver::anyOpenLocked() const
{
    return std::any_of(std::begin(_open), std::end(_open), [](bool b) { return b; });
}

// Returns -1 for a handle without a slot and for a slot the file has no interface for, so callers
// may index _open and _next with any other result.
int ReplayDriver::openSlot(quint16 channel) const
{
    const int slot = pcanSlotOfHandle(channel);
    return slot >= 0 && slot < _channelNames.size() ? slot : -1;
}

namespace {
// Earliest first, and in file order at the same time.
bool laterFrame(qint64 aUs, qint64 aLine, qint64 bUs, qint64 bLine)
{
    return aUs != bUs ? aUs > bUs : aLine > bLine;
}
} // namespace

// Reads the channel's lines until its window is full or the file ends.
// Returns whether the window holds a frame. With the lock held.
bool ReplayDriver::fillLocked(Cursor &c, int slot) const
{
    const QByteArray &own = _channelNames.at(slot);
    const auto later = [](const Frame &a, const Frame &b) { return laterFrame(a.offsetUs, a.line, b.offsetUs, b.line); };
    const char *begin = nullptr;
    const char *end = nullptr;
    qint64 byte = 0;
    LogFrame f;
    const char *name = nullptr;
    int nameLength = 0;
    while (c.window.size() < ReorderFrames && nextLineLocked(c, &begin, &end, &byte)) {
        if (!parseLogText(begin, end, &f, &name, &nameLength) || f.sent || nameLength != own.size()
            || std::memcmp(name, own.constData(), size_t(nameLength)) != 0)
            continue;
        while (c.segment + 1 < int(_segments.size()) && _segments[size_t(c.segment) + 1].byte <= byte)
            ++c.segment;
        Frame frame;
        frame.offsetUs = offsetOf(f.timeUs, c.segment);
        frame.line = c.line;
        frame.id = f.id;
        frame.length = f.length;
        frame.msgType = quint8((f.extended ? PcanMessageType::Extended : PcanMessageType::Standard)
                               | (f.remote ? PcanMessageType::Rtr : 0));
        std::memcpy(frame.data, f.data, sizeof frame.data);
        c.window.push_back(frame);
        std::push_heap(c.window.begin(), c.window.end(), later);
    }
    return !c.window.empty();
}

// Puts a channel's reading at its first frame at or after `fromUs`.
void ReplayDriver::placeLocked(int slot, qint64 fromUs)
{
    Cursor &c = _cursors[size_t(slot)];
    const std::vector<IndexEntry> &entries = _index[size_t(slot)];
    auto after = std::upper_bound(entries.begin(), entries.end(), fromUs,
                                  [](qint64 us, const IndexEntry &e) { return us < e.offsetUs; });
    const IndexEntry &e = after == entries.begin() ? entries.front() : *(after - 1);
    const int chunk = c.chunkBytes;
    c = Cursor();
    c.chunkBytes = chunk;
    c.byte = e.byte;
    c.bufferByte = e.byte;
    c.line = e.line - 1;
    c.segment = e.segment;
    const auto later = [](const Frame &a, const Frame &b) { return laterFrame(a.offsetUs, a.line, b.offsetUs, b.line); };
    while (fillLocked(c, slot) && c.window.front().offsetUs < fromUs) {
        std::pop_heap(c.window.begin(), c.window.end(), later);
        c.window.pop_back();
    }
}

quint32 ReplayDriver::initialize(quint16 channel, quint16)
{
    const int slot = openSlot(channel);
    if (slot < 0)
        return PcanStatus::IllHw;
    std::lock_guard<std::mutex> locker(_mutex);
    if (_open[slot])
        return PcanStatus::NetInUse;
    const bool first = !anyOpenLocked();
    _open[slot] = true;
    // A channel opened later hears the bus from now on, as a live one would.
    placeLocked(slot, positionUsLocked());
    if (first && !_playing) {
        anchorLocked();
        _playing = true;
    }
    return PcanStatus::Ok;
}

quint32 ReplayDriver::uninitialize(quint16 channel)
{
    Call call(channel, _channelNames.size());
    if (call.open(_mutex, isOpenIn(_open)) != PcanStatus::Ok)
        return call.status();
    _open[call.slot()] = false;
    // With no channel open nobody listens: the replay waits where it is.
    if (!anyOpenLocked() && _playing) {
        anchorLocked();
        _playing = false;
    }
    return PcanStatus::Ok;
}

quint32 ReplayDriver::getStatus(quint16 channel)
{
    Call call(channel, _channelNames.size());
    return call.open(_mutex, isOpenIn(_open));
}

quint32 ReplayDriver::read(quint16 channel, PcanRecord *record)
{
    qint64 ageNs = 0;
    return readStamped(channel, record, &ageNs);
}

quint32 ReplayDriver::readStamped(quint16 channel, PcanRecord *record, qint64 *ageNs)
{
    qint64 arrivedNs = -1;
    return readArrival(channel, record, ageNs, &arrivedNs);
}

quint32 ReplayDriver::readArrival(quint16 channel, PcanRecord *record, qint64 *ageNs, qint64 *arrivedNs)
{
    *ageNs = -1;
    *arrivedNs = -1;
    Call call(channel, _channelNames.size());
    if (call.open(_mutex, isOpenIn(_open)) != PcanStatus::Ok)
        return call.status();
    const int slot = call.slot();
    const qint64 now = positionUsLocked();
    Cursor &c = _cursors[size_t(slot)];
    if (!fillLocked(c, slot) || c.window.front().offsetUs > now)
        return PcanStatus::QRcvEmpty;
    std::pop_heap(c.window.begin(), c.window.end(),
                  [](const Frame &a, const Frame &b) { return laterFrame(a.offsetUs, a.line, b.offsetUs, b.line); });
    Frame frame = c.window.back();
    c.window.pop_back();
    _framesRead.fetch_add(1);
    // How long ago, on the played clock, the log has it arrive.
    *ageNs = std::max<qint64>(now - frame.offsetUs, 0) * NsPerUs;
    // On the same reading of the clock as `now`.
    *arrivedNs = playedNsAtLocked(now) - *ageNs;
    retagLocked(&frame);
    record->id = frame.id;
    record->msgType = frame.msgType;
    record->len = frame.length;
    std::memcpy(record->data, frame.data, sizeof record->data);
    return PcanStatus::Ok;
}

void ReplayDriver::retagLocked(Frame *frame) const
{
    if (frame->msgType != PcanMessageType::Standard)
        return;
    const int kind = answerKind(frame->id, frame->data);
    if (kind < 0 || _currentTag[kind] < 0)
        return;
    // Only answers to the recorded host's requests; with none in the file,
    // every frame of the kind.
    const quint16 tag = frameTag(frame->data);
    if (!_recordedTags[kind].isEmpty() && !_recordedTags[kind].contains(tag))
        return;
    putBigEndian16(frame->data + TagByte, quint16(_currentTag[kind]));
}

quint32 ReplayDriver::write(quint16 channel, const PcanRecord *record)
{
    const int slot = openSlot(channel);
    if (slot < 0)
        return PcanStatus::IllHw;
    const int kind = record->msgType == PcanMessageType::Standard ? requestKind(record->id, record->data) : -1;
    {
        std::lock_guard<std::mutex> locker(_mutex);
        if (!_open[slot])
            return PcanStatus::Initialize;
        // One tag per kind serves all channels; the latest request wins.
        if (kind >= 0)
            _currentTag[kind] = frameTag(record->data);
    }
    // The lock is released by now, so formatting and logging do not hold up read() on another
    // thread.
    _writesIgnored.fetch_add(1);
    // Discovery asks ten times a second; commands are worth a line each.
    const QByteArray text = frameText(record->id, record->msgType & PcanMessageType::Extended, record->len, record->data);
    if (kind >= 0)
        qCDebug(lcReplay) << "Replay: request not sent:" << text.constData();
    else
        qCInfo(lcReplay) << "Replay: frame not sent on channel" << slot + 1 << ":" << text.constData();
    return PcanStatus::Ok;
}

// Answers only the channel condition, and does so for channels not opened yet. A valid slot beyond
// the file's interfaces is reported as unavailable, not as an error.
quint32 ReplayDriver::getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length)
{
    if (parameter != PcanChannelCondition || !buffer || length < sizeof(quint32))
        return PcanStatus::IllParamType;
    const int slot = pcanSlotOfHandle(channel);
    if (slot < 0)
        return PcanStatus::IllHw;
    const quint32 condition = slot < _channelNames.size() ? PcanCondition::Available : PcanCondition::Unavailable;
    std::memcpy(buffer, &condition, sizeof condition);
    return PcanStatus::Ok;
}

QString ReplayDriver::name() const
{
    return QStringLiteral("Replay of %1").arg(_fileName);
}

qint64 ReplayDriver::positionUsLocked() const
{
    qint64 us = _anchorUs;
    if (_playing)
        us += qint64(double(_clock->nowNs() - _anchorNs) / NsPerUs * _speed);
    return qBound<qint64>(0, us, _durationUs);
}

// Played time moves with the position while playing and stops with it at
// the end; a seek does not take it back.
qint64 ReplayDriver::playedNsLocked() const
{
    return playedNsAtLocked(positionUsLocked());
}

qint64 ReplayDriver::playedNsAtLocked(qint64 positionUs) const
{
    return _anchorPlayedNs + std::max<qint64>(positionUs - _anchorUs, 0) * NsPerUs;
}

qint64 ReplayDriver::playedNs() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return playedNsLocked();
}

void ReplayDriver::anchorLocked()
{
    _anchorPlayedNs = playedNsLocked();
    _anchorUs = positionUsLocked();
    _anchorNs = _clock->nowNs();
}

void ReplayDriver::play()
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (_playing)
        return;
    // Play at the end starts over.
    if (_frameCount > 0 && _anchorUs >= _durationUs)
        seekLocked(0);
    _anchorNs = _clock->nowNs();
    _playing = true;
}

void ReplayDriver::pause()
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (!_playing)
        return;
    anchorLocked();
    _playing = false;
}

bool ReplayDriver::isPlaying() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _playing;
}

void ReplayDriver::setSpeed(double factor)
{
    std::lock_guard<std::mutex> locker(_mutex);
    // Time already played is settled at the old speed first; otherwise going from 1 to 4 after 10
    // s would jump to 40 s.
    anchorLocked();
    _speed = qBound(MinSpeed, factor, MaxSpeed);
}

double ReplayDriver::speed() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _speed;
}

double ReplayDriver::duration() const
{
    return double(_durationUs) / UsPerSecond;
}

double ReplayDriver::position() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return double(positionUsLocked()) / UsPerSecond;
}

bool ReplayDriver::atEnd() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _frameCount > 0 && positionUsLocked() >= _durationUs;
}

int ReplayDriver::framesDue() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    const qint64 now = positionUsLocked();
    int due = 0;
    for (size_t slot = 0; slot < _cursors.size(); ++slot) {
        if (!_open[slot] || !fillLocked(_cursors[slot], int(slot)))
            continue;
        for (const Frame &f : _cursors[slot].window)
            due += f.offsetUs <= now ? 1 : 0;
    }
    return due;
}

void ReplayDriver::seek(double seconds)
{
    std::lock_guard<std::mutex> locker(_mutex);
    seekLocked(qint64(seconds * UsPerSecond));
}

void ReplayDriver::seekLocked(qint64 us)
{
    const qint64 to = qBound<qint64>(0, us, _durationUs);
    const qint64 refillUs = std::min<qint64>(qint64(RefillSeconds * UsPerSecond), to);
    _anchorPlayedNs = playedNsLocked() + refillUs * NsPerUs;
    _anchorUs = to;
    _anchorNs = _clock->nowNs();
    for (size_t slot = 0; slot < _cursors.size(); ++slot) {
        if (_open[slot])
            placeLocked(int(slot), to - refillUs);
    }
}
