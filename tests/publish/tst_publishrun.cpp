// The program on the simulated bus, recording and publishing at once: every
// row of each module's CSV reached the broker as one reading, with the same
// channels, units and values, in the same order and at the same times.

#include "mqttrig.h"
#include "rig.h"

#include "app/modulewatch.h"
#include "app/publishline.h"
#include "publish/mqttpublisher.h"
#include "publish/publishfeed.h"
#include "record/recorder.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace MqttRig;

namespace {

// One recorded file read back. times and rows have the same length, and each row's cells line up
// with columns.
struct Csv
{
    QStringList columns; // after "Time [s]"
    QVector<double> times;
    // Kept as text and turned into numbers only when compared, so each comparison starts from
    // exactly what the file says.
    QList<QList<QByteArray>> rows; // the cells after the time
};

// Gives an empty result if the file cannot be opened; the caller's demand for more than 10 rows
// turns that into a failure.
Csv readCsv(const QString &path)
{
    Csv csv;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return csv;
    // The first line that is neither empty nor a # comment is the header. The newline at the end
    // of the file leaves an empty last piece, which is skipped too.
    bool header = true;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Splits at every comma with no regard for quotes, so names and cells must not contain
        // one.
        QList<QByteArray> cells = line.split(',');
        if (header) {
            header = false;
            for (int i = 1; i < cells.size(); ++i)
                csv.columns << QString::fromUtf8(cells.at(i));
            continue;
        }
        // Takes the time out of the cells, so that cell 0 belongs to column 0.
        csv.times << cells.takeFirst().toDouble();
        csv.rows << cells;
    }
    return csv;
}

} // namespace

class TestPublishRun : public QObject
{
    Q_OBJECT

private slots:
    void everyRecordedRowIsPublished();
    void aConfigurationIsToldAndItsSettingsRetainedOnceConfirmed();
};

void TestPublishRun::everyRecordedRowIsPublished()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The broker gets a folder of its own, apart from the recording made under the same temporary
    // directory.
    QVERIFY(QDir(dir.path()).mkpath("broker"));
    Broker broker(dir.filePath("broker"));
    QVERIFY(broker.start());
    // Subscribed before anything is published. Readings are not retained, so any sent before this
    // would be missing from the count.
    Witness witness(broker, QStringLiteral("korvane/#"));
    QVERIFY(witness.ready(broker, QStringLiteral("korvane/probe")));

    MqttPublisher::Config config;
    QString error;
    QVERIFY(parseMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1/korvane").arg(broker.port()), &config.target, &error));
    MqttPublisher publisher(config);
    publisher.start();
    // Waits for the connection before the bus starts, so that the first readings do not depend on
    // how fast the publisher connects.
    QVERIFY(QTest::qWaitFor([&] { return publisher.status().state == MqttPublisher::State::Connected; }, StartMs));

    Rig rig;
    // Rate 0, no limit: otherwise there would be fewer readings than CSV rows.
    rig.window->watch()->publishTo(&publisher, 0);
    auto *line = rig.window->findChild<PublishLine *>("_lblPublish");
    QVERIFY(line);
    const int lineHeight = line->height();
    // Publishing and recording are both on before the bus is connected, so both see the same
    // frames from the first one.
    QVERIFY(rig.window->startRecording(dir.filePath("rec")));
    rig.connectBus();
    rig.run(2000);
    Recorder *recorder = rig.window->recorder();
    const QString folder = recorder->folder();
    // The recording ends before its files are read back, and the bus is not run again before the
    // count is taken, so both cover the same rows.
    recorder->stop();
    const quint64 published = rig.window->watch()->feed()->readingsPublished();

    const QStringList modules{"IMU/1001", "Ovira8/2001", "Kelvo8/3001"};
    // In step with modules: files.at(k) is the recording of modules.at(k).
    const QStringList files{"IMU-1001.csv", "Ovira8-2001.csv", "Kelvo8-3001.csv"};
    int rows = 0;
    for (int k = 0; k < modules.size(); ++k) {
        const Csv csv = readCsv(QDir(folder).filePath(files.at(k)));
        // Without this, an empty or unreadable file would match zero readings and the comparison
        // would pass with nothing checked.
        QVERIFY2(csv.rows.size() > 10, qPrintable(files.at(k)));
        rows += csv.rows.size();
        const QString topic = QStringLiteral("korvane/%1/reading").arg(modules.at(k));
        // Waits for at least as many readings as rows; the exact comparison below then catches any
        // surplus.
        QVERIFY2(witness.waitFor([&] { return witness.count(topic) >= csv.rows.size(); }),
                 qPrintable(QStringLiteral("%1: %2 of %3").arg(topic).arg(witness.count(topic)).arg(csv.rows.size())));
        const QVector<Message> readings = witness.on(topic);
        QCOMPARE(readings.size(), csv.rows.size());
        // The readings carry wall time and the CSV time since its start, so both are compared as
        // offsets from their first row. Each CSV time may be off by half a millisecond from
        // rounding, their difference by 1 ms, and the limit of 1.5 ms leaves room for that.
        const double firstTime = readings.first().json().value("time").toDouble();
        for (int r = 0; r < readings.size(); ++r) {
            const QJsonObject o = readings.at(r).json();
            // The topic part "IMU/1001" is "IMU 1001" in the message. replace() changes its string
            // in place, hence the copy.
            QCOMPARE(o.value("module").toString(), QString(modules.at(k)).replace('/', ' '));
            const QJsonArray channels = o.value("channels").toArray();
            QCOMPARE(channels.size(), csv.columns.size());
            for (int c = 0; c < channels.size(); ++c) {
                const QJsonObject ch = channels.at(c).toObject();
                QCOMPARE(QStringLiteral("%1 [%2]").arg(ch.value("name").toString(), ch.value("unit").toString()),
                         csv.columns.at(c));
                QCOMPARE(ch.value("value").toDouble(), csv.rows.at(r).at(c).toDouble());
            }
            // Times from the same arrival: the CSV's are since its start, to the millisecond.
            QVERIFY(qAbs((o.value("time").toDouble() - firstTime) - (csv.times.at(r) - csv.times.first())) < 0.0015);
        }
    }
    // The total over the three modules must also match, so the feed made no reading that has no
    // row.
    QCOMPARE(published, quint64(rows));

    // Each module's settings retained, its health and its discovery as an event.
    QVERIFY(witness.waitFor([&] {
        for (const QString &m : modules) {
            if (witness.count(QStringLiteral("korvane/%1/settings").arg(m)) < 1
                || witness.count(QStringLiteral("korvane/%1/health").arg(m)) < 1)
                return false;
        }
        return true;
    }));
    QStringList found;
    for (const Message &e : witness.on("korvane/events"))
        found << e.json().value("event").toString() + ' ' + e.json().value("module").toString();
    QVERIFY2(found.contains("module found IMU 1001") && found.contains("module found Ovira8 2001")
                 && found.contains("module found Kelvo8 3001"),
             qPrintable(found.join(", ")));
    // The witness was there before the publisher started, so the first status it saw must be the
    // one sent on connecting.
    QCOMPARE(witness.on("korvane/status").value(0).payload, QByteArray("online"));
    QCOMPARE(witness.on("korvane/Ovira8/2001/settings").first().json().value("settings").toObject().value("Kind")
                 .toString(),
             QString("Ovira8"));

    // The bus page says how it goes, in a line that keeps its height.
    line->refresh();
    QVERIFY2(line->text().contains("connected") && line->text().contains("0 dropped"), qPrintable(line->text()));
    QCOMPARE(line->height(), lineHeight);
    QCOMPARE(publisher.status().dropped, quint64(0));
}

void TestPublishRun::aConfigurationIsToldAndItsSettingsRetainedOnceConfirmed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Broker broker(dir.path());
    QVERIFY(broker.start());
    Witness witness(broker, QStringLiteral("korvane/#"));
    QVERIFY(witness.ready(broker, QStringLiteral("korvane/probe")));
    MqttPublisher::Config config;
    QString error;
    QVERIFY(parseMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1/korvane").arg(broker.port()), &config.target, &error));
    MqttPublisher publisher(config);
    publisher.start();

    Rig rig;
    rig.window->watch()->publishTo(&publisher, 0);
    rig.connectBus();
    rig.run(500);
    // Runs the window's health slot by name, so the test decides when a round takes place and need
    // not wait for the timer.
    const auto refresh = [&] { QMetaObject::invokeMethod(rig.window, "onHealthTimer"); };
    refresh();
    const QString settingsTopic = QStringLiteral("korvane/Ovira8/2001/settings");
    // The publisher was not waited for above; this covers both the connection and the first
    // settings.
    QVERIFY(witness.waitFor([&] { return witness.count(settingsTopic) == 1; }));
    QCOMPARE(witness.on(settingsTopic).first().json().value("settings").toObject().value("Mode").toString(),
             QString("Pressure"));

    auto *page = rig.page<DevicePage>("Ovira8: 2001");
    QVERIFY2(page, qPrintable(rig.tabTitles().join(", ")));
    rig.tabs()->setCurrentWidget(page);
    auto *mode = page->findChild<QComboBox *>("_cmbCanMode");
    mode->setCurrentIndex(mode->findText("Voltage"));
    page->findChild<QPushButton *>("_pbSendConfig")->click();
    // Sent, not yet confirmed: the retained settings stay as they were.
    refresh();
    // The event's arrival shows that messages sent after the click have reached the witness, so
    // the count below is not merely taken too early.
    QVERIFY(witness.waitFor([&] {
        for (const Message &e : witness.on("korvane/events")) {
            if (e.json().value("event").toString() == "configuration sent")
                return true;
        }
        return false;
    }));
    QCOMPARE(witness.count(settingsTopic), 1);

    // Up to 25 steps of 100 ms, 2.5 s of bus time, for the module to answer. Each step runs a
    // round, since the confirmed settings go out only from there, and the short wait lets messages
    // arrive.
    for (int i = 0; i < 25 && witness.count(settingsTopic) < 2; ++i) {
        rig.run(100);
        refresh();
        QTest::qWait(1);
    }
    QVERIFY(witness.waitFor([&] { return witness.count(settingsTopic) == 2; }));
    const QJsonObject confirmed = witness.on(settingsTopic).last().json();
    QCOMPARE(confirmed.value("settings").toObject().value("Mode").toString(), QString("Voltage"));
    QVERIFY2(confirmed.value("confirmed").toString().startsWith("Configuration applied"),
             qPrintable(confirmed.value("confirmed").toString()));
    QStringList told;
    for (const Message &e : witness.on("korvane/events")) {
        // The other modules on the bus have events on the same topic, so only this one's are kept.
        // The exact list also shows that each was told once.
        if (e.json().value("module").toString() == "Ovira8 2001")
            told << e.json().value("event").toString();
    }
    QCOMPARE(told, QStringList({"module found", "configuration sent", "command concluded"}));
    // A new subscriber gets the confirmed settings from the broker.
    Witness late(broker, settingsTopic, QStringLiteral("late"));
    // The broker keeps only the last retained message of a topic, so the late subscriber gets one
    // message and not both.
    QVERIFY(late.waitFor([&] { return late.count(settingsTopic) == 1; }));
    QVERIFY(late.messages().first().retained);
    QCOMPARE(late.messages().first().json().value("settings").toObject().value("Mode").toString(), QString("Voltage"));
}

// The program's real window is used here, so this needs the full application and not the one
// without a GUI.
QTEST_MAIN(TestPublishRun)
#include "tst_publishrun.moc"
