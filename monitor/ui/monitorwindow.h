#pragma once

#include "monitor/busmonitor.h"
#include "monitor/framedecoder.h"

#include <QByteArray>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>

class CANControl;
class Clock;
class Device;
class IdentifierModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class Recorder;
class SenderPanel;
class TraceModel;

// The bus monitor's window: the trace and the by-identifier view over one
// BusMonitor, the filters, pause, clear, copy, save, and the sender. It takes
// the worker's batches and the recorder's sent frames as they come and
// redraws at most 30 times a second. GUI thread only.
class MonitorWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RefreshMs = 33;

    // `can` and `recorder` are not owned and outlive the window; `clock` is
    // the worker's (null: the system clock).
    MonitorWindow(CANControl *can, Recorder *recorder, Clock *clock, QWidget *parent = nullptr);
    ~MonitorWindow() override;

    // The present modules, copied (the records are not kept).
    void setModules(const QVector<Device *> &devices);
    // Names of the channel slots for a saved log ("can0").
    void setChannelNamer(std::function<QByteArray(int slot)> namer) { _namer = std::move(namer); }

    BusMonitor *monitor() { return &_monitor; }
    TraceModel *traceModel() const { return _trace; }
    IdentifierModel *identifierModel() const { return _identifiers; }
    SenderPanel *sender() const { return _sender; }
    // Saves the shown frames; false with the reason on the window.
    bool saveShown(const QString &path);
    // Redraws now what the timer would (tests).
    void refreshViews();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void applyFilter();
    void copyRows();
    void askSave();
    void pollHealth();
    QString sendFrame(const CANMessage &frame);
    qint64 nowNs() const;

    CANControl *_can;
    Recorder *_recorder;
    Clock *_clock;
    BusMonitor _monitor;
    FrameDecoder _decoder;
    TraceModel *_trace;
    IdentifierModel *_identifiers;
    QTableView *_traceView;
    QTableView *_idView;
    QTabWidget *_tabs;
    QPushButton *_pause;
    QLineEdit *_idFilter;
    QComboBox *_module;
    QComboBox *_direction;
    QCheckBox *_kinds[3];
    QLabel *_filterProblem;
    QLabel *_status;
    QSpinBox *_capacity;
    SenderPanel *_sender;
    QTimer _refresh;
    int _healthTick = 0;
    qint64 _wallAtZeroMs = 0;
    std::function<QByteArray(int slot)> _namer;
    QString _modulesListed; // names and identifiers, to tell a change
};
