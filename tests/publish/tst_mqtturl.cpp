// The publishing address, and where its password comes from.

#include "publish/mqttpublisher.h"
#include "publish/mqtturl.h"

#include <QTemporaryDir>
#include <QtTest>

// Two tables: parses() checks the address alone, passwordSources() checks which password
// mqttConfig() picks from a file, the environment or neither.
class TestMqttUrl : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void passwordSources_data();
    void passwordSources();
};

// A row either parses or fails. For a failing one only errorPart is looked at, and the columns
// from tls to prefix are mere fillers; for a good one errorPart stays empty and unused.
void TestMqttUrl::parses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("errorPart"); // what the error must say

    // Without a port, mqtt gives 1883 and mqtts 8883.
    QTest::newRow("plain") << "mqtt://localhost/korvane" << true << false << "" << "localhost" << 1883 << "korvane" << "";
    // The prefix may have several levels, and their slashes stay in it.
    QTest::newRow("user, port, levels") << "mqtt://rig7@broker.lab:1884/lab/rig7" << true << false << "rig7"
                                        << "broker.lab" << 1884 << "lab/rig7" << "";
    QTest::newRow("tls default port") << "mqtts://10.0.0.2/k" << true << true << "" << "10.0.0.2" << 8883 << "k" << "";
    // The brackets set the address's own colons apart from the one before the port; they are not
    // part of the host.
    QTest::newRow("ipv6") << "mqtt://[::1]:1999/k" << true << false << "" << "::1" << 1999 << "k" << "";
    QTest::newRow("ipv6 default port") << "mqtts://[fe80::1]/k" << true << true << "" << "fe80::1" << 8883 << "k"
                                       << "";
    // The two ends of the valid range; 0 and 65536 just outside it are refused below.
    QTest::newRow("port 1") << "mqtt://h:1/k" << true << false << "" << "h" << 1 << "k" << "";
    QTest::newRow("port 65535") << "mqtt://h:65535/k" << true << false << "" << "h" << 65535 << "k" << "";

    QTest::newRow("port 0") << "mqtt://h:0/k" << false << false << "" << "" << 0 << "" << "port";
    QTest::newRow("port 65536") << "mqtt://h:65536/k" << false << false << "" << "" << 0 << "" << "port";
    QTest::newRow("port letters") << "mqtt://h:mq/k" << false << false << "" << "" << 0 << "" << "port";
    QTest::newRow("port empty") << "mqtt://h:/k" << false << false << "" << "" << 0 << "" << "port";
    // A sign is refused even though 80 itself would be in range.
    QTest::newRow("port signed") << "mqtt://h:+80/k" << false << false << "" << "" << 0 << "" << "port";
    QTest::newRow("other scheme") << "http://h/k" << false << false << "" << "" << 0 << "" << "no MQTT address";
    QTest::newRow("no scheme") << "localhost/k" << false << false << "" << "" << 0 << "" << "no MQTT address";
    QTest::newRow("no host") << "mqtt:///k" << false << false << "" << "" << 0 << "" << "no host";
    QTest::newRow("bad host") << "mqtt://bad_host!/k" << false << false << "" << "" << 0 << "" << "no host name";
    // A missing slash and a slash with nothing behind it are the same mistake to the user: no
    // prefix.
    QTest::newRow("no prefix") << "mqtt://h" << false << false << "" << "" << 0 << "" << "prefix";
    QTest::newRow("empty prefix") << "mqtt://h/" << false << false << "" << "" << 0 << "" << "prefix";
    // A slash at the end makes an empty last level, just as a double one makes an empty level in
    // the middle.
    QTest::newRow("trailing slash") << "mqtt://h/k/" << false << false << "" << "" << 0 << "" << "empty level";
    QTest::newRow("double slash") << "mqtt://h/a//b" << false << false << "" << "" << 0 << "" << "empty level";
    // MQTT allows + and # only in subscriptions, never in a topic that is published to.
    QTest::newRow("wildcard +") << "mqtt://h/a/+" << false << false << "" << "" << 0 << "" << "wildcard";
    QTest::newRow("wildcard #") << "mqtt://h/#" << false << false << "" << "" << 0 << "" << "wildcard";
    QTest::newRow("control char") << "mqtt://h/a\tb" << false << false << "" << "" << 0 << "" << "control";
    QTest::newRow("bad ipv6") << "mqtt://[::g]/k" << false << false << "" << "" << 0 << "" << "IPv6";
    QTest::newRow("unclosed ipv6") << "mqtt://[::1/k" << false << false << "" << "" << 0 << "" << "']'";
    QTest::newRow("bad user") << "mqtt://a b@h/k" << false << false << "" << "" << 0 << "" << "user name";
    // An address on a command line can be seen by others, so a password in it is an error and not
    // a further source.
    QTest::newRow("password in address") << "mqtt://rig:hunter2@h/k" << false << false << "" << "" << 0 << ""
                                         << "never given in the address";
}

// Runs once for each row. Good addresses are also written out with text() and parsed again.
void TestMqttUrl::parses()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    MqttTarget t;
    QString error;
    QCOMPARE(parseMqttUrl(url, &t, &error), ok);
    if (!ok) {
        // Fetched only here, as good rows have no error to compare. A part of the message is
        // enough, so its wording may change around that part.
        QFETCH(QString, errorPart);
        QVERIFY2(error.contains(errorPart), qPrintable(error));
        // A password given anyway is never shown back.
        QVERIFY2(!error.contains("hunter2"), qPrintable(error));
        return;
    }
    QVERIFY(error.isEmpty());
    QTEST(t.tls, "tls");
    QTEST(t.user, "user");
    QTEST(t.host, "host");
    // QTEST needs the same type on both sides, and the column holds an int.
    QTEST(int(t.port), "port");
    QTEST(t.prefix, "prefix");
    // Its text reads back to the same target.
    MqttTarget again;
    // This covers what text() must put back, such as the brackets around ::1. User, prefix and
    // scheme are compared only through the text.
    QVERIFY(parseMqttUrl(t.text(), &again, &error));
    QCOMPARE(again.text(), t.text());
    QCOMPARE(again.host, t.host);
    QCOMPARE(again.port, t.port);
}

// An empty fileText means that no file is named at all, so an existing but empty file is not among
// the cases.
void TestMqttUrl::passwordSources_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("fileText"); // empty: no --mqtt-password-file
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("password");

    // With both given, the file wins over the environment.
    QTest::newRow("file, line end dropped") << "mqtt://rig@h/k" << QByteArray("from-file\n") << QByteArray("from-env")
                                           << true << QByteArray("from-file");
    // Only the first line counts, and a Windows line end goes with its carriage return:
    // "one\r\ntwo\n" gives "one".
    QTest::newRow("file, first line only") << "mqtt://rig@h/k" << QByteArray("one\r\ntwo\n") << QByteArray() << true
                                          << QByteArray("one");
    QTest::newRow("environment") << "mqtt://rig@h/k" << QByteArray() << QByteArray("from-env") << true
                                 << QByteArray("from-env");
    // Having no password is no error; it is left empty.
    QTest::newRow("neither") << "mqtt://rig@h/k" << QByteArray() << QByteArray() << true << QByteArray();
    // Without a user the environment's password is silently left out, while a password file, which
    // was asked for explicitly, is an error in the next row.
    QTest::newRow("environment without user") << "mqtt://h/k" << QByteArray() << QByteArray("from-env") << true
                                              << QByteArray();
    QTest::newRow("file without user") << "mqtt://h/k" << QByteArray("from-file\n") << QByteArray() << false
                                       << QByteArray();
}

void TestMqttUrl::passwordSources()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, fileText);
    QFETCH(QByteArray, environment);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    QString file;
    // The file object ends with this block, which closes it and writes its buffer out before
    // mqttConfig() reads the file.
    if (!fileText.isEmpty()) {
        file = dir.filePath("password");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fileText);
    }
    // Set or removed for every row, so that neither the caller's own environment nor the row
    // before decides the result.
    if (environment.isEmpty())
        qunsetenv("KORVANE_MQTT_PASSWORD");
    else
        qputenv("KORVANE_MQTT_PASSWORD", environment);
    MqttPublisher::Config config;
    QString error;
    QCOMPARE(mqttConfig(url, QString(), file, &config, &error), ok);
    // Removed before the early return below, so that failing rows leave nothing behind either.
    qunsetenv("KORVANE_MQTT_PASSWORD");
    if (!ok) {
        QVERIFY(!error.isEmpty());
        // The only failing row has this text in its file, and the error must not repeat it.
        QVERIFY(!error.contains("from-file"));
        return;
    }
    QTEST(config.password, "password");
}

QTEST_GUILESS_MAIN(TestMqttUrl)
#include "tst_mqtturl.moc"
