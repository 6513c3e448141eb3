/*
 * Keeps a record for each module found and leads received frames to the records they concern.
 * takeFrame() sorts them into announcements, which create or refresh records, information frames,
 * which complete them, and data frames, which are decoded for the listeners and the recorder.
 * expireSilent() and healthRound() do what no frame triggers: dropping silent modules and moving
 * the settings checks on. Two time scales meet here: arrivals are brought onto the clock's own
 * scale, while now(), nowNs() and last-seen times count from its start.
 */
#include "session/session.h"

#include "can/bitrates.h"
#include "can/cancontrol.h"
#include "can/clock.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"
#include "record/recorder.h"

#include <QDateTime>

#include <algorithm>

namespace {
const char TimeFormat[] = "HH:mm:ss";
const qint64 NsPerMs = 1000000;
} // namespace

// `recorder` and `clock` are used without a null check; only `can` may be null. The known check
// asks findDevice(), so Discovery's verdicts follow the record list.
Session::Session(Recorder *recorder, const ElapsedClock *clock, CANControl *can, QObject *parent)
    : QObject(parent),
      _recorder(recorder),
      _clock(clock),
      _can(can),
      _discovery([this](int kind, quint16 serial) { return findDevice(kind, serial) != nullptr; })
{
    qRegisterMetaType<Device *>();
}

Session::~Session()
{
    // Done here so that departed() goes out while the session's members still exist. The recorder
    // is not told.
    while (!_devices.isEmpty())
        removeAt(_devices.size() - 1);
}

double Session::now() const
{
    return double(_clock->elapsed()) / 1000.0;
}

qint64 Session::nowNs() const
{
    return _clock->nsecsElapsed();
}

qint64 Session::arrivalOnClock(qint64 arrivedNs) const
{
    if (arrivedNs < 0)
        return _clock->clock()->nowNs();
    return (_can ? _can->readStartNs() : 0) + arrivedNs;
}

double Session::secondsAt(qint64 clockNs) const
{
    // 1234567890 ns after the start become 1234 ms and then 1.234 s.
    const qint64 ms = (clockNs - _clock->startNs()) / NsPerMs;
    return std::min(now(), double(ms) / 1000.0);
}

double Session::heardThrough() const
{
    const double t = now();
    if (!_can || !_can->isRunning() || _can->loopStuck())
        return t;
    const qint64 heard = _can->heardThroughNs();
    if (heard < 0)
        return t;
    // readStartNs() brings the worker's mark onto the scale of _newestArrivalNs, which is -1 until
    // a first arrival is known.
    return secondsAt(std::max(_can->readStartNs() + heard, _newestArrivalNs));
}

Device *Session::findDevice(int kind, quint16 serial) const
{
    for (Device *device : _devices) {
        if (device->kind() == kind && device->serialNumber == serial)
            return device;
    }
    return nullptr;
}

void Session::takeFrames(const FrameBatch &frames)
{
    for (const ReceivedFrame &frame : frames)
        takeFrame(frame.msg, frame.arrivedNs);
}

// The newest arrival is raised before any filter, since a frame that is no module's still shows
// that the bus was heard.
void Session::takeFrame(const CANMessage &msg, qint64 arrivedNs)
{
    // An extended frame 0x00000007 or a remote request at a module's
    // identifier is none of the modules'.
    if (arrivedNs >= 0)
        _newestArrivalNs = std::max(_newestArrivalNs, arrivalOnClock(arrivedNs));
    if (!msg.isStandardData())
        return;
    const quint16 tag = frameTag(msg.data);
    if (const ModuleKind *kind = moduleKindOfAnnouncement(msg.id)) {
        if (tag == _discovery.tag(kind->code))
            handleAnnouncement(*kind, msg.data, arrivedNs);
        // An announcement with another host's tag ends here too and must not reach the data path.
        return;
    }
    for (const ModuleKind *kind : ModuleKinds) {
        if (kind->infoId == 0 || msg.id != kind->infoId)
            continue;
        if (tag == _discovery.tag(kind->code))
            handleInfo(*kind, msg.data);
        return;
    }
    routeDataFrame(msg, arrivedNs);
}

void Session::handleAnnouncement(const ModuleKind &kind, const quint8 *data, qint64 arrivedNs)
{
    // Seen when its frame arrived: a frame handed over late is no silence.
    const double seen = secondsAt(arrivalOnClock(arrivedNs));
    const Discovery::Verdict verdict = _discovery.decide(kind, data);
    const Announcement &a = verdict.announcement;
    switch (verdict.decision) {
    case Discovery::Decision::Known: {
        // Not null: the Known verdict came from findDevice() on the same list.
        Device *known = findDevice(kind.code, a.serialNumber);
        // A frame handed over late must not move last-seen back.
        known->setLastSeen(std::max(known->lastSeen(), seen));
        _health.announced(known, a, nowNs());
        concludeRecording(known);
        return;
    }
    case Discovery::Decision::Refused: {
        // Kind in the upper half, serial in the lower: kind 2 with serial 5 gives 0x20005.
        const quint32 key = quint32(kind.code) << 16 | a.serialNumber;
        if (!_refused.contains(key)) {
            _refused.insert(key);
            emit moduleRefused(kind.code, a.serialNumber);
        }
        return;
    }
    case Discovery::Decision::Ignored:
        return;
    case Discovery::Decision::New:
        break;
    }

    // _devices owns the record until removeAt() deletes it. It is filled, listed and tracked
    // before moduleFound(), so that a slot can already look it up.
    Device *device = kind.create();
    device->setLastSeen(seen);
    kind.applyAnnouncement(device, a);
    const int busRate = _can ? _can->baud() : _busRate;
    device->baudIndex = quint8(BitRates::toModule(BusRateIndex{busRate}).value);
    _devices.append(device);
    _health.track(device, nowNs());
    emit moduleFound(device);
    _recorder->moduleFound(device);
}

void Session::handleInfo(const ModuleKind &kind, const quint8 *data)
{
    quint16 serial = 0;
    if (!kind.infoSerial(data, &serial))
        return;
    Device *device = findDevice(kind.code, serial);
    if (device)
        _health.info(device, data, nowNs());
    if (!device || device->infoReceived)
        return;
    if (kind.applyInfo(device, data))
        emit infoComplete(device);
}

void Session::routeDataFrame(const CANMessage &msg, qint64 arrivedNs)
{
    // Every record that accepts the frame decodes it: two modules set to
    // overlapping identifiers both see it.
    qint64 t = -1;
    // Without an arrival time the message's own timestamp stands in, seconds turned into ns: 0.25
    // gives 250000000.
    const qint64 readNs = arrivedNs >= 0 ? arrivedNs : qint64(double(msg.timestamp) * 1e9);
    // Readings are placed at the frame's arrival, not at the hand-off.
    const qint64 arrivedOnClock = arrivalOnClock(arrivedNs);
    // Slots on decoded() must not add or remove records, because this loop walks _devices itself.
    for (Device *device : qAsConst(_devices)) {
        if (!device->accepts(msg.id))
            continue;
        if (t < 0)
            t = nowNs();
        // Comes before the information test, so that the monitor also gets the frames of a record
        // still waiting.
        _health.frame(device, msg.id, readNs, t);
        const ModuleKind *kind = moduleKind(device->kind());
        // A record waiting for its information frames decodes nothing yet.
        if (!kind || (kind->infoId != 0 && !device->infoReceived))
            continue;
        const int set = device->decode(msg.id, msg.data);
        if (set == Device::NoSet)
            continue;
        emit decoded(device, set, arrivedOnClock);
        _recorder->readings(device, set, arrivedOnClock);
    }
}

QTime Session::lastHeard(const Device *device) const
{
    // Last heard: its last announcement or data frame, whichever came later.
    const qint64 t = nowNs();
    qint64 heardNs = qint64(device->lastSeen() * 1e9);
    if (const HealthMonitor::Entry *e = _health.entry(device))
        heardNs = std::max(heardNs, e->health.figures().lastFrameNs);
    // With t at 20 s and the last frame at 14.5 s, 5500 ms are taken off: 14:02:16.5 becomes
    // 14:02:11.
    return QDateTime::currentDateTime().addMSecs(-(t - heardNs) / NsPerMs).time();
}

QString Session::timeoutReason(const QTime &lastHeard)
{
    return QStringLiteral("timed out; silent since %1").arg(lastHeard.toString(QLatin1String(TimeFormat)));
}

void Session::expireSilent()
{
    const double t = heardThrough();
    // Backwards, since removeAt() closes the gap and a forward loop would skip the next record.
    for (int i = _devices.size() - 1; i >= 0; --i) {
        Device *device = _devices.at(i);
        if (t - device->lastSeen() <= DeviceTimeoutSeconds)
            continue;
        // Taken before removeAt(), which drops the health entry this reads.
        const QTime heard = lastHeard(device);
        emit timedOut(device, heard);
        _recorder->moduleLost(device, timeoutReason(heard));
        removeAt(i);
    }
}

// A pointer not in the list is ignored; otherwise `device` is deleted on return, and timedOut() is
// not emitted.
void Session::remove(Device *device, const QString &why)
{
    const int index = _devices.indexOf(device);
    if (index < 0)
        return;
    _recorder->moduleLost(device, why);
    removeAt(index);
}

// departed() goes out while the record is still listed and valid. A slot on it must not change the
// list, or `index` would mean another record.
void Session::removeAt(int index)
{
    Device *device = _devices.at(index);
    emit departed(device);
    _devices.remove(index);
    _health.forget(device);
    delete device;
}

QStringList Session::healthRound(qint64 heardThroughNs)
{
    // The tick comes first, so that a check it concludes releases the held readings in this same
    // round.
    const QStringList warnings = _health.tick(_devices, nowNs(), heardThroughNs);
    for (const Device *device : qAsConst(_devices))
        concludeRecording(device);
    return warnings;
}

void Session::concludeRecording(const Device *device)
{
    if (!_recorder->awaitsConfirmation(device))
        return;
    // Readings stay held while the check waits. A device without an entry concludes as not
    // confirmed, with an empty text.
    const HealthMonitor::Entry *entry = _health.entry(device);
    if (entry && entry->check.state() == ConfigCheck::State::Waiting)
        return;
    const bool confirmed = entry && entry->check.state() == ConfigCheck::State::Confirmed;
    _recorder->settingsConcluded(device, confirmed, entry ? entry->check.text() : QString());
}
