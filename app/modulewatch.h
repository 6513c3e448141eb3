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
class QLabel;
class QStatusBar;
class QTime;
class Recorder;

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

    // Nothing is owned; all outlive this. `devices` is the window's list of records.
    ModuleWatch(const QVector<Device *> *devices, HealthMonitor *health, Recorder *recorder, CANControl *can,
                BusPage *busPage, QStatusBar *statusBar, const ElapsedClock *clock, QObject *parent = nullptr);
    ~ModuleWatch() override;

    // Starts watching the new `page` of `device`.
    void watch(DevicePage *page, Device *device);
    // The health timer's round.
    void refresh();
    // A recording holds a module's readings after a command until the check
    // of what was sent concludes, so their file's header says what the module took.
    void concludeRecording(const Device *device);
    // `device` has been silent too long and its record and tab are about to
    // go. The status bar says so (with the others of the same time-out round)
    // until the next departure.
    void departed(const Device *device);

    // Publishes every module's readings, settings, health and departures
    // through `publisher` (not owned, outlives this), at most `rateHz`
    // readings a second per module (0: every set); its line joins the bus page.
    void publishTo(MqttPublisher *publisher, double rateHz);
    // `device` decoded `set` from a frame that arrived at `arrivedNs` (on the window's clock).
    void decoded(const Device *device, int set, qint64 arrivedNs);
    PublishFeed *feed() const { return _feed.get(); }

signals:
    // A page asks to follow its module to `baudIndex` (the modules' order).
    void followBitRate(int baudIndex);

private:
    qint64 nowNs() const;
    // "IMU 1001 silent since 14:02:11; its tab was closed".
    static QString departureMessage(const QString &module, const QTime &lastHeard);

    const QVector<Device *> *_devices;
    HealthMonitor *_health;
    Recorder *_recorder;
    CANControl *_can;
    BusPage *_busPage;
    QStatusBar *_statusBar;
    const ElapsedClock *_clock;
    QLabel *_departures;
    qint64 _departuresAtNs = -1; // the round the text is of
    std::unique_ptr<PublishFeed> _feed; // null when not publishing
};
