#include "app/manager.h"
#include "ui_manager.h"

#include "can/bitrates.h"
#include "can/busdriver.h"
#include "app/bitrateswitch.h"
#include "app/busfactory.h"
#include "app/bushealthline.h"
#include "app/buspage.h"
#include "health/busload.h"
#include "can/cancontrol.h"
#include "health/connectionend.h"
#include "app/gatherpace.h"
#include "pages/healthline.h"
#include "health/healthtext.h"
#include "app/kindtabbar.h"
#include "devices/device.h"
#include "pages/devicepage.h"
#include "pages/messagebox.h"
#include "devices/modulekind.h"
#include "pages/pageexport.h"
#include "pages/pagefactory.h"
#include "can/pcanstatus.h"
#include "devices/protocol.h"
#include "record/recorder.h"
#include "app/recordingpanel.h"
#include "app/steadytablayout.h"
#include "app/windowfit.h"
#include "app/windowmemory.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStatusBar>

Q_LOGGING_CATEGORY(lcManager, "korvane.app", QtInfoMsg)

namespace {

const int TimeoutIntervalMs = 500;
const double DeviceTimeoutSeconds = 5.0;

const char OkStatus[] = "OK";
const char QuitStatus[] = "QUIT";

// Health lines and the module table are rewritten this often while shown.
const int HealthIntervalMs = 500;
// A warning about overlapping identifiers stays this long in the status bar.
const int OverlapMessageMs = 15000;

} // namespace

// The icon lives in a static library's resources, which must be registered by hand.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

Manager::Manager(BusDriver *driver, QWidget *parent, Clock *clock)
    : QMainWindow(parent),
      ui(new Ui::Manager),
      _can(nullptr),
      _connected(false),
      _oviraTag(0),
      _kelvo8Tag(0),
      _imuTag(0),
      _channel(0),
      _clock(clock),
      _discovery([this](int kind, quint16 serial) { return findDevice(kind, serial) != nullptr; }),
      _busLabel(nullptr),
      _recorder(nullptr),
      _busHealthLine(nullptr),
      _endCause(nullptr),
      _rateSwitch(nullptr)
{
    initResources();
    ui->setupUi(this);
    KindTabBar::install(ui->_tabs);
    new SteadyTabLayout(ui->_tabs);
    connect(ui->_tabs, &QTabWidget::tabCloseRequested, this, &Manager::tabCloseRequested);

    _can = new CANControl(driver, nullptr, _clock.clock());
    _can->setBaud(0);
    connect(_can, &CANControl::messages, this, &Manager::canMessages);
    connect(_can, &CANControl::quit, this, &Manager::canQuit);
    connect(_can, &CANControl::error, this, &Manager::canError);

    _connected = false;
    _channel = 0;

    _oviraTag = _discovery.tag(Device::KindOvira);
    _kelvo8Tag = _discovery.tag(Device::KindKelvo8);
    _imuTag = _discovery.tag(Device::KindImu);

    _discoveryTimer.setSingleShot(false);
    _discoveryTimer.setInterval(Discovery::IntervalMs);
    connect(&_discoveryTimer, &QTimer::timeout, this, &Manager::onDiscoveryTimer);

    _timeoutTimer.setSingleShot(false);
    _timeoutTimer.setInterval(TimeoutIntervalMs);
    connect(&_timeoutTimer, &QTimer::timeout, this, &Manager::onTimeoutTimer);
    _timeoutTimer.start();

    _clock.start();

    setWindowTitle(QStringLiteral("%1 v%2").arg(windowTitle(), QStringLiteral(KORVANE_VERSION)));

    _busLabel = new QLabel(tr("Bus: %1").arg(driver ? driver->name() : tr("none")), this);
    statusBar()->addPermanentWidget(_busLabel);

    // Recording, replay and export: taps and controls only, the work is theirs.
    _recorder = new Recorder(_clock.clock(), this);
    // Direct: received frames are queued for the writer on the worker thread.
    connect(_can, &CANControl::framesRead, _recorder, &Recorder::framesReceived, Qt::DirectConnection);
    connect(_can, &CANControl::error, _recorder, &Recorder::busStatus);
    ui->_tabPCan->addPanels(_can, _recorder, driver, _clock.clock());
    _busHealthLine = ui->_tabPCan->healthLine();
    connect(ui->_tabPCan, &BusPage::recordRequested, this, &Manager::startRecording);
    new PageExportBar(ui->_tabs);

    // Health: the cause of a lost connection, the module table, the scan.
    _endCause = new QLabel(this);
    _endCause->setObjectName(QStringLiteral("_lblConnectionEnd"));
    statusBar()->addWidget(_endCause, 1);
    BitRateSwitch::Connection connection;
    connection.connected = [this] { return _connected; };
    connection.reconnectAt = [this](int rate) { return reconnectAt(rate); };
    connection.release = [this] { on__pbCANEnable_clicked(); };
    connection.refreshChannels = [this] { on__pbCANChannelsRefresh_clicked(); };
    _rateSwitch = new BitRateSwitch(&_scan, ui->_tabPCan, _recorder, &_clock, connection, this);
    _healthTimer.setInterval(HealthIntervalMs);
    connect(&_healthTimer, &QTimer::timeout, this, &Manager::onHealthTimer);
    _healthTimer.start();

    restoreWindowMemory(this);
    ui->_tabPCan->restoreSettings();
}

Manager::~Manager()
{
    _can->stop();
    _can->wait();
    _recorder->stop();
    delete ui;
    delete _can;
    for (Device *device : qAsConst(_devices))
        delete device;
    _devices.clear();
}

void Manager::setBusProblem(const QString &problem)
{
    BusDriver *driver = _can->driver();
    const QString name = driver ? driver->name() : tr("none");
    _busLabel->setText(problem.isEmpty() ? tr("Bus: %1").arg(name) : tr("Bus: %1 (%2)").arg(name, problem));
}

bool Manager::startRecording(const QString &parentFolder)
{
    QVector<QByteArray> names;
    for (int slot = 0; slot < _can->channelCount(); ++slot)
        names << busChannelName(_can->driver(), slot);
    const QString bus = _can->driver() ? _can->driver()->name() : tr("none");
    if (_recorder->start(parentFolder, names, bus, _devices))
        return true;
    statusBar()->showMessage(_recorder->lastError());
    qCWarning(lcManager) << _recorder->lastError();
    return false;
}

void Manager::recordAtFirstInitialize(const QString &parentFolder)
{
    _recordOnInitialize = parentFolder;
    ui->_tabPCan->recordingPanel()->setParentFolder(parentFolder);
}

void Manager::watchPage(DevicePage *page, Device *device)
{
    _health.track(device, nowNs());
    connect(page, &DevicePage::frameSent, this, [this, page](const CANMessage &frame) {
        const Device *device = nullptr;
        for (const Device *d : qAsConst(_devices)) {
            if (d->page == page)
                device = d;
        }
        _recorder->commandSent(device, frame, _can->enabledChannels());
        if (device)
            _health.sent(device, frame, nowNs(), QTime::currentTime());
    });
    page->setBitRatePeers([this](const Device *device) {
        QStringList peers;
        for (const Device *d : qAsConst(_devices)) {
            if (d != device && d->kind() == device->kind())
                peers << HealthMonitor::moduleName(*d);
        }
        return peers;
    });
    connect(page, &DevicePage::followBitRate, this, &Manager::followBitRate);
}

qint64 Manager::nowNs() const
{
    return _clock.nsecsElapsed();
}

QString Manager::connectionEndText() const
{
    return _endCause->text();
}

void Manager::showConnectionEnd(const QString &status, int channel)
{
    BusDriver *driver = _can->driver();
    ConnectionEnd end;
    end.status = status;
    if (driver && channel >= 0)
        end.failure = driver->lastFailure(pcanHandleOfSlot(channel));
    _endCause->setText(connectionEndMessage(end, QTime::currentTime()));
}

void Manager::moveEvent(QMoveEvent *)
{
}

void Manager::closeEvent(QCloseEvent *event)
{
    rememberWindowMemory(this);
    QMainWindow::closeEvent(event);
}

double Manager::now() const
{
    return double(_clock.elapsed()) / 1000.0;
}

// ---- Bus connection page ----

void Manager::on__pbCANChannelsRefresh_clicked()
{
    ui->_tabPCan->listChannels(_can);
    // Interfaces come and go (an adapter plugged in, a link deleted).
    setBusProblem(busProblem(_can->driver()));
}

void Manager::on__pbCANEnable_clicked()
{
    if (_connected) {
        _connected = false;
        ui->_tabPCan->showConnected(false);
        _discoveryTimer.stop();
        _busHealthLine->stop();
        const QList<int> channels = _can->enabledChannels();
        for (int index : channels)
            _can->releaseChannel(index);
        _can->stop();
        ui->_lblStatus->setText(tr("Off"));
        _recorder->note(QStringLiteral("connection released"), QString());
        _health.connectionClosed(nowNs());
        return;
    }

    if (ui->_cmbCANChannels->count() == 0)
        return;

    // A loop still finishing after a release would close every channel at its
    // end, the one about to be opened included: let it end first, then take
    // what it still had queued for us (its quit(), a late error), so none of
    // it lands on the connection about to be opened.
    if (_can->isRunning()) {
        _can->stop();
        _can->wait();
    }
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

    _can->setBaud(ui->_cmbPCanBaud->currentIndex());

    const int index = ui->_tabPCan->chosenChannel(_can->channelCount());
    if (index < 0)
        return;

    if (!_can->initializeChannel(index)) {
        showBusHint(index);
        return;
    }

    if (!_can->isRunning()) {
        _can->setReceive(true);
        _can->start();
    }

    _channel = index;
    ui->_tabPCan->rememberChannel(index);
    ui->_tabPCan->showConnected(true);
    _connected = true;
    statusBar()->clearMessage();
    _endCause->clear();
    _health.connectionOpened(BitRates::toModule(BusRateIndex{ui->_cmbPCanBaud->currentIndex()}).value, nowNs());
    _busHealthLine->start(index, BusLoad::bitRateOfBaudIndex(ui->_cmbPCanBaud->currentIndex()));
    _discoveryTimer.start();
    if (!_recordOnInitialize.isEmpty()) {
        const QString folder = _recordOnInitialize;
        _recordOnInitialize.clear();
        startRecording(folder);
    }
    _recorder->note(QStringLiteral("connection opened"),
                    tr("channel %1 at %2").arg(index + 1).arg(ui->_cmbPCanBaud->currentText()));
}

void Manager::showBusHint(int channel)
{
    BusDriver *driver = _can->driver();
    if (!driver)
        return;
    const QString hint = driver->lastErrorText(pcanHandleOfSlot(channel));
    if (!hint.isEmpty())
        statusBar()->showMessage(hint);
}

void Manager::on__cmbPCanBaud_currentIndexChanged(int)
{
    if (!_connected)
        return;
    MessageBoxSeam::show(QMessageBox::Information, this, tr("Baud Rate"),
                         tr("Connection to PCan is currently active -- baud rate change will be "
                            "applied next time you initialize the device."),
                         QMessageBox::Ok, QMessageBox::NoButton);
}

void Manager::canError(int bus, QString err)
{
    ui->_lblStatus->setText(err);
    if (err == QLatin1String(OkStatus))
        return;
    qCDebug(lcManager) << "Channel" << bus + 1 << "reported" << err;
    // The status name says what; the driver may say why ("can0 is down").
    // An ended connection keeps that reason in its cause line instead.
    if (!_connected)
        showBusHint(bus);
    if (_connected) {
        showConnectionEnd(err, bus);
        on__pbCANEnable_clicked();
        _can->setReceive(false);
        _can->stop();
    }
}

void Manager::canQuit()
{
    ui->_lblStatus->setText(tr("QUIT"));
    if (_connected) {
        showConnectionEnd(QLatin1String(QuitStatus), -1);
        on__pbCANEnable_clicked();
    }
}

// ---- Discovery ----

struct Manager::KindSlots
{
    int kind;
    void (Manager::*announcement)(const quint8 *data);
    void (Manager::*info)(const quint8 *data); // null: the kind has no information frames
    quint16 Manager::*tag;
    QVector<quint16> Manager::*warned;
};

void Manager::onDiscoveryTimer()
{
    const CANMessage request = _discovery.nextRequest();
    if (request.length > 0) {
        _can->send(_channel, request);
        _recorder->frameSent(_channel, request);
    }
    if (_scan.running())
        stepScan();
}

void Manager::canMessages(const FrameBatch &frames)
{
    // A message box opened for one frame runs an event loop that brings the
    // next batch here: that call routes the frames still waiting first, so
    // the pages go on in frame order while the box is open.
    _routing += frames;
    while (_routed < _routing.size()) {
        const ReceivedFrame frame = _routing.at(_routed++);
        takeFrame(frame.channel, frame.msg, frame.arrivedNs);
    }
    _routing.clear();
    _routed = 0;
}

void Manager::canMessage(int bus, CANMessage msg)
{
    takeFrame(bus, msg, -1);
}

void Manager::takeFrame(int, const CANMessage &msg, qint64 arrivedNs)
{
    // Modules send standard data frames only: an extended frame 0x00000007 or
    // a remote request at a module's identifier is none of theirs.
    if (!msg.isStandardData())
        return;
    const quint16 tag = frameTag(msg.data);
    if (_scan.running() && announcementKind(msg.id) != 0) {
        scanAnnouncement(msg.id, msg.data);
        return;
    }
    if (const ModuleKind *kind = moduleKindOfAnnouncement(msg.id)) {
        if (tag == tagOf(kind->code)) {
            const KindSlots *own = kindSlots(kind->code);
            if (own)
                (this->*own->announcement)(msg.data);
            else
                handleAnnouncement(*kind, msg.data);
        }
        return;
    }
    for (const ModuleKind *kind : ModuleKinds) {
        if (kind->infoId == 0 || msg.id != kind->infoId)
            continue;
        if (tag == tagOf(kind->code)) {
            const KindSlots *own = kindSlots(kind->code);
            if (own && own->info)
                (this->*own->info)(msg.data);
            else
                handleInfo(*kind, msg.data);
        }
        return;
    }
    routeDataFrame(msg, arrivedNs);
}

Device *Manager::findDevice(int kind, quint16 serial) const
{
    for (Device *device : _devices) {
        if (device->kind() == kind && device->serialNumber == serial)
            return device;
    }
    return nullptr;
}

bool Manager::warnIncompatible(QVector<quint16> *warned, quint16 serial, const QString &title, const QString &text)
{
    if (warned->contains(serial))
        return false;
    // Listed before the box runs its own event loop, so announcements that
    // arrive meanwhile find the module already warned about.
    warned->append(serial);
    MessageBoxSeam::show(QMessageBox::Information, this, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    return true;
}

const Manager::KindSlots *Manager::kindSlots(int kind)
{
    static const KindSlots Slots[] = {
        {Device::KindImu, &Manager::handleImuAnnouncement, &Manager::handleImuInfo, &Manager::_imuTag,
         &Manager::_warnedImu},
        {Device::KindKelvo8, &Manager::handleKelvo8Announcement, nullptr, &Manager::_kelvo8Tag,
         &Manager::_warnedKelvo8},
        {Device::KindOvira, &Manager::handleOviraAnnouncement, nullptr, &Manager::_oviraTag,
         &Manager::_warnedOvira},
    };
    for (const KindSlots &own : Slots) {
        if (own.kind == kind)
            return &own;
    }
    return nullptr;
}

quint16 Manager::tagOf(int kind) const
{
    const KindSlots *own = kindSlots(kind);
    return own ? this->*own->tag : _discovery.tag(kind);
}

QVector<quint16> *Manager::warnedList(int kind)
{
    const KindSlots *own = kindSlots(kind);
    return own ? &(this->*own->warned) : &_warnedOther[kind];
}

void Manager::handleOviraAnnouncement(const quint8 *data)
{
    handleAnnouncement(*moduleKind(Device::KindOvira), data);
}

void Manager::handleImuAnnouncement(const quint8 *data)
{
    handleAnnouncement(*moduleKind(Device::KindImu), data);
}

void Manager::handleKelvo8Announcement(const quint8 *data)
{
    handleAnnouncement(*moduleKind(Device::KindKelvo8), data);
}

void Manager::handleImuInfo(const quint8 *data)
{
    handleInfo(*moduleKind(Device::KindImu), data);
}

void Manager::handleAnnouncement(const ModuleKind &kind, const quint8 *data)
{
    const Discovery::Verdict verdict = _discovery.decide(kind, data);
    const Announcement &a = verdict.announcement;
    switch (verdict.decision) {
    case Discovery::Decision::Known: {
        Device *known = findDevice(kind.code, a.serialNumber);
        known->setLastSeen(now());
        _health.announced(known, a, nowNs());
        return;
    }
    case Discovery::Decision::Refused:
        warnIncompatible(warnedList(kind.code), a.serialNumber, tr(kind.refusalTitle), tr(kind.refusalText));
        return;
    case Discovery::Decision::Ignored:
        return;
    case Discovery::Decision::New:
        break;
    }

    Device *device = kind.create();
    device->setLastSeen(now());
    kind.applyAnnouncement(device, a);
    device->baudIndex = quint8(BitRates::toModule(BusRateIndex{_can->baud()}).value);
    _devices.append(device);
    DevicePage *page = createDevicePage(kind.code, _can, tagOf(kind.code), this, _clock.clock());
    device->page = page;
    // A kind with information frames fills its page once they are complete.
    if (kind.infoId == 0)
        page->attachDevice(device);
    watchPage(page, device);
    _recorder->moduleFound(device);
    growWindowToFit(this, page, ui->_tabs->currentWidget());
    ui->_tabs->addTab(page, tr(kind.tabTitle).arg(a.serialNumber));
    ui->_tabs->setCurrentWidget(page);
}

void Manager::handleInfo(const ModuleKind &kind, const quint8 *data)
{
    quint16 serial = 0;
    if (!kind.infoSerial(data, &serial))
        return;
    Device *device = findDevice(kind.code, serial);
    if (!device || device->infoReceived)
        return;
    if (kind.applyInfo(device, data)) {
        if (auto *page = qobject_cast<DevicePage *>(device->page))
            page->attachDevice(device);
    }
}

// ---- Routing and device tabs ----

void Manager::routeDataFrame(const CANMessage &msg, qint64 arrivedNs)
{
    // Every record that accepts the frame decodes it: two modules set to
    // overlapping identifiers both see it.
    qint64 t = -1;
    const qint64 readNs = arrivedNs >= 0 ? arrivedNs : qint64(double(msg.timestamp) * 1e9);
    // The pages place the readings at the frame's arrival, not at the
    // hand-off: a gathered batch keeps its frames' own times.
    const qint64 arrivedOnClock = arrivedNs >= 0 ? _can->readStartNs() + arrivedNs : _clock.clock()->nowNs();
    for (Device *device : qAsConst(_devices)) {
        if (!device->accepts(msg.id))
            continue;
        if (t < 0)
            t = nowNs();
        _health.frame(device, msg.id, readNs, t);
        const ModuleKind *kind = moduleKind(device->kind());
        auto *page = qobject_cast<DevicePage *>(device->page);
        // A record waiting for its information frames decodes nothing yet.
        if (!kind || !page || (kind->infoId != 0 && !device->infoReceived))
            continue;
        const int set = device->decode(msg.id, msg.data);
        if (set == Device::NoSet)
            continue;
        page->showDecodedAt(device, set, page->pageTime(arrivedOnClock));
        _recorder->readings(device, set);
    }
}

void Manager::removeDevice(int index)
{
    Device *device = _devices.at(index);
    QWidget *page = device->page;
    const int tab = page ? ui->_tabs->indexOf(page) : -1;
    // The page must not point at the record once it is gone.
    if (auto *devicePage = qobject_cast<DevicePage *>(page))
        devicePage->attachDevice(nullptr);
    _devices.remove(index);
    _health.forget(device);
    delete device;
    if (tab > 0)
        ui->_tabs->removeTab(tab);
    // The page is done with: delete it rather than keep a hidden page per
    // module that ever came and went. It no longer has a record to look at.
    if (page) {
        page->hide();
        _retiredPages.append(page);
    }
    deleteRetiredPages();
}

void Manager::deleteRetiredPages()
{
    if (_retiredPages.isEmpty() || MessageBoxSeam::openCount() > 0)
        return;
    for (const QPointer<QWidget> &page : qAsConst(_retiredPages)) {
        if (page)
            page->deleteLater();
    }
    _retiredPages.clear();
}

void Manager::gatherWhileUnseen(int ms, int shownMs)
{
    new GatherPace(_can, _recorder, ui->_tabs, ui->_tabPCan, ms, shownMs, this);
    _health.setHeldUpNs(qint64(std::max(ms, shownMs)) * 1000000);
}

void Manager::onTimeoutTimer()
{
    deleteRetiredPages();
    const double t = now();
    for (int i = _devices.size() - 1; i >= 0; --i) {
        if (t - _devices.at(i)->lastSeen() > DeviceTimeoutSeconds) {
            _recorder->moduleLost(_devices.at(i), QStringLiteral("timed out"));
            removeDevice(i);
        }
    }
}

void Manager::tabCloseRequested(int index)
{
    if (index <= 0)
        return;
    QWidget *page = ui->_tabs->widget(index);
    for (int i = 0; i < _devices.size(); ++i) {
        if (_devices.at(i)->page == page) {
            _recorder->moduleLost(_devices.at(i), QStringLiteral("tab closed"));
            removeDevice(i);
            return;
        }
    }
}

// ---- Health, follow and scan ----

void Manager::onHealthTimer()
{
    const qint64 t = nowNs();
    const QStringList warnings = _health.tick(_devices, t);
    for (const QString &warning : warnings) {
        qCWarning(lcManager).noquote() << warning;
        statusBar()->showMessage(warning, OverlapMessageMs);
    }
    ui->_tabPCan->refreshModules(_devices, _health, t);
    for (const Device *device : qAsConst(_devices)) {
        auto *page = qobject_cast<DevicePage *>(device->page);
        if (!page || !page->isVisible() || !page->healthLine())
            continue;
        const HealthMonitor::Entry *e = _health.entry(device);
        if (!e)
            continue;
        page->healthLine()->setLines(HealthText::dataLine(e->health.figures(), t), e->check.text(),
                                     e->overlap.isEmpty() ? QString() : tr("Warning: %1").arg(e->overlap));
    }
}

bool Manager::reconnectAt(int rate)
{
    if (!BitRates::isValid(BusRateIndex{rate}))
        return false;
    if (_connected)
        on__pbCANEnable_clicked();
    // Changed while disconnected, so the "Baud Rate" box does not apply.
    ui->_cmbPCanBaud->setCurrentIndex(rate);
    if (ui->_cmbCANChannels->count() == 0)
        on__pbCANChannelsRefresh_clicked();
    on__pbCANEnable_clicked();
    return _connected;
}

void Manager::followBitRate(int pageBaudIndex)
{
    const int rate = BitRates::toBus(ModuleRateIndex{pageBaudIndex}).value;
    _rateSwitch->follow(rate);
}

void Manager::stepScan()
{
    _rateSwitch->stepScan();
}

void Manager::scanAnnouncement(quint32 id, const quint8 *data)
{
    const ModuleKind *kind = moduleKindOfAnnouncement(id);
    if (!kind || frameTag(data) != tagOf(kind->code))
        return;
    const Announcement a = kind->parseAnnouncement(data);
    if (kind->ignoresAnnouncement && kind->ignoresAnnouncement(a))
        return;
    if (Device *known = findDevice(kind->code, a.serialNumber))
        known->setLastSeen(now());
    _scan.announced(kind->code, a.serialNumber);
}
