#include "app/busconnection.h"

#include "app/applog.h"
#include "app/windowtexts.h"
#include "app/busfactory.h"
#include "app/bushealthline.h"
#include "app/buspage.h"
#include "app/moduletable.h"
#include "app/recordingpanel.h"
#include "can/bitrates.h"
#include "can/busdriver.h"
#include "can/cancontrol.h"
#include "can/clock.h"
#include "can/drivercalls.h"
#include "can/pcanstatus.h"
#include "health/busload.h"
#include "health/connectionend.h"
#include "health/healthmonitor.h"
#include "pages/messagebox.h"
#include "record/recorder.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTime>
#include <QTimer>

#include <memory>

namespace {

const char OkStatus[] = "OK";
const char QuitStatus[] = "QUIT";

} // namespace

BusConnection::BusConnection(Parts parts, QObject *parent)
    : QObject(parent), _parts(parts), _statusBar(_parts.window->statusBar())
{
    BusDriver *driver = _parts.can->driver();
    _busLabel = new QLabel(WindowTexts::tr("Bus: %1").arg(driver ? driver->name() : WindowTexts::tr("none")),
                           _parts.window);
    _statusBar->addPermanentWidget(_busLabel);
    _endCause = new QLabel(_parts.window);
    _endCause->setObjectName(QStringLiteral("_lblConnectionEnd"));
    _statusBar->addWidget(_endCause, 1);

    CANControl *can = _parts.can;
    connect(can, &CANControl::channelsListed, this, [this](const QList<int> &available, bool answered) {
        if (_busy != Action::Refreshing)
            return;
        _available = available;
        _parts.page->showChannels(available);
        if (!answered || _parts.can->loopStuck())
            showStopped();
        finish();
        emit channelsListed();
    });
    connect(can, &CANControl::channelOpened, this, &BusConnection::channelOpened);
    connect(can, &CANControl::channelsReleased, this, &BusConnection::channelsReleased);
}

qint64 BusConnection::nowNs() const
{
    return _parts.clock->nsecsElapsed();
}

void BusConnection::whenIdle(std::function<void()> action)
{
    if (_busy == Action::None)
        action();
    else
        _queued.append(std::move(action));
}

void BusConnection::begin(Action action)
{
    _busy = action;
    switch (action) {
    case Action::Refreshing: _parts.page->showAction(BusPage::Action::Refreshing); break;
    case Action::Opening: _parts.page->showAction(BusPage::Action::Initializing); break;
    case Action::Releasing: _parts.page->showAction(BusPage::Action::Releasing); break;
    case Action::None: break;
    }
}

void BusConnection::finish()
{
    _busy = Action::None;
    _parts.page->showAction(BusPage::Action::None);
    _parts.page->showConnected(*_parts.connected);
    while (_busy == Action::None && !_queued.isEmpty())
        _queued.takeFirst()();
}

void BusConnection::listChannels(std::function<void()> then)
{
    whenIdle([this] { refreshNow(); });
    if (then)
        whenIdle(std::move(then));
}

void BusConnection::refreshNow()
{
    begin(Action::Refreshing);
    // Interfaces come and go (an adapter plugged in, a link deleted): asked
    // again with the list, on the driver thread like the list.
    auto problem = std::make_shared<QString>();
    BusDriver *driver = _parts.can->driver();
    _parts.can->callDriver(
        this, [driver, problem] { *problem = busProblem(driver); },
        [this, problem](bool answered) {
            if (answered)
                setBusProblem(*problem);
        });
    _parts.can->requestChannels();
}

void BusConnection::connectAtStart(const ConnectTarget &target, std::function<void(const QString &)> failed)
{
    listChannels([this, target, failed] {
        CANControl *can = _parts.can;
        QVector<QByteArray> names;
        for (int slot = 0; slot < can->channelCount(); ++slot)
            names << busChannelName(can->driver(), slot);
        QString error;
        const int slot = chooseConnectChannel(target, names, _available,
                                              _parts.page->chosenChannel(can->channelCount()), &error);
        if (slot < 0) {
            failed(error);
            return;
        }
        _parts.page->chooseChannel(slot);
        if (target.rate >= 0)
            _parts.page->chooseRate(target.rate);
        toggle();
    });
}

void BusConnection::setBusProblem(const QString &problem)
{
    BusDriver *driver = _parts.can->driver();
    const QString name = driver ? driver->name() : WindowTexts::tr("none");
    _busLabel->setText(problem.isEmpty() ? WindowTexts::tr("Bus: %1").arg(name)
                                         : WindowTexts::tr("Bus: %1 (%2)").arg(name, problem));
}

void BusConnection::showStopped()
{
    const QString text = QString::fromLatin1(DriverStoppedText);
    setBusProblem(text);
    _statusBar->showMessage(text);
    qCWarning(lcManager).noquote() << text;
}

void BusConnection::toggle()
{
    whenIdle([this] {
        if (*_parts.connected)
            releaseNow();
        else
            openNow();
    });
}

void BusConnection::release(std::function<void()> then)
{
    whenIdle([this] {
        if (*_parts.connected)
            releaseNow();
    });
    if (then)
        whenIdle(std::move(then));
}

void BusConnection::releaseNow()
{
    CANControl *can = _parts.can;
    *_parts.connected = false;
    begin(Action::Releasing);
    _parts.discoveryTimer->stop();
    _parts.page->healthLine()->stop();
    _parts.page->moduleTable()->forgetGone();
    // The channels are closed on the driver thread; the loop ends after its
    // pass, or is left to a driver that stopped answering.
    can->requestRelease();
    can->stop();
    _parts.page->showStatus(WindowTexts::tr("Off"));
    _parts.recorder->note(QStringLiteral("connection released"), QString());
    _parts.health->connectionClosed(nowNs());
}

void BusConnection::channelsReleased(bool answered)
{
    if (_busy != Action::Releasing)
        return;
    // The loop is not waited for: it ends after its pass, or its read never
    // returns, which is said now rather than waited on.
    if (!answered || _parts.can->loopStuck())
        showStopped();
    finish();
    emit released();
}

void BusConnection::openNow()
{
    BusPage *page = _parts.page;
    if (!page->hasChannels())
        return;
    const int index = page->chosenChannel(_parts.can->channelCount());
    if (index < 0)
        return;
    begin(Action::Opening);
    // A loop still finishing after a release would close every channel at its
    // end, the one about to be opened included: let it end first.
    _parts.can->whenLoopEnded(this, [this, index](bool ended) { openAfterLoop(index, ended); });
}

void BusConnection::openAfterLoop(int index, bool ended)
{
    if (!ended) {
        showStopped();
        finish();
        emit opened(false);
        return;
    }
    // What the ended loop still had queued for the window (its quit(), a
    // late error) is taken now, so none of it lands on the new connection.
    QCoreApplication::sendPostedEvents(_parts.window, QEvent::MetaCall);
    _parts.can->setBaud(_parts.page->chosenRate());
    _opening = index;
    _parts.can->requestOpen(index);
}

void BusConnection::channelOpened(int channel, bool opened, bool answered)
{
    if (_busy != Action::Opening || channel != _opening)
        return;
    _opening = -1;
    CANControl *can = _parts.can;
    BusPage *page = _parts.page;
    if (!opened) {
        // A failed status was shown with its hint as the worker reported it.
        if (!answered)
            showStopped();
        finish();
        emit this->opened(false);
        return;
    }

    // Recording first, so that it holds the first frame the worker reads.
    if (!_recordOnOpen.isEmpty()) {
        const QString folder = _recordOnOpen;
        _recordOnOpen.clear();
        startRecording(folder);
    }
    if (!can->isRunning()) {
        can->setReceive(true);
        can->start();
    }

    *_parts.channel = channel;
    page->rememberChannel(channel);
    *_parts.connected = true;
    _statusBar->clearMessage();
    _endCause->clear();
    page->moduleTable()->forgetGone();
    _parts.health->connectionOpened(BitRates::toModule(BusRateIndex{page->chosenRate()}).value, nowNs());
    page->healthLine()->start(channel, BusLoad::bitRateOfBaudIndex(page->chosenRate()));
    _parts.discoveryTimer->start();
    _parts.recorder->note(QStringLiteral("connection opened"),
                          WindowTexts::tr("channel %1 at %2").arg(channel + 1).arg(page->chosenRateName()));
    finish();
    emit this->opened(true);
}

void BusConnection::reconnectAt(int rate, std::function<void(bool)> then)
{
    if (!BitRates::isValid(BusRateIndex{rate})) {
        if (then)
            then(false);
        return;
    }
    release();
    whenIdle([this, rate] {
        // Changed while disconnected, so the "Baud Rate" box does not apply.
        _parts.page->chooseRate(rate);
        if (!_parts.page->hasChannels())
            refreshNow();
    });
    toggle();
    if (then)
        whenIdle([this, then] { then(*_parts.connected); });
}

bool BusConnection::shutDown(int ms)
{
    _parts.discoveryTimer->stop();
    return _parts.can->settle(ms);
}

void BusConnection::statusReported(int channel, const QString &status)
{
    _parts.page->showStatus(status);
    if (status == QLatin1String(OkStatus))
        return;
    qCDebug(lcManager) << "Channel" << channel + 1 << "reported" << status;
    // Frames were lost but the bus goes on: the worker reads on, the health
    // line counts them; the connection stays.
    const bool overrun = status == _parts.can->statusText(PcanStatus::QOverrun)
        || status == _parts.can->statusText(PcanStatus::Overrun);
    if (*_parts.connected && overrun)
        return;
    // The status name says what; the driver may say why ("can0 is down").
    // An ended connection keeps that reason in its cause line instead.
    if (!*_parts.connected)
        showBusHint(channel);
    if (*_parts.connected) {
        showEnd(status, channel);
        toggle();
        _parts.can->setReceive(false);
        _parts.can->stop();
    }
}

void BusConnection::workerQuit()
{
    _parts.page->showStatus(WindowTexts::tr("QUIT"));
    if (*_parts.connected) {
        showEnd(QLatin1String(QuitStatus), -1);
        toggle();
    }
}

void BusConnection::rateChosen()
{
    if (!*_parts.connected)
        return;
    MessageBoxSeam::show(QMessageBox::Information, _parts.window, WindowTexts::tr("Baud Rate"),
                         WindowTexts::tr("Connection to PCan is currently active -- baud rate change will be "
                                         "applied next time you initialize the device."),
                         QMessageBox::Ok, QMessageBox::NoButton);
}

QString BusConnection::endText() const
{
    return _endCause->text();
}

void BusConnection::showEnd(const QString &status, int channel)
{
    BusDriver *driver = _parts.can->driver();
    ConnectionEnd end;
    end.status = status;
    if (driver && channel >= 0)
        end.failure = driver->lastFailure(pcanHandleOfSlot(channel));
    _endCause->setText(connectionEndMessage(end, QTime::currentTime()));
}

void BusConnection::showBusHint(int channel)
{
    BusDriver *driver = _parts.can->driver();
    if (!driver)
        return;
    const QString hint = driver->lastErrorText(pcanHandleOfSlot(channel));
    if (!hint.isEmpty())
        _statusBar->showMessage(hint);
}

bool BusConnection::startRecording(const QString &parentFolder)
{
    CANControl *can = _parts.can;
    QVector<QByteArray> names;
    for (int slot = 0; slot < can->channelCount(); ++slot)
        names << busChannelName(can->driver(), slot);
    const QString bus = can->driver() ? can->driver()->name() : WindowTexts::tr("none");
    if (_parts.recorder->start(parentFolder, names, bus, *_parts.devices))
        return true;
    _statusBar->showMessage(_parts.recorder->lastError());
    _parts.page->recordingPanel()->showCannotStart(_parts.recorder->lastError());
    qCWarning(lcManager) << _parts.recorder->lastError();
    return false;
}

void BusConnection::recordAtFirstOpen(const QString &parentFolder)
{
    _recordOnOpen = parentFolder;
    _parts.page->recordingPanel()->setParentFolder(parentFolder);
}
