#pragma once

#include <QString>
#include <QWidget>

class DevicePage;
class QIODevice;
class QTabWidget;
class QToolButton;

namespace PageExport {

// The page's readings as CSV: "Time [s]" on the page clock, then the
// record's columns with their units ("Port 1 [kPa]") at the module's
// resolution, one line per complete set the module sent over the span the
// plot rows hold (DevicePage::history()). A page that kept no set writes its
// plot rows' samples instead, a row without a sample at a time leaving its
// cell empty. False when the device cannot be written.
bool writePlotCsv(const DevicePage *page, QIODevice *out);
// The page as drawn now.
bool savePagePng(DevicePage *page, const QString &path);

} // namespace PageExport

// Two small buttons at the tab bar's corner that export the current device
// page: its plot window to CSV and the page to PNG. Hidden while the bus
// page is current, so the window looks as before until a module appears.
class PageExportBar : public QWidget
{
    Q_OBJECT

public:
    explicit PageExportBar(QTabWidget *tabs);

    DevicePage *currentPage() const;

private:
    void currentChanged();
    void exportCsv();
    void exportPng();
    QString suggestedName(const QString &suffix) const;

    QTabWidget *_tabs;
    QToolButton *_tbExportCsv;
    QToolButton *_tbExportPng;
};
