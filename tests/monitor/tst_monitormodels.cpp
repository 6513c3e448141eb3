/*
 * Feeds hand-made frames and health reports into a BusMonitor and checks what the trace and
 * by-identifier models show of them. Data takes one path throughout: addReceived, addSent or
 * addHealth stores it in the monitor, and a model shows it only once refresh() is called, which
 * returns whether anything changed. The monitor and decoder are declared before the model that
 * points to them, so they outlive it. No event loop or real clock is involved: times are plain
 * nanosecond values passed in by the tests.
 */
#include "monitor/busmonitor.h"
#include "monitor/framedecoder.h"
#include "monitor/ui/identifiermodel.h"
#include "monitor/ui/tracemodel.h"

#include <QSignalSpy>
#include <QTest>

namespace {
const qint64 Ms = 1000000;

// Frames sit 1 ms apart on channel 0, and their identifiers cycle through four values from
// firstId, so a count divisible by four gives each identifier an equal share. Byte 0 is the low
// eight bits of the arrival millisecond: a frame at 1000 ms carries 232. Row counts and times
// expected below are worked out from this pattern.
FrameBatch batchOf(int count, qint64 startMs, quint32 firstId = 0x100)
{
    FrameBatch batch;
    for (int i = 0; i < count; ++i) {
        ReceivedFrame r;
        r.channel = 0;
        r.msg = CANMessage(firstId + quint32(i % 4));
        r.msg.data[0] = quint8(startMs + i);
        r.arrivedNs = (startMs + i) * Ms;
        batch.append(r);
    }
    return batch;
}
}

// Qt Test runs each private slot as a test of its own, so every one builds a fresh monitor,
// decoder and model and shares no state with the others.
class TestMonitorModels : public QObject
{
    Q_OBJECT

private slots:
    // The _data suffix makes this the row supplier for the slot of the same name, which then runs
    // once per row.
    void traceResetsOncePerRefresh_data();
    void traceResetsOncePerRefresh();
    void pauseHoldsTheTrace();
    void traceFollowsTheRing();
    void filterAppliesToOldAndNew();
    void identifierViewResetsOncePerRefresh();
    void sentFramesAreTx();
    void identifierViewFilters();
    void healthChangesAreErrorRows();
};

void TestMonitorModels::traceResetsOncePerRefresh_data()
{
    QTest::addColumn<int>("batches");
    QTest::addColumn<int>("framesPerBatch");

    QTest::newRow("one frame") << 1 << 1;
    QTest::newRow("many small batches") << 50 << 3;
    QTest::newRow("one large batch") << 1 << 5000;
}

void TestMonitorModels::traceResetsOncePerRefresh()
{
    QFETCH(int, batches);
    QFETCH(int, framesPerBatch);

    BusMonitor monitor;
    FrameDecoder decoder;
    // The spies are connected before any frame is added, so they count from the model's first
    // change.
    TraceModel model(&monitor, &decoder);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    for (int tick = 0; tick < 3; ++tick) {
        for (int b = 0; b < batches; ++b)
            monitor.addReceived(batchOf(framesPerBatch, tick * 1000 + b * framesPerBatch));
        // Nothing reaches the view before its refresh.
        QCOMPARE(resets.count(), tick);
        // The return value matters as well as the signal: true means the model was reset, however
        // many batches came in since the last refresh.
        QVERIFY(model.refresh());
        QCOMPARE(resets.count(), tick + 1);
        // For "many small batches" this is 150, 300, then 450 rows. "One large batch" ends at
        // 15000, so the monitor's default capacity must be at least that or the count falls short.
        QCOMPARE(model.rowCount(), (tick + 1) * batches * framesPerBatch);
        // A refresh with nothing new does nothing.
        QVERIFY(!model.refresh());
        QCOMPARE(resets.count(), tick + 1);
    }
    // New frames must arrive by model reset alone. A row insertion per frame or batch would show
    // up here even if the row counts were right.
    QCOMPARE(inserts.count(), 0);
    QCOMPARE(model.resetCount(), quint64(3));
}

void TestMonitorModels::pauseHoldsTheTrace()
{
    BusMonitor monitor;
    FrameDecoder decoder;
    TraceModel model(&monitor, &decoder);
    monitor.addReceived(batchOf(10, 0));
    model.refresh();
    model.setPaused(true);
    monitor.addReceived(batchOf(10, 100));
    // Created after the first refresh, so that refresh's reset is not counted and the expected
    // totals start from zero.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QVERIFY(!model.refresh());
    QCOMPARE(model.rowCount(), 10);
    QCOMPARE(resets.count(), 0);
    // Capture went on: the frames are there once it resumes.
    QCOMPARE(monitor.ring().size(), 20);
    model.setPaused(false);
    QVERIFY(model.refresh());
    QCOMPARE(model.rowCount(), 20);
    QCOMPARE(resets.count(), 1);
}

void TestMonitorModels::traceFollowsTheRing()
{
    // A capacity of 100 against 60 + 70 = 130 frames forces the 30 oldest out, so rows have to
    // move along with the ring and not just be appended.
    BusMonitor monitor(100);
    FrameDecoder decoder;
    TraceModel model(&monitor, &decoder);
    monitor.addReceived(batchOf(60, 0));
    model.refresh();
    monitor.addReceived(batchOf(70, 1000));
    model.refresh();
    QCOMPARE(model.rowCount(), 100);
    // The oldest shown is the oldest kept: frame 30 of the first batch.
    QCOMPARE(model.frames({0}).first().timeNs, 30 * Ms);
    // The last row, 99, is the newest frame: index 69 of the second batch, which started at 1000
    // ms, hence 1069 ms.
    QCOMPARE(model.frames({99}).first().timeNs, (1000 + 69) * Ms);
    // Clearing the monitor also reaches the model only through a refresh, which must then drop
    // rows it already showed.
    monitor.clear();
    model.refresh();
    QCOMPARE(model.rowCount(), 0);
}

void TestMonitorModels::filterAppliesToOldAndNew()
{
    BusMonitor monitor;
    FrameDecoder decoder;
    TraceModel model(&monitor, &decoder);
    monitor.addReceived(batchOf(40, 0)); // 0x100..0x103, 10 each
    model.refresh();
    FrameFilter filter;
    QString error;
    // Identifiers in the filter text are hexadecimal and the range includes both ends: "101-102"
    // matches 0x101 and 0x102.
    QVERIFY(filter.setIdentifiers(QStringLiteral("101-102"), &error));
    model.setFilter(filter);
    // Starting the spy after setFilter means the single reset expected below is the one made by
    // refresh. That refresh must return true although no frame has arrived, because the filter
    // changed.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QVERIFY(model.refresh());
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 20);
    monitor.addReceived(batchOf(8, 100));
    model.refresh();
    // The eight new frames hold two of each identifier, so four pass the filter: 20 + 4 = 24.
    QCOMPARE(model.rowCount(), 24);
    for (const MonitorFrame &f : model.frames())
        QVERIFY(f.id == 0x101 || f.id == 0x102);
    QCOMPARE(model.index(0, TraceModel::Identifier).data().toString(), QStringLiteral("101"));
}

void TestMonitorModels::identifierViewResetsOncePerRefresh()
{
    BusMonitor monitor;
    FrameDecoder decoder;
    IdentifierModel model(&monitor, &decoder);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // Even batches start at 0x300 and odd ones at 0x2FC, so the higher identifiers arrive first.
    // That gives eight identifiers, each seen in ten of the 20 batches.
    for (int b = 0; b < 20; ++b)
        monitor.addReceived(batchOf(4, b * 10, 0x300 - 4 * quint32(b % 2)));
    QVERIFY(model.refresh(200 * Ms));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 8);
    // Sorted by identifier whatever the order they came in.
    QCOMPARE(model.index(0, IdentifierModel::Identifier).data().toString(), QStringLiteral("2FC"));
    QCOMPARE(model.index(7, IdentifierModel::Identifier).data().toString(), QStringLiteral("303"));
    QCOMPARE(model.index(0, IdentifierModel::Count).data().toString(), QStringLiteral("10"));
    // Nothing new and the marks too young to fade: no reset.
    QVERIFY(!model.refresh(210 * Ms));
    QCOMPARE(resets.count(), 1);
    // Byte 0 moved with every frame; a second and a half on it is no longer marked.
    QVERIFY(model.index(0, IdentifierModel::Bytes).data(IdentifierModel::ChangedRole).toInt() & 1);
    // Time alone makes this refresh return true: no frame was added, but the marks have run out
    // and the view must drop them.
    QVERIFY(model.refresh(2000 * Ms));
    QCOMPARE(resets.count(), 2);
    QCOMPARE(model.index(0, IdentifierModel::Bytes).data(IdentifierModel::ChangedRole).toInt(), 0);
}

void TestMonitorModels::sentFramesAreTx()
{
    BusMonitor monitor;
    FrameDecoder decoder;
    TraceModel model(&monitor, &decoder);
    CANMessage remote(0x18FF0102);
    remote.type = PcanMessageType::Extended | PcanMessageType::Rtr;
    remote.length = 0;
    // Channels are numbered from 0 in the monitor and from 1 in the view, so channel 2 is expected
    // as "3" below.
    monitor.addSent(2, remote, 5 * Ms);
    model.refresh();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, TraceModel::Direction).data().toString(), QStringLiteral("Tx"));
    QCOMPARE(model.index(0, TraceModel::Kind).data().toString(), QStringLiteral("remote"));
    QCOMPARE(model.index(0, TraceModel::Identifier).data().toString(), QStringLiteral("18FF0102"));
    QCOMPARE(model.index(0, TraceModel::Channel).data().toString(), QStringLiteral("3"));
}

void TestMonitorModels::identifierViewFilters()
{
    BusMonitor monitor;
    FrameDecoder decoder;
    IdentifierModel model(&monitor, &decoder);
    monitor.addReceived(batchOf(8, 0)); // 0x100..0x103
    CANMessage request(0x100);
    monitor.addSent(0, request, 20 * Ms);
    model.refresh(20 * Ms);
    // Rows are keyed by direction as well as identifier: four received identifiers plus the sent
    // 0x100 make five. The Tx row sorts right after the Rx row of the same identifier.
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.index(1, IdentifierModel::Identifier).data().toString(), QStringLiteral("100"));
    QCOMPARE(model.index(1, IdentifierModel::Direction).data().toString(), QStringLiteral("Tx"));
    FrameFilter filter;
    QString error;
    QVERIFY(filter.setIdentifiers(QStringLiteral("100-101"), &error));
    // Both conditions must hold. The range alone would leave three rows, Rx 100, Tx 100 and Rx
    // 101; the direction removes the middle one.
    filter.setDirection(FrameFilter::OnlyRx);
    model.setFilter(filter);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QVERIFY(model.refresh(21 * Ms));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(0, IdentifierModel::Direction).data().toString(), QStringLiteral("Rx"));
    QCOMPARE(model.index(1, IdentifierModel::Identifier).data().toString(), QStringLiteral("101"));
}

void TestMonitorModels::healthChangesAreErrorRows()
{
    BusMonitor monitor;
    FrameDecoder decoder;
    TraceModel model(&monitor, &decoder);
    BusHealth health;
    health.state = BusHealth::ErrorActive;
    health.errorCountersKnown = true;
    // The first health only says where the channel starts from.
    monitor.addHealth(1, health, 1 * Ms);
    // Repeating the same health adds nothing either, so the ring is still empty after two reports.
    monitor.addHealth(1, health, 2 * Ms);
    QCOMPARE(monitor.ring().size(), 0);
    // State and counter change together here but make one row, whose text carries both.
    health.state = BusHealth::ErrorPassive;
    health.txErrors = 128;
    monitor.addHealth(1, health, 3 * Ms);
    monitor.addHealth(1, health, 4 * Ms); // unchanged: no second row
    health.state = BusHealth::BusOff;
    monitor.addHealth(1, health, 5 * Ms);
    model.refresh();
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(0, TraceModel::Kind).data().toString(), QStringLiteral("error"));
    QCOMPARE(model.index(0, TraceModel::Channel).data().toString(), QStringLiteral("2"));
    QCOMPARE(model.index(0, TraceModel::Decoding).data().toString(), QStringLiteral("error passive (tx 128, rx 0)"));
    QCOMPARE(model.index(1, TraceModel::Decoding).data().toString(), QStringLiteral("bus off (tx 128, rx 0)"));
    QCOMPARE(model.index(1, TraceModel::Identifier).data().toString(), QString());
    // Error reports have no by-identifier row, and the kind filter hides them.
    QCOMPARE(monitor.identifiers().size(), 0);
    FrameFilter dataOnly;
    // setKinds takes a bit mask indexed by kind, so one shifted bit lets data frames through and
    // hides every other kind.
    dataOnly.setKinds(1u << MonitorFrame::Data);
    model.setFilter(dataOnly);
    model.refresh();
    QCOMPARE(model.rowCount(), 0);
}

// The moc include that follows is needed because a class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_MAIN(TestMonitorModels)
#include "tst_monitormodels.moc"
