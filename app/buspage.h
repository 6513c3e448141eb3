#pragma once

#include <QStringList>
#include <QVector>
#include <QWidget>

class BusDriver;
class BusHealthLine;
class CANControl;
class Clock;
class Device;
class HealthMonitor;
class MonitorWindow;
class ModuleTable;
class QComboBox;
class QLabel;
class QPushButton;
class Recorder;
class RecordingPanel;
class ScanPanel;

// The bus connection page, the main window's fixed first tab. The form
// gives its rows (channel, bit rate and Initialize, status) and the window
// keeps the slots behind them; this page adds and owns what sits below:
// the bus health line, recording, the replay controls of a replayed log,
// "Scan bit rates" with what it found, and the table of known modules.
// GUI thread only.
class BusPage : public QWidget
{
    Q_OBJECT

public:
    // Made by the form, which then fills it with its rows.
    explicit BusPage(QWidget *parent = nullptr);

    // Adds the panels below the form's rows; once, after the form is built.
    // `can` and `recorder` are not owned and outlive the page; `driver` may
    // be null; `clock` null is the system clock.
    void addPanels(CANControl *can, Recorder *recorder, BusDriver *driver, Clock *clock);

    BusHealthLine *healthLine() const { return _healthLine; }
    RecordingPanel *recordingPanel() const { return _recordingPanel; }
    ScanPanel *scanPanel() const { return _scanPanel; }
    QPushButton *scanButton() const { return _scanButton; }
    ModuleTable *moduleTable() const { return _moduleTable; }
    QPushButton *monitorButton() const { return _monitorButton; }
    // The bus monitor, opened with "Bus monitor…" (null until then).
    MonitorWindow *monitorWindow() const { return _monitor; }
    void openMonitor();

    // Lists the channels (indexes) that are available, then picks the one
    // of the last connection when it is among them.
    void showChannels(const QList<int> &available);
    bool hasChannels() const;
    // Index of the chosen channel, -1 when none or not one of `channelCount`.
    int chosenChannel(int channelCount) const;
    // Picks channel slot `slot` when it is listed; false when it is not.
    bool chooseChannel(int slot);
    // The button reads "Release" while connected, "Initialize" otherwise.
    void showConnected(bool connected);
    // An action under way on the driver: Refresh and Initialize/Release are
    // held and the one concerned says what is going on ("Refreshing…");
    // None gives both back.
    enum class Action { None, Refreshing, Initializing, Releasing };
    void showAction(Action action);
    // The bit rates in the page's order, as listed.
    QStringList rateNames() const;
    // The chosen bit rate (an index in the page's order) and its name.
    int chosenRate() const;
    QString chosenRateName() const;
    void chooseRate(int rate);
    // The connection's status, as the worker or the window says it.
    void showStatus(const QString &status);

    // The remembered bit rate is restored and every later choice kept.
    void restoreSettings();
    // `channel` (an index) is picked again after the next start.
    void rememberChannel(int channel);

    // Adds the publisher's line above the module table.
    void addPublishLine(QWidget *line);

    // Redraws the module table with `devices` and their health, while shown.
    void refreshModules(const QVector<Device *> &devices, const HealthMonitor &health, qint64 nowNs);

    // The records "Export DBC…" describes (the window's; not owned, outlive the page).
    void setModules(const QVector<Device *> *devices);
    QPushButton *exportDbcButton() const { return _exportDbc; }
    // Writes the DBC file of the modules present, as configured now, to
    // `path` and says beside the button what it wrote; false when it could not.
    bool exportDbc(const QString &path);

signals:
    void recordRequested(const QString &parentFolder);
    void scanRequested();
    // A rate (page index) picked from the scan's findings.
    void connectRequested(int rate);

private:
    // "Export DBC…" and the line that says what it wrote.
    QWidget *makeExportRow();

    QPushButton *_refresh = nullptr;
    QComboBox *_channels = nullptr;
    QComboBox *_rates = nullptr;
    QPushButton *_enable = nullptr;
    QLabel *_status = nullptr;
    BusHealthLine *_healthLine = nullptr;
    RecordingPanel *_recordingPanel = nullptr;
    QPushButton *_scanButton = nullptr;
    ScanPanel *_scanPanel = nullptr;
    ModuleTable *_moduleTable = nullptr;
    QPushButton *_exportDbc = nullptr;
    QLabel *_exportDbcResult = nullptr;
    const QVector<Device *> *_modules = nullptr;
    QPushButton *_monitorButton = nullptr;
    MonitorWindow *_monitor = nullptr;
    CANControl *_can = nullptr;
    Recorder *_recorder = nullptr;
    Clock *_clock = nullptr;
};
