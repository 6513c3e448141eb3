#pragma once

#include "health/bitratescan.h"
#include "can/canmessage.h"
#include "can/clock.h"
#include "app/retiredpages.h"
#include "health/healthmonitor.h"
#include "session/session.h"

#include <QHash>
#include <QMainWindow>
#include <QTimer>
#include <QVector>

class BitRateSwitch;
class BusConnection;
class BusDriver;
class CANControl;
class Device;
struct ModuleKind;
class ModuleWatch;
class Recorder;
class QCloseEvent;
class QMoveEvent;

namespace Ui {
class Manager;
}

// The main window: the bus connection page, discovery of modules and one tab
// per module. It wires the worker, the records and the pages together and
// routes the frames; the protocols live in devices/, the pages in pages/,
// the bus page's panels in BusPage, the connection's life in BusConnection,
// the health taps in ModuleWatch and the moves between bit rates in BitRateSwitch.
class Manager : public QMainWindow
{
    Q_OBJECT

public:
    // `driver` is not owned and outlives the window. `clock` (for tests) is the
    // time base of last-seen times, the worker's time stamps and the pages'
    // clocks; the steady system clock when null.
    explicit Manager(BusDriver *driver, QWidget *parent = nullptr, Clock *clock = nullptr);
    ~Manager() override;

    CANControl *can() const { return _can; }
    BusConnection *connection() const { return _connection; }
    // Shows next to the bus name why no channel can be reached, if known.
    void setBusProblem(const QString &problem);

    Recorder *recorder() const { return _recorder; }
    // Starts a recording in a new folder inside `parentFolder`; false, with
    // the reason on the bus page, when it cannot be made.
    bool startRecording(const QString &parentFolder);

    const HealthMonitor &health() const { return _session->health(); }
    // Discovery, the records and the routing, without widgets.
    Session *session() const { return _session; }
    ModuleWatch *watch() const { return _watch; }
    // Why the last connection ended, in plain words; empty after Initialize.
    QString connectionEndText() const;
    // Recording starts at the first successful Initialize (--record DIR).
    void recordAtFirstInitialize(const QString &parentFolder);
    // Frames may gather in the worker for up to `ms` while no device page is
    // on screen, and `shownMs` while one is (GatherPace); not called: every
    // frame is handed on at once.
    void gatherWhileUnseen(int ms, int shownMs = 0);

protected:
    void moveEvent(QMoveEvent *event) override;
    // Remembers the window's geometry and state.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on__pbCANChannelsRefresh_clicked();
    void on__pbCANEnable_clicked();
    void on__cmbPCanBaud_currentIndexChanged(int index);
    void canError(int bus, QString err);
    void canMessages(const FrameBatch &frames);
    void canMessage(int bus, CANMessage msg);
    void canQuit();
    void onDiscoveryTimer();
    void onTimeoutTimer();
    void tabCloseRequested(int);
    void onHealthTimer();

private:
    double now() const;
    void handleOviraAnnouncement(const quint8 *data);
    void handleImuAnnouncement(const quint8 *data);
    void handleKelvo8Announcement(const quint8 *data);
    void handleImuInfo(const quint8 *data);
    // Every kind's announcement and information frames take these paths;
    // the per-kind members above lead here.
    void handleAnnouncement(const ModuleKind &kind, const quint8 *data);
    void handleInfo(const ModuleKind &kind, const quint8 *data);
    // The members this window keeps by name for the kinds it was first
    // written for (handlers, tag, warned list); null for any other kind,
    // which takes the shared paths, Discovery's tag and a warned list of its own.
    struct KindSlots;
    static const KindSlots *kindSlots(int kind);
    // The discovery tag of a kind, 0 for an unknown kind.
    quint16 tagOf(int kind) const;
    QVector<quint16> *warnedList(int kind);
    void takeFrame(int bus, const CANMessage &msg, qint64 arrivedNs);
    // `arrivedNs`: when the frame reached the host (ReceivedFrame), -1 unknown.
    void routeDataFrame(const CANMessage &msg, qint64 arrivedNs);
    Device *findDevice(int kind, quint16 serial) const;
    // The session's news, on the window: a page and tab for a new module, the
    // refusal box, a page filled once complete, a set shown, a tab gone.
    void moduleFound(Device *device);
    void moduleRefused(int kind, quint16 serial);
    void infoComplete(Device *device);
    void decoded(Device *device, int set, qint64 arrivedNs);
    void departed(Device *device);
    // Shows the refusal box once per serial number; true when it was shown now.
    bool warnIncompatible(QVector<quint16> *warned, quint16 serial, const QString &title, const QString &text);
    // The window's part of a record's end: its page detached, its tab removed.
    void removeDevice(Device *device);
    qint64 nowNs() const;
    // An announcement while a scan runs: what the scan found at its rate.
    void scanAnnouncement(quint32 id, const quint8 *data);

    Ui::Manager *ui;
    CANControl *_can;
    bool _connected; // set by BusConnection, as is _channel
    quint16 _oviraTag = 0;
    quint16 _kelvo8Tag = 0;
    quint16 _imuTag = 0;
    int _channel;
    ElapsedClock _clock;
    // The tags, the request cycle, the records and the routing.
    Session *_session = nullptr;
    QTimer _discoveryTimer;
    QTimer _timeoutTimer;
    QVector<quint16> _warnedImu;
    QVector<quint16> _warnedKelvo8;
    QVector<quint16> _warnedOvira;
    QHash<int, QVector<quint16>> _warnedOther;

    Recorder *_recorder;
    BusConnection *_connection;
    RetiredPages _retiredPages;

    // Frames being routed, and how many are; a batch that arrives meanwhile
    // joins the end.
    FrameBatch _routing;
    int _routed = 0;

    QTimer _healthTimer;
    BitRateScan _scan;
    BitRateSwitch *_rateSwitch;
    ModuleWatch *_watch;
};
