// The publisher against a real broker of the test's own: delivery, the
// status and its last will, a restart of the broker, a refused password and
// TLS with a certificate made here.

#include "mqttrig.h"

#include "publish/mqttpublisher.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace MqttRig;

namespace {

// Warnings of the publisher, collected.
QStringList g_told;
// Holds the handler that initTestCase() replaced. It is null until then, which is why collect()
// tests it before the call.
QtMessageHandler g_previous = nullptr;

// Runs for every Qt message of the process once initTestCase() has installed it. Only warnings of
// the publisher's own category are kept, so a test can say exactly how many lines the publisher
// told, whatever mqttrig.h or Qt itself warns about.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The category may be null. Wrapping it in a QByteArray makes == compare the text, not the
    // pointers.
    if (type == QtWarningMsg && context.category && QByteArray(context.category) == "korvane.publish")
        g_told << text;
    // Passing the message on keeps it in the test's output; without this a failing run would lose
    // its log.
    if (g_previous)
        g_previous(type, context, text);
}

MqttPublisher::Config configFor(const Broker &broker, const QString &prefix = QStringLiteral("rig"))
{
    MqttPublisher::Config c;
    QString error;
    const QString url = QStringLiteral("%1://127.0.0.1:%2/%3")
                            .arg(broker.tls() ? QStringLiteral("mqtts") : QStringLiteral("mqtt"))
                            .arg(broker.port())
                            .arg(prefix);
    // A bad address here is an error of the test's own set-up, so the run ends at once instead of
    // failing one check.
    if (!parseMqttUrl(url, &c.target, &error))
        qFatal("%s", qPrintable(error));
    // lastWillSaysOfflineWhenTheConnectionIsLost() connects a second client under this very text;
    // change both together.
    c.clientId = QStringLiteral("korvane-under-test");
    // Short waits let many tries fit into the StartMs deadlines. The one-second silence that the
    // refused password test expects also rests on these two values.
    c.firstRetryMs = 50;
    c.longestRetryMs = 400;
    return c;
}

// qWaitFor() handles events while it polls, so sockets and timers of this thread go on working
// during the wait.
bool connected(const MqttPublisher &p)
{
    return QTest::qWaitFor([&] { return p.status().state == MqttPublisher::State::Connected; }, StartMs);
}

// The payload numbersOn() reads back: 7 becomes {"n":7}.
QByteArray numbered(int i)
{
    return QByteArray("{\"n\":") + QByteArray::number(i) + '}';
}

// The numbers of the witness's messages on `topic`, in arrival order.
QVector<int> numbersOn(const Witness &w, const QString &topic)
{
    // A payload without a number becomes -1, which no test publishes. With toInt()'s usual 0 it
    // would pass for the first reading.
    QVector<int> out;
    for (const Message &m : w.on(topic))
        out << m.json().value(QStringLiteral("n")).toInt(-1);
    return out;
}

} // namespace

// QtTest runs the private slots in the order of their declaration, and a slot ending in _data
// fills the table for the one of the same name. Each test makes its own broker, so none depends on
// what another left behind.
class TestMqttPublisher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void deliversInOrderAndSaysOnlineThenOffline();
    void lastWillSaysOfflineWhenTheConnectionIsLost();
    void brokerRestartedMidRun();
    void refusedPasswordIsOneLineAndNoRetries_data();
    void refusedPasswordIsOneLineAndNoRetries();
    void tlsWithTheTestsCertificate_data();
    void tlsWithTheTestsCertificate();
    void absentBrokerFillsTheQueueAndCountsDrops();

private:
    // The broker's configuration, log and persistence live in here. The Broker objects are locals
    // of the tests, so they have stopped before init() replaces the folder.
    std::unique_ptr<QTemporaryDir> _dir;
};

void TestMqttPublisher::initTestCase()
{
    // Installed once for the whole run; init() empties the list between tests.
    g_previous = qInstallMessageHandler(collect);
}

void TestMqttPublisher::init()
{
    // QtTest calls init() before every test and every data row. A new folder means no retained
    // status or saved session of the test before can reach the next broker.
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    g_told.clear();
}

// The undisturbed run: one "online", everything in order with nothing dropped, then one "offline"
// that the broker retains.
void TestMqttPublisher::deliversInOrderAndSaysOnlineThenOffline()
{
    Broker broker(_dir->path());
    QVERIFY(broker.start());
    // The witness must be subscribed before the publisher starts, or it could miss the first
    // "online" and the QoS 0 readings.
    Witness witness(broker, QStringLiteral("rig/#"));
    QVERIFY(witness.ready(broker, QStringLiteral("rig/probe")));

    MqttPublisher publisher(configFor(broker));
    publisher.start();
    QVERIFY(connected(publisher));
    QVERIFY(witness.waitFor([&] { return witness.count("rig/status") == 1; }));
    QCOMPARE(witness.on("rig/status").last().payload, QByteArray("online"));

    const int readings = 500;
    for (int i = 0; i < readings; ++i) {
        publisher.publish("rig/Ovira8/2001/reading", numbered(i), 0, false);
        // True for 0, 100, 200, 300 and 400, so five events go out among the 500 readings.
        if (i % 100 == 0)
            publisher.publish("rig/events", numbered(i), 1, false);
    }
    QVERIFY(witness.waitFor([&] { return witness.count("rig/Ovira8/2001/reading") == readings; }));
    QVector<int> expected;
    for (int i = 0; i < readings; ++i)
        expected << i;
    // Compares the numbers and not just the count, so a swapped or doubled reading fails too.
    QCOMPARE(numbersOn(witness, "rig/Ovira8/2001/reading"), expected);
    QCOMPARE(numbersOn(witness, "rig/events"), QVector<int>({0, 100, 200, 300, 400}));
    // 500 readings, 5 events and the one "online" make 506 messages at least.
    QVERIFY(QTest::qWaitFor([&] { return publisher.status().sent >= quint64(readings + 5 + 1); }, StartMs));
    QCOMPARE(publisher.status().dropped, quint64(0));

    publisher.stop();
    // A normal MQTT disconnect makes the broker discard the last will, so "offline" has to arrive
    // on an orderly stop as well, not only after a lost connection.
    QVERIFY(witness.waitFor([&] { return witness.count("rig/status") == 2; }));
    QCOMPARE(witness.on("rig/status").last().payload, QByteArray("offline"));
    QCOMPARE(publisher.status().state, MqttPublisher::State::Stopped);
    QVERIFY2(g_told.isEmpty(), qPrintable(g_told.join('\n')));

    // The broker keeps "offline" for whoever comes later.
    Witness late(broker, QStringLiteral("rig/status"), QStringLiteral("late"));
    // This client has an identifier of its own and subscribes after the last publish, so only a
    // retained message can reach it.
    QVERIFY(late.waitFor([&] { return late.count("rig/status") == 1; }));
    QVERIFY(late.messages().first().retained);
    QCOMPARE(late.messages().first().payload, QByteArray("offline"));
}

void TestMqttPublisher::lastWillSaysOfflineWhenTheConnectionIsLost()
{
    Broker broker(_dir->path());
    QVERIFY(broker.start());
    Witness witness(broker, QStringLiteral("rig/+"));
    QVERIFY(witness.ready(broker, QStringLiteral("rig/probe")));
    MqttPublisher publisher(configFor(broker));
    publisher.start();
    QVERIFY(connected(publisher));
    // The first "online" has to be in before the takeover, as the search below counts on it being
    // at index 0.
    QVERIFY(witness.waitFor([&] { return witness.count("rig/status") == 1; }));

    // Another client with its identifier takes the session over: the broker
    // drops the publisher's connection as a network fault would, and sends its will.
    QVERIFY(run(QStringLiteral("mosquitto_sub"), {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-i",
                                                  "korvane-under-test", "-t", "nothing", "-W", "1"}) || true);
    // Looks for "offline" directly followed by "online", starting behind the first "online": with
    // online, offline, online it matches at i = 1. Further such pairs do no harm, and the bound i
    // + 1 keeps a short or empty list from being read past its end.
    QVERIFY(witness.waitFor([&] {
        const QVector<Message> s = witness.on("rig/status");
        for (int i = 1; i + 1 < s.size(); ++i) {
            if (s.at(i).payload == "offline" && s.at(i + 1).payload == "online")
                return true;
        }
        return false;
    }));
    QVERIFY(connected(publisher));
}

// Three batches of 100 readings and 10 events each: before the stop, while the broker is away, and
// after its return. Every event must arrive, but of the readings only the last is required after
// the restart.
void TestMqttPublisher::brokerRestartedMidRun()
{
    Broker broker(_dir->path());
    QVERIFY(broker.start());
    Witness witness(broker, QStringLiteral("rig/#"));
    QVERIFY(witness.ready(broker, QStringLiteral("rig/probe")));
    MqttPublisher publisher(configFor(broker));
    publisher.start();
    QVERIFY(connected(publisher));

    int n = 0;
    int events = 0;
    // n and events live outside the lambda, so the numbers run on from batch to batch: readings 0
    // to 299, events 0 to 29.
    const auto publishSome = [&](int count) {
        for (int i = 0; i < count; ++i, ++n) {
            publisher.publish("rig/IMU/257/reading", numbered(n), 0, false);
            if (n % 10 == 0) {
                publisher.publish("rig/events", numbered(events), 1, false);
                ++events;
            }
        }
    };
    publishSome(100);
    QVERIFY(witness.waitFor([&] { return witness.count("rig/IMU/257/reading") == 100; }));

    broker.stop();
    // Waiting for Reconnecting makes sure that the publisher has noticed the loss before the
    // second batch is published.
    QVERIFY(QTest::qWaitFor([&] { return publisher.status().state == MqttPublisher::State::Reconnecting; },
                            StartMs));
    // Events while the broker is away wait in the queue.
    publishSome(100);
    // The same Broker object keeps its port and folder, so the publisher's address stays valid and
    // the witness's session is loaded again.
    QVERIFY(broker.start());
    QVERIFY(connected(publisher));
    // Readings are QoS 0: the broker keeps none for a subscriber still away.
    QVERIFY(witness.ready(broker, QStringLiteral("rig/probe")));
    publishSome(100);

    QVector<int> allEvents;
    for (int i = 0; i < events; ++i)
        allEvents << i;
    QVERIFY2(witness.waitFor([&] { return numbersOn(witness, "rig/events").size() >= events; }, 3 * StartMs),
             qPrintable(QStringLiteral("%1 of %2 events").arg(witness.count("rig/events")).arg(events)));
    // QoS 1 may deliver one twice across the restart, never lose one.
    QVector<int> seen = numbersOn(witness, "rig/events");
    // std::unique() only removes equal neighbours, hence the sort: 9, 11, 10, 10 becomes 9, 10,
    // 11. The order of arrival is therefore not checked here.
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    QCOMPARE(seen, allEvents);
    // Readings resume: the last ones came.
    QVERIFY2(witness.waitFor([&] {
        // After three batches n is 300, so the last reading must be 299.
        const QVector<int> r = numbersOn(witness, "rig/IMU/257/reading");
        return !r.isEmpty() && r.last() == n - 1;
    }), qPrintable(QStringLiteral("%1 readings, the last %2; %3").arg(witness.count("rig/IMU/257/reading"))
                       .arg(numbersOn(witness, "rig/IMU/257/reading").value(witness.count("rig/IMU/257/reading") - 1))
                       .arg(MqttPublisher::stateText(publisher.status()))));
    // "online" said again to the restarted broker.
    QVERIFY(witness.waitFor([&] { return witness.count("rig/status") >= 2; }));
    QCOMPARE(witness.on("rig/status").last().payload, QByteArray("online"));
    // A reason from the time of the loss must not linger once the connection is back.
    QVERIFY(publisher.status().reason.isEmpty());
    // The loss was told once, whatever the number of tries.
    QCOMPARE(g_told.size(), 1);
    QVERIFY2(g_told.first().contains("trying again"), qPrintable(g_told.first()));
}

// The user is the same in every row; only the password differs. The last row sends an empty one.
void TestMqttPublisher::refusedPasswordIsOneLineAndNoRetries_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right") << QByteArray("s3cret-word") << true;
    QTest::newRow("wrong") << QByteArray("s3cret-wort") << false;
    QTest::newRow("none") << QByteArray() << false;
}

void TestMqttPublisher::refusedPasswordIsOneLineAndNoRetries()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, accepted);
    Broker broker(_dir->path());
    // Must come before start(), which writes the collected settings into the configuration.
    QVERIFY(broker.requirePassword("rig", "s3cret-word"));
    QVERIFY(broker.start());
    MqttPublisher::Config config = configFor(broker);
    config.target.user = QStringLiteral("rig");
    config.password = password;
    MqttPublisher publisher(config);
    publisher.start();
    if (accepted) {
        QVERIFY(connected(publisher));
        QVERIFY(g_told.isEmpty());
        return;
    }
    // Refused is a state apart from Reconnecting: the publisher has given up.
    QVERIFY(QTest::qWaitFor([&] { return publisher.status().state == MqttPublisher::State::Refused; }, StartMs));
    // Brokers answer a wrong password either way.
    const QString reason = publisher.status().reason;
    QVERIFY2(reason == "bad user name or password" || reason == "not authorised", qPrintable(reason));
    QCOMPARE(g_told.size(), 1);
    QVERIFY2(g_told.first().contains("refused") && g_told.first().contains(reason),
             qPrintable(g_told.first()));
    // Every text contains the empty string, so the row without a password needs the second
    // condition to pass.
    QVERIFY2(!g_told.first().contains(QString::fromLatin1(password)) || password.isEmpty(),
             "the password is never told");
    // A storm would be a try every 50 to 400 ms: none comes in twice that.
    const auto tries = [&] { return broker.log().count("New connection from 127.0.0.1"); };
    // The broker writes its log from another process, so the line is waited for. Other
    // connections, such as start()'s own look at the port, may be counted too; that is why the
    // count is compared with an earlier one and not with 1.
    QVERIFY(QTest::qWaitFor([&] { return tries() >= 1; }, StartMs));
    const int first = tries();
    // Here the wait must run out: success means a full second without a new connection.
    QVERIFY(!QTest::qWaitFor([&] { return tries() > first; }, 1000));
    QCOMPARE(g_told.size(), 1);
    QCOMPARE(publisher.status().state, MqttPublisher::State::Refused);
}

void TestMqttPublisher::tlsWithTheTestsCertificate_data()
{
    QTest::addColumn<bool>("ownCa");
    QTest::newRow("the test's CA") << true;
    QTest::newRow("the system's CAs") << false;
}

void TestMqttPublisher::tlsWithTheTestsCertificate()
{
    QFETCH(bool, ownCa);
    Broker broker(_dir->path());
    // start(), configFor() and the witness all depend on the TLS settings, so this comes first.
    QVERIFY(broker.useTls());
    QVERIFY(broker.start());
    Witness witness(broker, QStringLiteral("rig/#"));
    QVERIFY(witness.ready(broker, QStringLiteral("rig/probe")));
    MqttPublisher::Config config = configFor(broker);
    QVERIFY(config.target.tls);
    if (ownCa)
        config.caFile = broker.caPath();
    MqttPublisher publisher(config);
    publisher.start();
    if (!ownCa) {
        // Not signed by a CA the system knows: no connection, said once.
        QVERIFY(QTest::qWaitFor([&] { return !g_told.isEmpty(); }, StartMs));
        QVERIFY(!QTest::qWaitFor([&] { return publisher.status().state == MqttPublisher::State::Connected; }, 500));
        QVERIFY2(g_told.first().contains("certificate", Qt::CaseInsensitive), qPrintable(g_told.first()));
        QCOMPARE(g_told.size(), 1);
        // The witness itself trusts the test's CA and has proved ready, so a count of 0 means that
        // no status reached the broker.
        QCOMPARE(witness.count("rig/status"), 0);
        return;
    }
    QVERIFY(connected(publisher));
    publisher.publish("rig/Kelvo8/3001/reading", numbered(7), 0, false);
    QVERIFY(witness.waitFor([&] { return witness.count("rig/Kelvo8/3001/reading") == 1; }));
    QCOMPARE(numbersOn(witness, "rig/Kelvo8/3001/reading"), QVector<int>{7});
}

void TestMqttPublisher::absentBrokerFillsTheQueueAndCountsDrops()
{
    // Not started yet: the object only supplies a port at which nobody listens.
    Broker broker(_dir->path());
    MqttPublisher::Config config = configFor(broker);
    config.queueCapacity = 100;
    // Long enough between tries for the broker and the witness to come up first.
    config.firstRetryMs = config.longestRetryMs = 3000;
    MqttPublisher publisher(config);
    publisher.start();
    for (int i = 0; i < 1000; ++i)
        publisher.publish("rig/Ovira8/2001/reading", numbered(i), 0, false);
    // An event still finds room: it pushes out the oldest reading.
    publisher.publish("rig/events", numbered(0), 1, false);
    const MqttPublisher::Status s = publisher.status();
    // The queue keeps readings 0 to 99 and turns the other 900 away. The event then takes the
    // place of reading 0, which makes 901 dropped and leaves 99 readings and one event.
    QCOMPARE(s.queued, 100);
    QCOMPARE(s.dropped, quint64(901));
    QCOMPARE(s.sent, quint64(0));
    QVERIFY(QTest::qWaitFor([&] { return publisher.status().reason.contains("refused", Qt::CaseInsensitive); },
                            StartMs));

    // The broker comes: what the queue kept goes out, in order.
    QVERIFY(broker.start());
    Witness witness(broker, QStringLiteral("rig/#"));
    QVERIFY(witness.ready(broker, QStringLiteral("rig/probe")));
    QVERIFY(connected(publisher));
    QVERIFY(witness.waitFor([&] { return witness.count("rig/events") == 1 && witness.count("rig/Ovira8/2001/reading") == 99; }));
    // Readings 1 to 99: the oldest gave way to the event, and those from 100 on never got in.
    QVector<int> kept;
    for (int i = 1; i < 100; ++i)
        kept << i;
    QCOMPARE(numbersOn(witness, "rig/Ovira8/2001/reading"), kept);
    // Sending the queue must not change the count of drops.
    QCOMPARE(publisher.status().dropped, quint64(901));
    publisher.stop(100);
    QCOMPARE(publisher.status().state, MqttPublisher::State::Stopped);
}

QTEST_GUILESS_MAIN(TestMqttPublisher)
#include "tst_mqttpublisher.moc"
