#include "record/replaydriver.h"

#include "record/candumplog.h"
#include "can/channelcall.h"
#include "can/pcanstatus.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cstring>

// Requests at ten a second are debug lines, off unless asked for.
Q_LOGGING_CATEGORY(lcReplay, "korvane.record.replay", QtInfoMsg)

namespace {

const int MaxChannels = 16;
const qint64 NsPerUs = 1000;
const double UsPerSecond = 1e6;
const int TagByte = 6;

// Whether a slot is open; asked with the lock held.
auto isOpenIn(const bool (&open)[MaxChannels])
{
    return [&open](int slot) { return open[slot]; };
}

} // namespace

ReplayDriver::ReplayDriver(Clock *clock)
    : _clock(clock ? clock : Clock::system())
{
    std::fill(std::begin(_currentTag), std::end(_currentTag), -1);
}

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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    _fileName = QFileInfo(path).fileName();
    _frames.clear();
    _channelNames.clear();
    _skippedLines = 0;
    qint64 firstUs = -1;
    LogFrame f;
    // Requests the recording host marked as its own, and any others heard.
    QVector<quint16> sentTags[TagKinds];
    QVector<quint16> heardTags[TagKinds];
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.trimmed().isEmpty())
            continue;
        if (!parseLogLine(line, &f)) {
            ++_skippedLines;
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
        int channel = _channelNames.indexOf(f.interface);
        if (channel < 0) {
            if (_channelNames.size() == MaxChannels) {
                ++_skippedLines;
                continue;
            }
            channel = _channelNames.size();
            _channelNames.append(f.interface);
        }
        if (firstUs < 0)
            firstUs = f.timeUs;
        Frame frame;
        frame.offsetUs = f.timeUs - firstUs;
        frame.id = f.id;
        frame.length = f.length;
        frame.msgType = quint8((f.extended ? PcanMessageType::Extended : PcanMessageType::Standard)
                               | (f.remote ? PcanMessageType::Rtr : 0));
        frame.channel = quint8(channel);
        std::memcpy(frame.data, f.data, sizeof frame.data);
        _frames.push_back(frame);
    }
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    if (_frames.empty()) {
        *error = QStringLiteral("%1 holds no CAN frame in candump log format").arg(path);
        return false;
    }
    // A log of ours names the recording host's requests; a plain candump log
    // has only the requests every host on the bus made.
    for (int kind = 0; kind < TagKinds; ++kind)
        _recordedTags[kind] = sentTags[kind].isEmpty() ? heardTags[kind] : sentTags[kind];
    // Logs merged from several interfaces may not be in time order.
    std::stable_sort(_frames.begin(), _frames.end(),
                     [](const Frame &a, const Frame &b) { return a.offsetUs < b.offsetUs; });
    const qint64 first = _frames.front().offsetUs;
    for (Frame &frame : _frames)
        frame.offsetUs -= first;
    std::lock_guard<std::mutex> locker(_mutex);
    _next.assign(size_t(_channelNames.size()), 0);
    _anchorUs = 0;
    _anchorNs = _clock->nowNs();
    _playing = false;
    return true;
}

bool ReplayDriver::anyOpenLocked() const
{
    return std::any_of(std::begin(_open), std::end(_open), [](bool b) { return b; });
}

int ReplayDriver::openSlot(quint16 channel) const
{
    const int slot = pcanSlotOfHandle(channel);
    return slot >= 0 && slot < _channelNames.size() ? slot : -1;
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
    Call call(channel, _channelNames.size());
    if (call.open(_mutex, isOpenIn(_open)) != PcanStatus::Ok)
        return call.status();
    const int slot = call.slot();
    const qint64 now = positionUsLocked();
    size_t &next = _next[size_t(slot)];
    while (next < _frames.size() && _frames[next].channel != slot)
        ++next;
    if (next >= _frames.size() || _frames[next].offsetUs > now)
        return PcanStatus::QRcvEmpty;
    Frame frame = _frames[next++];
    _framesRead.fetch_add(1);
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
        if (kind >= 0)
            _currentTag[kind] = frameTag(record->data);
    }
    _writesIgnored.fetch_add(1);
    // Discovery asks ten times a second; commands are worth a line each.
    const QByteArray text = frameText(record->id, record->msgType & PcanMessageType::Extended, record->len, record->data);
    if (kind >= 0)
        qCDebug(lcReplay) << "Replay: request not sent:" << text.constData();
    else
        qCInfo(lcReplay) << "Replay: frame not sent on channel" << slot + 1 << ":" << text.constData();
    return PcanStatus::Ok;
}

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
    const qint64 end = _frames.empty() ? 0 : _frames.back().offsetUs;
    return qBound<qint64>(0, us, end);
}

void ReplayDriver::anchorLocked()
{
    _anchorUs = positionUsLocked();
    _anchorNs = _clock->nowNs();
}

void ReplayDriver::play()
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (_playing)
        return;
    // Play at the end starts over.
    if (!_frames.empty() && _anchorUs >= _frames.back().offsetUs)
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
    return _frames.empty() ? 0.0 : double(_frames.back().offsetUs) / UsPerSecond;
}

double ReplayDriver::position() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return double(positionUsLocked()) / UsPerSecond;
}

bool ReplayDriver::atEnd() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return !_frames.empty() && positionUsLocked() >= _frames.back().offsetUs;
}

int ReplayDriver::framesDue() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    const qint64 now = positionUsLocked();
    int due = 0;
    for (size_t slot = 0; slot < _next.size(); ++slot) {
        if (!_open[slot])
            continue;
        for (size_t i = _next[slot]; i < _frames.size() && _frames[i].offsetUs <= now; ++i)
            due += _frames[i].channel == slot ? 1 : 0;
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
    const qint64 end = _frames.empty() ? 0 : _frames.back().offsetUs;
    _anchorUs = qBound<qint64>(0, us, end);
    _anchorNs = _clock->nowNs();
    const auto first = std::lower_bound(_frames.begin(), _frames.end(), _anchorUs,
                                        [](const Frame &f, qint64 t) { return f.offsetUs < t; });
    std::fill(_next.begin(), _next.end(), size_t(first - _frames.begin()));
}
