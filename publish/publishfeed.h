#pragma once

#include "devices/rowassembler.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

class Clock;
class Device;
class HealthMonitor;
class MessageSink;

// Turns what the program learns of its modules into MQTT messages:
//   PREFIX/<kind>/<serial>/reading   one JSON object per complete set, at most `rateHz` a second
//   PREFIX/<kind>/<serial>/settings  retained, once the module has confirmed them
//   PREFIX/<kind>/<serial>/health    every second
//   PREFIX/events                    QoS 1: modules found and lost, commands concluded
// Channel names, units and resolution come from the kind table's columns,
// so a reading's values read as the module CSV's cells. Widget-free; GUI
// thread (the same thread that decodes), every call returns at once.
class PublishFeed
{
public:
    static const qint64 HealthPeriodNs = 1000000000;

    // `sink` and `clock` are not owned and outlive the feed. `rateHz` 0:
    // every set. Times in the messages are wall-clock seconds since 1970,
    // `wallUsAtNow` being the wall time (microseconds) at the clock's present.
    PublishFeed(MessageSink *sink, const QString &prefix, Clock *clock, double rateHz, qint64 wallUsAtNow);
    // The wall clock now, in microseconds since 1970.
    static qint64 wallUsNow();

    // `device` decoded `set`, from a frame that arrived at `arrivedNs` on the
    // feed's clock (-1: now). A message goes out once the kind's row is whole.
    void decoded(const Device *device, int set, qint64 arrivedNs);
    // The health round: modules new since the last one are told, settings a
    // module confirmed go out, and each module's health once a second.
    void refresh(const QVector<Device *> &devices, const HealthMonitor &health);
    // `device` is about to go: `why` says so in the event.
    void departed(const Device *device, const QString &why);
    void event(const QString &event, const QString &module, const QString &details);
    // The same, timed at `atNs` on the feed's clock.
    void event(const QString &event, const QString &module, const QString &details, qint64 atNs);

    quint64 readingsPublished() const { return _readings; }
    QByteArray topicBase(const Device *device) const;

    // "Port 1 [kPa]" -> "Port 1" and "kPa"; a column without a unit has "".
    static void splitColumn(const QString &column, QString *name, QString *unit);
    // A JSON string, quotes included.
    static QByteArray jsonString(const QString &text);

private:
    struct Module
    {
        int kind = 0;
        quint16 serial = 0;
        QByteArray topic;  // "PREFIX/Ovira8/2001/"
        QByteArray readingTopic;
        QByteArray head;   // {"module":"Ovira8 2001",
        RowAssembler row; // the sets of the row being gathered
        qint64 nextNs = -1; // the next reading may go from here on (rate limit)
        qint64 lastSetNs = -1; // the last whole row's arrival
        // The reading layout, read again when the settings byte changes.
        int layoutSettings = -1;
        QVector<QByteArray> channelHeads; // {"name":"Port 1","unit":"kPa","value":
        QVector<int> decimals;
        QByteArray settings; // the last settings sent
        qint64 healthNs = -1;
        bool told = false;    // its "module found" went out
        bool waiting = false; // a command's check was under way at the last round
    };

    Module *moduleOf(const Device *device);
    void readLayout(Module *m, const Device *device, int settingsByte);
    QByteArray timeField(qint64 clockNs) const;
    QByteArray settingsJson(const Device *device, const QString &confirmation) const;
    QByteArray healthJson(const Device *device, const HealthMonitor &health, qint64 nowNs) const;

    MessageSink *_sink;
    QByteArray _prefix;
    Clock *_clock;
    qint64 _periodNs; // 0: every set
    qint64 _wallUsAtClockZero;
    QHash<const Device *, Module> _modules;
    quint64 _readings = 0;
};
