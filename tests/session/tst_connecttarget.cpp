// Which channel and rate --connect opens.
#include "session/connecttarget.h"

#include <QTest>

// Checks how a --connect text becomes a channel. A text has to get through parseConnectTarget()
// first, then chooseConnectChannel() turns the parsed target into an index into two fixed names,
// or -1 with an error. The rate in "can0@250K" only has to leave the channel choice alone; its
// value is not compared.
class TestConnectTarget : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
};

void TestConnectTarget::choose_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("available");
    QTest::addColumn<int>("fallback");
    QTest::addColumn<int>("slot"); // -1: refused with one line naming the channel
    // Slots count from 0 but typed numbers count from 1: "2" gives slot 1, and "0" names no
    // channel.
    const QList<int> two{0, 1};
    QTest::newRow("none: the remembered one") << "" << two << 1 << 1;
    QTest::newRow("none: remembered one gone, the first") << "" << QList<int>{0} << 1 << 0;
    QTest::newRow("none and nothing there") << "" << QList<int>() << 0 << -1;
    QTest::newRow("by number") << "2" << two << 0 << 1;
    QTest::newRow("by name") << "vcan1" << two << 0 << 1;
    QTest::newRow("by name with rate") << "can0@250K" << two << 1 << 0;
    QTest::newRow("number not there") << "3" << two << 0 << -1;
    QTest::newRow("name not there") << "can7" << two << 0 << -1;
    QTest::newRow("named but unavailable") << "vcan1" << QList<int>{0} << 0 << -1;
    QTest::newRow("number 0") << "0" << two << 0 << -1;
}

void TestConnectTarget::choose()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, available);
    QFETCH(int, fallback);
    QFETCH(int, slot);
    ConnectTarget target;
    QString error;
    // Rows that end in -1 have to parse too; the refusal comes from the choice below.
    QVERIFY(parseConnectTarget(text, &target, &error));
    const QVector<QByteArray> names{"can0", "vcan1"};
    QCOMPARE(chooseConnectChannel(target, names, available, fallback, &error), slot);
    if (slot < 0) {
        QVERIFY(!error.isEmpty());
        QVERIFY(!error.contains('\n'));
        // An empty text names no channel, so there is no name to look for.
        if (!target.channel.isEmpty())
            QVERIFY2(error.contains(target.channel), qPrintable(error));
    }
}

QTEST_APPLESS_MAIN(TestConnectTarget)
#include "tst_connecttarget.moc"
