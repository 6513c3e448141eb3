/*
 * Keeps one entry per tracked module, keyed by the address of its record, and hands announcements,
 * sent frames and information frames to that entry's rate meter and configuration check. track()
 * has to come first, as events for a module without an entry are dropped. A repeated tick() moves
 * meters and checks on and compares the given devices pair by pair for shared identifiers. The
 * entries share the connection's rate index, which is -1 while no connection is open.
 */
#include "health/healthmonitor.h"

#include "devices/device.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"

#include <QCoreApplication>

#include <memory>

namespace {

const char Context[] = "HealthMonitor";
QString tr(const char *text)
{
    return QCoreApplication::translate(Context, text);
}

// A module accepts its base identifier and at most four after it.
const quint32 AcceptSpan = 5;

// Decides whether updateStream() restarts the meter, so a field left out here could change without
// the meter noticing.
bool sameStream(const DataStream &a, const DataStream &b)
{
    return a.baseId == b.baseId && a.setFrameMask == b.setFrameMask && a.framesPerSet == b.framesPerSet
        && a.setsPerSecond == b.setsPerSecond;
}

// A blank record owned by the caller, or null for a kind that moduleKind() does not know.
// updateStream() writes an announcement into it and so leaves the real record alone.
std::unique_ptr<Device> recordOfKind(int kind)
{
    const ModuleKind *k = moduleKind(kind);
    return std::unique_ptr<Device>(k ? k->create() : nullptr);
}

} // namespace

QString HealthMonitor::kindName(int kind)
{
    const ModuleKind *k = moduleKind(kind);
    return k ? QString::fromLatin1(k->name) : tr("module");
}

namespace {

// The first and last identifier both records accept; false when none.
bool sharedIds(const Device &a, const Device &b, quint32 *first, quint32 *last)
{
    bool any = false;
    // Walking the span of `a` is enough, since a shared identifier must be accepted by both. With
    // a.canId at 0x430 the loop tries 0x430 to 0x434.
    for (quint32 id = a.canId; id < quint32(a.canId) + AcceptSpan; ++id) {
        if (a.accepts(id) && b.accepts(id)) {
            // The identifiers rise, so the first hit is the lowest and the last one written the
            // highest. Those in between need not all be shared.
            if (!any)
                *first = id;
            *last = id;
            any = true;
        }
    }
    return any;
}

QString idRange(quint32 first, quint32 last)
{
    // Padded to three hex digits, so 0x30 reads "0x030"; 0x430 and 0x434 together give "CAN IDs
    // 0x430-0x434".
    const QString f = QStringLiteral("0x%1").arg(first, 3, 16, QLatin1Char('0'));
    return first == last ? tr("CAN ID %1").arg(f)
                         : tr("CAN IDs %1-0x%2").arg(f).arg(last, 3, 16, QLatin1Char('0'));
}

QString pairKey(const Device &a, const Device &b)
{
    const QString ka = QStringLiteral("%1:%2").arg(a.kind()).arg(a.serialNumber);
    const QString kb = QStringLiteral("%1:%2").arg(b.kind()).arg(b.serialNumber);
    // The halves are put in string order, so (a, b) and (b, a) give one key: kind 1 serial 3001
    // and kind 2 serial 2001 make "1:3001/2:2001" either way round.
    return ka < kb ? ka + QLatin1Char('/') + kb : kb + QLatin1Char('/') + ka;
}

} // namespace

QString HealthMonitor::moduleName(const Device &device)
{
    return QStringLiteral("%1 %2").arg(kindName(device.kind())).arg(device.serialNumber);
}

void HealthMonitor::track(const Device *device, qint64 nowNs)
{
    // Makes the entry on the first call. A later call keeps its counts but starts the rate over
    // through setStream(). The held-up time is set here because setHeldUpNs() reaches only entries
    // that already exist.
    Entry &e = _entries[device];
    e.health.setHeldUpNs(_heldUpNs);
    e.health.setStream(dataStream(*device), nowNs);
}

void HealthMonitor::setHeldUpNs(qint64 ns)
{
    _heldUpNs = ns;
    for (Entry &e : _entries)
        e.health.setHeldUpNs(ns);
}

void HealthMonitor::forget(const Device *device)
{
    // Needed when a record goes away: a new one allocated at the same address would otherwise take
    // over the old entry with its counts.
    _entries.remove(device);
}

// Null for a module that is not tracked. The pointer leads into the hash, so do not keep it across
// track() or forget().
const HealthMonitor::Entry *HealthMonitor::entry(const Device *device) const
{
    const auto it = _entries.constFind(device);
    return it == _entries.constEnd() ? nullptr : &it.value();
}

// The identifiers come from the record (they are what routing uses); the
// rate from the module's own announcement when it gives one.
void HealthMonitor::updateStream(const Device &device, Entry &entry, const Announcement *announcement, qint64 nowNs)
{
    DataStream stream = dataStream(device);
    if (announcement) {
        // Applied to a scratch record so that only the rate is taken from the announcement. If it
        // cannot be applied, the rate of the real record stands.
        const std::unique_ptr<Device> reported = recordOfKind(device.kind());
        if (reported && applyAnnouncement(reported.get(), *announcement))
            stream.setsPerSecond = dataStream(*reported).setsPerSecond;
    }
    // setStream() throws away the running rate window, so passing on each unchanged announcement
    // could keep the rate from ever being measured.
    if (!sameStream(stream, entry.health.stream()))
        entry.health.setStream(stream, nowNs);
}

void HealthMonitor::announced(const Device *device, const Announcement &announcement, qint64 nowNs)
{
    const auto it = _entries.find(device);
    if (it == _entries.end())
        return;
    updateStream(*device, *it, &announcement, nowNs);
    it->check.announced(*device, announcement, _baud, nowNs);
}

void HealthMonitor::sent(const Device *device, const CANMessage &frame, qint64 nowNs, const QTime &at)
{
    const auto it = _entries.find(device);
    if (it == _entries.end())
        return;
    it->check.sent(*device, frame, _baud, nowNs, at);
    // A module that announces no rate (the Kelvo8) may be told one by the
    // configuration the host sent.
    const ModuleKind *kind = moduleKind(device->kind());
    double setsPerSecond = 0.0;
    // A kind may have no such reader, and a frame it finds no rate in leaves the earlier known
    // rate in place.
    if (kind && kind->sentSetsPerSecond && kind->sentSetsPerSecond(frame, &setsPerSecond))
        it->health.setKnownSetsPerSecond(setsPerSecond);
    updateStream(*device, *it, nullptr, nowNs);
}

void HealthMonitor::info(const Device *device, const quint8 *data, qint64 nowNs)
{
    const auto it = _entries.find(device);
    if (it != _entries.end())
        it->check.info(*device, data, nowNs);
}

void HealthMonitor::connectionOpened(int baudIndex, qint64 nowNs)
{
    _baud = baudIndex;
    // The worker's clock starts over with each connection; pause() forgets the old arrival times,
    // which could not be compared with the new ones.
    for (Entry &e : _entries)
        e.health.pause(nowNs);
}

void HealthMonitor::connectionClosed(qint64 nowNs)
{
    _baud = -1;
    for (Entry &e : _entries)
        e.health.pause(nowNs);
}

QStringList HealthMonitor::tick(const QVector<Device *> &devices, qint64 nowNs, qint64 heardThroughNs)
{
    for (Entry &e : _entries) {
        // Without a connection the meters stand still, so the quiet is not taken for a silence.
        // The checks still run and get -1 as the rate.
        if (_baud >= 0)
            e.health.tick(nowNs, heardThroughNs);
        e.check.tick(_baud, nowNs);
        // Built anew in each round, so the text vanishes once the modules no longer share an
        // identifier.
        e.overlap.clear();
    }
    QStringList warnings;
    for (int i = 0; i < devices.size(); ++i) {
        for (int j = i + 1; j < devices.size(); ++j) {
            const Device &a = *devices.at(i);
            const Device &b = *devices.at(j);
            quint32 first = 0;
            quint32 last = 0;
            if (!sharedIds(a, b, &first, &last))
                continue;
            const QString ids = idRange(first, last);
            // A device may have no entry, and operator[] alone would create one. A module that
            // overlaps several others keeps the text of the last pair compared.
            if (Entry *ea = _entries.contains(&a) ? &_entries[&a] : nullptr)
                ea->overlap = tr("shares %1 with %2").arg(ids, moduleName(b));
            if (Entry *eb = _entries.contains(&b) ? &_entries[&b] : nullptr)
                eb->overlap = tr("shares %1 with %2").arg(ids, moduleName(a));
            const QString key = pairKey(a, b);
            if (_warnedPairs.contains(key))
                continue;
            // Keys are never taken out, so a pair is warned about once in the monitor's life,
            // while the overlap text above is renewed on each tick.
            _warnedPairs.insert(key);
            warnings << tr("%1 and %2 both use %3: both pages show the same frames")
                            .arg(moduleName(a), moduleName(b), ids);
        }
    }
    return warnings;
}
