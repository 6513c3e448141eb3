/*
 * Shows the monitor's identifier table as sorted and filtered rows for a Qt view. refresh()
 * rebuilds _order, a list of indexes into the table, and data() reads the live entry behind an
 * index, so counts and bytes are not copied here. A new filter takes effect at the next refresh()
 * that is not paused. _nowNs, kept from the last refresh, is the time against which changed bytes
 * are judged.
 */
#include "monitor/ui/identifiermodel.h"

#include "monitor/busmonitor.h"
#include "monitor/framedecoder.h"
#include "monitor/ui/tracemodel.h"

#include <algorithm>
#include <tuple>

namespace {
// Marks fade even when nothing new comes: the view is redone this often then.
const qint64 FadeStepNs = 250000000;
const double NsPerMs = 1e6;
}

IdentifierModel::IdentifierModel(const BusMonitor *monitor, const FrameDecoder *decoder, QObject *parent)
    : QAbstractTableModel(parent), _monitor(monitor), _decoder(decoder)
{
}

void IdentifierModel::setFilter(const FrameFilter &filter)
{
    _filter = filter;
    // Stays set during a pause, because refresh() returns before clearing it; the filter then
    // applies after resuming.
    _refilter = true;
}

bool IdentifierModel::refresh(qint64 nowNs)
{
    if (_paused)
        return false;
    const bool changed = _monitor->changeCount() != _seenChanges || _refilter;
    _refilter = false;
    // With nothing new, a call 100 ms after the last reset returns false, while one at 250 ms goes
    // on and lets old marks disappear.
    if (!changed && nowNs - _resetNs < FadeStepNs)
        return false;
    beginResetModel();
    _seenChanges = _monitor->changeCount();
    _nowNs = nowNs;
    _resetNs = nowNs;
    const IdentifierTable &table = _monitor->identifiers();
    _order.clear();
    for (int i = 0; i < table.size(); ++i) {
        const IdentifierTable::Entry &e = table.at(i);
        // A frame with just the fields the filter looks at; time, channel and bytes keep their
        // defaults.
        MonitorFrame f;
        f.id = e.id;
        f.extended = e.extended;
        f.direction = e.direction;
        f.kind = e.kind;
        if (_filter.accepts(f))
            _order.append(i);
    }
    // Sorts the indexes, so the table keeps its own order. Within a channel, standard identifiers
    // come before extended ones, then the lower number, then Rx before Tx.
    std::sort(_order.begin(), _order.end(), [&table](int a, int b) {
        const IdentifierTable::Entry &x = table.at(a), &y = table.at(b);
        return std::make_tuple(x.channel, x.extended, x.id, x.direction)
            < std::make_tuple(y.channel, y.extended, y.id, y.direction);
    });
    endResetModel();
    ++_resets;
    return true;
}

int IdentifierModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _order.size();
}

int IdentifierModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant IdentifierModel::data(const QModelIndex &index, int role) const
{
    const IdentifierTable &table = _monitor->identifiers();
    // _order dates from the last refresh but the table is live. If the table has shrunk since, for
    // example during a pause, an index may lie past its end.
    if (!index.isValid() || index.row() >= _order.size() || _order.at(index.row()) >= table.size())
        return QVariant();
    const IdentifierTable::Entry &e = table.at(_order.at(index.row()));
    if (index.column() == Bytes && role == ChangedRole)
        return int(e.changedMask(_nowNs));
    if (index.column() == Bytes && role == BytesRole)
        return QByteArray(reinterpret_cast<const char *>(e.data), e.length);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case Channel:
        return QString::number(e.channel + 1);
    case Direction:
        return e.direction == MonitorFrame::Rx ? tr("Rx") : tr("Tx");
    case Identifier:
        return identifierText(e.id, e.extended);
    case Count:
        return QString::number(e.count);
    case Period:
        // A period takes two frames, and jitter two periods, so three frames; until then the cell
        // stays empty.
        return e.count > 1 ? QString::number(e.periodMeanNs() / NsPerMs, 'f', 2) : QString();
    case Jitter:
        return e.count > 2 ? QString::number(e.periodJitterNs() / NsPerMs, 'f', 2) : QString();
    case Bytes:
        return e.kind == MonitorFrame::Remote && e.length == 0 ? tr("remote") : bytesText(e.data, e.length);
    case Decoding: {
        MonitorFrame f;
        f.id = e.id;
        f.extended = e.extended;
        f.direction = e.direction;
        f.length = e.length;
        std::copy(e.data, e.data + 8, f.data);
        return _decoder->text(f);
    }
    default:
        return QVariant();
    }
}

QVariant IdentifierModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    static const char *const Titles[ColumnCount] = {QT_TR_NOOP("Ch"), QT_TR_NOOP("Dir"), QT_TR_NOOP("Identifier"), QT_TR_NOOP("Count"),
                                                    QT_TR_NOOP("Period (ms)"), QT_TR_NOOP("Jitter (ms)"),
                                                    QT_TR_NOOP("Bytes"), QT_TR_NOOP("Decoding")};
    // The titles above are only marked for translation; tr() looks them up here, at each call.
    return section >= 0 && section < ColumnCount ? tr(Titles[section]) : QVariant();
}
