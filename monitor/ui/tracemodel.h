#pragma once

#include "monitor/framefilter.h"

#include <QAbstractTableModel>
#include <QVector>

class BusMonitor;
class FrameDecoder;

// "123" or "18FF0001": 3 hex digits standard, 8 extended.
QString identifierText(quint32 id, bool extended);
// "01 A0 FF": the first `length` bytes.
QString bytesText(const quint8 *data, int length);

// The trace: the ring's frames that pass the filter, oldest first. It changes
// only in refresh(), which the window calls at most 30 times a second: at
// most one reset per call, none when nothing changed or while paused, so a
// frame costs the view nothing until the next refresh.
class TraceModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Time, Clock, Channel, Direction, Identifier, Kind, Length, Bytes, Decoding, ColumnCount };

    // `monitor` and `decoder` are not owned and outlive the model.
    TraceModel(const BusMonitor *monitor, const FrameDecoder *decoder, QObject *parent = nullptr);

    void setFilter(const FrameFilter &filter);
    void setPaused(bool paused);
    bool isPaused() const { return _paused; }
    // The wall clock (ms since the epoch) at frame time 0, for the clock column.
    void setWallAtZeroMs(qint64 ms) { _wallAtZeroMs = ms; }
    // Relative times count from here (ns on the frames' scale).
    void setTimeOrigin(qint64 ns) { _originNs = ns; }

    // Takes what came since the last call; true when the model was reset.
    bool refresh();
    quint64 resetCount() const { return _resets; }

    // The frames of `rows` (model rows), or every shown frame when empty.
    QVector<MonitorFrame> frames(const QVector<int> &rows = {}) const;
    // Tab-separated lines of the rows' cells, as Copy puts them on the clipboard.
    QString rowsText(const QVector<int> &rows) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The cell texts of one frame, shared with the copy.
    QString cellText(const MonitorFrame &frame, int column) const;

private:
    const BusMonitor *_monitor;
    const FrameDecoder *_decoder;
    FrameFilter _filter;
    bool _paused = false;
    bool _refilter = true;
    quint64 _seenChanges = ~quint64(0);
    quint64 _seenClears = 0;
    quint64 _scannedTo = 0; // sequence numbers below this were looked at
    QVector<quint64> _rows;  // sequence numbers of the shown frames
    int _firstRow = 0;       // rows before it fell out of the ring
    qint64 _wallAtZeroMs = 0;
    qint64 _originNs = 0;
    quint64 _resets = 0;
};
