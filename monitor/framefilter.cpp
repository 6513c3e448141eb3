#include "monitor/framefilter.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

const quint32 LastExtendedId = 0x1FFFFFFF;

QString tr(const char *text)
{
    return QCoreApplication::translate("FrameFilter", text);
}

bool readHex(const QString &text, quint32 *out)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    if (digits.isEmpty() || digits.size() > 8)
        return false;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok || value > LastExtendedId)
        return false;
    *out = value;
    return true;
}

} // namespace

bool FrameFilter::Term::matches(quint32 id) const
{
    if (mask != 0)
        return (id & mask) == (value & mask);
    return id >= value && id <= last;
}

bool FrameFilter::setIdentifiers(const QString &text, QString *error)
{
    QVector<Term> terms;
    bool anyInclude = false;
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (QString part : parts) {
        Term term{0, 0, 0, false};
        if (part.startsWith(QLatin1Char('!'))) {
            term.exclude = true;
            part = part.mid(1);
        }
        bool ok = false;
        const int dash = part.indexOf(QLatin1Char('-'));
        const int slash = part.indexOf(QLatin1Char('/'));
        if (dash >= 0) {
            ok = readHex(part.left(dash), &term.value) && readHex(part.mid(dash + 1), &term.last)
                && term.value <= term.last;
        } else if (slash >= 0) {
            ok = readHex(part.left(slash), &term.value) && readHex(part.mid(slash + 1), &term.mask)
                && term.mask != 0;
        } else {
            ok = readHex(part, &term.value);
            term.last = term.value;
        }
        if (!ok) {
            *error = tr("Not an identifier, range or mask: %1").arg(part);
            return false;
        }
        anyInclude = anyInclude || !term.exclude;
        terms.append(term);
    }
    _terms = terms;
    _anyInclude = anyInclude;
    error->clear();
    return true;
}

void FrameFilter::setModule(quint32 first, quint32 last)
{
    _moduleSet = true;
    _moduleFirst = first;
    _moduleLast = last;
}

bool FrameFilter::accepts(const MonitorFrame &frame) const
{
    if (!(_kinds >> frame.kind & 1u))
        return false;
    if ((_direction == OnlyRx && frame.direction != MonitorFrame::Rx)
        || (_direction == OnlyTx && frame.direction != MonitorFrame::Tx))
        return false;
    if (frame.kind == MonitorFrame::Error)
        return !_moduleSet;
    if (_moduleSet && (frame.extended || frame.id < _moduleFirst || frame.id > _moduleLast))
        return false;
    bool included = !_anyInclude;
    for (const Term &term : _terms) {
        if (!term.matches(frame.id))
            continue;
        if (term.exclude)
            return false;
        included = true;
    }
    return included;
}
