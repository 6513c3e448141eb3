/*
 * Does what all kinds of virtual module share: discovery replies, bit-rate changes, sorting of
 * host frames and keeping time. receive() sends nothing itself; it changes state and queues
 * replies, which advance() later puts on the bus together with the kind's data frames, or skip()
 * discards. Whichever of the three is called first powers the module on through start(). _lastNs
 * marks the time already dealt with, so no stretch is sent twice.
 */
#include "sim/modules/simmodule.h"

#include "devices/device.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"

#include <cstring>

Q_LOGGING_CATEGORY(lcSimModules, "korvane.sim.modules", QtInfoMsg)

namespace {
const int HostFrameLength = 8;
// Multipliers that spread serial numbers over the delay and offset ranges.
const qint64 DelaySpreadFactor = 7919;
const qint64 StartOffsetSpreadNs = 997000;
const qint64 StartOffsetFactor = 3571;

// Takes what a module sends while nobody hears it.
struct UnheardBus : ModuleBus
{
    void transmit(VirtualModule *, const CANMessage &, qint64) override {}
};

bool isDiscoveryRequestOf(int kind, const CANMessage &frame)
{
    return frame.id == discoveryRequestId(kind)
        && std::memcmp(frame.data, discoveryRequestText(kind), RequestTextLength) == 0;
}
}

SimModule::SimModule(int kind, const ModuleIdentity &identity)
    : _kind(kind),
      _serialNumber(identity.serialNumber),
      _firmware(identity.firmware),
      _bitRate(identity.bitRate),
      _noise(identity.seed)
{
}

SimModule::~SimModule() = default;

CANMessage SimModule::announcementFrame(quint32 id, quint16 canId, quint8 settings, int serialByte,
                                        int firmwareByte, quint16 tag) const
{
    CANMessage announcement(id);
    // Bytes 0 to 2 and 6 to 7 are taken, which leaves 3 to 5 for the two serial bytes and the
    // firmware byte.
    putBigEndian16(announcement.data, canId);
    announcement.data[2] = settings;
    putBigEndian16(announcement.data + serialByte, _serialNumber);
    announcement.data[firmwareByte] = _firmware;
    putBigEndian16(announcement.data + 6, tag);
    return announcement;
}

quint16 rawSigned16(double value, double scale)
{
    // Rounds first, then clamps: 400.0 at scale 100 becomes 32767 instead of wrapping, and -1.5
    // becomes -150, sent as 0xFF6A.
    const qint64 raw = qBound<qint64>(-32768, qRound64(value * scale), 32767);
    return quint16(raw & 0xFFFF);
}

qint64 SimModule::replyDelayNs() const
{
    // Serial number 1001 gives 7926919, which leaves 726919 after the modulo; with the minimum
    // that is about 0.93 ms, plus the kind code in nanoseconds.
    const qint64 spread = (qint64(_serialNumber) * DelaySpreadFactor + _kind) % ReplyDelaySpreadNs;
    return MinReplyDelayNs + spread;
}

qint64 SimModule::startOffsetNs() const
{
    return (qint64(_serialNumber) * StartOffsetFactor + _kind) % StartOffsetSpreadNs;
}

void SimModule::receive(const CANMessage &frame, qint64 nowNs, ModuleBus &bus)
{
    Q_UNUSED(bus);
    // Hosts command with standard data frames of eight bytes, nothing else.
    if (!frame.isStandardData() || frame.length != HostFrameLength)
        return;
    if (!_started) {
        _started = true;
        _lastNs = nowNs;
        start(nowNs);
    }
    // Tested before _ignoresCommands, so a module that ignores commands still answers discovery.
    if (isDiscoveryRequestOf(_kind, frame)) {
        answerDiscovery(frame, nowNs);
        return;
    }
    // Another kind's request shares identifiers with our commands (0x009 is
    // both the Kelvo8 request and the Ovira8 configuration): never a command.
    if (moduleKindOfRequest(frame.id, frame.data))
        return;
    if (_ignoresCommands) {
        qCDebug(lcSimModules).noquote() << describe() << "ignores a command on" << Qt::hex << frame.id;
        return;
    }
    // The identifier alone does not decide: without the change text the frame goes on to
    // takeCommand().
    if (frame.id == bitRateCommandId(_kind)
        && std::memcmp(frame.data, BitRateChangeText, BitRateChangeTextLength) == 0) {
        takeBitRateChange(frame);
        return;
    }
    takeCommand(frame, nowNs);
}

void SimModule::advance(qint64 nowNs, ModuleBus &bus)
{
    if (!_started) {
        _started = true;
        _lastNs = nowNs;
        start(nowNs);
        return;
    }
    // A repeated or earlier time sends nothing and leaves _lastNs where it is.
    if (nowNs <= _lastNs)
        return;
    // After a gap of 12 s the data frames of the first 7 s are left out. Queued replies are not
    // subject to this limit.
    const qint64 fromNs = qMax(_lastNs, nowNs - MaxCatchUpNs);
    transmitDue(fromNs, nowNs, bus);
    int sent = 0;
    // Replies are queued with rising due times, so the first one not yet due ends the loop.
    while (sent < _replies.size() && _replies[sent].dueNs <= nowNs) {
        bus.transmit(this, _replies[sent].frame, _replies[sent].dueNs);
        ++sent;
    }
    _replies.remove(0, sent);
    _lastNs = nowNs;
}

void SimModule::skip(qint64 nowNs)
{
    UnheardBus unheard;
    // For a module not yet started, advance() only powers it on; for a time already passed it does
    // nothing.
    if (!_started || nowNs <= _lastNs) {
        advance(nowNs, unheard);
        return;
    }
    // From just past now: every tick up to now is left out, none is made.
    transmitDue(nowNs + 1, nowNs, unheard);
    int due = 0;
    while (due < _replies.size() && _replies[due].dueNs <= nowNs)
        ++due;
    _replies.remove(0, due);
    _lastNs = nowNs;
}

qint64 SimModule::nextTransmitNs() const
{
    // Time 0 asks for an advance at once, which is what powers the module on.
    if (!_started)
        return 0;
    qint64 next = nextDueNs();
    if (!_replies.isEmpty())
        next = qMin(next, _replies.first().dueNs);
    return next;
}

QString SimModule::describe() const
{
    return QStringLiteral("%1 %2 v%3 @%4")
        .arg(moduleKindName(_kind))
        .arg(_serialNumber)
        .arg(firmwareText(_kind, _firmware), bitRateText(_bitRate));
}

void SimModule::answerDiscovery(const CANMessage &request, qint64 nowNs)
{
    // The tag counts from the request on, so a bit-rate change can be accepted before the
    // announcement has gone out.
    _hostTag = frameTag(request.data);
    _hasHostTag = true;
    // A reply still waiting for the previous request is superseded.
    _replies.clear();
    qint64 dueNs = nowNs + replyDelayNs();
    for (const CANMessage &frame : replyFrames(_hostTag)) {
        PendingReply reply;
        reply.dueNs = dueNs;
        reply.frame = frame;
        _replies.append(reply);
        dueNs += ReplySpacingNs;
    }
}

void SimModule::takeBitRateChange(const CANMessage &frame)
{
    const quint16 tag = frameTag(frame.data);
    const int newRate = baudIndexBitRate(frame.data[BitRateChangeTextLength]);
    // A change before any discovery, with another tag or with an index that has no rate leaves the
    // module as it was.
    if (!_hasHostTag || tag != _hostTag || newRate == 0)
        return;
    // Logged before the assignment, so describe() still shows the old rate.
    qCDebug(lcSimModules).noquote() << describe() << "moves to" << bitRateText(newRate);
    _bitRate = newRate;
    // The controller restarts at the new rate: what it had not sent is lost.
    _replies.clear();
}

QString moduleKindName(int kind)
{
    const ModuleKind *k = moduleKind(kind);
    return k ? QString::fromLatin1(k->name) : QStringLiteral("module");
}

QString firmwareText(int kind, quint8 firmware)
{
    const ModuleKind *k = moduleKind(kind);
    const int decimals = k ? k->firmwareDecimals : 2;
    int scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // The remainder is padded with zeros: 105 with two decimals reads "1.05", not "1.5".
    return QStringLiteral("%1.%2").arg(firmware / scale).arg(firmware % scale, decimals, 10, QLatin1Char('0'));
}

QString bitRateText(int bitRate)
{
    if (bitRate == 1000000)
        return QStringLiteral("1M");
    if (bitRate > 0 && bitRate % 1000 == 0 && bitRate < 1000000)
        return QStringLiteral("%1K").arg(bitRate / 1000);
    return QString::number(bitRate);
}
