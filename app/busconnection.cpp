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
}

qint64 BusConnection::nowNs() const
{
    return _parts.clock->nsecsElapsed();
}

void BusConnection::listChannels()
{
    _parts.page->listChannels(_parts.can);
    // Interfaces come and go (an adapter plugged in, a link deleted).
    setBusProblem(busProblem(_parts.can->driver()));
}

void BusConnection::setBusProblem(const QString &problem)
{
    BusDriver *driver = _parts.can->driver();
    const QString name = driver ? driver->name() : WindowTexts::tr("none");
    _busLabel->setText(problem.isEmpty() ? WindowTexts::tr("Bus: %1").arg(name)
                                         : WindowTexts::tr("Bus: %1 (%2)").arg(name, problem));
}

void BusConnection::toggle()
{
    if (*_parts.connected)
        release();
    else
        open();
}

void BusConnection::release()
{
    CANControl *can = _parts.can;
    *_parts.connected = false;
    _parts.page->showConnected(false);
    _parts.discoveryTimer->stop();
    _parts.page->healthLine()->stop();
    _parts.page->moduleTable()->forgetGone();
    const QList<int> channels = can->enabledChannels();
    for (int index : channels)
        can->releaseChannel(index);
    can->stop();
    _parts.page->showStatus(WindowTexts::tr("Off"));
    _parts.recorder->note(QStringLiteral("connection released"), QString());
    _parts.health->connectionClosed(nowNs());
}

void BusConnection::open()
{
    CANControl *can = _parts.can;
    BusPage *page = _parts.page;
    if (!page->hasChannels())
        return;

    // A loop still finishing after a release would close every channel at its
    // end, the one about to be opened included: let it end first, then take
    // what it still had queued for the window (its quit(), a late error), so
    // none of it lands on the connection about to be opened.
    if (can->isRunning()) {
        can->stop();
        can->wait();
    }
    QCoreApplication::sendPostedEvents(_parts.window, QEvent::MetaCall);

    can->setBaud(page->chosenRate());

    const int index = page->chosenChannel(can->channelCount());
    if (index < 0)
        return;

    if (!can->initializeChannel(index)) {
        showBusHint(index);
        return;
    }

    if (!can->isRunning()) {
        can->setReceive(true);
        can->start();
    }

    *_parts.channel = index;
    page->rememberChannel(index);
    page->showConnected(true);
    *_parts.connected = true;
    _statusBar->clearMessage();
    _endCause->clear();
    page->moduleTable()->forgetGone();
    _parts.health->connectionOpened(BitRates::toModule(BusRateIndex{page->chosenRate()}).value, nowNs());
    page->healthLine()->start(index, BusLoad::bitRateOfBaudIndex(page->chosenRate()));
    _parts.discoveryTimer->start();
    if (!_recordOnOpen.isEmpty()) {
        const QString folder = _recordOnOpen;
        _recordOnOpen.clear();
        startRecording(folder);
    }
    _parts.recorder->note(QStringLiteral("connection opened"),
                          WindowTexts::tr("channel %1 at %2").arg(index + 1).arg(page->chosenRateName()));
}

bool BusConnection::reconnectAt(int rate)
{
    if (!BitRates::isValid(BusRateIndex{rate}))
        return false;
    if (*_parts.connected)
        toggle();
    // Changed while disconnected, so the "Baud Rate" box does not apply.
    _parts.page->chooseRate(rate);
    if (!_parts.page->hasChannels())
        listChannels();
    toggle();
    return *_parts.connected;
}

void BusConnection::statusReported(int channel, const QString &status)
{
    _parts.page->showStatus(status);
    if (status == QLatin1String(OkStatus))
        return;
    qCDebug(lcManager) << "Channel" << channel + 1 << "reported" << status;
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
