// Routing of data frames to the records, time-outs and closing device tabs.
#include "tests/e2e/rig.h"

#include "devices/ovira.h"

#include <QAbstractButton>
#include <QPointer>

namespace {

// An Ovira8 announcement: Pressure mode, 250 Hz, version 1.55.
CANMessage oviraAnnouncement(quint16 tag, quint16 serial, quint16 base)
{
    return frame(0x006, {base >> 8, base & 0xFF, 0x02, 155, serial >> 8, serial & 0xFF, tag >> 8, tag & 0xFF});
}

// Ports 1-4 at B, ports 5-8 at B+1 complete a set of pressures.
void sendPortSet(Rig &rig, quint16 base)
{
    rig.clock.advanceMs(20);
    rig.inject(frame(base, {0, 1, 0, 2, 0, 3, 0, 4}));
    rig.inject(frame(base + 1u, {0, 5, 0, 6, 0, 7, 0, 8}));
}

int livePages(Rig &rig)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return rig.window->findChildren<OviraWidget *>().size() + rig.window->findChildren<IMUTabWidget *>().size()
        + rig.window->findChildren<Kelvo8TabWidget *>().size();
}

} // namespace

class TestRouting : public QObject
{
    Q_OBJECT

private slots:
    void dataFrameReachesAcceptingRecord();
    void discoveryIdentifiersNeverRouted_data();
    void discoveryIdentifiersNeverRouted();
    void overlappingRecordsBothDecode();
    void onlyStandardDataFramesRouted_data();
    void onlyStandardDataFramesRouted();
    void timeoutBoundary();
    void severalTimeOutInOneTick();
    void releaseDropsEveryDeviceTab();
    void closedTabComesBack();
    void busTabCannotClose();
    void closedPagesAreDeleted();
    void pageOutlivesTimeoutDuringItsBox();
    void batchRoutedOnInOrderWhileABoxIsOpen();
};

void TestRouting::dataFrameReachesAcceptingRecord()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    rig.inject(oviraAnnouncement(tag, 5, 0x100));
    auto *page = rig.page<OviraWidget>("Ovira8: 5");
    QVERIFY(page);
    sendPortSet(rig, 0x100);
    QCOMPARE(Rig::samples(page, 0), 1);
    QCOMPARE(page->device()->pressure[7], 0.008);
    // An identifier no record accepts is dropped.
    sendPortSet(rig, 0x200);
    QCOMPARE(Rig::samples(page, 0), 1);
    // Data frames do not keep a record alive.
    const double seen = page->device()->lastSeen();
    rig.clock.advanceMs(1000);
    sendPortSet(rig, 0x100);
    QCOMPARE(page->device()->lastSeen(), seen);
}

void TestRouting::discoveryIdentifiersNeverRouted_data()
{
    QTest::addColumn<quint16>("base");
    QTest::newRow("B+1 = 0x006") << quint16(0x005);
    QTest::newRow("B+1 = 0x007") << quint16(0x006);
    QTest::newRow("B+1 = 0x008") << quint16(0x007);
    QTest::newRow("B+1 = 0x014") << quint16(0x013);
}

void TestRouting::discoveryIdentifiersNeverRouted()
{
    QFETCH(quint16, base);
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    // A record whose B+1 falls on a discovery identifier would complete its
    // sets there, if such frames were offered to it.
    rig.inject(oviraAnnouncement(tag, 9, base));
    auto *page = rig.page<OviraWidget>("Ovira8: 9");
    QVERIFY(page);
    QVERIFY(page->device()->accepts(base + 1u));
    sendPortSet(rig, base);
    QCOMPARE(Rig::samples(page, 0), 0);
    QCOMPARE(page->device()->pressure[4], 0.0);
}

void TestRouting::onlyStandardDataFramesRouted_data()
{
    QTest::addColumn<quint8>("type");
    QTest::addColumn<bool>("routed");

    QTest::newRow("standard") << quint8(0) << true;
    QTest::newRow("remote request") << quint8(1) << false;
    QTest::newRow("extended") << quint8(2) << false;
    QTest::newRow("extended remote") << quint8(3) << false;
    QTest::newRow("status record") << quint8(0x80) << false;
}

// A frame of another kind with a module's identifier and the right tag is
// neither an announcement nor a reading.
void TestRouting::onlyStandardDataFramesRouted()
{
    QFETCH(quint8, type);
    QFETCH(bool, routed);

    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    const auto received = [type](const CANMessage &msg) {
        return CANMessage(msg.id, type, msg.length, msg.data, 0);
    };
    rig.inject(received(oviraAnnouncement(tag, 5, 0x100)));
    QCOMPARE(rig.tabs()->count(), routed ? 2 : 1);

    // Readings: only standard data frames decode into the page.
    rig.inject(oviraAnnouncement(tag, 5, 0x100));
    auto *page = rig.page<OviraWidget>("Ovira8: 5");
    QVERIFY(page);
    rig.clock.advanceMs(20);
    rig.inject(received(frame(0x100, {0, 1, 0, 2, 0, 3, 0, 4})));
    rig.inject(received(frame(0x101, {0, 5, 0, 6, 0, 7, 0, 8})));
    QCOMPARE(Rig::samples(page, 0), routed ? 1 : 0);
    QCOMPARE(page->device()->pressure[7], routed ? 0.008 : 0.0);
}

void TestRouting::overlappingRecordsBothDecode()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    rig.inject(oviraAnnouncement(tag, 1, 0x300));
    rig.inject(oviraAnnouncement(tag, 2, 0x301));
    auto *first = rig.page<OviraWidget>("Ovira8: 1");
    auto *second = rig.page<OviraWidget>("Ovira8: 2");
    QVERIFY(first && second);
    // 0x301 is B+1 of the first and B of the second; 0x302 B+1 of the second.
    rig.clock.advanceMs(20);
    rig.inject(frame(0x300, {0, 1, 0, 1, 0, 1, 0, 1}));
    rig.inject(frame(0x301, {0, 2, 0, 2, 0, 2, 0, 2}));
    rig.inject(frame(0x302, {0, 3, 0, 3, 0, 3, 0, 3}));
    QCOMPARE(Rig::samples(first, 0), 1);
    QCOMPARE(Rig::samples(second, 0), 1);
    QCOMPARE(first->device()->pressure[4], 0.002);
    QCOMPARE(second->device()->pressure[0], 0.002);
    QCOMPARE(second->device()->pressure[4], 0.003);
}

void TestRouting::timeoutBoundary()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    rig.inject(oviraAnnouncement(tag, 5, 0x100));
    QCOMPARE(rig.tabs()->count(), 2);
    rig.clock.advanceMs(5000);
    rig.sweepTimeouts();
    QCOMPARE(rig.tabs()->count(), 2);
    rig.clock.advanceMs(10);
    rig.sweepTimeouts();
    QCOMPARE(rig.tabTitles(), QStringList{"PCAN Control"});
}

void TestRouting::severalTimeOutInOneTick()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    rig.inject(oviraAnnouncement(tag, 1, 0x100));
    rig.inject(oviraAnnouncement(tag, 2, 0x200));
    rig.clock.advanceMs(3000);
    rig.inject(oviraAnnouncement(tag, 3, 0x300));
    rig.inject(oviraAnnouncement(tag, 4, 0x400));
    rig.clock.advanceMs(2500);
    rig.sweepTimeouts();
    QCOMPARE(rig.tabTitles(), (QStringList{"PCAN Control", "Ovira8: 3", "Ovira8: 4"}));
    rig.clock.advanceMs(3000);
    rig.sweepTimeouts();
    QCOMPARE(rig.tabTitles(), QStringList{"PCAN Control"});
}

void TestRouting::releaseDropsEveryDeviceTab()
{
    Rig rig;
    rig.connectBus();
    rig.run(1000);
    QCOMPARE(rig.tabs()->count(), 4);
    rig.release();
    QTRY_COMPARE(rig.status(), QString("QUIT"));
    // The last announcements came at most 400 ms before the release.
    rig.run(4500, false);
    rig.sweepTimeouts();
    QCOMPARE(rig.tabs()->count(), 4);
    rig.run(1000, false);
    rig.sweepTimeouts();
    QCOMPARE(rig.tabTitles(), QStringList{"PCAN Control"});
}

void TestRouting::closedTabComesBack()
{
    Rig rig;
    rig.connectBus();
    rig.run(1000);
    const int index = rig.tabTitles().indexOf("Ovira8: 2001");
    QVERIFY(index > 0);
    QAbstractButton *close = qobject_cast<QAbstractButton *>(rig.tabs()->tabBar()->tabButton(index, QTabBar::RightSide));
    QVERIFY(close);
    close->click();
    QVERIFY(!rig.tabTitles().contains("Ovira8: 2001"));
    rig.run(400);
    QCOMPARE(rig.tabTitles().last(), QString("Ovira8: 2001"));
    QCOMPARE(rig.tabs()->count(), 4);
}

void TestRouting::busTabCannotClose()
{
    Rig rig(NoModules);
    QAbstractButton *close = qobject_cast<QAbstractButton *>(rig.tabs()->tabBar()->tabButton(0, QTabBar::RightSide));
    QVERIFY(close);
    close->click();
    QCOMPARE(rig.tabTitles(), QStringList{"PCAN Control"});
    QMetaObject::invokeMethod(rig.window, "tabCloseRequested", Q_ARG(int, -1));
    QCOMPARE(rig.tabs()->count(), 1);
}

void TestRouting::closedPagesAreDeleted()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    for (int cycle = 0; cycle < 50; ++cycle) {
        rig.inject(oviraAnnouncement(tag, 5, 0x100));
        QCOMPARE(rig.tabs()->count(), 2);
        sendPortSet(rig, 0x100);
        QMetaObject::invokeMethod(rig.window, "tabCloseRequested", Q_ARG(int, 1));
        QCOMPARE(rig.tabs()->count(), 1);
    }
    QCOMPARE(livePages(rig), 0);
    rig.inject(oviraAnnouncement(tag, 5, 0x100));
    rig.clock.advanceMs(6000);
    rig.sweepTimeouts();
    QCOMPARE(livePages(rig), 0);
}

// The bit-rate box runs its own event loop, where the time-out timer goes on
// firing: the module's record goes, but the page must live until the box has
// returned to it, and only then be deleted.
void TestRouting::pageOutlivesTimeoutDuringItsBox()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    rig.inject(oviraAnnouncement(tag, 5, 0x100));
    QPointer<OviraWidget> page = rig.page<OviraWidget>("Ovira8: 5");
    QVERIFY(page);

    bool aliveInBox = false;
    MessageBoxSeam::setHandler([&](QMessageBox::Icon, QWidget *, const QString &title, const QString &,
                                   QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        if (title != "Baud Rate Change")
            return QMessageBox::Ok;
        rig.clock.advanceMs(6000);
        rig.sweepTimeouts();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        aliveInBox = !page.isNull();
        return QMessageBox::Yes;
    });
    rig.bus.clearHostFrames();
    page->findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(0);
    page->findChild<QPushButton *>("_pbSetBaud")->click();

    QVERIFY(aliveInBox);
    QVERIFY(page);
    QCOMPARE(rig.tabTitles(), QStringList{"PCAN Control"});
    // The record went while the box was open: no bit-rate frame for it.
    QTest::qWait(50);
    for (const SimHostFrame &f : rig.bus.hostFrames())
        QVERIFY(f.frame.id != 0x008);

    rig.sweepTimeouts();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(page.isNull());
}

// A box opened for one frame of a batch runs an event loop in which the next
// batch arrives: the frames after the box's one are routed first, and while
// the box is open, as when every frame came on its own.
void TestRouting::batchRoutedOnInOrderWhileABoxIsOpen()
{
    Rig rig(NoModules);
    const quint16 tag = rig.learnTags()["OVIRDS"];
    CANMessage incompatible = oviraAnnouncement(tag, 9, 0x300);
    incompatible.data[3] = 150; // firmware 1.50: older than 2.0
    const FrameBatch first = {{0, incompatible}, {0, oviraAnnouncement(tag, 5, 0x100)}};
    const FrameBatch next = {{0, oviraAnnouncement(tag, 7, 0x200)}};

    QStringList titlesInBox;
    MessageBoxSeam::setHandler([&](QMessageBox::Icon, QWidget *, const QString &title, const QString &,
                                   QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        if (title == "Incompatible Ovira8") {
            QMetaObject::invokeMethod(rig.window, "canMessages", Qt::DirectConnection, Q_ARG(FrameBatch, next));
            titlesInBox = rig.tabTitles();
        }
        return QMessageBox::Ok;
    });
    QMetaObject::invokeMethod(rig.window, "canMessages", Qt::DirectConnection, Q_ARG(FrameBatch, first));

    const QStringList expected{"PCAN Control", "Ovira8: 5", "Ovira8: 7"};
    QCOMPARE(titlesInBox, expected);
    QCOMPARE(rig.tabTitles(), expected);
    // Routed once each: a batch after the box adds nothing twice.
    const FrameBatch later = {{0, oviraAnnouncement(tag, 8, 0x280)}};
    QMetaObject::invokeMethod(rig.window, "canMessages", Qt::DirectConnection, Q_ARG(FrameBatch, later));
    QCOMPARE(rig.tabTitles(), (QStringList{"PCAN Control", "Ovira8: 5", "Ovira8: 7", "Ovira8: 8"}));
}

QTEST_MAIN(TestRouting)
#include "tst_routing.moc"
