#pragma once

#include <QObject>
#include <QString>
#include <QVector>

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

    // Refresh: lists the channels and whether the bus can be reached.
    void listChannels();
    // Shows next to the bus name why no channel can be reached, if known.
    void setBusProblem(const QString &problem);
    // Initialize, or Release while connected.
    void toggle();
    // Release (when connected) and Initialize at bus page rate `rate` through
    // the same path as the button; true when connected.
    bool reconnectAt(int rate);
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

private:
    void open();
    void release();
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
};
