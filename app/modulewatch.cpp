/*
 * Connects device pages and module records to the recorder, the health monitor, the optional
 * publish feed and the window's status displays. watch() taps what a page sends, refresh() runs a
 * health round and shows its results, and departed() reports a module that fell silent. Ages are
 * measured on the shared elapsed clock, while wall-clock times are used for display and for noting
 * sent commands.
 */
#include "app/modulewatch.h"

#include "app/applog.h"
#include "app/windowtexts.h"
#include "app/buspage.h"
#include "app/moduletable.h"
#include "app/publishline.h"
#include "can/cancontrol.h"
#include "can/clock.h"
#include "devices/device.h"
#include "health/healthmonitor.h"
#include "health/healthtext.h"
#include "pages/devicepage.h"
#include "pages/healthline.h"
#include "publish/mqttpublisher.h"
#include "publish/sessionfeed.h"
#include "record/recorder.h"
#include "session/session.h"

#include <QLabel>
#include <QStatusBar>
#include <QTime>


namespace {
const char TimeFormat[] = "HH:mm:ss";
const int DepartureMargin = 12; // pixels between the departures and what follows
}

// The device list, health monitor and recorder are taken from the session once, so the session
// needs its recorder before this is built and must stay alive while this object works.
ModuleWatch::ModuleWatch(Session *session, CANControl *can, BusPage *busPage, QStatusBar *statusBar,
                         const ElapsedClock *clock, QObject *parent)
    : QObject(parent), _session(session), _devices(session->deviceList()), _health(&session->health()),
      _recorder(session->recorder()), _can(can), _busPage(busPage), _statusBar(statusBar), _clock(clock),
      _departures(new QLabel(statusBar))
{
    _departures->setObjectName(QStringLiteral("_lblDepartures"));
    // First in the bar, as wide as its text while there is room; a long text
    // is cut, never widens the window: the tooltip and the module table hold it whole.
    _departures->setMinimumWidth(1);
    _departures->setContentsMargins(0, 0, DepartureMargin, 0);
    // The status bar hides this label while a temporary message, such as an overlap warning, is
    // showing.
    _statusBar->insertWidget(0, _departures);
}

ModuleWatch::~ModuleWatch() = default;

void ModuleWatch::publishTo(MqttPublisher *publisher, double rateHz)
{
    // Until this runs _feed is empty, so the other methods test it before use.
    _feed.reset(new SessionFeed(_session, publisher, _clock->clock(), rateHz));
    _busPage->addPublishLine(new PublishLine(publisher, _busPage));
}

PublishFeed *ModuleWatch::feed() const
{
    return _feed ? _feed->feed() : nullptr;
}

qint64 ModuleWatch::nowNs() const
{
    return _clock->nsecsElapsed();
}

void ModuleWatch::watch(DevicePage *page)
{
    // The record is looked up at each send rather than captured, since it can be deleted before
    // its page. With no match the recorder and feed still get the command, with a null device, and
    // health is skipped.
    connect(page, &DevicePage::frameSent, this, [this, page](const CANMessage &frame) {
        const Device *device = nullptr;
        for (const Device *d : qAsConst(*_devices)) {
            if (d->page == page)
                device = d;
        }
        _recorder->commandSent(device, frame, _can->enabledChannels());
        if (device)
            _health->sent(device, frame, nowNs(), QTime::currentTime());
        if (_feed)
            _feed->commandSent(device, frame);
    });
    // Built anew at each call, so it follows modules that come and go. With two modules of one
    // kind and one of another, either of the two gets just its twin's name. The callback holds
    // this object, which must be alive whenever the page asks.
    page->setBitRatePeers([this](const Device *device) {
        QStringList peers;
        for (const Device *d : qAsConst(*_devices)) {
            if (d != device && d->kind() == device->kind())
                peers << HealthMonitor::moduleName(*d);
        }
        return peers;
    });
    connect(page, &DevicePage::followBitRate, this, &ModuleWatch::followBitRate);
}

void ModuleWatch::refresh()
{
    // One reading of the clock serves the table and the health lines, so both show ages for the
    // same instant.
    const qint64 t = nowNs();
    const QStringList warnings = _session->healthRound(_can->heardThroughNs());
    for (const QString &warning : warnings) {
        qCWarning(lcManager).noquote() << warning;
        // Each message replaces the one before, so of several warnings the bar keeps the last; the
        // log has them all.
        _statusBar->showMessage(warning, OverlapMessageMs);
    }
    _busPage->refreshModules(*_devices, *_health, t);
    if (_feed)
        _feed->round();
    for (const Device *device : qAsConst(*_devices)) {
        auto *page = qobject_cast<DevicePage *>(device->page);
        // Only pages on screen are rewritten; a hidden tab catches up on the first round after it
        // is shown.
        if (!page || !page->isVisible() || !page->healthLine())
            continue;
        const HealthMonitor::Entry *e = _health->entry(device);
        if (!e)
            continue;
        const QString overlap = e->overlap.isEmpty() ? QString() : WindowTexts::tr("Warning: %1").arg(e->overlap);
        page->healthLine()->setLines(HealthText::dataLine(e->health.figures(), t), e->check.text(), overlap);
    }
}

QString ModuleWatch::departureMessage(const QString &module, const QTime &lastHeard)
{
    // Both values go into one arg() call, so a percent sign and digit inside the module name would
    // not be taken for a placeholder.
    return WindowTexts::tr("%1 silent since %2; its tab was closed")
        .arg(module, lastHeard.toString(QLatin1String(TimeFormat)));
}

void ModuleWatch::departed(const Device *device, const QTime &lastHeard)
{
    const qint64 t = nowNs();
    const QString module = HealthMonitor::moduleName(*device);
    const QString message = departureMessage(module, lastHeard);
    qCInfo(lcManager).noquote() << message;
    // Modules gone in the same round are told together; a later round replaces them.
    const QString text = t == _departuresAtNs && !_departures->text().isEmpty()
        ? WindowTexts::tr("%1. %2").arg(_departures->text(), message)
        : message;
    _departuresAtNs = t;
    _departures->setText(text);
    _departures->setToolTip(text);
    // Must run before the record is deleted and its health entry forgotten, as the table copies
    // the last figures from them.
    _busPage->moduleTable()->markGone(*device, *_health, t, lastHeard.toString(QLatin1String(TimeFormat)));
}
