// What the window says when the chosen bus cannot reach an adapter.
#include "app/busfactory.h"
#include "app/busconnection.h"
#include "app/manager.h"
#include "can/pcan/pcanlibrarydriver.h"
#include "can/pcanstatus.h"
#include "can/socketcan/socketcandriver.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

namespace {
// Picks the label by its "Bus: " prefix, since the status bar may hold others. With no match it
// returns an empty string, so the caller's comparison fails with a readable message.
QString busLabelText(Manager &window)
{
    for (QLabel *label : window.statusBar()->findChildren<QLabel *>()) {
        if (label->text().startsWith(QLatin1String("Bus: ")))
            return label->text();
    }
    return QString();
}
}

class TestBusProblem : public QObject
{
    Q_OBJECT

private slots:
    void vendorLibraryNamesMissingFunction();
    void socketCanNamesBadInterfaces();
    void refreshShowsTheProblem();
};

void TestBusProblem::vendorLibraryNamesMissingFunction()
{
    // The macro is defined outside this source and has to expand to a string literal, or
    // QStringLiteral does not compile.
    PcanLibraryDriver driver(QStringLiteral(FAKEPCAN_NOWRITE_LIBRARY));
    const QString problem = busProblem(&driver);
    QVERIFY2(problem.contains(QLatin1String("lacks CAN_Write")), qPrintable(problem));
    QVERIFY(!problem.contains(QLatin1Char('\n')));

    PcanLibraryDriver absent(QStringLiteral("/nonexistent/libpcanbasic.so"));
    // Only the file name is expected in the message, although the driver was given a full path.
    QCOMPARE(busProblem(&absent), QStringLiteral("cannot load the vendor library libpcanbasic.so"));
}

// Runs on the host (no CAN sockets) and in the test kernel (with them).
void TestBusProblem::socketCanNamesBadInterfaces()
{
    // The order matters: nosuch0 is reached below as handle 0x51 and lo as 0x52.
    SocketCanDriver driver(QStringList{"nosuch0", "lo"});
    if (!SocketCanDriver::canSocketsAvailable()) {
        QCOMPARE(busProblem(&driver), QStringLiteral("this kernel has no CAN sockets"));
        return;
    }
    QCOMPARE(busProblem(&driver), QStringLiteral("no interface nosuch0; lo is not a CAN interface"));
    // An empty string means the interface is usable, so a kernel with CAN sockets must also
    // provide vcan0 for this test.
    QCOMPARE(SocketCanDriver::interfaceProblem(QStringLiteral("vcan0")), QString());
    // Starts as the opposite of the expected answer, so the comparison also proves that getValue()
    // wrote to it.
    quint32 condition = PcanCondition::Available;
    QCOMPARE(driver.getValue(0x52, PcanChannelCondition, &condition, sizeof condition), PcanStatus::Ok);
    QCOMPARE(condition, PcanCondition::Unavailable);
    // Opening names the reason, not a bare errno text.
    QCOMPARE(driver.initialize(0x51, PcanBaud::Baud500K), PcanStatus::IllHw);
    QCOMPARE(driver.lastErrorText(0x51), QStringLiteral("Cannot open nosuch0: there is no interface of that name"));
    QCOMPARE(driver.initialize(0x52, PcanBaud::Baud500K), PcanStatus::IllHw);
    QCOMPARE(driver.lastErrorText(0x52), QStringLiteral("Cannot open lo: it is not a CAN interface"));
}

// `--interfaces nosuch0`: Refresh lists nothing, and the status bar says why.
void TestBusProblem::refreshShowsTheProblem()
{
    // Declared before the window, so it is destroyed after the window that uses it.
    SocketCanDriver driver(QStringList{"nosuch0"});
    Manager window(&driver);
    window.show();
    // The spy must exist before the click, or an early answer could be missed.
    QSignalSpy listed(window.connection(), &BusConnection::channelsListed);
    window.findChild<QPushButton *>("_pbCANChannelsRefresh")->click();
    QVERIFY(listed.wait(10000));
    QCOMPARE(window.findChild<QComboBox *>("_cmbCANChannels")->count(), 0);
    const QString expected = SocketCanDriver::canSocketsAvailable()
        ? QStringLiteral("Bus: SocketCAN (no interface nosuch0)")
        : QStringLiteral("Bus: SocketCAN (this kernel has no CAN sockets)");
    QCOMPARE(busLabelText(window), expected);
}

QTEST_MAIN(TestBusProblem)
#include "tst_busproblem.moc"
