#pragma once

#include "publish/messagesink.h"
#include "publish/mqtturl.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct mosquitto;

// Publishes to one MQTT broker from a thread of its own. publish() only
// queues: a slow or absent broker never holds the caller up; what a full
// queue cannot take is dropped and counted. The connection is made again
// after a loss, each try later than the last up to longestRetryMs. What the
// broker refuses for good (bad user name or password, not authorised) ends
// the tries and is said once. `PREFIX/status` is "online" (retained) while
// connected and "offline" by the broker's last will or on a clean end.
//
// publish() and status() are internally locked and safe from any thread;
// start() and stop() belong to the owner's thread.
class MqttPublisher : public MessageSink
{
public:
    struct Config
    {
        MqttTarget target;
        QByteArray password;  // empty: none; kept in memory only, never logged
        QString caFile;       // mqtts: the CA that signed the broker's certificate; empty: the system's
        QString clientId;     // empty: "korvane-manager-<pid>"
        int queueCapacity = DefaultQueueCapacity;
        int firstRetryMs = 500;
        int longestRetryMs = 30000;
        int keepAliveSeconds = 30;
    };

    enum class State { Idle, Connecting, Connected, Reconnecting, Refused, Stopped };
    struct Status
    {
        State state = State::Idle;
        QString reason; // why it is not connected, empty when it is
        quint64 sent = 0;    // messages the broker took (QoS 1) or that left (QoS 0)
        quint64 dropped = 0; // messages the full queue refused
        int queued = 0;
    };

    // Some seconds of three modules' readings, health and events.
    static const int DefaultQueueCapacity = 8192;

    explicit MqttPublisher(const Config &config);
    ~MqttPublisher() override;

    void start();
    // Says "offline", waits up to `waitMs` for the broker to take it and
    // what was queued before, then disconnects.
    void stop(int waitMs = 2000);

    void publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain) override;
    Status status() const;
    QByteArray statusTopic() const { return _statusTopic; }
    const MqttTarget &target() const { return _config.target; }

    // "connected", "reconnecting: connection refused", ...
    static QString stateText(const Status &status);

private:
    struct Message
    {
        QByteArray topic;
        QByteArray payload;
        int qos;
        bool retain;
    };

    void run();
    void wake();
    bool connectOnce();
    void lost(const QString &reason);
    void setState(State state, const QString &reason);
    // Hands queued messages to the library while its send buffer is empty.
    void drain();
    void sendOne(const Message &m);

    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onLog(mosquitto *, void *self, int level, const char *text);

    const Config _config;
    const QByteArray _statusTopic;
    std::thread _thread;
    const int _wakeFd;
    std::atomic<bool> _stopping{false};

    mutable std::mutex _mutex; // guards the queue and _status
    std::deque<Message> _queue;
    Status _status;
    int _stopWaitMs = 0;
    bool _waiting = false; // the thread sleeps until woken: its queue was empty

    // The thread's own.
    mosquitto *_mosq = nullptr;
    bool _attempting = false; // a connection is made or being made
    bool _connectedBefore = false; // later tries reconnect to the same host
    qint64 _nextTryMs = 0;
    int _retryMs = 0;
    QString _lastTold;  // the last reason logged, so each is said once
    QString _tlsError;  // the library's last error line during a try
    QHash<QByteArray, QByteArray> _retained; // sent again after a reconnect
    int _offlineMid = -1;
    bool _offlineAcked = false;
};

// The password for `config`: the first line of `file` when given, else the
// KORVANE_MQTT_PASSWORD environment variable (empty when neither). False
// with *error when the file cannot be read.
bool readMqttPassword(const QString &file, QByteArray *password, QString *error);

// The publisher's settings from the command line's `url`, `caFile` and
// `passwordFile` (readMqttPassword). False with a one-line *error that never
// holds the password.
bool mqttConfig(const QString &url, const QString &caFile, const QString &passwordFile,
                MqttPublisher::Config *config, QString *error);
