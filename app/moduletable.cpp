#include "app/moduletable.h"

#include "devices/device.h"
#include "devices/modulekind.h"
#include "health/healthmonitor.h"
#include "health/healthtext.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

ModuleTable::ModuleTable(QWidget *parent)
    : QWidget(parent),
      _table(new QTableWidget(0, ColumnCount, this)),
      _warnings(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(tr("Modules on the bus"), this);
    layout->addWidget(title);
    _table->setObjectName(QStringLiteral("_twModules"));
    _table->setHorizontalHeaderLabels({tr("Kind"), tr("Serial"), tr("CAN ID"), tr("Firmware"), tr("Frames/s"),
                                       tr("Expected frames/s"), tr("Gaps"), tr("Last seen")});
    _table->verticalHeader()->hide();
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    _table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(_table);
    _warnings->setObjectName(QStringLiteral("_lblOverlaps"));
    _warnings->setWordWrap(true);
    _warnings->setStyleSheet(QStringLiteral("color: #b05000"));
    _warnings->hide();
    layout->addWidget(_warnings);
}

void ModuleTable::setCell(int row, int column, const QString &text)
{
    QTableWidgetItem *item = _table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        _table->setItem(row, column, item);
    }
    if (item->text() != text)
        item->setText(text);
}

void ModuleTable::refresh(const QVector<Device *> &devices, const HealthMonitor &health, qint64 nowNs)
{
    if (_table->rowCount() != devices.size())
        _table->setRowCount(devices.size());
    QStringList overlaps;
    for (int row = 0; row < devices.size(); ++row) {
        const Device &d = *devices.at(row);
        const HealthMonitor::Entry *e = health.entry(&d);
        const ModuleHealthFigures f = e ? e->health.figures() : ModuleHealthFigures();
        const QString name = HealthMonitor::moduleName(d);
        setCell(row, Kind, name.section(QLatin1Char(' '), 0, 0));
        setCell(row, Serial, QString::number(d.serialNumber));
        setCell(row, CanId, QStringLiteral("0x%1").arg(d.canId, 3, 16, QLatin1Char('0')));
        const ModuleKind *kind = moduleKind(d.kind());
        setCell(row, Firmware, QString::number(double(d.version), 'f', kind ? kind->firmwareDecimals : 2));
        setCell(row, FramesPerSecond, HealthText::framesPerSecond(f));
        setCell(row, Expected, HealthText::expectedFramesPerSecond(f));
        setCell(row, Gaps, HealthText::gaps(f));
        setCell(row, LastSeen, HealthText::lastSeen(f, nowNs));
        if (e && !e->overlap.isEmpty())
            overlaps << tr("%1 %2").arg(name, e->overlap);
    }
    const QString text = overlaps.join(QLatin1Char('\n'));
    if (_warnings->text() != text)
        _warnings->setText(text);
    _warnings->setVisible(!text.isEmpty());
}
