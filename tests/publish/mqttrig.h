#pragma once

// A broker of the test's own (Debian's mosquitto on 127.0.0.1 at a free
// port, with a configuration written here) and mosquitto_sub as the witness
// of what reached it. Shared by every test that publishes; waits poll with
// deadlines, never sleep a fixed time.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace MqttRig {

const int StartMs = 10000;

// A port nobody listens on now.
inline quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool accepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Runs `program` with `args` to its end; false (with its output in *out) on failure.
inline bool run(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out)
        *out = QString::fromLocal8Bit(p.readAll());
    return ok;
}

class Broker
{
public:
    // `folder` holds the configuration, the log and the persistence file.
    explicit Broker(const QString &folder) : _folder(folder), _port(freePort()) {}
    ~Broker() { stop(); }

    quint16 port() const { return _port; }
    qint64 pid() const { return _process ? _process->processId() : 0; }
    QString folder() const { return _folder; }
    QString logPath() const { return _folder + QStringLiteral("/mosquitto.log"); }
    // What the broker logged so far.
    QByteArray log() const
    {
        QFile f(logPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A password file made with mosquitto_passwd: only `user` with `password` may connect.
    bool requirePassword(const QString &user, const QString &password)
    {
        const QString file = _folder + QStringLiteral("/passwords");
        QString out;
        if (!run(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-c"), QStringLiteral("-b"), file, user, password},
                 &out)) {
            qWarning("mosquitto_passwd: %s", qPrintable(out));
            return false;
        }
        _extra += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(file);
        _anonymous = false;
        return true;
    }

    // A CA and a certificate for 127.0.0.1 and localhost made with openssl;
    // the broker then speaks TLS only. caPath() is what clients trust.
    bool useTls()
    {
        const QString ca = _folder + QStringLiteral("/ca");
        const QString server = _folder + QStringLiteral("/server");
        const QString ext = _folder + QStringLiteral("/san.ext");
        QFile e(ext);
        if (!e.open(QIODevice::WriteOnly))
            return false;
        e.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        e.close();
        const QString openssl = QStringLiteral("openssl");
        QString out;
        const bool ok =
            run(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Korvane test CA",
                          "-keyout", ca + ".key", "-out", ca + ".crt"}, &out)
            && run(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                             server + ".key", "-out", server + ".csr"}, &out)
            && run(openssl, {"x509", "-req", "-in", server + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
                             "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", server + ".crt"}, &out);
        if (!ok) {
            qWarning("openssl: %s", qPrintable(out));
            return false;
        }
        _extra += QStringLiteral("cafile %1.crt\ncertfile %2.crt\nkeyfile %2.key\n").arg(ca, server);
        _tls = true;
        return true;
    }
    QString caPath() const { return _folder + QStringLiteral("/ca.crt"); }
    bool tls() const { return _tls; }

    bool start()
    {
        const QString conf = _folder + QStringLiteral("/mosquitto.conf");
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // Persistence: the witness's session and the retained messages
        // outlive a restart, as on a lab's broker.
        // Started as root, the broker would become the user mosquitto, who
        // cannot read the test's private folder.
        f.write(QStringLiteral("user root\nlistener %1 127.0.0.1\n%2persistence true\npersistence_location %3/\n"
                               "log_dest file %4\nlog_type all\nconnection_messages true\nset_tcp_nodelay true\n%5")
                    .arg(_port)
                    .arg(_anonymous ? QStringLiteral("allow_anonymous true\n") : QString(), _folder, logPath(),
                         _extra)
                    .toUtf8());
        f.close();
        _process.reset(new QProcess);
        _process->setProcessChannelMode(QProcess::MergedChannels);
        _process->start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf});
        if (!_process->waitForStarted(StartMs))
            return false;
        const bool up =
            QTest::qWaitFor([this] { return accepts(_port) || _process->state() == QProcess::NotRunning; }, StartMs)
            && _process->state() == QProcess::Running;
        if (!up)
            qWarning("mosquitto did not start: %s\n%s", _process->readAll().constData(), log().constData());
        return up;
    }

    // SIGTERM: the broker saves its persistence and ends.
    void stop()
    {
        if (!_process || _process->state() == QProcess::NotRunning)
            return;
        _process->terminate();
        if (!_process->waitForFinished(StartMs)) {
            _process->kill();
            _process->waitForFinished(StartMs);
        }
    }

private:
    QString _folder;
    quint16 _port;
    QString _extra;
    bool _anonymous = true;
    bool _tls = false;
    std::unique_ptr<QProcess> _process;
};

struct Message
{
    bool retained;
    QString topic;
    QByteArray payload;
    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

// mosquitto_sub subscribed to `filter` with a session that outlives its
// broker's restart (QoS 1, clean session off), so nothing published while it
// reconnects is lost to it.
class Witness
{
public:
    Witness(const Broker &broker, const QString &filter, const QString &clientId = QStringLiteral("witness"))
    {
        QStringList args{"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t", filter, "-q", "1",
                         "-c", "-i", clientId, "-F", "%r %t %p"};
        if (broker.tls())
            args << "--cafile" << broker.caPath();
        _args = args;
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] { take(); });
        // It ends when its broker goes: started again, its session gives it
        // what came meanwhile.
        QObject::connect(&_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), [this] {
            if (!_ending)
                QTimer::singleShot(RestartMs, [this] {
                    if (!_ending && _process.state() == QProcess::NotRunning)
                        _process.start(QStringLiteral("mosquitto_sub"), _args);
                });
        });
        _process.start(QStringLiteral("mosquitto_sub"), args);
    }
    ~Witness()
    {
        _ending = true;
        _process.terminate();
        _process.waitForFinished(StartMs);
    }

    // Waits until the witness's subscription is in place: it sees a message
    // published on `probeTopic` by mosquitto_pub.
    bool ready(const Broker &broker, const QString &probeTopic)
    {
        const int before = count(probeTopic);
        return QTest::qWaitFor(
            [&] {
                QStringList args{"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t", probeTopic, "-m",
                                 "probe", "-q", "1"};
                if (broker.tls())
                    args << "--cafile" << broker.caPath();
                run(QStringLiteral("mosquitto_pub"), args);
                return QTest::qWaitFor([&] { return count(probeTopic) > before; }, 300);
            },
            StartMs);
    }

    const QVector<Message> &messages() const { return _messages; }
    QVector<Message> on(const QString &topic) const
    {
        QVector<Message> out;
        for (const Message &m : _messages) {
            if (m.topic == topic)
                out << m;
        }
        return out;
    }
    int count(const QString &topic) const { return on(topic).size(); }
    bool waitFor(const std::function<bool()> &condition, int ms = StartMs)
    {
        return QTest::qWaitFor(condition, ms);
    }

private:
    void take()
    {
        _pending += _process.readAllStandardOutput();
        int nl;
        while ((nl = _pending.indexOf('\n')) >= 0) {
            const QByteArray line = _pending.left(nl);
            _pending.remove(0, nl + 1);
            const int space = line.indexOf(' ', 2);
            if (line.size() < 3 || space < 0)
                continue;
            _messages.append({line.at(0) == '1', QString::fromUtf8(line.mid(2, space - 2)), line.mid(space + 1)});
        }
    }

    static const int RestartMs = 100;
    QStringList _args;
    bool _ending = false;
    QProcess _process;
    QByteArray _pending;
    QVector<Message> _messages;
};

} // namespace MqttRig
