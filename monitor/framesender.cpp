#include "monitor/framesender.h"

#include "can/busdriver.h"
#include "devices/modulekind.h"

#include <QCoreApplication>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

const quint32 LastStandard = 0x7FF;
const quint32 LastExtended = 0x1FFFFFFF;
const int MaxBytes = 8;
const qint64 NsPerMs = 1000000;

QString tr(const char *text)
{
    return QCoreApplication::translate("FrameSender", text);
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

} // namespace

QString checkSendForm(const SendForm &form, SendRow *out)
{
    QString id = form.identifier.trimmed();
    if (id.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        id = id.mid(2);
    if (id.isEmpty())
        return tr("Identifier missing");
    for (QChar c : id) {
        if (!isHexDigit(c))
            return tr("Identifier is not hexadecimal: %1").arg(form.identifier.trimmed());
    }
    bool ok = false;
    const qulonglong value = id.size() <= 16 ? id.toULongLong(&ok, 16) : 0;
    const quint32 last = form.extended ? LastExtended : LastStandard;
    if (!ok || value > last) {
        return form.extended ? tr("Identifier out of range: 29-bit identifiers end at 1FFFFFFF")
                             : tr("Identifier out of range: 11-bit identifiers end at 7FF");
    }

    QString digits;
    for (QChar c : form.data) {
        if (c.isSpace())
            continue;
        if (!isHexDigit(c))
            return tr("Data is not hexadecimal: %1").arg(c);
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return tr("Odd number of hex digits in the data");
    if (digits.size() / 2 > MaxBytes)
        return tr("More than 8 data bytes");

    int periodMs = 0;
    const QString period = form.periodMs.trimmed();
    if (!period.isEmpty()) {
        bool whole = false;
        const qlonglong ms = period.toLongLong(&whole, 10);
        if (!whole)
            return tr("Period is not a whole number of ms: %1").arg(period);
        if (ms < 1)
            return tr("Period below 1 ms");
        if (ms > std::numeric_limits<int>::max())
            return tr("Period too long");
        periodMs = int(ms);
    }

    CANMessage frame{quint32(value)};
    frame.extended = form.extended ? 1 : 0;
    frame.type = quint8((form.extended ? PcanMessageType::Extended : PcanMessageType::Standard)
                        | (form.remote ? PcanMessageType::Rtr : 0));
    frame.length = quint8(digits.size() / 2);
    for (int i = 0; i < frame.length; ++i)
        frame.data[i] = quint8(digits.midRef(2 * i, 2).toUInt(nullptr, 16));
    // A remote request asks for `length` bytes and carries none.
    if (form.remote)
        std::fill(std::begin(frame.data), std::end(frame.data), quint8(0));
    out->frame = frame;
    out->periodMs = periodMs;
    return QString();
}

bool configuresModules(const CANMessage &frame, const QVector<int> &presentKinds)
{
    // The modules hear standard identifiers only.
    if (frame.extended || (frame.type & PcanMessageType::Extended))
        return false;
    for (const ModuleKind *kind : ModuleKinds) {
        if (frame.id == kind->requestId || frame.id == kind->commandId
            || (kind->configFollowUpId != 0 && frame.id == kind->configFollowUpId)
            || (kind->commandName && kind->commandName(frame)))
            return true;
    }
    for (int code : presentKinds) {
        const ModuleKind *kind = moduleKind(code);
        if (kind && frame.id == kind->commandId)
            return true;
    }
    return false;
}

QString configuresModulesQuestion()
{
    return tr("This identifier configures modules: send anyway?");
}

int SendSchedule::start(const SendRow &row, qint64 nowNs)
{
    const int handle = _nextHandle++;
    _rows.append({handle, row, nowNs});
    return handle;
}

void SendSchedule::stop(int handle)
{
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows.at(i).handle == handle) {
            _rows.remove(i);
            return;
        }
    }
}

void SendSchedule::stopAll()
{
    _rows.clear();
}

bool SendSchedule::isRunning(int handle) const
{
    for (const Running &r : _rows) {
        if (r.handle == handle)
            return true;
    }
    return false;
}

QVector<CANMessage> SendSchedule::takeDue(qint64 nowNs)
{
    QVector<Running *> due;
    for (Running &r : _rows) {
        if (r.dueNs <= nowNs)
            due.append(&r);
    }
    std::stable_sort(due.begin(), due.end(), [](const Running *a, const Running *b) { return a->dueNs < b->dueNs; });
    QVector<CANMessage> out;
    for (Running *r : due) {
        out.append(r->row.frame);
        const qint64 period = qint64(r->row.periodMs) * NsPerMs;
        r->dueNs += period;
        if (r->dueNs <= nowNs)
            r->dueNs = nowNs + period;
    }
    return out;
}

qint64 SendSchedule::nextDueNs() const
{
    qint64 next = -1;
    for (const Running &r : _rows) {
        if (next < 0 || r.dueNs < next)
            next = r.dueNs;
    }
    return next;
}
