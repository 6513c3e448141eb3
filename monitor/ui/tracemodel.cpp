/*
 * Turns the monitor's ring of captured frames into table rows and copyable text. The model keeps
 * sequence numbers, not frames: refresh() scans the ring for numbers the filter accepts, and
 * data() and frames() go back to the ring for the frame, checking that it is still held.
 * setFilter() and setPaused() only set state that the next refresh() acts on. The view and the
 * copy share cellText(), so both show the same words.
 */
#include "monitor/ui/tracemodel.h"

#include "monitor/busmonitor.h"
#include "monitor/framedecoder.h"

#include <QDateTime>
#include <QStringList>

namespace {

const qint64 NsPerMs = 1000000;

QString bytesOf(const MonitorFrame &f)
{
    // A remote frame shows no bytes, though its length still appears in the Length column.
    return f.kind == MonitorFrame::Remote ? QString() : bytesText(f.data, f.length);
}

} // namespace

QString bytesText(const quint8 *data, int length)
{
    QString out;
    for (int i = 0; i < length; ++i) {
        if (i > 0)
            out += QLatin1Char(' ');
        out += QStringLiteral("%1").arg(data[i], 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString identifierText(quint32 id, bool extended)
{
    // The width is a minimum: id 5 gives "005" as standard and "00000005" as extended.
    return QStringLiteral("%1").arg(id, extended ? 8 : 3, 16, QLatin1Char('0')).toUpper();
}

TraceModel::TraceModel(const BusMonitor *monitor, const FrameDecoder *decoder, QObject *parent)
    : QAbstractTableModel(parent), _monitor(monitor), _decoder(decoder)
{
}

void TraceModel::setFilter(const FrameFilter &filter)
{
    _filter = filter;
    // Makes the next refresh() rebuild the rows even if the monitor reports no change.
    _refilter = true;
}

void TraceModel::setPaused(bool paused)
{
    _paused = paused;
}

bool TraceModel::refresh()
{
    // Nothing is marked as seen while paused, so the first refresh after it catches up with what
    // the ring still holds.
    if (_paused)
        return false;
    const FrameRing &ring = _monitor->ring();
    if (!_refilter && _monitor->changeCount() == _seenChanges)
        return false;
    // A new filter or a cleared monitor voids the kept numbers, so the scan restarts at the ring's
    // oldest frame.
    if (_refilter || _monitor->clearCount() != _seenClears) {
        _rows.clear();
        _firstRow = 0;
        _scannedTo = ring.firstSeq();
        _refilter = false;
        _seenClears = _monitor->clearCount();
    }
    _seenChanges = _monitor->changeCount();

    beginResetModel();
    // Frames that fell out of the ring leave the front.
    while (_firstRow < _rows.size() && !ring.holds(_rows.at(_firstRow)))
        ++_firstRow;
    // Dead rows are skipped by index and removed only once they pass half the list, which saves
    // shifting the vector on every refresh. Of 100 entries, 50 dead ones stay; 51 are removed.
    if (_firstRow > _rows.size() / 2) {
        _rows.remove(0, _firstRow);
        _firstRow = 0;
    }
    // If the ring has moved past the last scan, the lost frames are stepped over: scanned to 100
    // with a first number of 140 starts at 140.
    for (quint64 seq = std::max(_scannedTo, ring.firstSeq()); seq < ring.endSeq(); ++seq) {
        if (_filter.accepts(ring.at(seq)))
            _rows.append(seq);
    }
    _scannedTo = ring.endSeq();
    endResetModel();
    ++_resets;
    return true;
}

QVector<MonitorFrame> TraceModel::frames(const QVector<int> &rows) const
{
    QVector<MonitorFrame> out;
    const FrameRing &ring = _monitor->ring();
    auto take = [&](int row) {
        const quint64 seq = _rows.at(_firstRow + row);
        // A frame may have left the ring since the last refresh, so the result can be shorter than
        // `rows`.
        if (ring.holds(seq))
            out.append(ring.at(seq));
    };
    if (rows.isEmpty()) {
        for (int row = 0; row < rowCount(); ++row)
            take(row);
    } else {
        for (int row : rows) {
            if (row >= 0 && row < rowCount())
                take(row);
        }
    }
    return out;
}

QString TraceModel::rowsText(const QVector<int> &rows) const
{
    QStringList lines;
    for (const MonitorFrame &f : frames(rows)) {
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c)
            cells << cellText(f, c);
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

int TraceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _rows.size() - _firstRow;
}

int TraceModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TraceModel::cellText(const MonitorFrame &f, int column) const
{
    switch (column) {
    case Time:
        // Subtracts as integers before converting, which keeps the nanoseconds exact; 1500000 ns
        // past the origin gives "0.001500".
        return QString::number(double(f.timeNs - _originNs) / 1e9, 'f', 6);
    case Clock:
        return QDateTime::fromMSecsSinceEpoch(_wallAtZeroMs + f.timeNs / NsPerMs).toString(QStringLiteral("HH:mm:ss.zzz"));
    case Channel:
        return QString::number(f.channel + 1);
    case Direction:
        return f.direction == MonitorFrame::Rx ? tr("Rx") : tr("Tx");
    case Identifier:
        return f.kind == MonitorFrame::Error ? QString() : identifierText(f.id, f.extended);
    case Kind:
        return f.kind == MonitorFrame::Data ? tr("data") : f.kind == MonitorFrame::Remote ? tr("remote") : tr("error");
    case Length:
        return f.kind == MonitorFrame::Error ? QString() : QString::number(f.length);
    case Bytes:
        return f.kind == MonitorFrame::Error ? QString() : bytesOf(f);
    case Decoding:
        return _decoder->text(f);
    default:
        return QString();
    }
}

QVariant TraceModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return QVariant();
    const quint64 seq = _rows.at(_firstRow + index.row());
    // A frame overwritten between refreshes leaves blank cells until refresh() drops its row.
    if (!_monitor->ring().holds(seq))
        return QVariant();
    return cellText(_monitor->ring().at(seq), index.column());
}

QVariant TraceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    // The order must follow enum Column, because the section number is the index.
    static const char *const Titles[ColumnCount] = {
        QT_TR_NOOP("Time (s)"), QT_TR_NOOP("Clock"), QT_TR_NOOP("Ch"), QT_TR_NOOP("Dir"), QT_TR_NOOP("Identifier"),
        QT_TR_NOOP("Kind"), QT_TR_NOOP("DLC"), QT_TR_NOOP("Bytes"), QT_TR_NOOP("Decoding")};
    return section >= 0 && section < ColumnCount ? tr(Titles[section]) : QVariant();
}
