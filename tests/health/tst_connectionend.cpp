// The plain words for the statuses that end a connection, keyed on the
// status and on the driver's reason code, never on its words.
#include "health/connectionend.h"

#include <QtTest>

// Checks the sentence connectionEndMessage() builds for an ended connection, one table row per
// case. A row gives the status, the reason code, the interface and the driver's words, then the
// complete text expected. Qt Test runs message_data() first and then message() once for each row,
// which packs the inputs into a ConnectionEnd and compares the result at a fixed time.
Q_DECLARE_METATYPE(ChannelFailure::Reason)

class TestConnectionEnd : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with message() by the _data suffix, so the two must be renamed together.
    void message_data();
    void message();
};

void TestConnectionEnd::message_data()
{
    using Reason = ChannelFailure::Reason;
    QTest::addColumn<QString>("status");
    // An enum can be a column type only because it is declared as a metatype above.
    QTest::addColumn<Reason>("reason");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("text");
    // With no words from the driver, the text ends after the advice, without empty parentheses.
    QTest::newRow("bus off") << "BUSOFF" << Reason::None << QString() << QString()
                             << "Bus off at 14:02:11: the adapter stopped; check termination and wiring, then Initialize";
    QTest::newRow("adapter lost with reason")
        << "ILLHW" << Reason::Removed << "can0" << "Cannot read from can0: the interface was removed"
        << "Adapter lost at 14:02:11: the adapter was unplugged or stopped answering; plug it in, Refresh, then "
           "Initialize (Cannot read from can0: the interface was removed)";
    // Same advice as for Reason::Removed: leaving out the reason and words takes away only the
    // parentheses.
    QTest::newRow("adapter lost without reason")
        << "ILLHW" << Reason::None << QString() << QString()
        << "Adapter lost at 14:02:11: the adapter was unplugged or stopped answering; plug it in, Refresh, then "
           "Initialize";
    // A link set down is there still: the advice is to bring it up.
    QTest::newRow("link down on read")
        << "ILLHW" << Reason::LinkDown << "can0" << "Cannot read from can0: can0 is down"
        << "Adapter lost at 14:02:11: the link is down; bring it up, e.g. ip link set can0 up, then Initialize "
           "(Cannot read from can0: can0 is down)";
    // An interface other than can0 shows that the command in the advice is built from the
    // failure's interface: vcan10 gives "ip link set vcan10 up".
    QTest::newRow("link down on status")
        << "ILLHW" << Reason::LinkDown << "vcan10" << "Cannot use vcan10: vcan10 is down"
        << "Adapter lost at 14:02:11: the link is down; bring it up, e.g. ip link set vcan10 up, then Initialize "
           "(Cannot use vcan10: vcan10 is down)";
    // Whatever status ended it, a link that is only down wants bringing up.
    QTest::newRow("link down under another status")
        << "QXMTFULL" << Reason::LinkDown << "can0" << "Cannot write to can0: can0 is down"
        << "Transmit queue full at 14:02:11: the link is down; bring it up, e.g. ip link set can0 up, then "
           "Initialize (Cannot write to can0: can0 is down)";
    // The words are shown, never read: only the code changes the advice.
    QTest::newRow("down in the words only")
        << "ILLHW" << Reason::Other << "can0" << "Cannot read from can0: can0 is down"
        << "Adapter lost at 14:02:11: the adapter was unplugged or stopped answering; plug it in, Refresh, then "
           "Initialize (Cannot read from can0: can0 is down)";
    // Differs from the QXMTFULL row above only in its reason: with Other instead of LinkDown, the
    // status keeps its own advice on wiring and bit rate.
    QTest::newRow("down in another status's words")
        << "QXMTFULL" << Reason::Other << "can0" << "Cannot write to can0: can0 is down"
        << "Transmit queue full at 14:02:11: frames could not be sent, often because no other node acknowledges "
           "them; check wiring and bit rate, then Initialize (Cannot write to can0: can0 is down)";
    // Without an interface name there is no command to suggest, so LinkDown falls back to the
    // general ILLHW advice.
    QTest::newRow("link down without interface")
        << "ILLHW" << Reason::LinkDown << QString() << QString()
        << "Adapter lost at 14:02:11: the adapter was unplugged or stopped answering; plug it in, Refresh, then "
           "Initialize";
    // The advice comes from ILLOPERATION; the ip command appears only inside the driver's words,
    // which are quoted whole.
    QTest::newRow("needs admin rights")
        << "ILLOPERATION" << Reason::NeedsAdmin << "can0"
        << "Cannot bring can0 up: that needs network administration rights (CAP_NET_ADMIN). Run as root: ip link "
           "set can0 up"
        << "Operation refused at 14:02:11: the adapter refused what was asked; Initialize again (Cannot bring can0 "
           "up: that needs network administration rights (CAP_NET_ADMIN). Run as root: ip link set can0 up)";
    QTest::newRow("worker ended") << "QUIT" << Reason::None << QString() << QString()
                                  << "Connection ended at 14:02:11: the worker stopped reading the bus; Initialize to go on";
    // A status with no wording of its own still gives a usable sentence, with its name standing in
    // both places.
    QTest::newRow("unknown name") << "WTF" << Reason::None << QString() << QString()
                                  << "Bus error WTF at 14:02:11: the adapter reported WTF; Initialize to try again";
}

void TestConnectionEnd::message()
{
    QFETCH(QString, status);
    // QFETCH needs the exact type the column was added with, or the test aborts.
    QFETCH(ChannelFailure::Reason, reason);
    QFETCH(QString, interface);
    QFETCH(QString, words);
    QFETCH(QString, text);
    ConnectionEnd end;
    end.status = status;
    end.failure.reason = reason;
    end.failure.interface = interface;
    end.failure.text = words;
    // The hour, minute and second are fixed, so 14, 2, 11 must come out padded as 14:02:11, and
    // the whole string can be compared, punctuation included.
    QCOMPARE(connectionEndMessage(end, QTime(14, 2, 11)), text);
}

// Only strings are tested, so no display or GUI application is needed.
QTEST_GUILESS_MAIN(TestConnectionEnd)
#include "tst_connectionend.moc"
