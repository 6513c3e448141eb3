// The feed's messages from records and the health monitor, on a stepped clock.

#include "publish/messagesink.h"
#include "publish/publishfeed.h"

#include "can/clock.h"
#include "devices/imu.h"
#include "devices/modulekind.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"
#include "devices/protocol.h"
#include "health/healthmonitor.h"
#include "record/modulecsv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

namespace {

// Nanoseconds in one millisecond. Clock readings and frame stamps here are in nanoseconds, while
// WallUs is in microseconds.
const qint64 Ms = 1000000;
// 2027-01-02T12:00:00Z, the wall clock when the test clock reads StartNs.
const qint64 WallUs = 1798891200000000;
// Each feed is built while the clock reads this, so a stamp t should come out as WallUs plus (t -
// StartNs) / 1000 microseconds. Starting at 5 s rather than 0 makes a mix-up of the two clocks
// show in the message times.
const qint64 StartNs = 5000 * Ms;

// One publish call as the feed made it, with its delivery flags, so a test can check both the text
// and how it was to be sent.
struct Sent
{
    QByteArray topic;
    QByteArray payload;
    int qos;
    bool retain;
    // A payload that does not parse gives an empty object, so a broken message shows up as failed
    // comparisons and not as a crash.
    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
    // QoS and retain are left out of the comparison. indexOf() uses this to find a message's place
    // in the whole list, and of two messages with equal topic and payload it finds the earlier.
    bool operator==(const Sent &other) const { return topic == other.topic && payload == other.payload; }
};

// Keeps messages in memory on the calling thread, so a test can look at the result as soon as the
// feed's method returns, with no broker and no waiting.
class ListSink : public MessageSink
{
public:
    void publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain) override
    {
        // Appended in call order across all topics; the check that a module is told found before
        // its first reading rests on this.
        sent.append({topic, payload, qos, retain});
    }
    // Copies the messages of exactly this topic, oldest first, with no wildcards. The list is
    // empty when nothing was sent, so callers check its size before first() or use value(0).
    QVector<Sent> on(const QByteArray &topic) const
    {
        QVector<Sent> out;
        for (const Sent &s : sent) {
            if (s.topic == topic)
                out << s;
        }
        return out;
    }
    QVector<Sent> sent;
};

// The caller owns the record. Only the mode varies, so the topic's serial 2001 and the expected
// values hold in every test that uses it.
Ovira *makeOvira(quint8 mode)
{
    auto *o = new Ovira;
    o->serialNumber = 2001;
    o->canId = 0x430;
    o->version = 1.55f;
    o->baudIndex = 3;
    o->transmitRate = 2;
    o->canMode = mode;
    for (int i = 0; i < 8; ++i) {
        // The odd fraction lies below the shown decimals and must be rounded away: port 1 is
        // -3.0004 and is expected as -3.0, port 4 is 3 * 1.25 - 3.0004 = 0.7496 and is expected as
        // 0.75.
        o->pressure[i] = i * 1.25 - 3.0004;
        o->voltage[i] = 0.1 * i + 0.00049;
    }
    o->batteryVolts = 12.094;
    // More digits than are published: the reading is expected to say 30.4, while the battery's
    // 12.094 must come through whole.
    o->boardTemp = 30.4180064309;
    return o;
}

// The caller owns the record. Its three accelerations and three rates make up the six channels of
// a whole row.
IMU *makeImu()
{
    auto *imu = new IMU;
    imu->serialNumber = 257;
    imu->canId = 0x100;
    imu->version = 2.1f;
    imu->infoReceived = true;
    for (int i = 0; i < 3; ++i) {
        imu->accel[i] = 0.5 * i - 0.25;
        imu->rate[i] = 10.0 * i + 0.125;
    }
    return imu;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first for its rows. Every test builds its own clock, sink and feed, so nothing carries over
// between them.
class TestPublishFeed : public QObject
{
    Q_OBJECT

private slots:
    void readingHoldsEveryColumnOfTheKindTable_data();
    void readingHoldsEveryColumnOfTheKindTable();
    void readingNamesAndUnits();
    void missingValueIsNull();
    void oneReadingPerWholeRow_data();
    void oneReadingPerWholeRow();
    void rateLimit_data();
    void rateLimit();
    void settingsRetainedWhenTheyChange();
    void settingsWaitForTheModulesAnswer();
    void healthEverySecond();
    void eventsOfModulesFoundAndLost();
    void anotherModuleAtTheSameRecordStartsAfresh();
    void jsonStringsAreEscaped_data();
    void jsonStringsAreEscaped();
};

void TestPublishFeed::readingHoldsEveryColumnOfTheKindTable_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("channels");
    // Eight ports plus battery and board temperature make 10 channels; with both pressure and
    // voltage it is 16 + 2 = 18.
    QTest::newRow("Ovira8 pressure") << int(Ovira::CanModePressure) << 10;
    QTest::newRow("Ovira8 voltage") << int(Ovira::CanModeVoltage) << 10;
    QTest::newRow("Ovira8 both") << int(Ovira::CanModeBoth) << 18;
}

void TestPublishFeed::readingHoldsEveryColumnOfTheKindTable()
{
    QFETCH(int, mode);
    QFETCH(int, channels);
    ManualClock clock(StartNs);
    ListSink sink;
    // A rate of 0 means no limit, so every decoded row gives a reading.
    PublishFeed feed(&sink, "lab/rig1", &clock, 0, WallUs);
    std::unique_ptr<Ovira> ovira(makeOvira(quint8(mode)));
    clock.advanceMs(250);
    // The stamp lies 3 ms before the clock's 250 ms, so the message must say .247. A feed that
    // used the time of the call would say .250 and fail.
    feed.decoded(ovira.get(), 0, clock.nowNs() - 3 * Ms);

    const QVector<Sent> readings = sink.on("lab/rig1/Ovira8/2001/reading");
    QCOMPARE(readings.size(), 1);
    QCOMPARE(readings.first().qos, 0);
    QCOMPARE(readings.first().retain, false);
    const QJsonObject o = readings.first().json();
    // The time is compared as raw text because a parsed double would not show whether all six
    // decimals were written.
    QCOMPARE(o.value("module").toString(), QString("Ovira8 2001"));
    // The frame's arrival, on the wall clock, to the microsecond.
    QCOMPARE(readings.first().payload.contains("\"time\":1798891200.247000,"), true);
    const QJsonArray got = o.value("channels").toArray();
    // What is expected comes from the CSV code itself, so a column added, renamed or reordered
    // there must appear in the readings as well.
    const QStringList columns = ModuleCsv::columns(ovira.get());
    const QVector<double> values = ModuleCsv::values(ovira.get(), 0);
    const QVector<int> decimals = ModuleCsv::decimals(ovira.get());
    // Both sizes are checked before the loop, since at() must not be called past the end of either
    // list.
    QCOMPARE(got.size(), channels);
    QCOMPARE(columns.size(), channels);
    for (int i = 0; i < channels; ++i) {
        const QJsonObject c = got.at(i).toObject();
        // The message keeps name and unit apart; joined again they must give the CSV header, such
        // as "Port 1 [kPa]".
        QCOMPARE(QStringLiteral("%1 [%2]").arg(c.value("name").toString(), c.value("unit").toString()),
                 columns.at(i));
        // The value as the CSV's cell reads it.
        QCOMPARE(c.value("value").toDouble(), ModuleCsv::number(values.at(i), decimals.at(i)).toDouble());
    }
}

void TestPublishFeed::readingNamesAndUnits()
{
    ManualClock clock(StartNs);
    ListSink sink;
    PublishFeed feed(&sink, "k", &clock, 0, WallUs);
    std::unique_ptr<Ovira> ovira(makeOvira(Ovira::CanModePressure));
    // No stamp is given here, only -1. The clock has not moved since the feed was built, so the
    // reading is expected at exactly WallUs.
    feed.decoded(ovira.get(), 0, -1);
    const QVector<Sent> readings = sink.on("k/Ovira8/2001/reading");
    QCOMPARE(readings.size(), 1);
    const QJsonArray c = readings.first().json().value("channels").toArray();
    QCOMPARE(c.size(), 10);
    QCOMPARE(c.at(0).toObject().value("name").toString(), QString("Port 1"));
    QCOMPARE(c.at(0).toObject().value("unit").toString(), QString("kPa"));
    QCOMPARE(c.at(0).toObject().value("value").toDouble(), -3.0);
    QCOMPARE(c.at(8).toObject().value("name").toString(), QString("Battery"));
    QCOMPARE(c.at(8).toObject().value("unit").toString(), QString("V"));
    QCOMPARE(c.at(8).toObject().value("value").toDouble(), 12.094);
    QCOMPARE(c.at(9).toObject().value("unit").toString(), QString("deg C"));
    QCOMPARE(c.at(9).toObject().value("value").toDouble(), 30.4);
    QCOMPARE(readings.first().payload.contains("\"time\":1798891200.000000,"), true);
    // Told found first, at the reading's time.
    const QVector<Sent> events = sink.on("k/events");
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().json().value("event").toString(), QString("module found"));
    QCOMPARE(events.first().json().value("time").toDouble(), readings.first().json().value("time").toDouble());
    // Looks both up in the list of all topics, as the filtered lists cannot show which of the two
    // was sent first.
    QVERIFY(sink.sent.indexOf(events.first()) < sink.sent.indexOf(readings.first()));
}

void TestPublishFeed::missingValueIsNull()
{
    ManualClock clock(StartNs);
    ListSink sink;
    PublishFeed feed(&sink, "k", &clock, 0, WallUs);
    std::unique_ptr<Ovira> ovira(makeOvira(Ovira::CanModePressure));
    // NaN is how a record holds a value it does not have. JSON has no NaN, so writing the number
    // as it is would make the whole message unreadable.
    ovira->pressure[2] = std::numeric_limits<double>::quiet_NaN();
    feed.decoded(ovira.get(), 0, -1);
    QJsonParseError error;
    // value(0) gives an empty message if none was sent, which then fails the parse check below
    // instead of asserting.
    const QJsonObject o = QJsonDocument::fromJson(sink.on("k/Ovira8/2001/reading").value(0).payload, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray c = o.value("channels").toArray();
    // isNull() is false for an absent key, so the channel must be there with an explicit null. The
    // next check shows that the ports after it keep their places.
    QVERIFY(c.at(2).toObject().value("value").isNull());
    QCOMPARE(c.at(3).toObject().value("value").toDouble(), 0.75);
}

void TestPublishFeed::oneReadingPerWholeRow_data()
{
    QTest::addColumn<QVector<int>>("sets");
    QTest::addColumn<int>("readings");
    // A row is whole when a rate set follows an acceleration set. Either alone, or the two in
    // reverse, gives no reading.
    QTest::newRow("accel then rate") << QVector<int>{IMU::DecodedAccel, IMU::DecodedRate} << 1;
    QTest::newRow("rate alone") << QVector<int>{IMU::DecodedRate} << 0;
    QTest::newRow("accel alone") << QVector<int>{IMU::DecodedAccel} << 0;
    QTest::newRow("rate, accel") << QVector<int>{IMU::DecodedRate, IMU::DecodedAccel} << 0;
    QTest::newRow("two rows") << QVector<int>{0, 1, 0, 1} << 2;
    // The second rate in a row has no acceleration of its own since the last reading, so it gives
    // nothing: two readings from three rate sets.
    QTest::newRow("missed accel") << QVector<int>{0, 1, 1, 0, 1} << 2;
    // A call with set -1 completes no row and must not disturb the pair that follows it.
    QTest::newRow("no set") << QVector<int>{-1, 0, 1} << 1;
}

void TestPublishFeed::oneReadingPerWholeRow()
{
    QFETCH(QVector<int>, sets);
    QFETCH(int, readings);
    ManualClock clock(StartNs);
    ListSink sink;
    PublishFeed feed(&sink, "k", &clock, 0, WallUs);
    std::unique_ptr<IMU> imu(makeImu());
    for (int set : sets)
        feed.decoded(imu.get(), set, -1);
    QCOMPARE(sink.on("k/IMU/257/reading").size(), readings);
    // first() needs a non-empty list, so the channels are looked at only where a reading is
    // expected.
    if (readings > 0)
        QCOMPARE(sink.on("k/IMU/257/reading").first().json().value("channels").toArray().size(), 6);
}

void TestPublishFeed::rateLimit_data()
{
    QTest::addColumn<double>("setsPerSecond");
    QTest::addColumn<double>("rateHz");
    QTest::addColumn<qint64>("jitterUs"); // sets alternately this much late and early
    QTest::addColumn<int>("readings");    // in 10 s
    // A jittered run spans a little more than 10 s of steps: one more may go.
    QTest::addColumn<int>("slack");
    QTest::newRow("every set") << 100.0 << 0.0 << qint64(0) << 1000 << 0;
    // Over 10 s there are 1000 sets and room for 10 readings a second, so every tenth set goes:
    // 100.
    QTest::newRow("100 sets/s at 10 Hz") << 100.0 << 10.0 << qint64(0) << 100 << 0;
    QTest::newRow("250 sets/s at 1 Hz") << 250.0 << 1.0 << qint64(0) << 10 << 0;
    QTest::newRow("10 sets/s at 5 Hz") << 10.0 << 5.0 << qint64(0) << 50 << 0;
    // The limit only holds readings back. With 3 sets a second under a 10 Hz limit, all 30 go and
    // none is repeated to fill the rate.
    QTest::newRow("rate above the sets'") << 3.0 << 10.0 << qint64(0) << 30 << 0;
    // The module's own clock against the host's: every set still goes.
    QTest::newRow("10 sets/s at 10 Hz, jitter") << 10.0 << 10.0 << qint64(2000) << 100 << 0;
    QTest::newRow("100 sets/s at 10 Hz, jitter") << 100.0 << 10.0 << qint64(2000) << 100 << 1;
}

void TestPublishFeed::rateLimit()
{
    QFETCH(double, setsPerSecond);
    QFETCH(double, rateHz);
    QFETCH(qint64, jitterUs);
    QFETCH(int, readings);
    ManualClock clock(StartNs);
    ListSink sink;
    PublishFeed feed(&sink, "k", &clock, rateHz, WallUs);
    std::unique_ptr<Ovira> ovira(makeOvira(Ovira::CanModePressure));
    // Ten seconds' worth of sets, which is what the expected counts are based on.
    const int sets = int(setsPerSecond * 10);
    const qint64 periodNs = qint64(1e9 / setsPerSecond);
    for (int i = 0; i < sets; ++i) {
        // Even sets come late and odd ones early. With 2000 us at 10 sets a second, the gaps
        // alternate between 96 and 104 ms, so a limit that demanded a full 100 ms would wrongly
        // drop every set after the short gap.
        const qint64 jitter = (i % 2 ? -1 : 1) * jitterUs * 1000;
        // The clock stands still throughout; only the stamps move, so the limit must go by the
        // arrival times of the frames.
        feed.decoded(ovira.get(), 0, StartNs + i * periodNs + jitter);
    }
    QFETCH(int, slack);
    const QVector<Sent> sent = sink.on("k/Ovira8/2001/reading");
    QVERIFY2(sent.size() >= readings && sent.size() <= readings + slack, qPrintable(QString::number(sent.size())));
    // The feed's own counter must agree with what reached the sink, so sets held back by the limit
    // are not counted.
    QCOMPARE(feed.readingsPublished(), quint64(sent.size()));
    // Never two within half a period.
    if (rateHz > 0) {
        // Counts alone would not show readings bunched together. At 10 Hz, neighbours must be at
        // least 0.05 s apart, which leaves room for the jitter.
        const auto timeOf = [](const Sent &s) { return s.json().value("time").toDouble(); };
        for (int i = 1; i < sent.size(); ++i)
            QVERIFY2(timeOf(sent.at(i)) - timeOf(sent.at(i - 1)) >= 0.5 / rateHz, qPrintable(QString::number(i)));
    }
}

void TestPublishFeed::settingsRetainedWhenTheyChange()
{
    ManualClock clock(StartNs);
    ListSink sink;
    PublishFeed feed(&sink, "k", &clock, 0, WallUs);
    std::unique_ptr<Ovira> ovira(makeOvira(Ovira::CanModePressure));
    HealthMonitor health;
    health.track(ovira.get(), clock.nowNs());
    // Plain pointers to the record that the unique_ptr owns; the list must not be used after it is
    // gone.
    const QVector<Device *> devices{ovira.get()};

    feed.refresh(devices, health);
    QVector<Sent> settings = sink.on("k/Ovira8/2001/settings");
    QCOMPARE(settings.size(), 1);
    // Unlike readings, settings go at QoS 1 and retained, so a later subscriber still learns them.
    QCOMPARE(settings.first().qos, 1);
    QCOMPARE(settings.first().retain, true);
    QJsonObject s = settings.first().json().value("settings").toObject();
    QCOMPARE(s.value("Kind").toString(), QString("Ovira8"));
    QCOMPARE(s.value("Serial").toString(), QString("2001"));
    QCOMPARE(s.value("CAN ID").toString(), QString("0x430"));
    QCOMPARE(s.value("Mode").toString(), QString("Pressure"));
    // No command was sent for this module, so its settings rest on what it announced.
    QCOMPARE(settings.first().json().value("confirmed").toString(), QString("announced"));

    // A later round with nothing changed must not send the settings again.
    clock.advanceMs(500);
    feed.refresh(devices, health);
    QCOMPARE(sink.on("k/Ovira8/2001/settings").size(), 1);

    // Changed in the record with no command pending, so the next round publishes it at once. The
    // test below covers a change that was asked for.
    ovira->canMode = Ovira::CanModeVoltage;
    feed.refresh(devices, health);
    settings = sink.on("k/Ovira8/2001/settings");
    QCOMPARE(settings.size(), 2);
    QCOMPARE(settings.last().json().value("settings").toObject().value("Mode").toString(), QString("Voltage"));
}

// A configuration sent: the record holds what was asked at once, the topic
// only once the module has announced it took it.
void TestPublishFeed::settingsWaitForTheModulesAnswer()
{
    ManualClock clock(StartNs);
    ListSink sink;
    PublishFeed feed(&sink, "k", &clock, 0, WallUs);
    std::unique_ptr<Ovira> ovira(makeOvira(Ovira::CanModePressure));
    HealthMonitor health;
    health.connectionOpened(ovira->baudIndex, clock.nowNs());
    health.track(ovira.get(), clock.nowNs());
    const QVector<Device *> devices{ovira.get()};
    feed.refresh(devices, health);
    QCOMPARE(sink.on("k/Ovira8/2001/settings").size(), 1);

    ovira->canId = 0x520;
    // Tells the monitor that a command is under way. From here the record's new CAN ID is only a
    // wish, and the refresh below must not publish it.
    health.sent(ovira.get(), oviraConfigFrame(*ovira, 20000), clock.nowNs(), QTime(14, 2, 11));
    clock.advanceMs(500);
    feed.refresh(devices, health);
    QCOMPARE(sink.on("k/Ovira8/2001/settings").size(), 1);

    // The module's answer: the same serial, the new base ID, and the mode and rate as the record
    // has them, so it agrees with what was asked.
    Announcement a;
    a.kind = Device::KindOvira;
    a.serialNumber = 2001;
    a.baseId = 0x520;
    a.settings = oviraSettingsByte(ovira->canMode, ovira->transmitRate);
    health.announced(ovira.get(), a, clock.nowNs());
    clock.advanceMs(500);
    feed.refresh(devices, health);
    const QVector<Sent> settings = sink.on("k/Ovira8/2001/settings");
    QCOMPARE(settings.size(), 2);
    QCOMPARE(settings.last().retain, true);
    QCOMPARE(settings.last().json().value("settings").toObject().value("CAN ID").toString(), QString("0x520"));
    QVERIFY2(settings.last().json().value("confirmed").toString().startsWith("Configuration applied"),
             qPrintable(settings.last().json().value("confirmed").toString()));
    const QVector<Sent> events = sink.on("k/events");
    // The round that publishes the confirmed settings also tells the command's outcome as an
    // event, and nothing follows it.
    QCOMPARE(events.last().json().value("event").toString(), QString("command concluded"));
    QVERIFY(events.last().json().value("details").toString().startsWith("Configuration applied"));
}

void TestPublishFeed::healthEverySecond()
{
    ManualClock clock(StartNs);
    ListSink sink;
    PublishFeed feed(&sink, "k", &clock, 0, WallUs);
    std::unique_ptr<Ovira> ovira(makeOvira(Ovira::CanModePressure));
    HealthMonitor health;
    health.track(ovira.get(), clock.nowNs());
    // Ten frames stamped 1 ms apart, so the first health message must count 10.
    for (int i = 0; i < 10; ++i)
        health.frame(ovira.get(), 0x430, clock.nowNs() + i * Ms, clock.nowNs() + i * Ms);
    const QVector<Device *> devices{ovira.get()};
    // Health rounds every 500 ms for 5 s: one message a second, the first at once.
    for (int i = 0; i <= 10; ++i) {
        feed.refresh(devices, health);
        clock.advanceMs(500);
    }
    const QVector<Sent> h = sink.on("k/Ovira8/2001/health");
    QCOMPARE(h.size(), 6);
    QCOMPARE(h.first().qos, 0);
    QCOMPARE(h.first().json().value("frames").toInt(), 10);
    QCOMPARE(h.first().json().value("module").toString(), QString("Ovira8 2001"));
    QVERIFY(h.first().json().contains("frames_per_second"));
    QVERIFY(h.first().json().contains("gaps"));
    QCOMPARE(h.at(1).payload.contains("\"time\":1798891201.000000,"), true);
}

void TestPublishFeed::eventsOfModulesFoundAndLost()
{
    ManualClock clock(StartNs);
    ListSink sink;
    PublishFeed feed(&sink, "k", &clock, 0, WallUs);
    std::unique_ptr<Ovira> ovira(makeOvira(Ovira::CanModePressure));
    std::unique_ptr<IMU> imu(makeImu());
    HealthMonitor health;
    feed.refresh({ovira.get(), imu.get()}, health);
    // The same modules again: a second round must not tell them as found once more.
    feed.refresh({ovira.get(), imu.get()}, health);
    // This tells the module lost with a reason. The empty round that follows must then tell only
    // the IMU lost, without a reason, and not this module a second time.
    feed.departed(ovira.get(), "timed out; silent since 12:00:00");
    // A closed tab: the record goes with no departure.
    feed.refresh({}, health);

    const QVector<Sent> events = sink.on("k/events");
    QStringList told;
    for (const Sent &e : events) {
        QCOMPARE(e.qos, 1);
        QCOMPARE(e.retain, false);
        const QJsonObject o = e.json();
        // A missing field reads as an empty string, so an event without details ends in a bare
        // bar.
        told << QStringLiteral("%1|%2|%3").arg(o.value("event").toString(), o.value("module").toString(),
                                               o.value("details").toString());
    }
    QCOMPARE(told, QStringList({"module found|Ovira8 2001|", "module found|IMU 257|",
                                "module lost|Ovira8 2001|timed out; silent since 12:00:00", "module lost|IMU 257|"}));
}

void TestPublishFeed::anotherModuleAtTheSameRecordStartsAfresh()
{
    ManualClock clock(StartNs);
    ListSink sink;
    PublishFeed feed(&sink, "k", &clock, 1.0, WallUs);
    std::unique_ptr<Ovira> ovira(makeOvira(Ovira::CanModePressure));
    feed.decoded(ovira.get(), 0, StartNs);
    // The same address now holds another module: its own topic, its own rate.
    ovira->serialNumber = 2002;
    // Only 1 ms after the other module's reading, far inside the 1 Hz period. It goes out only if
    // the feed tells modules apart by more than the record's address.
    feed.decoded(ovira.get(), 0, StartNs + Ms);
    QCOMPARE(sink.on("k/Ovira8/2001/reading").size(), 1);
    QCOMPARE(sink.on("k/Ovira8/2002/reading").size(), 1);
    QCOMPARE(sink.on("k/Ovira8/2002/reading").first().json().value("module").toString(), QString("Ovira8 2002"));
}

void TestPublishFeed::jsonStringsAreEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "Port 1";
    QTest::newRow("quote") << "say \"hi\"";
    QTest::newRow("backslash") << "a\\b";
    // Raw control characters are not allowed inside a JSON string, so the tab and the newline must
    // be written as escapes.
    QTest::newRow("control") << "tab\there\nnew";
    QTest::newRow("unicode") << QString::fromUtf8("25 °C, Δ");
}

void TestPublishFeed::jsonStringsAreEscaped()
{
    QFETCH(QString, text);
    // jsonString() brings its own quotation marks, so none are added here.
    const QByteArray doc = "{\"s\":" + PublishFeed::jsonString(text) + '}';
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(doc, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Checks the round trip through Qt's parser, not the spelling of the escapes: any valid form
    // will do.
    QCOMPARE(o.value("s").toString(), text);
}

// No widgets are used, so the test runs without a display.
QTEST_GUILESS_MAIN(TestPublishFeed)
#include "tst_publishfeed.moc"
