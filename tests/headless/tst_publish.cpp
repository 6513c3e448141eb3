// The real program, headless with no display, recording and publishing to a
// broker of the test's own: every module CSV row reached the broker as its
// reading, events and status say what happened, a broker restart mid-run is
// ridden out, and a refused password is said once while recording goes on.

#include "mqttrig.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

using namespace MqttRig;

namespace {

const int RunMs = 10000;
const int ExitMs = 20000;
const QStringList Modules{"IMU/1001", "Ovira8/2001", "Kelvo8/3001"};

struct Csv
{
    QStringList columns; // after "Time [s]"
    QVector<double> times;
    QList<QList<QByteArray>> rows; // the cells after the time
    QVariantMap settings;          // the "# Key,Value" lines but "Confirmed"
};

Csv readCsv(const QString &path)
{
    Csv csv;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return csv;
    bool header = true;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("# ")) {
            const int comma = line.indexOf(',');
            const QString key = QString::fromUtf8(line.mid(2, comma - 2));
            if (comma > 2 && key != "Confirmed")
                csv.settings.insert(key, QString::fromUtf8(line.mid(comma + 1)));
            continue;
        }
        if (line.isEmpty())
            continue;
        QList<QByteArray> cells = line.split(',');
        if (header) {
            header = false;
            for (int i = 1; i < cells.size(); ++i)
                csv.columns << QString::fromUtf8(cells.at(i));
            continue;
        }
        csv.times << cells.takeFirst().toDouble();
        csv.rows << cells;
    }
    return csv;
}

// "module found IMU 1001" for each module found or lost in a run's events.csv.
QStringList recordedArrivals(const QString &folder)
{
    QStringList out;
    QFile f(QDir(folder).filePath("events.csv"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> cells = line.split(',');
        if (cells.size() > 3 && (cells.at(2) == "module found" || cells.at(2) == "module lost"))
            out << QString::fromUtf8(cells.at(2) + ' ' + cells.at(3)).replace('-', ' ');
    }
    return out;
}

QStringList publishedArrivals(const Witness &witness)
{
    QStringList out;
    for (const Message &e : witness.on("korvane/events")) {
        const QString event = e.json().value("event").toString();
        if (event == "module found" || event == "module lost")
            out << event + ' ' + e.json().value("module").toString();
    }
    return out;
}

// The status payloads delivered as they were published (not a retained
// copy handed to a new subscription), repeats of one delivery taken once.
QList<QByteArray> liveStatus(const Witness &witness)
{
    QList<QByteArray> out;
    for (const Message &m : witness.on("korvane/status")) {
        if (!m.retained && (out.isEmpty() || out.last() != m.payload))
            out << m.payload;
    }
    return out;
}

// "Key=Value" of each setting, for a comparison that shows the difference.
QStringList pairs(const QVariantMap &settings)
{
    QStringList out;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        out << it.key() + '=' + it.value().toString();
    return out;
}

// The program under test with no display, its standard error gathered.
class Program
{
public:
    explicit Program(const QString &settingsFolder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.remove("KORVANE_MQTT_PASSWORD");
        env.insert("XDG_CONFIG_HOME", settingsFolder);
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&_process, &QProcess::readyReadStandardError,
                         [this] { _err += _process.readAllStandardError(); });
    }
    ~Program()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(ExitMs);
        }
    }
    void setEnv(const QString &name, const QString &value)
    {
        QProcessEnvironment env = _process.processEnvironment();
        env.insert(name, value);
        _process.setProcessEnvironment(env);
    }
    bool start(const QStringList &args)
    {
        _process.start(QStringLiteral(KORVANE_MANAGER_BINARY), args);
        return _process.waitForStarted(StartMs);
    }
    // Lines of standard error holding `text`.
    int count(const QString &text) const
    {
        int n = 0;
        for (const QByteArray &line : _err.split('\n')) {
            if (QString::fromLocal8Bit(line).contains(text))
                ++n;
        }
        return n;
    }
    bool await(const QString &text, int lines = 1, int ms = StartMs)
    {
        return QTest::qWaitFor([&] { return count(text) >= lines || !running(); }, ms) && count(text) >= lines;
    }
    bool running() const { return _process.state() != QProcess::NotRunning; }
    // SIGTERM, then its exit status (-1: it did not end by itself).
    int terminate()
    {
        _process.terminate();
        if (!_process.waitForFinished(ExitMs) || _process.exitStatus() != QProcess::NormalExit)
            return -1;
        _err += _process.readAllStandardError();
        return _process.exitCode();
    }
    QByteArray err() const { return _err; }

private:
    QProcess _process;
    QByteArray _err;
};

QStringList publishArgs(const QString &recordFolder, const Broker &broker, const QString &user = QString())
{
    return {"--headless", "--bus", "sim", "--record", recordFolder, "--publish",
            QStringLiteral("mqtt://%1%2:%3/korvane")
                .arg(user.isEmpty() ? QString() : user + '@', QStringLiteral("127.0.0.1"))
                .arg(broker.port())};
}

QString onlyFolder(const QString &parent)
{
    const QStringList folders = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return folders.size() == 1 ? QDir(parent).filePath(folders.first()) : QString();
}

} // namespace

class TestHeadlessPublish : public QObject
{
    Q_OBJECT

private slots:
    void everyRecordedRowIsPublished();
    void aBrokerRestartIsRiddenOut();
    void aRefusedPasswordIsSaidOnce();
    void aTlsBrokerWithAPasswordFile();
};

void TestHeadlessPublish::everyRecordedRowIsPublished()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("broker"));
    Broker broker(dir.filePath("broker"));
    QVERIFY(broker.start());
    Witness witness(broker, QStringLiteral("korvane/#"));
    QVERIFY(witness.ready(broker, QStringLiteral("korvane/probe")));

    Program program(dir.filePath("settings"));
    QVERIFY(program.start(publishArgs(dir.filePath("rec"), broker)));
    QVERIFY2(program.await("module found", 3), program.err().constData());
    // While it runs, a new subscriber is told it is online.
    {
        Witness late(broker, QStringLiteral("korvane/status"), QStringLiteral("during"));
        QVERIFY(late.waitFor([&] { return late.count("korvane/status") >= 1; }));
        QVERIFY(late.messages().first().retained);
        QCOMPARE(late.messages().first().payload, QByteArray("online"));
    }
    QTest::qWait(RunMs);
    QVERIFY2(program.running(), program.err().constData());
    QCOMPARE(program.terminate(), 0);

    // Everything the run published came before its clean end's "offline".
    QVERIFY2(witness.waitFor([&] { return liveStatus(witness).value(1) == "offline"; }),
             qPrintable(QStringLiteral("status: %1").arg(witness.count("korvane/status"))));
    QCOMPARE(liveStatus(witness), QList<QByteArray>({"online", "offline"}));
    {
        Witness late(broker, QStringLiteral("korvane/status"), QStringLiteral("after"));
        QVERIFY(late.waitFor([&] { return late.count("korvane/status") >= 1; }));
        QVERIFY(late.messages().first().retained);
        QCOMPARE(late.messages().first().payload, QByteArray("offline"));
    }

    const QString folder = onlyFolder(dir.filePath("rec"));
    QVERIFY2(!folder.isEmpty(), "not one recording folder");
    for (const QString &module : Modules) {
        const Csv csv = readCsv(QDir(folder).filePath(QString(module).replace('/', '-') + ".csv"));
        // Some 100 rows a second for ten seconds, the slowest module's.
        QVERIFY2(csv.rows.size() > 500, qPrintable(QStringLiteral("%1: %2 rows").arg(module).arg(csv.rows.size())));
        const QVector<Message> readings = witness.on(QStringLiteral("korvane/%1/reading").arg(module));
        QCOMPARE(readings.size(), csv.rows.size());
        const double firstTime = readings.first().json().value("time").toDouble();
        for (int r = 0; r < readings.size(); ++r) {
            const QJsonObject o = readings.at(r).json();
            QCOMPARE(o.value("module").toString(), QString(module).replace('/', ' '));
            const QJsonArray channels = o.value("channels").toArray();
            QCOMPARE(channels.size(), csv.columns.size());
            for (int c = 0; c < channels.size(); ++c) {
                const QJsonObject ch = channels.at(c).toObject();
                QCOMPARE(QStringLiteral("%1 [%2]").arg(ch.value("name").toString(), ch.value("unit").toString()),
                         csv.columns.at(c));
                // The cell is the value at the module's resolution: the same number.
                const QByteArray cell = csv.rows.at(r).at(c);
                QVERIFY2(ch.value("value").toDouble() == cell.toDouble(),
                         qPrintable(QStringLiteral("%1 row %2 %3: %4 published, %5 recorded")
                                        .arg(module).arg(r).arg(csv.columns.at(c))
                                        .arg(ch.value("value").toDouble(), 0, 'g', 17).arg(QString(cell))));
            }
            // Both timed at the frame's arrival, the CSV's since its start, to the millisecond.
            const double apart = (o.value("time").toDouble() - firstTime) - (csv.times.at(r) - csv.times.first());
            QVERIFY2(qAbs(apart) < 0.0015, qPrintable(QStringLiteral("%1 row %2: %3 s apart").arg(module).arg(r).arg(apart)));
        }
    }
    // Each module's retained settings are those its file was written with.
    for (const QString &module : Modules) {
        const Csv csv = readCsv(QDir(folder).filePath(QString(module).replace('/', '-') + ".csv"));
        const QString topic = QStringLiteral("korvane/%1/settings").arg(module);
        QVERIFY2(witness.count(topic) >= 1, qPrintable(topic));
        QCOMPARE(pairs(witness.on(topic).last().json().value("settings").toObject().toVariantMap()),
                 pairs(csv.settings));
    }
    // The events the recording holds, and no other: a clean end loses no module.
    const QStringList recorded = recordedArrivals(folder);
    QCOMPARE(recorded.size(), 3);
    QCOMPARE(publishedArrivals(witness), recorded);
    // Each module is told found before its first reading, not at the next health round.
    for (const QString &module : Modules) {
        const QString name = QString(module).replace('/', ' ');
        double found = -1;
        for (const Message &e : witness.on("korvane/events")) {
            if (e.json().value("event").toString() == "module found" && e.json().value("module").toString() == name)
                found = e.json().value("time").toDouble();
        }
        const double firstReading =
            witness.on(QStringLiteral("korvane/%1/reading").arg(module)).first().json().value("time").toDouble();
        QVERIFY2(found > 0 && found <= firstReading,
                 qPrintable(QStringLiteral("%1 found at %2, first reading at %3").arg(name).arg(found, 0, 'f', 6)
                                .arg(firstReading, 0, 'f', 6)));
    }
}

void TestHeadlessPublish::aBrokerRestartIsRiddenOut()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("broker"));
    Broker broker(dir.filePath("broker"));
    QVERIFY(broker.start());
    // Its session outlives the broker's restart: what came meanwhile is kept for it.
    Witness witness(broker, QStringLiteral("korvane/#"));
    QVERIFY(witness.ready(broker, QStringLiteral("korvane/probe")));

    Program program(dir.filePath("settings"));
    QVERIFY(program.start(publishArgs(dir.filePath("rec"), broker)));
    QVERIFY2(program.await("module found", 3), program.err().constData());
    // Stopped as a service stop would (its clients' wills go out) as soon as
    // the modules are found: their events are then in the publisher's queue
    // or on their way.
    broker.stop();
    QVERIFY2(program.await("trying again"), program.err().constData());
    QVERIFY(broker.start());
    const double restartedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QVERIFY2(witness.waitFor([&] { return liveStatus(witness).size() >= 3; }),
             qPrintable(QStringLiteral("%1 status messages").arg(witness.count("korvane/status"))));
    // Readings flow again: of frames that came after the restart, not only
    // those queued while the broker was away.
    for (const QString &module : Modules) {
        const QString topic = QStringLiteral("korvane/%1/reading").arg(module);
        const auto since = [&] {
            int n = 0;
            for (const Message &m : witness.on(topic))
                n += m.json().value("time").toDouble() > restartedAt + 1.0 ? 1 : 0;
            return n;
        };
        QVERIFY2(witness.waitFor([&] { return since() > 50; }),
                 qPrintable(QStringLiteral("%1: %2 readings since the restart").arg(topic).arg(since())));
    }
    QVERIFY2(program.running(), program.err().constData());
    QCOMPARE(program.terminate(), 0);
    QVERIFY(witness.waitFor([&] { return liveStatus(witness).size() >= 4; }));

    // Online, offline by the last will when the broker went, online again, offline at the end.
    QCOMPARE(liveStatus(witness), QList<QByteArray>({"online", "offline", "online", "offline"}));
    // No event lost: each found module told once or more (QoS 1 may repeat one), none else.
    const QString folder = onlyFolder(dir.filePath("rec"));
    QVERIFY(!folder.isEmpty());
    const QStringList recorded = recordedArrivals(folder);
    QCOMPARE(recorded.size(), 3);
    QStringList published = publishedArrivals(witness);
    published.removeDuplicates();
    QCOMPARE(published, recorded);
}

void TestHeadlessPublish::aRefusedPasswordIsSaidOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("broker"));
    Broker broker(dir.filePath("broker"));
    const QString secret = QStringLiteral("Wrong-9f3a");
    QVERIFY(broker.requirePassword("rig7", "right-password"));
    QVERIFY(broker.start());

    Program program(dir.filePath("settings"));
    program.setEnv("KORVANE_MQTT_PASSWORD", secret);
    QVERIFY(program.start(publishArgs(dir.filePath("rec"), broker, "rig7")));
    // The broker's answer to a wrong password.
    QVERIFY2(program.await("the broker refused the connection"), program.err().constData());
    QVERIFY2(program.await("module found", 3), program.err().constData());
    // Longer than several retries would take, shorter than a status line's period.
    QTest::qWait(3000);
    QVERIFY2(program.running(), program.err().constData());
    QCOMPARE(program.terminate(), 0);

    QVERIFY2(program.count("the broker refused the connection") == 1, program.err().constData());
    QVERIFY2(program.count("Cannot publish") == 1, program.err().constData());
    QVERIFY(!program.err().contains(secret.toUtf8()));
    // The broker saw one try, not a storm of them.
    const QByteArray log = broker.log();
    QCOMPARE(log.count("not authorised"), 1);
    QVERIFY(!log.contains(secret.toUtf8()));
    // The recording went on without the broker.
    const QString folder = onlyFolder(dir.filePath("rec"));
    QVERIFY(!folder.isEmpty());
    for (const QString &module : Modules) {
        const Csv csv = readCsv(QDir(folder).filePath(QString(module).replace('/', '-') + ".csv"));
        QVERIFY2(csv.rows.size() > 100, qPrintable(QStringLiteral("%1: %2 rows").arg(module).arg(csv.rows.size())));
    }
}

// mqtts with the test's own CA and the password from a file: the broker
// takes the user, the status and the readings, and the password is nowhere
// in what the program says.
void TestHeadlessPublish::aTlsBrokerWithAPasswordFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("broker"));
    Broker broker(dir.filePath("broker"));
    const QByteArray secret = "tls-Secret-71c2";
    QVERIFY(broker.requirePassword("rig7", QString::fromLatin1(secret)));
    QVERIFY(broker.useTls());
    QVERIFY(broker.start());
    QFile passwordFile(dir.filePath("password"));
    QVERIFY(passwordFile.open(QIODevice::WriteOnly));
    passwordFile.write(secret + '\n');
    passwordFile.close();
    QVERIFY(passwordFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    Program program(dir.filePath("settings"));
    QStringList args = publishArgs(dir.filePath("rec"), broker, "rig7");
    args.last().replace("mqtt://", "mqtts://");
    args << "--mqtt-ca" << broker.caPath() << "--mqtt-password-file" << passwordFile.fileName();
    QVERIFY(program.start(args));
    QVERIFY2(program.await("module found", 3), program.err().constData());
    // The broker asks for the password, so its log is the witness: each
    // message it took is a line there.
    const auto took = [&](const QString &topic) {
        return broker.log().count(QStringLiteral("'korvane/%1', ...").arg(topic).toUtf8());
    };
    for (const QString &module : Modules) {
        const QString topic = module + "/reading";
        QVERIFY2(QTest::qWaitFor([&] { return took(topic) > 50; }, StartMs),
                 qPrintable(QStringLiteral("%1: %2\n%3").arg(topic).arg(took(topic)).arg(QString(program.err()))));
    }
    QCOMPARE(program.terminate(), 0);
    const QByteArray log = broker.log();
    QVERIFY2(log.contains("u'rig7')") && !log.contains("not authorised"), log.right(2000).constData());
    // Retained "online" (6 bytes) at the start, "offline" (7 bytes) at the clean end.
    QCOMPARE(log.count("'korvane/status', ... (6 bytes)"), 1);
    QVERIFY(QTest::qWaitFor([&] { return broker.log().count("'korvane/status', ... (7 bytes)") == 1; }, StartMs));
    QVERIFY2(!program.err().contains("Cannot publish"), program.err().constData());
    QVERIFY(!program.err().contains(secret));
    QVERIFY(!log.contains(secret));
}

QTEST_GUILESS_MAIN(TestHeadlessPublish)
#include "tst_publish.moc"
