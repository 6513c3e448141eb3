#pragma once

#include <QVector>
#include <QWidget>

class Device;
class HealthMonitor;
class QLabel;
class QTableWidget;

// The bus page's table of known modules with their health: kind, serial,
// CAN ID, firmware, frames/s against the announced rate, gaps, last data;
// overlapping identifiers below it. Refreshed by the main window while shown.
class ModuleTable : public QWidget
{
    Q_OBJECT

public:
    enum Column { Kind, Serial, CanId, Firmware, FramesPerSecond, Expected, Gaps, LastSeen, ColumnCount };

    explicit ModuleTable(QWidget *parent = nullptr);
    void refresh(const QVector<Device *> &devices, const HealthMonitor &health, qint64 nowNs);

    QTableWidget *table() const { return _table; }
    QLabel *warnings() const { return _warnings; }

private:
    void setCell(int row, int column, const QString &text);

    QTableWidget *_table;
    QLabel *_warnings;
};
