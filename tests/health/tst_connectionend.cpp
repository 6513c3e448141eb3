// The plain words for the statuses that end a connection.
#include "health/connectionend.h"

#include <QtTest>

class TestConnectionEnd : public QObject
{
    Q_OBJECT

private slots:
    void message_data();
    void message();
};

void TestConnectionEnd::message_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    QTest::newRow("bus off") << "BUSOFF" << QString()
                             << "Bus off at 14:02:11: the adapter stopped; check termination and wiring, then Initialize";
    QTest::newRow("adapter lost with reason")
        << "ILLHW" << "Cannot read from can0: the interface was removed"
        << "Adapter lost at 14:02:11: the adapter was unplugged or stopped answering; plug it in, Refresh, then "
           "Initialize (Cannot read from can0: the interface was removed)";
    QTest::newRow("adapter lost without reason")
        << "ILLHW" << QString()
        << "Adapter lost at 14:02:11: the adapter was unplugged or stopped answering; plug it in, Refresh, then "
           "Initialize";
    // A link set down is there still: the advice is to bring it up.
    QTest::newRow("link down on read")
        << "ILLHW" << "Cannot read from can0: can0 is down"
        << "Adapter lost at 14:02:11: the link is down; bring it up, e.g. ip link set can0 up, then Initialize "
           "(Cannot read from can0: can0 is down)";
    QTest::newRow("link down on status")
        << "ILLHW" << "Cannot use vcan10: vcan10 is down"
        << "Adapter lost at 14:02:11: the link is down; bring it up, e.g. ip link set vcan10 up, then Initialize "
           "(Cannot use vcan10: vcan10 is down)";
    // Only a lost adapter's advice follows the reason.
    QTest::newRow("down in another status's reason")
        << "QXMTFULL" << "Cannot write to can0: can0 is down"
        << "Transmit queue full at 14:02:11: frames could not be sent, often because no other node acknowledges "
           "them; check wiring and bit rate, then Initialize (Cannot write to can0: can0 is down)";
    QTest::newRow("worker ended") << "QUIT" << QString()
                                  << "Connection ended at 14:02:11: the worker stopped reading the bus; Initialize to go on";
    QTest::newRow("unknown name") << "WTF" << QString()
                                  << "Bus error WTF at 14:02:11: the adapter reported WTF; Initialize to try again";
}

void TestConnectionEnd::message()
{
    QFETCH(QString, status);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    QCOMPARE(connectionEndMessage(status, QTime(14, 2, 11), reason), text);
}

QTEST_GUILESS_MAIN(TestConnectionEnd)
#include "tst_connectionend.moc"
