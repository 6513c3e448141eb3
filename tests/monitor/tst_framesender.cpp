/*
 * Checks the way from a typed send form to frames going out on time. checkSendForm() turns text
 * into a SendRow or returns a problem, configuresModules() tells whether an identifier needs a
 * confirmation, and SendSchedule hands out the rows that are due. The schedule gets its time as an
 * argument in nanoseconds, so the tests move the clock themselves and never wait. A row has to
 * pass the form check before it is started.
 */
#include "monitor/framesender.h"

#include "can/busdriver.h"
#include "devices/device.h"
#include "devices/modulekind.h"

#include <QTest>

class TestFrameSender : public QObject
{
    Q_OBJECT

private slots:
    void checksTheForm_data();
    void checksTheForm();
    void asksForWhatModulesHear_data();
    void asksForWhatModulesHear();
    void repeatsOnTheClock();
    void lateRowSendsOnce();
};

void TestFrameSender::checksTheForm_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("period");
    // Empty means the form is fine. In rows with a problem the columns after it are fillers that
    // the test does not read.
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QByteArray>("bytes"); // what goes out when fine
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("periodMs");

    // Plain ints, to match the type column and to allow Std | Rtr as a combined value.
    const int Std = PcanMessageType::Standard, Ext = PcanMessageType::Extended, Rtr = PcanMessageType::Rtr;
    QTest::newRow("standard, 3 bytes") << "123" << false << "01 02 A0" << false << "" << "" << QByteArray::fromHex("0102A0") << Std << 0;
    QTest::newRow("0x prefix, no spaces") << "0x7FF" << false << "0102" << false << "" << "" << QByteArray::fromHex("0102") << Std << 0;
    QTest::newRow("no data") << "10" << false << "" << false << "" << "" << QByteArray() << Std << 0;
    QTest::newRow("8 bytes") << "10" << false << "0011223344556677" << false << "" << "" << QByteArray::fromHex("0011223344556677") << Std << 0;
    QTest::newRow("extended, every 100 ms") << "18FF0102" << true << "AA" << false << "100" << "" << QByteArray::fromHex("AA") << Ext << 100;
    // A remote frame carries no data of its own, so the typed bytes only set the length asked for:
    // 0000 is two bytes.
    QTest::newRow("remote asks 2 bytes") << "7DF" << false << "0000" << true << "" << "" << QByteArray(2, '\0') << (Std | Rtr) << 0;
    QTest::newRow("extended remote") << "1FFFFFFF" << true << "" << true << "" << "" << QByteArray() << (Ext | Rtr) << 0;
    QTest::newRow("every 1 ms") << "10" << false << "" << false << "1" << "" << QByteArray() << Std << 1;
    QTest::newRow("odd hex digits") << "10" << false << "012" << false << "" << "Odd number of hex digits in the data" << QByteArray() << 0 << 0;
    QTest::newRow("9 bytes") << "10" << false << "001122334455667788" << false << "" << "More than 8 data bytes" << QByteArray() << 0 << 0;
    // The message names only the offending character, not the whole text.
    QTest::newRow("not hex data") << "10" << false << "0G" << false << "" << "Data is not hexadecimal: G" << QByteArray() << 0 << 0;
    // 0x800 is one past the 11-bit end 7FF. The same digits would be fine with extended set.
    QTest::newRow("11-bit beyond 7FF") << "800" << false << "" << false << "" << "Identifier out of range: 11-bit identifiers end at 7FF" << QByteArray() << 0 << 0;
    QTest::newRow("29-bit beyond") << "20000000" << true << "" << false << "" << "Identifier out of range: 29-bit identifiers end at 1FFFFFFF" << QByteArray() << 0 << 0;
    // 17 hex digits do not fit even 64 bits. The form must still call this out of range, not
    // mistake the failed conversion for text that is not hexadecimal.
    QTest::newRow("very long identifier") << "123456789ABCDEF01" << true << "" << false << "" << "Identifier out of range: 29-bit identifiers end at 1FFFFFFF" << QByteArray() << 0 << 0;
    // A single space counts as no identifier, so the text is trimmed before it is judged.
    QTest::newRow("identifier missing") << " " << false << "" << false << "" << "Identifier missing" << QByteArray() << 0 << 0;
    QTest::newRow("identifier not hex") << "12Z" << false << "" << false << "" << "Identifier is not hexadecimal: 12Z" << QByteArray() << 0 << 0;
    QTest::newRow("period 0") << "10" << false << "" << false << "0" << "Period below 1 ms" << QByteArray() << 0 << 0;
    QTest::newRow("period negative") << "10" << false << "" << false << "-5" << "Period below 1 ms" << QByteArray() << 0 << 0;
    QTest::newRow("period not whole") << "10" << false << "" << false << "0.5" << "Period is not a whole number of ms: 0.5" << QByteArray() << 0 << 0;
}

void TestFrameSender::checksTheForm()
{
    QFETCH(QString, identifier);
    QFETCH(bool, extended);
    QFETCH(QString, data);
    QFETCH(bool, remote);
    QFETCH(QString, period);
    QFETCH(QString, problem);
    QFETCH(QByteArray, bytes);
    QFETCH(int, type);
    QFETCH(int, periodMs);

    SendForm form{identifier, extended, data, remote, period};
    SendRow row;
    // A value no valid form can give, since periods are 0 or at least 1. It shows that a refused
    // form leaves the caller's row as it was.
    row.periodMs = -7;
    QCOMPARE(checkSendForm(form, &row), problem);
    if (!problem.isEmpty()) {
        QCOMPARE(row.periodMs, -7); // nothing filled in
        return;
    }
    // With base 16 toUInt() also accepts the 0x prefix, so the expected value comes straight from
    // the typed text.
    QCOMPARE(row.frame.id, identifier.trimmed().toUInt(nullptr, 16));
    QCOMPARE(row.frame.extended != 0, extended);
    QCOMPARE(int(row.frame.type), type);
    QCOMPARE(int(row.frame.length), bytes.size());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(row.frame.data), bytes.size()), bytes);
    QCOMPARE(row.periodMs, periodMs);
}

void TestFrameSender::asksForWhatModulesHear_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("asks");

    // Every kind's request, command and follow-up identifiers, from the kind table.
    for (const ModuleKind *kind : ModuleKinds) {
        QTest::addRow("%s request", kind->name) << kind->requestId << false << true;
        QTest::addRow("%s command", kind->name) << kind->commandId << false << true;
        // Zero means the kind has no follow-up identifier, and no row is made for it.
        if (kind->configFollowUpId)
            QTest::addRow("%s follow-up", kind->name) << kind->configFollowUpId << false << true;
    }
    QTest::newRow("Ovira8 configuration 0x009") << 0x009u << false << true;
    QTest::newRow("a foreign identifier") << 0x123u << false << false;
    QTest::newRow("a module's data identifier") << 0x200u << false << false;
    // Modules are matched on 11-bit identifiers only, so 0x011 as an extended frame needs no
    // question.
    QTest::newRow("extended with a command's number") << 0x011u << true << false;
}

void TestFrameSender::asksForWhatModulesHear()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(bool, asks);

    CANMessage frame(id);
    frame.extended = extended ? 1 : 0;
    // The format is held twice in the message, in extended and in type, so both are set to agree.
    frame.type = extended ? PcanMessageType::Extended : PcanMessageType::Standard;
    // The list of kinds makes no difference for these identifiers: with an empty list the question
    // must come just as it does with all three kinds present.
    QCOMPARE(configuresModules(frame, {}), asks);
    QCOMPARE(configuresModules(frame, {Device::KindImu, Device::KindOvira, Device::KindKelvo8}), asks);
    QCOMPARE(configuresModulesQuestion(), QStringLiteral("This identifier configures modules: send anyway?"));
}

void TestFrameSender::repeatsOnTheClock()
{
    // Nanoseconds in a millisecond; the schedule counts in nanoseconds, the form in milliseconds.
    const qint64 Ms = 1000000;
    SendSchedule schedule;
    SendRow fast, slow;
    QCOMPARE(checkSendForm({"100", false, "01", false, "10"}, &fast), QString());
    QCOMPARE(checkSendForm({"200", false, "02", false, "25"}, &slow), QString());
    const int a = schedule.start(fast, 0);
    const int b = schedule.start(slow, 0);
    // A started row is due at its start time, not one period later.
    QCOMPARE(schedule.nextDueNs(), qint64(0));
    QCOMPARE(schedule.takeDue(0).size(), 2); // both at once
    // The earlier of the two next times, 10 and 25 ms.
    QCOMPARE(schedule.nextDueNs(), 10 * Ms);
    QCOMPARE(schedule.takeDue(9 * Ms).size(), 0);
    int fastSent = 0, slowSent = 0;
    // Steps of 5 ms meet each due time exactly, because both periods are multiples of 5. A coarser
    // step would make rows late and change the counts.
    for (qint64 t = 10; t <= 100; t += 5) {
        for (const CANMessage &m : schedule.takeDue(t * Ms))
            (m.id == 0x100 ? fastSent : slowSent)++;
    }
    QCOMPARE(fastSent, 10); // 10, 20, ... 100
    QCOMPARE(slowSent, 4);  // 25, 50, 75, 100
    schedule.stop(a);
    QVERIFY(!schedule.isRunning(a));
    QVERIFY(schedule.isRunning(b));
    // At 100 ms both rows were sent, so the next times were 110 and 125. With the fast row stopped
    // only 125 is left.
    QCOMPARE(schedule.nextDueNs(), 125 * Ms);
    schedule.stopAll();
    QCOMPARE(schedule.runningCount(), 0);
    // -1 stands for nothing to wait for. It cannot be 0, which is a real due time, as the start of
    // this test shows.
    QCOMPARE(schedule.nextDueNs(), qint64(-1));
    QVERIFY(schedule.takeDue(1000 * Ms).isEmpty());
}

void TestFrameSender::lateRowSendsOnce()
{
    const qint64 Ms = 1000000;
    SendSchedule schedule;
    SendRow row;
    QCOMPARE(checkSendForm({"100", false, "", false, "10"}, &row), QString());
    schedule.start(row, 0);
    QCOMPARE(schedule.takeDue(0).size(), 1);
    // A second late: one frame, not a hundred, and the next a period on.
    QCOMPARE(schedule.takeDue(1000 * Ms).size(), 1);
    // The missed turns from 10 to 990 ms are dropped. Sending them all in a burst would flood the
    // bus after a stall.
    QCOMPARE(schedule.nextDueNs(), 1010 * Ms);
}

QTEST_GUILESS_MAIN(TestFrameSender)
#include "tst_framesender.moc"
