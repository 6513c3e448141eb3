#include "monitor/framedecoder.h"

#include "can/busdriver.h"
#include "devices/datastream.h"
#include "devices/device.h"
#include "devices/modulekind.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FrameDecoder", text);
}

// What an error report's state bits say, strongest first.
struct StateWord
{
    quint8 bits;
    const char *words;
};
const StateWord StateWords[] = {
    {ControllerBits::RxPassive | ControllerBits::TxPassive, QT_TRANSLATE_NOOP("FrameDecoder", "error passive")},
    {ControllerBits::RxWarning | ControllerBits::TxWarning, QT_TRANSLATE_NOOP("FrameDecoder", "error warning")},
    {ControllerBits::Active, QT_TRANSLATE_NOOP("FrameDecoder", "error active")},
    {ControllerBits::RxOverflow, QT_TRANSLATE_NOOP("FrameDecoder", "receive overflow")},
    {ControllerBits::TxOverflow, QT_TRANSLATE_NOOP("FrameDecoder", "transmit overflow")},
};
struct ClassWord
{
    quint32 bit;
    const char *words;
};
const ClassWord ClassWords[] = {
    {ErrorClass::BusOff, QT_TRANSLATE_NOOP("FrameDecoder", "bus off")},
    {ErrorClass::Restarted, QT_TRANSLATE_NOOP("FrameDecoder", "restarted")},
    {ErrorClass::LostArbitration, QT_TRANSLATE_NOOP("FrameDecoder", "lost arbitration")},
};

// "Port 1 [kPa]" -> "Port 1", "kPa".
void splitColumn(const QString &column, QString *label, QString *unit)
{
    static const QRegularExpression withUnit(QStringLiteral("^(.*\\S)\\s*\\[(.*)\\]$"));
    const QRegularExpressionMatch match = withUnit.match(column);
    *label = match.hasMatch() ? match.captured(1) : column;
    *unit = match.hasMatch() ? match.captured(2) : QString();
}

// What the discovery and command frames of our kinds are, in words: "Ovira8
// discovery request", "IMU 1001 announcement", "IMU/Ovira8 bit-rate change".
QString protocolText(const MonitorFrame &f)
{
    CANMessage frame(f.id);
    frame.length = f.length;
    std::copy(f.data, f.data + 8, frame.data);
    if (const ModuleKind *kind = moduleKindOfRequest(f.id, f.data))
        return tr("%1 discovery request").arg(QLatin1String(kind->name));
    if (f.direction == MonitorFrame::Rx) {
        const ModuleKind *kind = moduleKindOfAnnouncement(f.id);
        if (!kind)
            return QString();
        const Announcement said = kind->parseAnnouncement(f.data);
        return tr("%1 %2 announcement").arg(QLatin1String(kind->name)).arg(said.serialNumber);
    }
    QStringList kinds, commands;
    const bool rateChange = isBitRateChangeText(frame);
    for (const ModuleKind *kind : ModuleKinds) {
        if (rateChange && kind->commandId == f.id)
            kinds << QLatin1String(kind->name);
        else if (!rateChange && kind->commandName && kind->commandName(frame))
            commands << QStringLiteral("%1 %2").arg(QLatin1String(kind->name), QLatin1String(kind->commandName(frame)));
    }
    if (rateChange)
        return kinds.isEmpty() ? QString() : tr("%1 bit-rate change").arg(kinds.join(QLatin1Char('/')));
    return commands.join(QStringLiteral("; "));
}

} // namespace

FrameDecoder::FrameDecoder() = default;
FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::setModules(const QVector<Device *> &devices)
{
    _modules.clear();
    _copies.clear();
    for (const Device *device : devices) {
        const ModuleKind *kind = moduleKind(device->kind());
        if (!kind)
            continue;
        // The copy is made as a new record of the kind would be, from what
        // the module would announce now.
        Announcement said;
        said.kind = device->kind();
        said.serialNumber = device->serialNumber;
        said.baseId = device->canId;
        said.settings = kind->settingsByte(*device);
        said.version = device->version;
        std::unique_ptr<Device> copy(kind->create());
        kind->applyAnnouncement(copy.get(), said);
        copy->canId = device->canId;
        const DataStream stream = dataStream(*copy);
        Module module{device->kind(), device->serialNumber,
                      QStringLiteral("%1 %2").arg(QLatin1String(kind->name)).arg(device->serialNumber),
                      stream.baseId, stream.baseId + stream.lastOffset};
        _modules.append(module);
        _copies.push_back(std::move(copy));
    }
}

QString FrameDecoder::text(const MonitorFrame &frame) const
{
    if (frame.kind == MonitorFrame::Error)
        return errorText(frame);
    if (frame.kind != MonitorFrame::Data || frame.extended)
        return QString();
    const QString said = protocolText(frame);
    if (!said.isEmpty())
        return said;
    for (int i = 0; i < _modules.size(); ++i) {
        const Device &copy = *_copies[size_t(i)];
        if (!copy.accepts(frame.id))
            continue;
        const ModuleKind *kind = moduleKind(copy.kind());
        quint8 bytes[8] = {};
        std::copy(frame.data, frame.data + frame.length, bytes);
        const QVector<FrameReading> readings = kind->frameReadings(copy, frame.id, bytes);
        if (readings.isEmpty())
            continue;
        const QStringList columns = kind->columns(copy);
        const QVector<int> decimals = kind->decimals(copy);
        QStringList groups;
        QString lastLabel, group;
        for (const FrameReading &reading : readings) {
            QString label, unit;
            splitColumn(columns.value(reading.column), &label, &unit);
            QString value = QString::number(reading.value, 'f', decimals.value(reading.column, 3));
            if (!unit.isEmpty())
                value += QLatin1Char(' ') + unit;
            if (label == lastLabel && !group.isEmpty()) {
                group += QStringLiteral(", ") + value;
            } else {
                if (!group.isEmpty())
                    groups << group;
                group = label + QLatin1Char(' ') + value;
                lastLabel = label;
            }
        }
        groups << group;
        return _modules.at(i).name + QStringLiteral(" · ") + groups.join(QStringLiteral("; "));
    }
    return QString();
}

QString FrameDecoder::errorText(const MonitorFrame &frame)
{
    QStringList words;
    for (const ClassWord &w : ClassWords) {
        if (frame.id & w.bit)
            words << tr(w.words);
    }
    if (frame.id & ErrorClass::Controller) {
        const quint8 state = frame.data[ErrorStateByte];
        for (const StateWord &w : StateWords) {
            if (state & w.bits)
                words << tr(w.words);
        }
    }
    if (words.isEmpty())
        words << ((frame.id & ErrorClass::Counters) ? tr("error counters") : tr("bus error"));
    QString out = words.join(QStringLiteral(", "));
    if (frame.id & ErrorClass::Counters)
        out += tr(" (tx %1, rx %2)").arg(frame.data[ErrorTxCounterByte]).arg(frame.data[ErrorRxCounterByte]);
    return out;
}

bool FrameDecoder::errorReport(const BusHealth &before, const BusHealth &now, MonitorFrame *report)
{
    *report = MonitorFrame();
    report->kind = MonitorFrame::Error;
    report->length = 8;
    if (now.state != before.state) {
        switch (now.state) {
        case BusHealth::ErrorActive:
            report->id |= ErrorClass::Controller;
            report->data[ErrorStateByte] |= ControllerBits::Active;
            break;
        case BusHealth::ErrorWarning:
            report->id |= ErrorClass::Controller;
            report->data[ErrorStateByte] |= ControllerBits::RxWarning | ControllerBits::TxWarning;
            break;
        case BusHealth::ErrorPassive:
            report->id |= ErrorClass::Controller;
            report->data[ErrorStateByte] |= ControllerBits::RxPassive | ControllerBits::TxPassive;
            break;
        case BusHealth::BusOff:
            report->id |= ErrorClass::BusOff;
            break;
        default:
            break;
        }
    }
    if (now.eventsKnown && before.eventsKnown) {
        if (now.rxOverflows > before.rxOverflows) {
            report->id |= ErrorClass::Controller;
            report->data[ErrorStateByte] |= ControllerBits::RxOverflow;
        }
        if (now.txOverflows > before.txOverflows) {
            report->id |= ErrorClass::Controller;
            report->data[ErrorStateByte] |= ControllerBits::TxOverflow;
        }
        if (now.lostArbitrations > before.lostArbitrations)
            report->id |= ErrorClass::LostArbitration;
        if (now.restarts > before.restarts)
            report->id |= ErrorClass::Restarted;
    }
    const bool countersMoved = now.errorCountersKnown
        && (!before.errorCountersKnown || now.txErrors != before.txErrors || now.rxErrors != before.rxErrors);
    if (report->id == 0 && !countersMoved)
        return false;
    if (now.errorCountersKnown) {
        report->id |= ErrorClass::Counters;
        report->data[ErrorTxCounterByte] = quint8(qMin<int>(now.txErrors, 255));
        report->data[ErrorRxCounterByte] = quint8(qMin<int>(now.rxErrors, 255));
    }
    return true;
}
