/*
 * Checks the gather interval that a GatherPace sets on a CANControl. Each row picks the current
 * tab, the window's visibility and whether a Recorder runs, and the test then waits until the
 * controller reports the expected value. Recording outweighs the page shown: 0 replaces both 15
 * and 4.
 */
#include "can/cancontrol.h"
#include "can/clock.h"
#include "app/gatherpace.h"
#include "record/recorder.h"
#include "tests/can/scripteddriver.h"

#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

// Frames gather long while no module's page is on screen, briefly while one
// is, and not at all while recording.
class TestGatherPace : public QObject
{
    Q_OBJECT

private slots:
    void gathersOnlyUnseen_data();
    void gathersOnlyUnseen();
};

void TestGatherPace::gathersOnlyUnseen_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("recording");
    QTest::addColumn<int>("interval");
    QTest::newRow("bus page") << "bus" << false << 15;
    QTest::newRow("device page") << "device" << false << 4;
    QTest::newRow("device page while recording") << "device" << true << 0;
    QTest::newRow("window hidden, device page current") << "hidden" << false << 15;
    QTest::newRow("bus page while recording") << "bus" << true << 0;
}

void TestGatherPace::gathersOnlyUnseen()
{
    QFETCH(QString, shown);
    QFETCH(bool, recording);
    QFETCH(int, interval);

    ScriptedDriver driver;
    CANControl can(&driver);
    Recorder recorder;
    QTemporaryDir dir;
    QTabWidget tabs;
    // The tab widget takes ownership of both pages.
    auto *busPage = new QLabel(QStringLiteral("bus"));
    auto *devicePage = new QLabel(QStringLiteral("module"));
    tabs.addTab(busPage, QStringLiteral("PCAN Control"));
    tabs.addTab(devicePage, QStringLiteral("IMU: 1001"));
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    // Declared last and so destroyed first, while the objects it was given still exist. The bus
    // page, added first, is current, hence 15 at the start.
    GatherPace pace(&can, &recorder, &tabs, busPage, 15, 4);
    QCOMPARE(can.gatherInterval(), 15);

    tabs.setCurrentWidget(shown == QLatin1String("bus") ? static_cast<QWidget *>(busPage) : devicePage);
    if (shown == QLatin1String("hidden"))
        tabs.hide();
    if (recording)
        QVERIFY(recorder.start(dir.path(), {QByteArray("sim0")}, QStringLiteral("sim"), {}));
    // The tab change is followed at once, the window and recorder by the poll.
    QTRY_COMPARE(can.gatherInterval(), interval);
    // Recording does not enter into this answer: with the device page shown it stays true although
    // the interval is 0.
    QCOMPARE(GatherPace::devicePageOnScreen(&tabs, busPage), shown == QLatin1String("device"));
    if (recording)
        recorder.stop();
}

QTEST_MAIN(TestGatherPace)
#include "tst_gatherpace.moc"
