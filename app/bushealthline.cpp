#include "app/bushealthline.h"

#include "can/busdriver.h"
#include "can/cancontrol.h"
#include "can/pcanstatus.h"
#include "record/recorder.h"

#include <QStringList>
#include <QTimer>

namespace {
QString stateName(BusHealth::State state)
{
    switch (state) {
    case BusHealth::ErrorActive:
        return QStringLiteral("error active");
    case BusHealth::ErrorWarning:
        return QStringLiteral("error warning");
    case BusHealth::ErrorPassive:
        return QStringLiteral("error passive");
    case BusHealth::BusOff:
        return QStringLiteral("bus off");
    case BusHealth::Stopped:
        return QStringLiteral("stopped");
    // An unknown state gives an empty name, which refresh() takes as a sign to leave the
    // controller's state out.
    case BusHealth::StateUnknown:
        break;
    }
    return QString();
}

// Only the events that happened, to keep the line short; receive overflows
// are told with the other losses.
QString eventList(const BusHealth &health)
{
    const struct {
        const char *name;
        quint64 count;
    } events[] = {
        {"warning", health.warnings},
        {"passive", health.passives},
        {"TX overflow", health.txOverflows},
        {"lost arbitration", health.lostArbitrations},
        {"bus off", health.busOffs},
        {"restarted", health.restarts},
    };
    QStringList parts;
    for (const auto &event : events) {
        if (event.count)
            parts << QStringLiteral("%1 %2").arg(QLatin1String(event.name)).arg(event.count);
    }
    return parts.join(QStringLiteral(", "));
}
}

// The timer is a child of the label and is deleted with it. It stays idle until start(), and the
// label is hidden until then.
BusHealthLine::BusHealthLine(CANControl *can, Clock *clock, QWidget *parent)
    : QLabel(parent), _can(can), _clock(clock ? clock : Clock::system()), _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("_lblBusHealth"));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    _timer->setInterval(RefreshMs);
    connect(_timer, &QTimer::timeout, this, &BusHealthLine::refresh);
    hide();
}

void BusHealthLine::setRecorder(Recorder *recorder)
{
    _recorder = recorder;
    if (!recorder)
        return;
    // A recording counts the losses from its start, and gets the last ones
    // before it writes its stop line.
    connect(recorder, &Recorder::started, this, [this] {
        if (_channel < 0)
            return;
        sample(nowMs());
        _toldLosses = _meter.lossesSinceStart();
    });
    connect(recorder, &Recorder::stopping, this, [this] {
        if (_channel < 0)
            return;
        // At the last sample's time: the totals move, the rates stay.
        sample(_sampleMs);
        tellLosses();
    });
}

void BusHealthLine::start(int channel, quint32 bitRate)
{
    _channel = channel;
    _meter.start(nowMs(), _can->traffic(channel), bitRate);
    _toldLosses = BusLosses();
    _sampleMs = nowMs();
    _sampled = false;
    _timer->start();
    refresh();
    show();
}

void BusHealthLine::sample(qint64 nowMs)
{
    BusHealth health;
    const bool known = _can->driver() && _can->driver()->health(pcanHandleOfSlot(_channel), &health);
    _meter.sample(nowMs, _can->traffic(_channel), known ? &health : nullptr);
}

void BusHealthLine::tellLosses()
{
    const BusLosses losses = _meter.lossesSinceStart();
    const BusLosses added = losses.since(_toldLosses);
    _toldLosses = losses;
    if (_recorder && added.any())
        _recorder->framesLost(_channel, added);
}

void BusHealthLine::stop()
{
    if (_channel < 0)
        return;
    _timer->stop();
    // What the connection carried and lost stays in view until the next
    // one: an error that ended it is counted here, and the driver's figures
    // of a channel already closed stay as last seen.
    sample(nowMs());
    tellLosses();
    setText(tr("Last connection: received %1 frames, sent %2 frames, %3")
                .arg(_meter.receivedSinceStart())
                .arg(_meter.sentSinceStart())
                .arg(_meter.lossesSinceStart().text()));
    _channel = -1;
}

void BusHealthLine::refresh()
{
    if (_channel < 0)
        return;
    // Rates over at least half the refresh period: a timer that fires early
    // or a second caller does not make them jump.
    const qint64 now = nowMs();
    if (_sampled && now - _sampleMs < RefreshMs / 2)
        return;
    BusHealth health;
    const bool known = _can->driver() && _can->driver()->health(pcanHandleOfSlot(_channel), &health);
    _meter.sample(now, _can->traffic(_channel), known ? &health : nullptr);
    _sampleMs = now;
    _sampled = true;
    tellLosses();

    QStringList parts;
    if (_meter.hasRates()) {
        parts << tr("Received %1 frames/s, sent %2 frames/s")
                     .arg(_meter.receivedPerSecond(), 0, 'f', 0)
                     .arg(_meter.sentPerSecond(), 0, 'f', 0);
        parts << tr("bus load %1 %").arg(_meter.loadPercent(), 0, 'f', 1);
    } else {
        parts << tr("Measuring frames/s and bus load");
    }

    parts << _meter.lossesSinceStart().text();
    if (known) {
        const QString state = stateName(health.state);
        QString controller;
        if (!state.isEmpty())
            controller = tr("controller %1").arg(state);
        if (health.errorCountersKnown)
            controller += (controller.isEmpty() ? tr("error counters") : QString())
                + tr(" TX %1 / RX %2").arg(health.txErrors).arg(health.rxErrors);
        if (!controller.isEmpty())
            parts << controller.trimmed();
        const QString events = health.eventsKnown ? eventList(health) : QString();
        if (!events.isEmpty())
            parts << tr("events: %1").arg(events);
    }
    setText(parts.join(QStringLiteral(" · ")));
}
