/*
 * Writes a device page to disk as CSV or PNG, driven by two buttons placed in the tab bar's
 * corner. The CSV path takes the page's kept sets when there are some, and otherwise merges the
 * samples of the plot rows by time. Either way the text is built whole in memory and handed to the
 * device in one write. The bar looks up the current page anew at each click and tab change, so it
 * holds no page pointer of its own.
 */
#include "pages/pageexport.h"

#include "devices/device.h"
#include "devices/modulekind.h"
#include "pages/devicepage.h"
#include "pages/messagebox.h"

#include "plot/lineplot.h"
#include "plot/plotitem.h"
#include "plot/plotlabel.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLocale>
#include <QMap>
#include <QPixmap>
#include <QSaveFile>
#include <QTabWidget>
#include <QToolButton>

#include <cmath>
#include <limits>

namespace {

// Hyphens stand between the time parts because Windows file names cannot hold colons.
const char FileTimeFormat[] = "yyyy-MM-ddTHH-mm-ss";
// The page clock counts whole milliseconds.
const int TimeDecimals = 3;

QByteArray csvField(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n'))
        return utf8;
    // Inner quotes are doubled before the outer pair goes on, so a,"b" becomes "a,""b""".
    utf8.replace("\"", "\"\"");
    return '"' + utf8 + '"';
}

// A plot row's CSV column: the record's column of the same name, which adds
// the unit and resolution ("Port 1" is "Port 1 [kPa]" in Pressure mode and
// "Port 1 [V]" in Voltage mode, as the page plots it).
struct RowColumn
{
    QString name;
    // -1 means the resolution is unknown, and cellText() then writes the shortest exact form.
    int decimals = -1;
};

RowColumn rowColumn(const Device *device, const QString &rowName)
{
    RowColumn out{rowName, -1};
    const ModuleKind *kind = device ? moduleKind(device->kind()) : nullptr;
    if (!kind)
        return out;
    const QStringList columns = kind->columns(*device);
    const QVector<int> decimals = kind->decimals(*device);
    // The space and bracket end the name, so "Port 1" matches "Port 1 [kPa]" but not "Port 10
    // [kPa]".
    const QString prefix = rowName + QStringLiteral(" [");
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i).startsWith(prefix)) {
            out.name = columns.at(i);
            // A decimals list shorter than the columns yields -1 here instead of an access out of
            // range.
            out.decimals = decimals.value(i, -1);
            break;
        }
    }
    return out;
}

// Rounds to the given decimals, then drops trailing zeros: with 2 decimals, 2.5 goes "2.50" to
// "2.5" and 3 goes "3.00" to "3". NaN marks a missing sample and gives an empty cell.
QByteArray cellText(double value, int decimals)
{
    if (std::isnan(value))
        return QByteArray();
    if (decimals < 0)
        return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    QByteArray text = QByteArray::number(value, 'f', decimals);
    // Without a point the zeros are significant: 100 at 0 decimals must not shrink to 1.
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    // A small negative value such as -0.001 at 2 decimals rounds to "-0.00" and is stripped to
    // "-0", so the sign is removed here.
    return text == "-0" ? QByteArray("0") : text;
}

} // namespace

namespace PageExport {

namespace {

bool writeHistory(const SetHistory &history, QIODevice *out)
{
    QByteArray text = "Time [s]";
    for (const QString &column : history.columns())
        text += ',' + csvField(column);
    text += '\n';
    const int width = history.columns().size();
    for (int row = 0; row < history.count(); ++row) {
        text += QByteArray::number(history.time(row), 'f', TimeDecimals);
        for (int c = 0; c < width; ++c)
            text += ',' + cellText(history.value(row, c), history.decimals().value(c, -1));
        text += '\n';
    }
    // A short write counts as a failure, as does the -1 that write() returns on error.
    return out->write(text) == text.size();
}

} // namespace

bool writePlotCsv(const DevicePage *page, QIODevice *out)
{
    const ostrel::PlotView *view = page->plotView();
    if (!view)
        return false;
    // Every set the module sent over the plot's span, when the page kept them.
    if (page->history().count() > 0)
        return writeHistory(page->history(), out);
    const Device *device = page->currentDevice();
    const int rows = view->plotCount();
    QByteArray text = "Time [s]";
    QVector<int> decimals(rows, -1);
    // Times of every row's samples, each with one cell per row.
    QMap<double, QVector<double>> table;
    // One pass over the rows writes the header and fills the table. The map keeps its keys sorted,
    // so the lines come out in time order, and samples of different rows share a line only when
    // their times are exactly equal.
    for (int r = 0; r < rows; ++r) {
        const ostrel::PlotSurface *surface = view->plotItem(r)->surface();
        const ostrel::PlotLabel *label = surface->label(0);
        const RowColumn column = rowColumn(device, label ? label->name() : QStringLiteral("Row %1").arg(r + 1));
        text += ',' + csvField(column.name);
        decimals[r] = column.decimals;
        const ostrel::LinePlot *line = surface->line(0);
        // A row without a line keeps its header column, and its cells stay empty.
        if (!line)
            continue;
        const double *times = line->timeData();
        const double *values = line->valueData();
        for (int i = 0; i < line->count(); ++i) {
            QVector<double> &cells = table[times[i]];
            // The first sample at a time creates the entry. All cells start as NaN, so rows with
            // no sample then are written empty.
            if (cells.isEmpty())
                cells.fill(std::numeric_limits<double>::quiet_NaN(), rows);
            cells[r] = values[i];
        }
    }
    text += '\n';
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        text += QByteArray::number(it.key(), 'f', TimeDecimals);
        for (int r = 0; r < rows; ++r)
            text += ',' + cellText(it.value().at(r), decimals.at(r));
        text += '\n';
    }
    return out->write(text) == text.size();
}

bool savePagePng(DevicePage *page, const QString &path)
{
    return page->grab().save(path, "PNG");
}

} // namespace PageExport

PageExportBar::PageExportBar(QTabWidget *tabs)
    : QWidget(tabs),
      _tabs(tabs),
      _tbExportCsv(new QToolButton(this)),
      _tbExportPng(new QToolButton(this))
{
    setObjectName(QStringLiteral("PageExportBar"));
    _tbExportCsv->setObjectName(QStringLiteral("_tbExportCsv"));
    _tbExportPng->setObjectName(QStringLiteral("_tbExportPng"));
    _tbExportCsv->setText(tr("CSV"));
    _tbExportCsv->setToolTip(tr("Export the samples this page holds to a CSV file"));
    _tbExportPng->setText(tr("PNG"));
    _tbExportPng->setToolTip(tr("Save this page as a PNG picture"));
    for (QToolButton *b : {_tbExportCsv, _tbExportPng})
        b->setAutoRaise(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 2, 0);
    row->setSpacing(0);
    row->addWidget(_tbExportCsv);
    row->addWidget(_tbExportPng);

    connect(_tbExportCsv, &QToolButton::clicked, this, &PageExportBar::exportCsv);
    connect(_tbExportPng, &QToolButton::clicked, this, &PageExportBar::exportPng);
    connect(tabs, &QTabWidget::currentChanged, this, &PageExportBar::currentChanged);
    tabs->setCornerWidget(this, Qt::TopRightCorner);
    // The signal reports later changes only, so the initial visibility is set by hand.
    currentChanged();
}

DevicePage *PageExportBar::currentPage() const
{
    // Null when there is no tab or the current one is not a device page; callers test for that.
    return qobject_cast<DevicePage *>(_tabs->currentWidget());
}

void PageExportBar::currentChanged()
{
    setVisible(currentPage() != nullptr);
}

QString PageExportBar::suggestedName(const QString &suffix) const
{
    // A tab titled "Imu: 12" gives "Imu-12".
    const QString title = _tabs->tabText(_tabs->currentIndex()).remove(QLatin1Char(':')).replace(QLatin1Char(' '), QLatin1Char('-'));
    return QDir::home().filePath(QStringLiteral("%1-%2.%3")
                                     .arg(title, QDateTime::currentDateTime().toString(QLatin1String(FileTimeFormat)), suffix));
}

void PageExportBar::exportCsv()
{
    DevicePage *page = currentPage();
    if (!page)
        return;
    const QString path = QFileDialog::getSaveFileName(this, tr("Export plot samples"), suggestedName(QStringLiteral("csv")),
                                                      tr("CSV files (*.csv)"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). When an
    // earlier step fails, commit() is skipped and a file already at the path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || !PageExport::writePlotCsv(page, &file) || !file.commit())
        MessageBoxSeam::show(QMessageBox::Warning, this, tr("Export"),
                             tr("Cannot write %1: %2").arg(path, file.errorString()), QMessageBox::Ok);
}

void PageExportBar::exportPng()
{
    DevicePage *page = currentPage();
    if (!page)
        return;
    const QString path = QFileDialog::getSaveFileName(this, tr("Save page"), suggestedName(QStringLiteral("png")),
                                                      tr("PNG pictures (*.png)"));
    // A cancelled dialog gives an empty path and ends silently; only a failed save shows the box.
    if (!path.isEmpty() && !PageExport::savePagePng(page, path))
        MessageBoxSeam::show(QMessageBox::Warning, this, tr("Save page"), tr("Cannot write %1").arg(path),
                             QMessageBox::Ok);
}
