#pragma once

#include "can/clock.h"
#include "session/connecttarget.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

class BusDriver;
class CANControl;
class QSocketNotifier;
class Recorder;
class Session;
class SessionFeed;
class MqttPublisher;

// The program without a window: opens the bus at start, runs discovery,
// routing, health and recording through the session core, and tells every
// event as it happens and a status line every 10 s on standard error.
// SIGINT and SIGTERM stop it cleanly (the recording flushed and closed),
// SIGHUP starts a new recording folder. A lost bus is initialized again
// for `retrySeconds`; the run ends with LostExit when it does not come back.
// Needs a QCoreApplication; creates no widget.
class HeadlessRun : public QObject
{
    Q_OBJECT

public:
    static const int UsageExit = 2; // the channel asked for is not there
    static const int LostExit = 1;  // the bus went and did not come back
    static const int StatusIntervalMs = 10000;

    struct Settings
    {
        ConnectTarget target;
        int rememberedChannel = 0;     // slot, used when the target names none
        int rememberedRate = -1;       // BusRateIndex, used when the target names none; -1: 1M
        QVector<QByteArray> channelNames; // by slot, for --connect and bus.log
        QString recordFolder;          // empty: no recording
        int retrySeconds = 0;
    };

    // `driver` is not owned and outlives this.
    HeadlessRun(BusDriver *driver, const Settings &settings, QObject *parent = nullptr);
    ~HeadlessRun() override;

    // Catches SIGINT, SIGTERM and SIGHUP and starts; the application's exit
    // status says how the run ended.
    void start();

    // The core the run feeds, for those that listen to it (a publisher).
    Session *session() const { return _session; }
    // Publishes the session's readings, settings, health and events through
    // `publisher` (not owned, started, outlives this), at most `rateHz`
    // readings a second per module (0: every set); the status line tells its state.
    void publishTo(MqttPublisher *publisher, double rateHz);
    Recorder *recorder() const { return _recorder; }

private:
    void say(const QString &line);
    void channelsListed(const QList<int> &available, bool answered);
    void channelOpened(int channel, bool opened, bool answered);
    void statusReported(int channel, const QString &status);
    void busLost(const QString &why);
    void retry();
    void signalArrived();
    void startRecording();
    void statusLine();
    void finish(int status);
    void connectSession();

    BusDriver *_driver;
    Settings _settings;
    ElapsedClock _clock;
    CANControl *_can;
    Recorder *_recorder;
    Session *_session;
    MqttPublisher *_publisher = nullptr;
    SessionFeed *_feed = nullptr;
    quint64 _publishDroppedAtStatus = 0;
    QTimer _discoveryTimer;
    QTimer _timeoutTimer;
    QTimer _healthTimer;
    QTimer _statusTimer;
    QTimer _retryTimer;
    int _channel = -1;
    int _rate = 0;
    bool _connected = false;
    bool _finishing = false;
    qint64 _lostAtNs = -1; // while the bus is lost
    quint64 _frames = 0;
    quint64 _framesAtStatus = 0;
    qint64 _statusAtNs = 0;
    QStringList _problems; // since the last status line
    QSocketNotifier *_signals = nullptr;
};
