#pragma once

#include <QObject>
#include <QVector>

#include <memory>

class BusPage;
class CANControl;
class Device;
class DevicePage;
class ElapsedClock;
class HealthMonitor;
class MqttPublisher;
class PublishFeed;
class SessionFeed;
class QLabel;
class QStatusBar;
class QTime;
class Recorder;
class Session;

// The main window's taps on its modules' health: what a page sends goes to
// the recording and, with its record, to the health monitor; a page learns
// which modules of its kind a bit-rate change also moves. Each refresh moves
// the monitor on, puts its warnings in the status bar and rewrites the
// module table and the health lines of the pages on screen. A module that
// went silent is told: on the status bar until the next one, in the
// recording, and as a gone row of the module table. The records stay the
// window's. GUI thread only.
class ModuleWatch : public QObject
{
    Q_OBJECT

public:
    // A warning about overlapping identifiers stays this long in the status bar.
    static const int OverlapMessageMs = 15000;

    // Nothing is owned; all outlive this. `session` keeps the records.
    ModuleWatch(Session *session, CANControl *can, BusPage *busPage, QStatusBar *statusBar,
                const ElapsedClock *clock, QObject *parent = nullptr);
    ~ModuleWatch() override;

    // Starts watching a new module's `page` (the session tracks its health).
    void watch(DevicePage *page);
    // The health timer's round.
    void refresh();
    // `device` has been silent too long (since `lastHeard`) and its record
    // and tab are about to go. The status bar says so (with the others of the
    // same time-out round) until the next departure.
    void departed(const Device *device, const QTime &lastHeard);

    // Publishes every module's readings, settings, health and departures
    // through `publisher` (not owned, outlives this), at most `rateHz`
    // readings a second per module (0: every set); its line joins the bus page.
    void publishTo(MqttPublisher *publisher, double rateHz);
    // The feed while publishing, else null.
    PublishFeed *feed() const;

signals:
    // A page asks to follow its module to `baudIndex` (the modules' order).
    void followBitRate(int baudIndex);

private:
    qint64 nowNs() const;
    // "IMU 1001 silent since 14:02:11; its tab was closed".
    static QString departureMessage(const QString &module, const QTime &lastHeard);

    Session *_session;
    const QVector<Device *> *_devices;
    HealthMonitor *_health;
    Recorder *_recorder;
    CANControl *_can;
    BusPage *_busPage;
    QStatusBar *_statusBar;
    const ElapsedClock *_clock;
    QLabel *_departures;
    qint64 _departuresAtNs = -1; // the round the text is of
    std::unique_ptr<SessionFeed> _feed; // null when not publishing
};
