#pragma once

#include "monitor/framefilter.h"

#include <QAbstractTableModel>
#include <QVector>

class BusMonitor;
class Clock;
class FrameDecoder;

// The by-identifier view: one row per channel and identifier, sorted, with
// count, period, jitter and the last bytes; the bytes that changed in the
// last second are marked (ChangedRole). Changes only in refresh(), at most
// one reset per call, like TraceModel.
class IdentifierModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Channel, Direction, Identifier, Count, Period, Jitter, Bytes, Decoding, ColumnCount };
    // Bytes column: bit k set when byte k changed in the last second.
    static constexpr int ChangedRole = Qt::UserRole + 1;
    // Bytes column: the bytes, as a QByteArray.
    static constexpr int BytesRole = Qt::UserRole + 2;

    IdentifierModel(const BusMonitor *monitor, const FrameDecoder *decoder, QObject *parent = nullptr);

    void setPaused(bool paused) { _paused = paused; }
    // Rows whose identifier, direction and kind the filter passes.
    void setFilter(const FrameFilter &filter);
    // `nowNs` on the frames' scale: which bytes are still marked.
    bool refresh(qint64 nowNs);
    quint64 resetCount() const { return _resets; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const BusMonitor *_monitor;
    const FrameDecoder *_decoder;
    bool _paused = false;
    FrameFilter _filter;
    bool _refilter = false;
    quint64 _seenChanges = ~quint64(0);
    qint64 _nowNs = 0;
    qint64 _resetNs = 0;
    QVector<int> _order; // table rows, sorted by channel and identifier
    quint64 _resets = 0;
};
