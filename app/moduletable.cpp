/*
 * Keeps a list of row owners and a table widget in step: entry i of _rows describes table row i,
 * so a row is added to or removed from both together. A refresh first drops rows whose module is
 * neither listed nor gone, then rewrites the row of each listed device and rebuilds the overlap
 * text below. Rows are found by kind and serial number, not by device pointer, so a row can
 * outlive its Device record.
 */
#include "app/moduletable.h"

#include "devices/device.h"
#include "devices/modulekind.h"
#include "health/healthmonitor.h"
#include "health/healthtext.h"

#include <QBrush>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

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
    // Hidden until refresh() has an overlap to report, so it takes no space in the layout.
    _warnings->hide();
    layout->addWidget(_warnings);
}

void ModuleTable::setCell(int row, int column, const QString &text)
{
    // A cell has no item until its first write; setItem() hands the new item to the table, which
    // deletes it with the row.
    QTableWidgetItem *item = _table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        _table->setItem(row, column, item);
    }
    if (item->text() != text)
        item->setText(text);
}

int ModuleTable::rowOf(int kind, quint16 serial) const
{
    for (int row = 0; row < _rows.size(); ++row) {
        if (_rows.at(row).kind == kind && _rows.at(row).serial == serial)
            return row;
    }
    return -1;
}

bool ModuleTable::isGone(int row) const
{
    return row >= 0 && row < _rows.size() && _rows.at(row).gone;
}

void ModuleTable::showGone(int row, bool gone, const QString &lastHeard)
{
    // An invalid QVariant removes the colour override, so a returning module's cells go back to
    // the view's normal text colour.
    const QVariant text = gone ? QVariant(palette().brush(QPalette::Disabled, QPalette::Text)) : QVariant();
    const QString tip = gone ? tr("Silent since %1; its tab was closed").arg(lastHeard) : QString();
    for (int column = 0; column < ColumnCount; ++column) {
        if (QTableWidgetItem *item = _table->item(row, column)) {
            item->setData(Qt::ForegroundRole, text);
            item->setToolTip(tip);
        }
    }
}

// The record and its health entry must still exist here, since fillRow() reads both. It writes the
// last figures first; three cells are then overwritten, while the others, such as the gaps, stay
// as they were.
void ModuleTable::markGone(const Device &device, const HealthMonitor &health, qint64 nowNs,
                           const QString &lastHeard)
{
    // The row may not be there yet: the table is filled only while shown.
    const int row = fillRow(device, health, nowNs);
    // This flag keeps the row through refresh() once the module has left the device list.
    _rows[row].gone = true;
    setCell(row, FramesPerSecond, tr("gone"));
    setCell(row, Expected, QStringLiteral("-"));
    setCell(row, LastSeen, lastHeard);
    showGone(row, true, lastHeard);
}

void ModuleTable::forgetGone()
{
    // Runs from the last row up: a removal shifts only the rows below it, which have already been
    // checked.
    for (int row = _rows.size() - 1; row >= 0; --row) {
        if (_rows.at(row).gone) {
            _rows.remove(row);
            _table->removeRow(row);
        }
    }
}

int ModuleTable::fillRow(const Device &d, const HealthMonitor &health, qint64 nowNs)
{
    int row = rowOf(d.kind(), d.serialNumber);
    if (row < 0) {
        row = _rows.size();
        // Both sides grow before the first setCell(), because an item can only be placed in a row
        // the table already has.
        _rows.append({d.kind(), d.serialNumber, false});
        _table->setRowCount(_rows.size());
    }
    const HealthMonitor::Entry *e = health.entry(&d);
    // Without a health entry the row is still written, from default figures.
    const ModuleHealthFigures f = e ? e->health.figures() : ModuleHealthFigures();
    const QString name = HealthMonitor::moduleName(d);
    setCell(row, Kind, name.section(QLatin1Char(' '), 0, 0));
    setCell(row, Serial, QString::number(d.serialNumber));
    // Padded to three hex digits and never cut: 26 gives 0x01a, 0x1abc stays 0x1abc.
    setCell(row, CanId, QStringLiteral("0x%1").arg(d.canId, 3, 16, QLatin1Char('0')));
    const ModuleKind *kind = moduleKind(d.kind());
    setCell(row, Firmware, QString::number(double(d.version), 'f', kind ? kind->firmwareDecimals : 2));
    setCell(row, FramesPerSecond, HealthText::framesPerSecond(f));
    setCell(row, Expected, HealthText::expectedFramesPerSecond(f));
    setCell(row, Gaps, HealthText::gaps(f));
    setCell(row, LastSeen, HealthText::lastSeen(f, nowNs));
    return row;
}

void ModuleTable::refresh(const QVector<Device *> &devices, const HealthMonitor &health, qint64 nowNs)
{
    // Rows of modules no longer known and not gone (a closed tab) go; a
    // module new to the table gets a row at the end.
    for (int row = _rows.size() - 1; row >= 0; --row) {
        // r refers into _rows, so it must not be used after the remove() below.
        const Row &r = _rows.at(row);
        const bool known = std::any_of(devices.begin(), devices.end(), [&r](const Device *d) {
            return d->kind() == r.kind && d->serialNumber == r.serial;
        });
        if (!known && !r.gone) {
            _rows.remove(row);
            _table->removeRow(row);
        }
    }
    QStringList overlaps;
    for (const Device *device : devices) {
        const int row = fillRow(*device, health, nowNs);
        // The module is back: fillRow() has already replaced the "gone" texts, which leaves the
        // flag, the grey colour and the tooltip to clear.
        if (_rows.at(row).gone) {
            _rows[row].gone = false;
            showGone(row, false, QString());
        }
        const HealthMonitor::Entry *e = health.entry(device);
        if (e && !e->overlap.isEmpty())
            overlaps << tr("%1 %2").arg(HealthMonitor::moduleName(*device), e->overlap);
    }
    const QString text = overlaps.join(QLatin1Char('\n'));
    if (_warnings->text() != text)
        _warnings->setText(text);
    _warnings->setVisible(!text.isEmpty());
}
