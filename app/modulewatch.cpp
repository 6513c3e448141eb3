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
#include "publish/publishfeed.h"
#include "record/modulecsv.h"
#include "record/recorder.h"

#include <QDateTime>
#include <QLabel>
#include <QStatusBar>
#include <QTime>

#include <algorithm>

namespace {
const char TimeFormat[] = "HH:mm:ss";
const qint64 NsPerMs = 1000000;
const int DepartureMargin = 12; // pixels between the departures and what follows
}

ModuleWatch::ModuleWatch(const QVector<Device *> *devices, HealthMonitor *health, Recorder *recorder,
                         CANControl *can, BusPage *busPage, QStatusBar *statusBar, const ElapsedClock *clock,
                         QObject *parent)
    : QObject(parent), _devices(devices), _health(health), _recorder(recorder), _can(can), _busPage(busPage),
      _statusBar(statusBar), _clock(clock), _departures(new QLabel(statusBar))
{
    _departures->setObjectName(QStringLiteral("_lblDepartures"));
    // First in the bar, as wide as its text while there is room; a long text
    // is cut, never widens the window: the tooltip and the module table hold it whole.
    _departures->setMinimumWidth(1);
    _departures->setContentsMargins(0, 0, DepartureMargin, 0);
    _statusBar->insertWidget(0, _departures);
}

ModuleWatch::~ModuleWatch() = default;

void ModuleWatch::publishTo(MqttPublisher *publisher, double rateHz)
{
    _feed.reset(new PublishFeed(publisher, publisher->target().prefix, _clock->clock(), rateHz,
                                PublishFeed::wallUsNow()));
    _busPage->addPublishLine(new PublishLine(publisher, _busPage));
}

void ModuleWatch::decoded(const Device *device, int set, qint64 arrivedNs)
{
    if (_feed)
        _feed->decoded(device, set, arrivedNs);
}

qint64 ModuleWatch::nowNs() const
{
    return _clock->nsecsElapsed();
}

void ModuleWatch::watch(DevicePage *page, Device *device)
{
    _health->track(device, nowNs());
    connect(page, &DevicePage::frameSent, this, [this, page](const CANMessage &frame) {
        const Device *device = nullptr;
        for (const Device *d : qAsConst(*_devices)) {
            if (d->page == page)
                device = d;
        }
        _recorder->commandSent(device, frame, _can->enabledChannels());
        if (device)
            _health->sent(device, frame, nowNs(), QTime::currentTime());
        if (device && _feed)
            _feed->event(ModuleCsv::commandName(device->kind(), frame) + QStringLiteral(" sent"),
                         HealthMonitor::moduleName(*device), QString());
    });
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
    const qint64 t = nowNs();
    const QStringList warnings = _health->tick(*_devices, t, _can->heardThroughNs());
    for (const Device *device : qAsConst(*_devices))
        concludeRecording(device);
    for (const QString &warning : warnings) {
        qCWarning(lcManager).noquote() << warning;
        _statusBar->showMessage(warning, OverlapMessageMs);
    }
    _busPage->refreshModules(*_devices, *_health, t);
    if (_feed)
        _feed->refresh(*_devices, *_health);
    for (const Device *device : qAsConst(*_devices)) {
        auto *page = qobject_cast<DevicePage *>(device->page);
        if (!page || !page->isVisible() || !page->healthLine())
            continue;
        const HealthMonitor::Entry *e = _health->entry(device);
        if (!e)
            continue;
        const QString overlap = e->overlap.isEmpty() ? QString() : WindowTexts::tr("Warning: %1").arg(e->overlap);
        page->healthLine()->setLines(HealthText::dataLine(e->health.figures(), t), e->check.text(), overlap);
    }
}

void ModuleWatch::concludeRecording(const Device *device)
{
    if (!_recorder->awaitsConfirmation(device))
        return;
    const HealthMonitor::Entry *entry = _health->entry(device);
    if (entry && entry->check.state() == ConfigCheck::State::Waiting)
        return;
    const bool confirmed = entry && entry->check.state() == ConfigCheck::State::Confirmed;
    _recorder->settingsConcluded(device, confirmed, entry ? entry->check.text() : QString());
}

QString ModuleWatch::departureMessage(const QString &module, const QTime &lastHeard)
{
    return WindowTexts::tr("%1 silent since %2; its tab was closed")
        .arg(module, lastHeard.toString(QLatin1String(TimeFormat)));
}

void ModuleWatch::departed(const Device *device)
{
    // Last heard: its last announcement or data frame, whichever came later.
    const qint64 t = nowNs();
    qint64 heardNs = qint64(device->lastSeen() * 1e9);
    if (const HealthMonitor::Entry *e = _health->entry(device))
        heardNs = std::max(heardNs, e->health.figures().lastFrameNs);
    const QTime lastHeard = QDateTime::currentDateTime().addMSecs(-(t - heardNs) / NsPerMs).time();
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
    const QString why = QStringLiteral("timed out; silent since %1").arg(lastHeard.toString(QLatin1String(TimeFormat)));
    _recorder->moduleLost(device, why);
    if (_feed)
        _feed->departed(device, why);
    _busPage->moduleTable()->markGone(*device, *_health, t, lastHeard.toString(QLatin1String(TimeFormat)));
}
