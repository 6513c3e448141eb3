/*
 * Publishes messages to an MQTT broker from a worker thread of its own, so that callers never wait
 * for the network. publish() puts messages into a bounded queue under _mutex and wakes the thread
 * through an eventfd; run() polls that and the broker's socket, drives the library, and sends the
 * queue while connected. The library's callbacks run inside those calls on the worker and move the
 * state, which status() copies out for others. A lost connection is retried with growing pauses, a
 * refused one is not. start() comes first, and stop() ends with a retained "offline" if the
 * connection allows it.
 */
#include "publish/mqttpublisher.h"

#include "publish/publishlog.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <mosquitto.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

const char PasswordVariable[] = "KORVANE_MQTT_PASSWORD";
const char Online[] = "online";
const char Offline[] = "offline";
// Longest wait of a pass with nothing to do: the keep-alive needs a look now and then.
const int IdlePollMs = 1000;
// Messages handed to the library in one pass before the socket is looked at again.
const int MessagesPerPass = 256;

// Retry times and the stop deadline are compared on this clock because changes to the system time
// do not move it.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The library's global setup must happen once per process, however many publishers are started and
// from whichever threads.
void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// CONNACK codes of MQTT 3.1.1 that no retry can mend.
const struct
{
    int code;
    const char *text;
} Refusals[] = {
    {1, "the broker does not speak this protocol version"},
    {2, "the broker refused the client identifier"},
    {4, "bad user name or password"},
    {5, "not authorised"},
};

// The library's words for `rc`; the system's for a failed system call.
QString errorText(int rc)
{
    // errno belongs to the system call that failed last, so this has to be called straight after
    // the library call that returned `rc`.
    QString text = rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(strerror(errno)) : QString::fromUtf8(mosquitto_strerror(rc));
    // The text is put in the middle of longer messages, where a full stop would be out of place.
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// Null means the code is not final. Code 3, server unavailable, is left out of the table for that
// reason, so onConnect() passes it to lost() and the connection is tried again.
const char *refusalText(int code)
{
    for (const auto &r : Refusals) {
        if (r.code == code)
            return r.text;
    }
    return nullptr;
}

} // namespace

MqttPublisher::MqttPublisher(const Config &config)
    : _config(config), _statusTopic((config.target.prefix + QStringLiteral("/status")).toUtf8()),
      // Open as long as the publisher lives: publish() may wake at any time.
      _wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

MqttPublisher::~MqttPublisher()
{
    // The thread polls _wakeFd, so it has to be joined before the descriptor is closed.
    stop();
    if (_wakeFd >= 0)
        ::close(_wakeFd);
}

void MqttPublisher::start()
{
    // A thread that has already ended by itself still counts as joinable, so a new start needs a
    // stop() first.
    if (_thread.joinable())
        return;
    initLibrary();
    _stopping = false;
    // Set before the thread exists: publish() discards messages while the state is Idle or
    // Stopped, and this way it accepts them as soon as start() returns.
    setState(State::Connecting, QString());
    _thread = std::thread([this] { run(); });
}

// Blocks until the worker has ended. A connected worker gets up to about waitMs to send the queue
// and have "offline" acknowledged; without a connection it leaves at once. The wait is stored
// before _stopping is raised because run() reads it when it sees the flag.
void MqttPublisher::stop(int waitMs)
{
    if (!_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopWaitMs = waitMs;
    }
    _stopping = true;
    wake();
    _thread.join();
}

// Writes add up in the eventfd's counter, so several wakes before the worker looks are cleared by
// its single read.
void MqttPublisher::wake()
{
    const quint64 one = 1;
    if (_wakeFd >= 0)
        (void)!::write(_wakeFd, &one, sizeof one);
}

void MqttPublisher::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain)
{
    bool wakeUp = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Discarded without counting as dropped. In the other states, Refused included, messages
        // are queued until the capacity is reached.
        if (_status.state == State::Stopped || _status.state == State::Idle)
            return;
        if (int(_queue.size()) >= _config.queueCapacity) {
            // An event outweighs a reading: it makes room by dropping the oldest QoS 0 message.
            const auto oldest = qos > 0 ? std::find_if(_queue.begin(), _queue.end(),
                                                       [](const Message &m) { return m.qos == 0; })
                                        : _queue.end();
            // One message is lost either way, the new one or the one erased. With capacity 3 and
            // queued QoS 1, 0, 0, a new QoS 1 message replaces the first 0, leaving 1, 0, 1; a new
            // QoS 0 message is itself dropped.
            ++_status.dropped;
            if (oldest == _queue.end())
                return;
            _queue.erase(oldest);
        }
        _queue.push_back(Message{topic, payload, qos, retain});
        _status.queued = int(_queue.size());
        // Only a thread that found nothing to do needs waking: a burst costs one wake.
        wakeUp = _waiting;
        // Cleared here so that the next messages of a burst skip the wake; run() sets it again
        // before its next real wait.
        _waiting = false;
    }
    if (wakeUp)
        wake();
}

MqttPublisher::Status MqttPublisher::status() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _status;
}

QString MqttPublisher::stateText(const Status &status)
{
    switch (status.state) {
    case State::Idle:
        return QStringLiteral("not started");
    case State::Connecting:
        return status.reason.isEmpty() ? QStringLiteral("connecting")
                                       : QStringLiteral("connecting: %1").arg(status.reason);
    case State::Connected:
        return QStringLiteral("connected");
    case State::Reconnecting:
        return QStringLiteral("reconnecting: %1").arg(status.reason);
    case State::Refused:
        return QStringLiteral("refused: %1").arg(status.reason);
    case State::Stopped:
        return QStringLiteral("stopped");
    }
    return QString();
}

void MqttPublisher::setState(State state, const QString &reason)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _status.state = state;
    _status.reason = reason;
}

// Runs on the worker inside the library's read. The retained messages go out here, before the
// queue, which run() drains in a later pass; a newer queued value for the same topic therefore
// still arrives last.
void MqttPublisher::onConnect(mosquitto *, void *obj, int rc)
{
    auto *self = static_cast<MqttPublisher *>(obj);
    if (rc == 0) {
        self->_retryMs = 0;
        // Forgotten on success, so that the next outage is logged even if its reason is the same
        // as before.
        self->_lastTold.clear();
        self->setState(State::Connected, QString());
        qCInfo(lcPublish).noquote() << "Publishing to" << self->_config.target.text();
        self->_retained.insert(self->_statusTopic, QByteArray(Online));
        // What the broker may have lost with a restart, the status first.
        self->sendOne(Message{self->_statusTopic, QByteArray(Online), 1, true});
        for (auto it = self->_retained.cbegin(); it != self->_retained.cend(); ++it) {
            if (it.key() != self->_statusTopic)
                self->sendOne(Message{it.key(), it.value(), 1, true});
        }
        return;
    }
    if (const char *refusal = refusalText(rc)) {
        const QString reason = QString::fromLatin1(refusal);
        qCWarning(lcPublish).noquote()
            << QStringLiteral("Cannot publish to %1: the broker refused the connection: %2; not trying again")
                   .arg(self->_config.target.text(), reason);
        self->setState(State::Refused, reason);
        // Together with the Refused state this keeps run() from connecting again and makes later
        // error reports for this connection fall through lost(). The thread itself stays alive
        // until stop().
        self->_attempting = false;
        mosquitto_disconnect(self->_mosq);
        return;
    }
    self->lost(QStringLiteral("the broker is unavailable (code %1)").arg(rc));
}

void MqttPublisher::onDisconnect(mosquitto *, void *obj, int rc)
{
    auto *self = static_cast<MqttPublisher *>(obj);
    // A code of 0 means this side asked for the disconnect, which is no loss. After a refusal the
    // state must stay Refused.
    if (rc != 0 && self->status().state != State::Refused)
        self->lost(errorText(rc));
}

void MqttPublisher::onPublish(mosquitto *, void *obj, int mid)
{
    auto *self = static_cast<MqttPublisher *>(obj);
    if (mid == self->_offlineMid)
        self->_offlineAcked = true;
    // Counts QoS 0 messages once written and QoS 1 messages once acknowledged, the publisher's own
    // status messages and repeated retained ones among them.
    std::lock_guard<std::mutex> lock(self->_mutex);
    ++self->_status.sent;
}

void MqttPublisher::onLog(mosquitto *, void *obj, int level, const char *text)
{
    // Only the library's errors, kept as the reason of a failed try (TLS says why here).
    if (level & MOSQ_LOG_ERR)
        static_cast<MqttPublisher *>(obj)->_tlsError = QString::fromUtf8(text);
}

// Ends the current connection or try and schedules the next one. One failure can be reported by a
// callback, a loop call and the missing socket alike; _attempting, which stays true while
// connected, lets only the first report through, so the pause grows once per failure.
void MqttPublisher::lost(const QString &reason)
{
    if (!_attempting)
        return;
    _attempting = false;
    const QString why = _tlsError.isEmpty() ? reason : _tlsError;
    _tlsError.clear();
    // With a first pause of 1000 ms and a longest of 30000 ms the pauses run 1000, 2000, 4000,
    // 8000, 16000, 30000, 30000. onConnect() sets it back to 0.
    _retryMs = _retryMs == 0 ? _config.firstRetryMs : std::min(_retryMs * 2, _config.longestRetryMs);
    _nextTryMs = steadyMs() + _retryMs;
    const bool wasConnected = status().state == State::Connected;
    // Reconnecting is kept for a publisher that has been connected since its start; one that never
    // got through stays Connecting, with the reason.
    setState(wasConnected || status().state == State::Reconnecting ? State::Reconnecting : State::Connecting, why);
    // Each reason is said once, however often it comes back.
    if (why != _lastTold) {
        qCWarning(lcPublish).noquote()
            << QStringLiteral("Cannot publish to %1: %2; trying again").arg(_config.target.text(), why);
        _lastTold = why;
    }
}

bool MqttPublisher::connectOnce()
{
    _attempting = true;
    _tlsError.clear();
    const QByteArray host = _config.target.host.toUtf8();
    const int rc = _connectedBefore ? mosquitto_reconnect_async(_mosq)
                                    : mosquitto_connect_async(_mosq, host.constData(), _config.target.port,
                                                              _config.keepAliveSeconds);
    // Records that the first call was made, not that it succeeded: from then on the library
    // reconnects with the host and port it was given.
    _connectedBefore = true;
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(errorText(rc));
        return false;
    }
    return true;
}

// Must be called without _mutex, which is not recursive: a failure locks it here, and onPublish()
// locks it too.
void MqttPublisher::sendOne(const Message &m)
{
    int mid = 0;
    const int rc = mosquitto_publish(_mosq, &mid, m.topic.constData(), m.payload.size(), m.payload.constData(),
                                     m.qos, m.retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_status.dropped;
    }
}

// Takes the batch out under the lock and sends it after releasing it, so publish() is not held up
// by the socket. With 600 messages waiting, three passes send 256, 256 and 88.
void MqttPublisher::drain()
{
    std::deque<Message> batch;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const int n = std::min<int>(MessagesPerPass, int(_queue.size()));
        for (int i = 0; i < n; ++i) {
            batch.push_back(std::move(_queue.front()));
            _queue.pop_front();
        }
        _status.queued = int(_queue.size());
    }
    // Several messages leave in as few segments as they fill: the broker is
    // woken once for them, not once each.
    const int sock = mosquitto_socket(_mosq);
    const int corked = batch.size() > 1 && sock >= 0 ? 1 : 0;
    if (corked)
        setsockopt(sock, IPPROTO_TCP, TCP_CORK, &corked, sizeof corked);
    for (const Message &m : batch) {
        // The latest payload of each retained topic is kept, noted before sending, so onConnect()
        // can repeat it even if this send fails.
        if (m.retain)
            _retained.insert(m.topic, m.payload);
        sendOne(m);
    }
    if (corked) {
        const int off = 0;
        // Uncorking sends the last, partly filled segment at once; left corked, it could be held
        // back for up to 200 ms.
        setsockopt(sock, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    }
}

void MqttPublisher::run()
{
    // A start after a stop begins afresh.
    _attempting = false;
    _connectedBefore = false;
    _nextTryMs = 0;
    _retryMs = 0;
    _offlineMid = -1;
    _offlineAcked = false;
    const QByteArray clientId = (_config.clientId.isEmpty()
                                     ? QStringLiteral("korvane-%1-%2")
                                           .arg(QSysInfo::machineHostName())
                                           .arg(QCoreApplication::applicationPid())
                                     : _config.clientId)
                                    .toUtf8();
    // The session is clean, so the broker keeps nothing for this client between connections. The
    // last argument is what the callbacks get back as `obj`.
    _mosq = mosquitto_new(clientId.constData(), true, this);
    if (!_mosq) {
        setState(State::Refused, QStringLiteral("the MQTT library could not start"));
        return;
    }
    mosquitto_int_option(_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // One small message per set: Nagle's wait for the broker's delayed
    // acknowledgement would hold readings back some 40 ms.
    mosquitto_int_option(_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(_mosq, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(_mosq, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(_mosq, &MqttPublisher::onPublish);
    mosquitto_log_callback_set(_mosq, &MqttPublisher::onLog);
    if (!_config.target.user.isEmpty()) {
        const QByteArray user = _config.target.user.toUtf8();
        mosquitto_username_pw_set(_mosq, user.constData(),
                                  _config.password.isEmpty() ? nullptr : _config.password.constData());
    }
    // The will must be set before connecting. The broker publishes it when the connection ends
    // without a goodbye, so "offline" appears even if the process dies.
    mosquitto_will_set(_mosq, _statusTopic.constData(), int(qstrlen(Offline)), Offline, 1, true);
    if (_config.target.tls) {
        const QByteArray ca = _config.caFile.toLocal8Bit();
        const int rc = ca.isEmpty() ? mosquitto_tls_set(_mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                                    : mosquitto_tls_set(_mosq, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            const QString reason = QStringLiteral("cannot use the CA file %1: %2")
                                       .arg(_config.caFile, QString::fromUtf8(mosquitto_strerror(rc)));
            qCWarning(lcPublish).noquote() << QStringLiteral("Cannot publish to %1: %2")
                                                  .arg(_config.target.text(), reason);
            // The loop below still runs in this state, without connecting, until stop() is called.
            setState(State::Refused, reason);
        }
    }

    qint64 stopBy = -1;
    for (;;) {
        const qint64 now = steadyMs();
        const State state = status().state;
        // The deadline is fixed once, in the first pass that sees the flag; a negative stopBy
        // means no stop was asked for.
        if (_stopping && stopBy < 0) {
            std::lock_guard<std::mutex> lock(_mutex);
            stopBy = now + _stopWaitMs;
        }
        const bool connected = state == State::Connected;
        if (stopBy >= 0) {
            // A clean end: what was queued, then "offline", then the goodbye.
            bool queueEmpty;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                queueEmpty = _queue.empty();
            }
            if (!connected || now >= stopBy)
                break;
            // "offline" is sent once, after the queue is empty and the library has written out
            // what it held. At QoS 1 its acknowledgement, noted by onPublish(), shows that the
            // broker has it.
            if (queueEmpty && _offlineMid < 0 && !mosquitto_want_write(_mosq)) {
                _retained.insert(_statusTopic, QByteArray(Offline));
                mosquitto_publish(_mosq, &_offlineMid, _statusTopic.constData(), int(qstrlen(Offline)), Offline, 1,
                                  true);
            }
            if (_offlineAcked)
                break;
        }
        // _nextTryMs starts at 0, so the first try is immediate. Once stopping, no new connection
        // is begun.
        if (!_attempting && state != State::Refused && stopBy < 0 && now >= _nextTryMs)
            connectOnce();
        if (connected && !mosquitto_want_write(_mosq))
            drain();

        pollfd fds[2];
        fds[0] = {_wakeFd, POLLIN, 0};
        const int sock = mosquitto_socket(_mosq);
        fds[1] = {sock, short(POLLIN | (mosquitto_want_write(_mosq) ? POLLOUT : 0)), 0};
        int timeout = IdlePollMs;
        // Sleeps no longer than until the next try is due: 300 ms if that is 300 ms away, 0 if it
        // is overdue.
        if (!_attempting && status().state != State::Refused)
            timeout = int(std::clamp<qint64>(_nextTryMs - steadyMs(), 0, IdlePollMs));
        // Short waits while stopping, so the checks at the top of the loop are repeated soon and
        // the deadline is kept to.
        if (stopBy >= 0)
            timeout = int(std::clamp<qint64>(stopBy - steadyMs(), 0, 50));
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Messages left behind a full pass, or come since, bring no wake of their own.
            if (!_queue.empty() && connected && !mosquitto_want_write(_mosq))
                timeout = 0;
            // Set under the same lock as the look at the queue. A message arriving between here
            // and poll() sees it and writes to the eventfd, so poll() returns at once and no wake
            // is lost.
            _waiting = timeout > 0;
        }
        ::poll(fds, sock >= 0 ? 2 : 1, timeout);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _waiting = false;
        }
        if (fds[0].revents & POLLIN) {
            // Reading resets the counter to zero; otherwise every later poll() would return
            // immediately.
            quint64 count;
            (void)!::read(_wakeFd, &count, sizeof count);
        }
        if (sock >= 0) {
            if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) {
                const int rc = mosquitto_loop_read(_mosq, 1);
                // A missing connection is not reported here; the check at the end of the pass
                // picks it up once the socket is gone.
                if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
                    lost(errorText(rc));
            }
            // The socket is asked for again because the read above may have closed it.
            if (mosquitto_socket(_mosq) >= 0 && (fds[1].revents & POLLOUT)) {
                const int rc = mosquitto_loop_write(_mosq, 1);
                if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
                    lost(errorText(rc));
            }
        }
        // With a socket, the library gets its turn for the keep-alive. Without one, a connection
        // still counted as attempting has ended unreported, and lost() has to schedule the next
        // try.
        if (mosquitto_socket(_mosq) >= 0)
            mosquitto_loop_misc(_mosq);
        else if (_attempting && status().state != State::Refused)
            lost(_tlsError.isEmpty() ? QStringLiteral("connection lost") : _tlsError);
    }
    if (status().state == State::Connected) {
        // After a proper goodbye the broker discards the will; the extra write gives the library a
        // chance to get the goodbye out.
        mosquitto_disconnect(_mosq);
        mosquitto_loop_write(_mosq, 1);
    }
    mosquitto_destroy(_mosq);
    _mosq = nullptr;
    // From here on publish() discards messages. Whatever is still in _queue stays there and is
    // sent after the next start().
    setState(State::Stopped, QString());
}

// Without a file the password comes from the environment and is empty if the variable is unset.
// From a file only the first line counts: "abc\r\n" gives "abc", while spaces are kept. An empty
// file is not an error.
bool readMqttPassword(const QString &file, QByteArray *password, QString *error)
{
    if (file.isEmpty()) {
        *password = qgetenv(PasswordVariable);
        return true;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the MQTT password file %1: %2").arg(file, f.errorString());
        return false;
    }
    QByteArray line = f.readLine(4096);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    *password = line;
    return true;
}

bool mqttConfig(const QString &url, const QString &caFile, const QString &passwordFile,
                MqttPublisher::Config *config, QString *error)
{
    // Filled in locally, so *config stays untouched unless every check passes.
    MqttPublisher::Config c;
    if (!parseMqttUrl(url, &c.target, error))
        return false;
    if (!caFile.isEmpty()) {
        QFile ca(caFile);
        // Opened only to find an unreadable file now, with a clear message, instead of later on
        // the worker thread.
        if (!ca.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the CA file %1: %2").arg(caFile, ca.errorString());
            return false;
        }
        c.caFile = caFile;
    }
    if (!readMqttPassword(passwordFile, &c.password, error))
        return false;
    if (!passwordFile.isEmpty() && c.target.user.isEmpty()) {
        *error = QStringLiteral("a password needs a user name in the address (mqtt://USER@HOST/PREFIX)");
        return false;
    }
    // The environment's password belongs to an address with a user.
    if (c.target.user.isEmpty())
        c.password.clear();
    *config = c;
    return true;
}
