// A module that goes silent is told: the status bar names it and the time it
// was last heard until the next departure, the recording's events say it,
// and the module table keeps it as a greyed "gone" row until Release or the
// next Initialize; the tab the user looks at stays current.
#include "tests/e2e/rig.h"

#include "app/moduletable.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "record/recorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

// An Ovira8 announcement: Pressure mode, 250 Hz, version 1.55.
CANMessage oviraAnnouncement(quint16 tag, quint16 serial, quint16 base)
{
    return frame(0x006, {base >> 8, base & 0xFF, 0x02, 155, serial >> 8, serial & 0xFF, tag >> 8, tag & 0xFF});
}

QString departureLabel(const Rig &rig)
{
    return rig.window->findChild<QLabel *>("_lblDepartures")->text();
}

ModuleTable *moduleTable(const Rig &rig)
{
    return rig.window->findChild<ModuleTable *>();
}

// Rewrites the module table as the health timer does (the bus page must be shown).
void refreshTable(Rig &rig)
{
    QMetaObject::invokeMethod(rig.window, "onHealthTimer");
}

QString cell(const Rig &rig, int row, int column)
{
    const QTableWidgetItem *item = moduleTable(rig)->table()->item(row, column);
    return item ? item->text() : QString();
}

// The two texts a departure sweep between `before` and `after` (wall time)
// may show for a module silent for `silentMs`: the second may turn meanwhile.
QStringList expectedTimes(const QDateTime &before, const QDateTime &after, qint64 silentMs)
{
    return {before.addMSecs(-silentMs).toString("HH:mm:ss"), after.addMSecs(-silentMs).toString("HH:mm:ss")};
}

QString ovira8()
{
    return QString::fromLatin1(moduleKind(Device::KindOvira)->name);
}

} // namespace

class TestDepartures : public QObject
{
    Q_OBJECT

private slots:
    void toldWhereverTheUserLooks_data();
    void toldWhereverTheUserLooks();
    void nextDepartureReplacesTheText();
    void goneRowUntilInitialize();
    void returningModuleTakesItsRow();
    void releaseForgetsGoneRows();
};

void TestDepartures::toldWhereverTheUserLooks_data()
{
    // Three modules 5, 7 and 9 in their tabs 1-3; 7 goes silent.
    QTest::addColumn<QString>("current");
    QTest::newRow("bus page current") << "PCAN Control";
    QTest::newRow("the tab before it current") << "Ovira8: 5";
    QTest::newRow("the tab after it current") << "Ovira8: 9";
    QTest::newRow("its own tab current") << "Ovira8: 7";
}

void TestDepartures::toldWhereverTheUserLooks()
{
    QFETCH(QString, current);
    Rig rig(NoModules);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const quint16 tag = rig.learnTags()["OVIRDS"];
    QVERIFY(rig.window->startRecording(dir.path()));
    rig.inject(oviraAnnouncement(tag, 5, 0x100));
    rig.inject(oviraAnnouncement(tag, 7, 0x200));
    rig.inject(oviraAnnouncement(tag, 9, 0x300));
    QCOMPARE(rig.tabTitles(), (QStringList{"PCAN Control", "Ovira8: 5", "Ovira8: 7", "Ovira8: 9"}));
    QWidget *shown = rig.tabs()->widget(rig.tabTitles().indexOf(current));
    rig.tabs()->setCurrentWidget(shown);
    QCOMPARE(departureLabel(rig), QString());

    // 5 and 9 go on answering; 7 is last heard at the start.
    for (int step = 0; step < 10; ++step) {
        rig.clock.advanceMs(500);
        rig.inject(oviraAnnouncement(tag, 5, 0x100));
        rig.inject(oviraAnnouncement(tag, 9, 0x300));
        rig.sweepTimeouts();
    }
    QCOMPARE(rig.tabs()->count(), 4);
    const qint64 silentMs = 5010;
    rig.clock.advanceMs(silentMs - 10 * 500);
    const QDateTime before = QDateTime::currentDateTime();
    rig.sweepTimeouts();
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(rig.tabTitles(), (QStringList{"PCAN Control", "Ovira8: 5", "Ovira8: 9"}));
    if (current != "Ovira8: 7")
        QCOMPARE(rig.tabs()->currentWidget(), shown);
    const QStringList times = expectedTimes(before, after, silentMs);
    const QString text = departureLabel(rig);
    QVERIFY2(text == QString("%1 7 silent since %2; its tab was closed").arg(ovira8(), times.at(0))
                 || text == QString("%1 7 silent since %2; its tab was closed").arg(ovira8(), times.at(1)),
             qPrintable(text));
    const QString heard = text.section(' ', 4, 4).chopped(1);

    // The recording says it, with the same time.
    rig.window->recorder()->stop();
    QFile events(QDir(rig.window->recorder()->folder()).filePath("events.csv"));
    QVERIFY(events.open(QIODevice::ReadOnly));
    const QByteArray lines = events.readAll();
    QVERIFY2(lines.contains(",module lost,Ovira8-7,timed out; silent since " + heard.toLatin1() + ","),
             lines.constData());
    QVERIFY(!lines.contains(",module lost,Ovira8-5,"));
}

void TestDepartures::nextDepartureReplacesTheText()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    rig.inject(oviraAnnouncement(tag, 5, 0x100));
    rig.inject(oviraAnnouncement(tag, 7, 0x200));
    rig.clock.advanceMs(3000);
    rig.inject(oviraAnnouncement(tag, 7, 0x200));
    rig.clock.advanceMs(2100);
    rig.sweepTimeouts();
    QVERIFY2(departureLabel(rig).startsWith(ovira8() + " 5 silent since "), qPrintable(departureLabel(rig)));
    // It stays while nothing else departs, whatever else the window does.
    rig.clock.advanceMs(1000);
    rig.sweepTimeouts();
    refreshTable(rig);
    QVERIFY(departureLabel(rig).startsWith(ovira8() + " 5 silent since "));
    rig.clock.advanceMs(2000);
    rig.sweepTimeouts();
    QVERIFY2(departureLabel(rig).startsWith(ovira8() + " 7 silent since "), qPrintable(departureLabel(rig)));
    QVERIFY(!departureLabel(rig).contains(" 5 "));
    QVERIFY(departureLabel(rig).endsWith("; its tab was closed"));
}

void TestDepartures::goneRowUntilInitialize()
{
    Rig rig;
    rig.connectBus();
    rig.run(1000);
    QCOMPARE(rig.tabs()->count(), 4);
    rig.tabs()->setCurrentIndex(0);
    refreshTable(rig);
    QTableWidget *table = moduleTable(rig)->table();
    QCOMPARE(table->rowCount(), 3);
    const QStringList serials = {cell(rig, 0, ModuleTable::Serial), cell(rig, 1, ModuleTable::Serial),
                                 cell(rig, 2, ModuleTable::Serial)};

    // Released, every module falls silent and goes in one round: all three told.
    rig.release();
    QTRY_COMPARE(rig.status(), QString("QUIT"));
    rig.run(5600, false);
    rig.sweepTimeouts();
    QCOMPARE(rig.tabs()->count(), 1);
    const QString text = departureLabel(rig);
    QCOMPARE(text.count("silent since"), 3);
    QVERIFY2(text.startsWith("IMU 1001 silent since ") || text.startsWith("Kelvo8 3001 silent since ")
                 || text.startsWith("Ovira8 2001 silent since "),
             qPrintable(text));

    refreshTable(rig);
    QCOMPARE(table->rowCount(), 3);
    const QColor grey = table->palette().color(QPalette::Disabled, QPalette::Text);
    for (int row = 0; row < 3; ++row) {
        QVERIFY(moduleTable(rig)->isGone(row));
        // Same rows, same order, greyed, with the time last heard.
        QCOMPARE(cell(rig, row, ModuleTable::Serial), serials.at(row));
        QCOMPARE(cell(rig, row, ModuleTable::FramesPerSecond), QString("gone"));
        QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(cell(rig, row, ModuleTable::LastSeen)).hasMatch(),
                 qPrintable(cell(rig, row, ModuleTable::LastSeen)));
        QVERIFY2(text.contains(cell(rig, row, ModuleTable::Kind) + " " + serials.at(row) + " silent since "
                               + cell(rig, row, ModuleTable::LastSeen)),
                 qPrintable(text));
        QCOMPARE(table->item(row, ModuleTable::Kind)->foreground().color(), grey);
    }
    // The next Initialize starts a fresh table: the modules answer and fill it live.
    rig.connectBus();
    refreshTable(rig);
    QCOMPARE(table->rowCount(), 0);
    rig.run(1000);
    // New tabs were made current: back to the bus page.
    rig.tabs()->setCurrentIndex(0);
    refreshTable(rig);
    QCOMPARE(table->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QVERIFY(!moduleTable(rig)->isGone(row));
        QVERIFY(cell(rig, row, ModuleTable::FramesPerSecond) != "gone");
        QVERIFY(!table->item(row, ModuleTable::Kind)->data(Qt::ForegroundRole).isValid());
    }
}

void TestDepartures::returningModuleTakesItsRow()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    rig.tabs()->setCurrentIndex(0);
    rig.inject(oviraAnnouncement(tag, 5, 0x100));
    rig.inject(oviraAnnouncement(tag, 7, 0x200));
    rig.tabs()->setCurrentIndex(0);
    refreshTable(rig);
    QCOMPARE(cell(rig, 0, ModuleTable::Serial), QString("5"));
    QCOMPARE(cell(rig, 1, ModuleTable::Serial), QString("7"));
    rig.clock.advanceMs(3000);
    rig.inject(oviraAnnouncement(tag, 7, 0x200));
    rig.clock.advanceMs(2100);
    rig.sweepTimeouts();
    refreshTable(rig);
    QCOMPARE(moduleTable(rig)->table()->rowCount(), 2);
    QVERIFY(moduleTable(rig)->isGone(0));
    QVERIFY(!moduleTable(rig)->isGone(1));

    // 5 answers again: a new tab, and its old row, live.
    rig.inject(oviraAnnouncement(tag, 5, 0x100));
    rig.tabs()->setCurrentIndex(0);
    refreshTable(rig);
    QCOMPARE(moduleTable(rig)->table()->rowCount(), 2);
    QCOMPARE(cell(rig, 0, ModuleTable::Serial), QString("5"));
    QVERIFY(!moduleTable(rig)->isGone(0));
    QVERIFY(cell(rig, 0, ModuleTable::FramesPerSecond) != "gone");
    QCOMPARE(cell(rig, 1, ModuleTable::Serial), QString("7"));
    // A tab closed by the user is no departure: its row goes.
    QMetaObject::invokeMethod(rig.window, "tabCloseRequested", Q_ARG(int, rig.tabTitles().indexOf("Ovira8: 7")));
    refreshTable(rig);
    QCOMPARE(moduleTable(rig)->table()->rowCount(), 1);
    QCOMPARE(cell(rig, 0, ModuleTable::Serial), QString("5"));
}

void TestDepartures::releaseForgetsGoneRows()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    rig.inject(oviraAnnouncement(tag, 5, 0x100));
    rig.inject(oviraAnnouncement(tag, 7, 0x200));
    rig.clock.advanceMs(3000);
    rig.inject(oviraAnnouncement(tag, 7, 0x200));
    rig.clock.advanceMs(2100);
    rig.sweepTimeouts();
    rig.tabs()->setCurrentIndex(0);
    refreshTable(rig);
    QCOMPARE(moduleTable(rig)->table()->rowCount(), 2);
    QVERIFY(moduleTable(rig)->isGone(0));
    rig.release();
    refreshTable(rig);
    QCOMPARE(moduleTable(rig)->table()->rowCount(), 1);
    QCOMPARE(cell(rig, 0, ModuleTable::Serial), QString("7"));
    QVERIFY(!moduleTable(rig)->isGone(0));
}

QTEST_MAIN(TestDepartures)
#include "tst_departures.moc"
