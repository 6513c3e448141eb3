#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

class Device;
class HealthMonitor;
class QLabel;
class QTableWidget;

// The bus page's table of known modules with their health: kind, serial,
// CAN ID, firmware, frames/s against the announced rate, gaps, last data;
// overlapping identifiers below it. Refreshed by the main window while shown.
// A module that went silent stays as a greyed "gone" row with the time it
// was last heard until forgetGone(); when it comes back it takes that row again.
class ModuleTable : public QWidget
{
    Q_OBJECT

public:
    enum Column { Kind, Serial, CanId, Firmware, FramesPerSecond, Expected, Gaps, LastSeen, ColumnCount };

    explicit ModuleTable(QWidget *parent = nullptr);
    void refresh(const QVector<Device *> &devices, const HealthMonitor &health, qint64 nowNs);

    // `device`'s record is about to go after its silence; `lastHeard` is the
    // local time it was last heard, as shown. Its row stays, greyed, with its
    // figures as they were and "gone".
    void markGone(const Device &device, const HealthMonitor &health, qint64 nowNs, const QString &lastHeard);
    // Drops every gone row (Release, Initialize).
    void forgetGone();
    bool isGone(int row) const;

    QTableWidget *table() const { return _table; }
    QLabel *warnings() const { return _warnings; }

private:
    // Who a row belongs to; the order of the rows is the order modules came in.
    struct Row
    {
        int kind = 0;
        quint16 serial = 0;
        bool gone = false;
    };
    int rowOf(int kind, quint16 serial) const;
    // Writes `d`'s cells in its row, made at the end when it has none; the row.
    int fillRow(const Device &d, const HealthMonitor &health, qint64 nowNs);
    void setCell(int row, int column, const QString &text);
    void showGone(int row, bool gone, const QString &lastHeard);

    QTableWidget *_table;
    QLabel *_warnings;
    QVector<Row> _rows;
};
