#pragma once

#include "session/connecttarget.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class BusPage;
class CANControl;
class Device;
class ElapsedClock;
class HealthMonitor;
class QLabel;
class QMainWindow;
class QStatusBar;
class QTimer;
class Recorder;

// The life of the bus connection behind the bus page's Refresh and
// Initialize/Release: listing the channels, opening the chosen one at the
// chosen rate, releasing it, and ending it when the worker reports an error
// or quits, with why it ended (or could not open) on the status bar, next
// to the bus's name; the recording's notes of it and a recording asked for
// at the first Initialize. The window keeps the state by its own members
// (connected, channel); this class changes it. GUI thread only.
// Every driver call goes to the worker's driver thread and answers later:
// one action (Refresh, Initialize, Release) runs at a time, the page shows
// it ("Refreshing…", "Releasing…") with its buttons held, and what is asked
// meanwhile follows in order. An action the driver does not answer ends
// with DriverStoppedText, and the next one is tried afresh.
class BusConnection : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        QMainWindow *window; // the status bar, the boxes' parent, where the worker's signals are queued
        CANControl *can;
        BusPage *page;
        Recorder *recorder;
        HealthMonitor *health;
        QTimer *discoveryTimer; // runs while connected
        const ElapsedClock *clock;
        const QVector<Device *> *devices; // listed in a recording's start
        bool *connected;
        int *channel; // the open channel's index, while connected
    };

    // Nothing in `parts` is owned; all outlive this. Adds the bus's name and
    // the cause line to the window's status bar.
    explicit BusConnection(Parts parts, QObject *parent = nullptr);

    // Refresh: lists the channels and whether the bus can be reached;
    // `then` once the list is shown.
    void listChannels(std::function<void()> then = nullptr);
    // --connect: Refresh, then Initialize the channel and rate `target`
    // names (the page's remembered ones when it names none); `failed` with
    // one line when that channel is not there.
    void connectAtStart(const ConnectTarget &target, std::function<void(const QString &error)> failed);
    // Shows next to the bus name why no channel can be reached, if known.
    void setBusProblem(const QString &problem);
    // Initialize, or Release while connected (decided when its turn comes).
    void toggle();
    // Release, when connected; `then` afterwards either way.
    void release(std::function<void()> then = nullptr);
    // Release (when connected) and Initialize at bus page rate `rate`
    // through the same path as the button; `then(connected)` at the end.
    void reconnectAt(int rate, std::function<void(bool connected)> then = nullptr);
    bool connected() const { return *_parts.connected; }
    // An action is under way.
    bool busy() const { return _busy != Action::None; }
    // The worker's status of `channel`: shown, and an error other than "OK"
    // ends the connection.
    void statusReported(int channel, const QString &status);
    // The worker's loop ended.
    void workerQuit();
    // Another rate was picked on the page: applies at the next Initialize.
    void rateChosen();

    // Why the last connection ended, in plain words; empty after Initialize.
    QString endText() const;

    // Starts a recording in a new folder inside `parentFolder`; false, with
    // the reason on the status bar and the recording panel, when it cannot be made.
    bool startRecording(const QString &parentFolder);
    // Recording starts at the first successful Initialize.
    void recordAtFirstOpen(const QString &parentFolder);

    // The window's end: stops the worker and waits up to `ms` for it and
    // the driver thread; false when a driver call is still under way.
    bool shutDown(int ms);

signals:
    // Each action's end, for those who wait on it (tests, the scan).
    void channelsListed();
    void opened(bool connected);
    void released();

private:
    enum class Action { None, Refreshing, Opening, Releasing };

    // Runs `action` now when nothing is under way, else after what is.
    void whenIdle(std::function<void()> action);
    void begin(Action action);
    void finish();
    void refreshNow();
    void openNow();
    void openAfterLoop(int index, bool ended);
    void channelOpened(int channel, bool opened, bool answered);
    void releaseNow();
    void channelsReleased(bool answered);
    void showStopped();
    // The connection ended by an error or by the worker: say why until the next Initialize.
    void showEnd(const QString &status, int channel);
    // What the driver says about why `channel` could not be reached, if anything.
    void showBusHint(int channel);
    qint64 nowNs() const;

    Parts _parts;
    QStatusBar *_statusBar;
    QLabel *_busLabel;
    QLabel *_endCause;
    QString _recordOnOpen;
    Action _busy = Action::None;
    QList<std::function<void()>> _queued;
    int _opening = -1; // the channel being opened
    QList<int> _available; // as last listed
};
