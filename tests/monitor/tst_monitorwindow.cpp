// The monitor window opened from the bus page of a main window on the
// simulated bus, with the three modules and foreign nodes beside them.

#include "tests/e2e/rig.h"

#include "app/buspage.h"
#include "monitor/ui/identifiermodel.h"
#include "monitor/ui/monitorwindow.h"
#include "monitor/ui/senderpanel.h"
#include "monitor/ui/tracemodel.h"
#include "record/candumplog.h"
#include "sim/modules/foreignnodes.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

// Drives a whole main window on a simulated bus: openMonitor brings up the rig and the monitor
// window, then each test reads the window's models, works its sender panel or saves its trace.
// Time moves only when a test runs the rig or advances its clock. Frames captured meanwhile reach
// the models through refreshViews, so checks on new traffic run the rig first and refresh
// afterwards. Frames the host put on the bus are checked separately, in the simulated bus's own
// record.
class TestMonitorWindow : public QObject
{
    Q_OBJECT

private slots:
    void showsModulesAndStrangers();
    void sendsAndShowsTx();
    void refusesAndAsks();
    void savesWhatIsShown();

private:
    // A rig with foreign nodes, connected, its modules found, the monitor open.
    MonitorWindow *openMonitor(Rig &rig);
    static QStringList column(const TraceModel *model, int column);
};

// Returns null when the page, its button or a visible window is missing, and each caller checks
// that with QVERIFY. The macro cannot be used in here, because on failure it returns without a
// value.
MonitorWindow *TestMonitorWindow::openMonitor(Rig &rig)
{
    // The foreign nodes join before the bus is connected, so their traffic is already there when
    // the monitor opens.
    rig.bus.addModule(std::make_unique<ForeignNodes>());
    rig.connectBus();
    rig.run(600);
    auto *page = rig.window->findChild<BusPage *>();
    if (!page || !page->monitorButton())
        return nullptr;
    page->monitorButton()->click();
    MonitorWindow *monitor = page->monitorWindow();
    if (!monitor || !monitor->isVisible())
        return nullptr;
    // The module table's refresh tells the monitor which modules are present.
    QMetaObject::invokeMethod(rig.window, "onHealthTimer");
    // Another 400 ms of traffic gives the open window something to show, with the present modules
    // now known to it. The refresh after it is what moves these frames into the models.
    rig.run(400);
    monitor->refreshViews();
    return monitor;
}

// Reads the text as displayed, row by row, so the tests compare what a user would see and not the
// stored values.
QStringList TestMonitorWindow::column(const TraceModel *model, int c)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, c).data().toString();
    return out;
}

void TestMonitorWindow::showsModulesAndStrangers()
{
    Rig rig;
    MonitorWindow *monitor = openMonitor(rig);
    QVERIFY(monitor);
    const TraceModel *trace = monitor->traceModel();
    const QStringList ids = column(trace, TraceModel::Identifier);
    const QStringList decoded = column(trace, TraceModel::Decoding);
    // The foreign nodes, standard and extended.
    QVERIFY(ids.contains(QStringLiteral("123")));
    QVERIFY(ids.contains(QStringLiteral("3A0")));
    QVERIFY(ids.contains(QStringLiteral("18FF0102")));
    // Each present module's frames are decoded.
    for (const char *start : {"IMU 1001 · ", "Ovira8 2001 · Port 1 ", "Kelvo8 3001 · "}) {
        // One matching row is enough for each module. The expected prefix contains a middle dot,
        // so it is decoded as UTF-8 before comparing.
        bool found = false;
        for (const QString &text : decoded)
            found = found || text.startsWith(QString::fromUtf8(start));
        QVERIFY2(found, start);
    }
    // Our discovery requests go out as Tx.
    QVERIFY(column(trace, TraceModel::Direction).contains(QStringLiteral("Tx")));

    // The by-identifier view: the moving foreign frame has its bytes marked.
    const IdentifierModel *byId = monitor->identifierModel();
    // Stays -1 if the identifier is not listed, which the check after the loop turns into a
    // failure before the row is used.
    int moving = -1;
    for (int row = 0; row < byId->rowCount(); ++row) {
        if (byId->index(row, IdentifierModel::Identifier).data().toString() == QLatin1String("123"))
            moving = row;
    }
    QVERIFY(moving >= 0);
    // 400 ms at one frame each 20 ms since the window opened.
    QVERIFY(byId->index(moving, IdentifierModel::Count).data().toInt() >= 15);
    // Every 20 ms, give or take the wire's arbitration with the modules.
    const double periodMs = byId->index(moving, IdentifierModel::Period).data().toString().toDouble();
    QVERIFY2(qAbs(periodMs - 20.0) < 0.5, qPrintable(QString::number(periodMs)));
    // Bit 1 of the mask stands for the second data byte.
    QVERIFY(byId->index(moving, IdentifierModel::Bytes).data(IdentifierModel::ChangedRole).toInt() & 0x2);

    // A module filter keeps only that module's frames.
    auto *module = monitor->findChildren<QComboBox *>().first();
    const int ovira = module->findText(QStringLiteral("Ovira8 2001"));
    // findText returns -1 for a missing entry, and index 0 is ruled out too, so the module must be
    // listed after the first entry.
    QVERIFY(ovira > 0);
    module->setCurrentIndex(ovira);
    for (const QString &text : column(trace, TraceModel::Decoding))
        QVERIFY2(text.startsWith(QStringLiteral("Ovira8 2001")), qPrintable(text));
    // The loop above passes on an empty trace, so this makes sure the filter left some rows.
    QVERIFY(trace->rowCount() > 0);
}

void TestMonitorWindow::sendsAndShowsTx()
{
    Rig rig;
    MonitorWindow *monitor = openMonitor(rig);
    QVERIFY(monitor);
    SenderPanel *sender = monitor->sender();
    sender->setRow(0, {"5A5", false, "DE AD BE EF", false, ""});
    sender->pressSend(0);
    // An empty problem text means the row was accepted.
    QCOMPARE(sender->rowProblem(0), QString());
    rig.run(20, false);
    monitor->refreshViews();
    bool onBus = false;
    // Looks at what the bus received from the host, so a frame that was only shown in the trace
    // and never written would fail here.
    for (const SimHostFrame &f : rig.bus.hostFrames())
        onBus = onBus || (f.frame.id == 0x5A5 && f.frame.length == 4 && f.frame.data[0] == 0xDE);
    QVERIFY(onBus);
    const TraceModel *trace = monitor->traceModel();
    int row = -1;
    for (int r = 0; r < trace->rowCount(); ++r) {
        if (trace->index(r, TraceModel::Identifier).data().toString() == QLatin1String("5A5"))
            row = r;
    }
    QVERIFY(row >= 0);
    QCOMPARE(trace->index(row, TraceModel::Direction).data().toString(), QStringLiteral("Tx"));
    QCOMPARE(trace->index(row, TraceModel::Bytes).data().toString(), QStringLiteral("DE AD BE EF"));

    // A repeating remote row, then Stop all.
    sender->addRow();
    sender->setRow(1, {"18DA00F1", true, "", true, "10"});
    // The first frame goes out on the press itself. With the five periods below that makes the six
    // remote frames expected at the end.
    sender->pressSend(1);
    QVERIFY(sender->isRepeating(1));
    // The repeats go by the window's clock: five periods, five more frames.
    for (int i = 0; i < 5; ++i) {
        // Advancing by exactly the row's 10 ms period makes one frame due per pass, and sendDue is
        // called directly in place of a timer.
        rig.clock.advanceMs(10);
        sender->sendDue();
    }
    sender->stopAll();
    QVERIFY(!sender->isRepeating(1));
    rig.run(20, false);
    int remotes = 0;
    for (const SimHostFrame &f : rig.bus.hostFrames())
        remotes += f.frame.id == 0x18DA00F1 && (f.frame.type & PcanMessageType::Rtr) ? 1 : 0;
    QCOMPARE(remotes, 6);
}

void TestMonitorWindow::refusesAndAsks()
{
    Rig rig;
    MonitorWindow *monitor = openMonitor(rig);
    QVERIFY(monitor);
    SenderPanel *sender = monitor->sender();
    QStringList asked;
    bool answer = false;
    // Replaces the question to the user. The callback reads answer by reference, so changing the
    // variable later changes the reply to the next question.
    sender->setAsk([&](const QString &question) {
        asked << question;
        return answer;
    });
    // Matches the first data byte as well as the identifier, so other host frames with that
    // identifier are not counted as the test's own.
    auto sentTo = [&rig](quint32 id, quint8 first) {
        int n = 0;
        for (const SimHostFrame &f : rig.bus.hostFrames())
            n += f.frame.id == id && f.frame.data[0] == first ? 1 : 0;
        return n;
    };

    // Three hex digits do not make whole bytes. The row is refused before any question is asked,
    // which is why the list of questions must still be empty.
    sender->setRow(0, {"123", false, "012", false, ""});
    sender->pressSend(0);
    QCOMPARE(sender->rowProblem(0), QStringLiteral("Odd number of hex digits in the data"));
    QVERIFY(asked.isEmpty());

    // The Kelvo8's command identifier: asked, refused, not sent; then sent.
    sender->setRow(0, {"011", false, "EE", false, ""});
    sender->pressSend(0);
    QCOMPARE(asked, QStringList{QStringLiteral("This identifier configures modules: send anyway?")});
    rig.run(10, false);
    QCOMPARE(sentTo(0x011, 0xEE), 0);
    answer = true;
    sender->pressSend(0);
    rig.run(10, false);
    // Two questions for two presses: the earlier refusal is not remembered, and neither press
    // skips the question.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(sentTo(0x011, 0xEE), 1);
}

void TestMonitorWindow::savesWhatIsShown()
{
    Rig rig;
    MonitorWindow *monitor = openMonitor(rig);
    QVERIFY(monitor);
    // The filter takes a space-separated list and applies as the text changes, so the row count
    // can be read without a refresh.
    monitor->findChild<QLineEdit *>(QStringLiteral("_leIdFilter"))->setText(QStringLiteral("123 18FF0102"));
    const int shown = monitor->traceModel()->rowCount();
    QVERIFY(shown > 0);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shown.log"));
    QVERIFY(monitor->saveShown(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    int lines = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        LogFrame f;
        // The empty piece after the final newline does not parse and is skipped.
        if (!parseLogLine(line, &f))
            continue;
        ++lines;
        QVERIFY(f.id == 0x123 || f.id == 0x18FF0102);
        QCOMPARE(f.interface, QByteArray("sim0"));
    }
    // The bus has not run since shown was read, so each row must have given exactly one readable
    // line.
    QCOMPARE(lines, shown);
}

QTEST_MAIN(TestMonitorWindow)
#include "tst_monitorwindow.moc"
