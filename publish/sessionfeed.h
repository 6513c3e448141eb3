#pragma once

#include "can/canmessage.h"
#include "publish/publishfeed.h"

#include <QHash>
#include <QObject>

#include <memory>

class Clock;
class Device;
class MqttPublisher;
class Session;

// A PublishFeed on a session's signals: its readings and departures as they
// happen, and settings and health at the owner's health round (round()), for
// the window and a headless run alike. Widget-free; the session's thread.
class SessionFeed : public QObject
{
    Q_OBJECT

public:
    // Nothing is owned; `session`, `publisher` and `clock` (the session's
    // clock, whose nowNs() scale the decoded times are on) outlive this.
    // `rateHz` 0: every set.
    SessionFeed(Session *session, MqttPublisher *publisher, Clock *clock, double rateHz, QObject *parent = nullptr);
    ~SessionFeed() override;

    PublishFeed *feed() const { return _feed.get(); }
    // A command a page sent to `device`.
    void commandSent(const Device *device, const CANMessage &frame);
    // The health round: settings confirmed, each module's health once a second.
    void round();

private:
    Session *_session;
    std::unique_ptr<PublishFeed> _feed;
    // Why a record that is about to go goes, told by timedOut before departed.
    QHash<const Device *, QString> _why;
    bool _ending = false; // the application quits
};
