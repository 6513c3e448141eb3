#pragma once

#include "can/canmessage.h"
#include "health/healthmonitor.h"
#include "session/discovery.h"

#include <QObject>
#include <QSet>
#include <QTime>
#include <QVector>

#include "devices/device.h"

class CANControl;
// So that the signals can be queued to another thread and spied on.
Q_DECLARE_METATYPE(Device *)
class ElapsedClock;
class Recorder;

// What the window does with the bus, without a window: the discovery tags
// and request cycle, the records of the modules found (Device), routing every
// received frame (announcements, information frames, data frames decoded),
// the module time-out and the taps of the health monitor and the recorder.
// The window, the headless runner, the offline conversion and the publisher
// listen to its signals; the window makes its pages on them.
//
// Signals are emitted on the thread that feeds the frames (the GUI thread, or
// the conversion's own), synchronously, while the record is valid:
//   moduleFound(device)        a new module got its record; its page may be made now.
//   moduleRefused(kind, serial) a module whose firmware is not managed here,
//                              once per kind and serial in this session.
//   infoComplete(device)       a kind with information frames has all of them.
//   decoded(device, set, ns)   `device` decoded complete set `set` (a Device
//                              set code), its frame having arrived at `ns` on
//                              the session's clock (ElapsedClock::clock()->nowNs()'s
//                              scale, not since the start); the record's
//                              values (Device subclass members) hold the set.
//   timedOut(device, lastHeard) silent for DeviceTimeoutSeconds; departed follows.
//   departed(device)           the record is about to be deleted (time-out,
//                              tab closed, end of session): drop every pointer to it.
// GUI (or feeding) thread only.
class Session : public QObject
{
    Q_OBJECT

public:
    // A module silent this long loses its record.
    static constexpr double DeviceTimeoutSeconds = 5.0;

    // Nothing is owned. `recorder` gets the modules, readings and departures;
    // `clock` times last-seen times and the health monitor; `can`, when
    // given, is the worker whose frames are fed here (its rate, its read clock).
    Session(Recorder *recorder, const ElapsedClock *clock, CANControl *can = nullptr, QObject *parent = nullptr);
    // Deletes the records left, telling departed() for each.
    ~Session() override;

    const QVector<Device *> &devices() const { return _devices; }
    // For those that keep a pointer to the list (the window's parts).
    const QVector<Device *> *deviceList() const { return &_devices; }
    Device *findDevice(int kind, quint16 serial) const;
    HealthMonitor &health() { return _health; }
    const HealthMonitor &health() const { return _health; }
    Recorder *recorder() const { return _recorder; }
    Discovery &discovery() { return _discovery; }
    quint16 tag(int kind) const { return _discovery.tag(kind); }

    // The bus rate (BusRateIndex) new records take, when no worker is given.
    void setBusRate(int busRateIndex) { _busRate = busRateIndex; }

    // A received frame: only standard data frames are modules'; an
    // announcement or information frame counts when it echoes this
    // session's tag. `arrivedNs` as ReceivedFrame has it (on the worker's
    // read clock; with no worker, on the session's clock; -1 unknown).
    void takeFrame(const CANMessage &msg, qint64 arrivedNs);
    void takeFrames(const FrameBatch &frames);

    // The paths takeFrame() takes, for a caller that dispatches itself.
    // `arrivedNs` as takeFrame's; the module was seen then (-1: now).
    void handleAnnouncement(const ModuleKind &kind, const quint8 *data, qint64 arrivedNs = -1);
    void handleInfo(const ModuleKind &kind, const quint8 *data);
    void routeDataFrame(const CANMessage &msg, qint64 arrivedNs);

    // Removes every module silent for longer than DeviceTimeoutSeconds of
    // what has been heard (heardThrough()).
    void expireSilent();
    // Seconds on the session clock up to which the bus has been heard: the
    // worker's heard-through mark or the newest arrival routed, whichever is
    // later; now when no worker runs or its loop is stuck in the driver.
    // Frames still on their way (a window held up, a seek's refill being
    // read) are no silence; a bus nobody can read any more is.
    double heardThrough() const;
    // Why a module that timed out went, as events.csv says it:
    // "timed out; silent since 14:02:11".
    static QString timeoutReason(const QTime &lastHeard);
    // Removes `device`'s record (the recording says `why`).
    void remove(Device *device, const QString &why);

    // A health round: moves the monitor on, lets held readings go on once
    // their check concluded, and returns the warnings not given before.
    QStringList healthRound(qint64 heardThroughNs = -1);
    // A recording holds a module's readings after a command until the check
    // of what was sent concludes.
    void concludeRecording(const Device *device);

signals:
    void moduleFound(Device *device);
    void moduleRefused(int kind, quint16 serial);
    void infoComplete(Device *device);
    void decoded(Device *device, int set, qint64 arrivedNs);
    void timedOut(Device *device, const QTime &lastHeard);
    void departed(Device *device);

private:
    double now() const;
    qint64 nowNs() const;
    void removeAt(int index);
    // A ReceivedFrame arrival on the clock's nowNs() scale; now when unknown.
    qint64 arrivalOnClock(qint64 arrivedNs) const;
    // Seconds since the session clock's start, in whole ms as now() counts
    // them, never later than now().
    double secondsAt(qint64 clockNs) const;
    // When `device` was last heard, its announcement or data frame, as local time of day.
    QTime lastHeard(const Device *device) const;

    Recorder *_recorder;
    const ElapsedClock *_clock;
    CANControl *_can;
    int _busRate = 0;
    QVector<Device *> _devices;
    Discovery _discovery;
    HealthMonitor _health;
    QSet<quint32> _refused; // kind << 16 | serial, told once
    qint64 _newestArrivalNs = -1; // on the clock's scale
};
