/*
 * Turns decoded module data into JSON messages and hands them to a MessageSink. decoded() sends
 * readings as sets arrive, thinned to the chosen rate; refresh(), called with the current devices,
 * sends settings when they change, health once a period, and events for modules found, lost or
 * done with a command. Both work on one Module entry per device in _modules, which holds what was
 * already told and the ready-made JSON pieces. departed() drops an entry and reports the loss.
 * Nothing here takes a lock, so the calls must not overlap.
 */
#include "publish/publishfeed.h"

#include "can/clock.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "health/healthmonitor.h"
#include "publish/messagesink.h"
#include "record/modulecsv.h"

#include <algorithm>
#include <chrono>

namespace {

const qint64 NsPerUs = 1000;
const qint64 UsPerSecond = 1000000;

// `value` as a JSON number at the CSV's resolution; null for none.
QByteArray jsonNumber(double value, int decimals)
{
    // JSON has no way to write a missing number, and an empty text after "value": would break the
    // whole message.
    const QByteArray text = ModuleCsv::number(value, decimals);
    return text.isEmpty() ? QByteArray("null") : text;
}

// "# Key,Value" lines, values as ModuleCsv::field wrote them.
QVector<QPair<QString, QString>> settingLines(const QByteArray &block)
{
    QVector<QPair<QString, QString>> out;
    for (const QByteArray &raw : block.split('\n')) {
        if (!raw.startsWith("# "))
            continue;
        const QString line = QString::fromUtf8(raw.mid(2));
        // Only the first comma separates key from value; later ones belong to the value.
        const int comma = line.indexOf(QLatin1Char(','));
        if (comma < 0)
            continue;
        QString value = line.mid(comma + 1);
        // Undoes CSV quoting: the outer quotes go and doubled ones become single, so "say ""hi"""
        // becomes say "hi".
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
        out.append({line.left(comma), value});
    }
    return out;
}

} // namespace

// The wall time is tied to the clock once, here: wallUsAtNow less the clock's reading gives the
// wall time at clock zero. The two must therefore be taken at the same moment. A rate of 10 gives
// a period of 100000000 ns; zero or less gives 0, which turns thinning off.
PublishFeed::PublishFeed(MessageSink *sink, const QString &prefix, Clock *clock, double rateHz, qint64 wallUsAtNow)
    : _sink(sink), _prefix(prefix.toUtf8()), _clock(clock),
      _periodNs(rateHz > 0 ? qint64(1e9 / rateHz) : 0),
      _wallUsAtClockZero(wallUsAtNow - clock->nowNs() / NsPerUs)
{
}

// Microseconds since the epoch, the unit the constructor expects for wallUsAtNow.
qint64 PublishFeed::wallUsNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QByteArray PublishFeed::jsonString(const QString &text)
{
    QByteArray out("\"");
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '"' || u == '\\') {
            out.append('\\').append(char(u));
        } else if (u < 0x20) {
            out.append("\\u00").append(QByteArray::number(u, 16).rightJustified(2, '0'));
        } else {
            out.append(QString(c).toUtf8());
        }
    }
    return out.append('"');
}

void PublishFeed::splitColumn(const QString &column, QString *name, QString *unit)
{
    // "Voltage [V]" has open at 7 and 11 characters, so the name is "Voltage" and the unit the 11
    // - 7 - 3 = 1 character from 9 on.
    const int open = column.lastIndexOf(QStringLiteral(" ["));
    if (open < 0 || !column.endsWith(QLatin1Char(']'))) {
        *name = column;
        unit->clear();
        return;
    }
    *name = column.left(open);
    *unit = column.mid(open + 2, column.size() - open - 3);
}

// Ends with '/', so callers just append the last level, such as "reading" or "settings".
QByteArray PublishFeed::topicBase(const Device *device) const
{
    const ModuleKind *kind = moduleKind(device->kind());
    return _prefix + '/' + QByteArray(kind ? kind->name : "unknown") + '/'
        + QByteArray::number(device->serialNumber) + '/';
}

PublishFeed::Module *PublishFeed::moduleOf(const Device *device)
{
    // Makes an empty entry when there is none yet; its empty topic marks it as new. The pointer
    // returned leads into _modules, so use it before entries are added or removed.
    Module &m = _modules[device];
    // A record made where a gone one lived is another module.
    if (m.topic.isEmpty() || m.kind != device->kind() || m.serial != device->serialNumber) {
        // Starting from a fresh Module also forgets what was told and the last settings, so both
        // are published again for the new module.
        m = Module();
        m.kind = device->kind();
        m.serial = device->serialNumber;
        m.topic = topicBase(device);
        m.readingTopic = m.topic + "reading";
        m.head = "{\"module\":" + jsonString(HealthMonitor::moduleName(*device)) + ',';
    }
    return &m;
}

// Prepares each channel's JSON up to its value, so that a reading only adds numbers. decoded()
// calls it again when the settings byte or the number of values changes, as names, units and
// decimals may then differ.
void PublishFeed::readLayout(Module *m, const Device *device, int settingsByte)
{
    m->layoutSettings = settingsByte;
    m->channelHeads.clear();
    QString name, unit;
    for (const QString &column : ModuleCsv::columns(device)) {
        splitColumn(column, &name, &unit);
        m->channelHeads.append("{\"name\":" + jsonString(name) + ",\"unit\":" + jsonString(unit) + ",\"value\":");
    }
    m->decimals = ModuleCsv::decimals(device);
    // Keeps both lists the same length, as decoded() reads them with one index.
    m->decimals.resize(m->channelHeads.size());
}

QByteArray PublishFeed::timeField(qint64 clockNs) const
{
    // Whole-number arithmetic keeps every microsecond. The padding matters: 42 us past a second
    // must read .000042, not .42.
    const qint64 us = _wallUsAtClockZero + clockNs / NsPerUs;
    return "\"time\":" + QByteArray::number(us / UsPerSecond) + '.'
        + QByteArray::number(us % UsPerSecond).rightJustified(6, '0');
}

void PublishFeed::decoded(const Device *device, int set, qint64 arrivedNs)
{
    if (set < 0 || set >= 32)
        return;
    // Leaves before moduleOf(), so an unknown kind gets no entry.
    const ModuleKind *kind = moduleKind(device->kind());
    if (!kind)
        return;
    Module *m = moduleOf(device);
    // As the CSV's rows: a row ends at its highest set, and one that missed a set is left out.
    if (m->row.add(kind->rowSets, set) != RowAssembler::Step::Whole)
        return;

    const qint64 at = arrivedNs >= 0 ? arrivedNs : _clock->nowNs();
    // Found before its first reading, at that reading's time at the latest.
    if (!m->told) {
        m->told = true;
        event(QStringLiteral("module found"), HealthMonitor::moduleName(*device), QString(), at);
    }
    if (_periodNs > 0) {
        // The set nearest each step of the period goes: one a little early
        // when the next would be later still.
        const qint64 early = m->lastSetNs >= 0 ? std::min((at - m->lastSetNs) / 2, _periodNs / 2) : 0;
        // Updated for rows that are held back too, as early needs the spacing of arriving rows,
        // not of published ones.
        m->lastSetNs = at;
        if (m->nextNs >= 0 && at < m->nextNs - early)
            return;
        // On a grid of the period, so jitter does not halve the rate; after a
        // silence the grid starts again from this set.
        m->nextNs = m->nextNs < 0 || at >= m->nextNs + _periodNs ? at + _periodNs : m->nextNs + _periodNs;
    }

    const int settings = kind->settingsByte(*device);
    const QVector<double> values = kind->values(*device, set);
    if (settings != m->layoutSettings || values.size() != m->channelHeads.size())
        readLayout(m, device, settings);
    QByteArray json;
    // A size estimate that saves regrowing the buffer; longer messages still fit.
    json.reserve(64 + 56 * values.size());
    json.append(m->head).append(timeField(at)).append(",\"channels\":[");
    const int n = std::min(values.size(), m->channelHeads.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            json.append(',');
        json.append(m->channelHeads.at(i));
        json.append(jsonNumber(values.at(i), m->decimals.at(i)));
        json.append('}');
    }
    json.append("]}");
    _sink->publish(m->readingTopic, json, 0, false);
    ++_readings;
}

QByteArray PublishFeed::settingsJson(const Device *device, const QString &confirmation) const
{
    QByteArray json = "{\"module\":" + jsonString(HealthMonitor::moduleName(*device)) + ','
        + timeField(_clock->nowNs()) + ",\"settings\":{";
    // Puts commas between pairs only, so an empty block gives a valid empty object.
    bool first = true;
    for (const auto &line : settingLines(ModuleCsv::settingsBlock(device))) {
        if (!first)
            json.append(',');
        first = false;
        json.append(jsonString(line.first)).append(':').append(jsonString(line.second));
    }
    json.append("},\"confirmed\":").append(jsonString(confirmation)).append('}');
    return json;
}

QByteArray PublishFeed::healthJson(const Device *device, const HealthMonitor &health, qint64 nowNs) const
{
    // A device without a health entry still gets a message, with just its name and time.
    const HealthMonitor::Entry *e = health.entry(device);
    QByteArray json = "{\"module\":" + jsonString(HealthMonitor::moduleName(*device)) + ',' + timeField(nowNs);
    if (!e)
        return json + '}';
    const ModuleHealthFigures f = e->health.figures();
    json += ",\"frames_per_second\":" + jsonNumber(f.framesPerSecond, 1)
        + ",\"expected_frames_per_second\":" + jsonNumber(f.expectedFramesPerSecond, 1)
        + ",\"sets_per_second\":" + jsonNumber(f.setsPerSecond, 1)
        + ",\"expected_sets_per_second\":" + jsonNumber(f.expectedSetsPerSecond, 1)
        + ",\"frames\":" + QByteArray::number(f.frames) + ",\"gaps\":" + QByteArray::number(f.gaps)
        + ",\"missing_frames\":" + QByteArray::number(f.missingFrames)
        + ",\"silent\":" + (f.silent ? "true" : "false") + ",\"check\":" + jsonString(e->check.text())
        + ",\"overlap\":" + jsonString(e->overlap) + '}';
    return json;
}

void PublishFeed::refresh(const QVector<Device *> &devices, const HealthMonitor &health)
{
    const qint64 now = _clock->nowNs();
    // Records gone without a departure (a closed tab).
    for (auto it = _modules.begin(); it != _modules.end();) {
        // Compares pointers only, as the record may no longer exist. For the same reason the name
        // below is built from the kind and serial kept in the entry. The cast is there because the
        // keys are const and the list's pointers are not.
        if (!devices.contains(const_cast<Device *>(it.key()))) {
            event(QStringLiteral("module lost"), QStringLiteral("%1 %2").arg(
                      QString::fromLatin1(moduleKind(it->kind) ? moduleKind(it->kind)->name : "unknown"))
                      .arg(it->serial), QString());
            it = _modules.erase(it);
        } else {
            ++it;
        }
    }
    for (const Device *device : devices) {
        const ModuleKind *kind = moduleKind(device->kind());
        // A kind with information frames is whole once they came.
        if (!kind || (kind->infoId != 0 && !device->infoReceived))
            continue;
        Module *m = moduleOf(device);
        const QString name = HealthMonitor::moduleName(*device);
        if (!m->told) {
            m->told = true;
            event(QStringLiteral("module found"), name, QString());
        }
        const HealthMonitor::Entry *e = health.entry(device);
        const bool waiting = e && e->check.state() == ConfigCheck::State::Waiting;
        // Fires once, on the step from waiting to not waiting, and before any changed settings go
        // out. Without a health entry the details are empty.
        if (m->waiting && !waiting)
            event(QStringLiteral("command concluded"), name, e ? e->check.text() : QString());
        m->waiting = waiting;
        // Settings are held back while a command awaits its answer, so they go out with the
        // outcome as their confirmation.
        if (!waiting) {
            const QByteArray block = ModuleCsv::settingsBlock(device);
            // A new entry has no stored block, so its first one counts as a change. A command that
            // leaves the block as it was gives the event alone.
            if (block != m->settings) {
                m->settings = block;
                const QString confirmation = e && e->check.state() != ConfigCheck::State::Idle
                    ? e->check.text()
                    : QStringLiteral("announced");
                // Retained, so the broker hands the latest settings to a subscriber that joins
                // later.
                _sink->publish(m->topic + "settings", settingsJson(device, confirmation), 1, true);
            }
        }
        if (m->healthNs < 0 || now - m->healthNs >= HealthPeriodNs) {
            // Steps by whole periods so that late calls do not add up: sent at 0 and again at 1.1
            // periods, the next is due at 2, not 2.1. After a gap of two periods or more it counts
            // from now.
            m->healthNs = m->healthNs < 0 || now - m->healthNs >= 2 * HealthPeriodNs ? now
                                                                                      : m->healthNs + HealthPeriodNs;
            _sink->publish(m->topic + "health", healthJson(device, health, now), 0, false);
        }
    }
}

// Call it while the record still exists, as its name is read here. Removing the entry keeps
// refresh() from reporting the same loss again, but if refresh() still lists the device, it gets a
// new entry and is found anew.
void PublishFeed::departed(const Device *device, const QString &why)
{
    if (!_modules.remove(device))
        return;
    event(QStringLiteral("module lost"), HealthMonitor::moduleName(*device), why);
}

void PublishFeed::event(const QString &event, const QString &module, const QString &details)
{
    // The class name is needed because the parameter called event hides the method.
    PublishFeed::event(event, module, details, _clock->nowNs());
}

void PublishFeed::event(const QString &event, const QString &module, const QString &details, qint64 atNs)
{
    const QByteArray json = '{' + timeField(atNs) + ",\"event\":" + jsonString(event)
        + ",\"module\":" + jsonString(module) + ",\"details\":" + jsonString(details) + '}';
    // QoS 1 asks for delivery at least once, so a subscriber may see an event twice. It is not
    // retained, so a late subscriber is not shown an old event as new.
    _sink->publish(_prefix + "/events", json, 1, false);
}
