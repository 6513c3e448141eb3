/*
 * Connects a session's signals to a PublishFeed it owns, which writes to the given publisher under
 * the prefix of its target. Decoded sets and departures pass through as the signals arrive, while
 * settings and health wait for the owner to call round().
 */
#include "publish/sessionfeed.h"

#include "devices/device.h"
#include "health/healthmonitor.h"
#include "publish/mqttpublisher.h"
#include "record/modulecsv.h"
#include "session/session.h"

#include <QCoreApplication>
#include <QTime>

SessionFeed::SessionFeed(Session *session, MqttPublisher *publisher, Clock *clock, double rateHz, QObject *parent)
    : QObject(parent),
      _session(session),
      _feed(new PublishFeed(publisher, publisher->target().prefix, clock, rateHz, PublishFeed::wallUsNow()))
{
    connect(session, &Session::decoded, this,
            [this](Device *device, int set, qint64 arrivedNs) { _feed->decoded(device, set, arrivedNs); });
    connect(session, &Session::timedOut, this, [this](Device *device, const QTime &lastHeard) {
        _why[device] = Session::timeoutReason(lastHeard);
    });
    // The reason stored by timedOut is taken out here, so a later record at the same address can't
    // inherit it; a departure without a timeout gets an empty one.
    connect(session, &Session::departed, this, [this](Device *device) {
        if (!_ending)
            _feed->departed(device, _why.take(device));
    });
    // The program's end deletes the records left: no module was lost.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { _ending = true; });
}

SessionFeed::~SessionFeed() = default;

void SessionFeed::commandSent(const Device *device, const CANMessage &frame)
{
    if (device)
        _feed->event(ModuleCsv::commandName(device->kind(), frame) + QStringLiteral(" sent"),
                     HealthMonitor::moduleName(*device), QString());
}

void SessionFeed::round()
{
    _feed->refresh(_session->devices(), _session->health());
}
