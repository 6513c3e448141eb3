#include "app/manager.h"
#include "ui_manager.h"

#include "app/applog.h"
#include "app/bitrateswitch.h"
#include "app/busconnection.h"
#include "app/buspage.h"
#include "app/gatherpace.h"
#include "app/kindtabbar.h"
#include "app/modulewatch.h"
#include "app/quitshortcut.h"
#include "app/steadytablayout.h"
#include "app/windowfit.h"
#include "app/windowmemory.h"
#include "can/bitrates.h"
#include "can/busdriver.h"
#include "can/cancontrol.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"
#include "pages/devicepage.h"
#include "pages/messagebox.h"
#include "pages/pageexport.h"
#include "pages/pagefactory.h"
#include "record/recorder.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QStatusBar>

Q_LOGGING_CATEGORY(lcManager, "korvane.app", QtInfoMsg)

namespace {

const int TimeoutIntervalMs = 500;
// Longest the window's end waits for the worker and the driver thread.
const int CloseWaitMs = 1500;
const double DeviceTimeoutSeconds = 5.0;

// Health lines and the module table are rewritten this often while shown.
const int HealthIntervalMs = 500;

} // namespace

// The icon lives in a static library's resources, which must be registered by hand.
static void initResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands outside
    // the anonymous one above.
    Q_INIT_RESOURCE(resources);
}

Manager::Manager(BusDriver *driver, QWidget *parent, Clock *clock)
    : QMainWindow(parent),
      ui(new Ui::Manager),
      _can(nullptr),
      _connected(false),
      _channel(0),
      // A replay's own time base, when the bus has one: time-outs, stamps and
      // health then follow the log (paused, nothing ages).
      _clock(driver && driver->clock() ? driver->clock() : clock),
      _discovery([this](int kind, quint16 serial) { return findDevice(kind, serial) != nullptr; }),
      _recorder(nullptr),
      _connection(nullptr),
      _rateSwitch(nullptr),
      _watch(nullptr)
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

    _oviraTag = _discovery.tag(Device::KindOvira);
    _kelvo8Tag = _discovery.tag(Device::KindKelvo8);
    _imuTag = _discovery.tag(Device::KindImu);

    _discoveryTimer.setInterval(Discovery::IntervalMs);
    connect(&_discoveryTimer, &QTimer::timeout, this, &Manager::onDiscoveryTimer);

    _timeoutTimer.setInterval(TimeoutIntervalMs);
    connect(&_timeoutTimer, &QTimer::timeout, this, &Manager::onTimeoutTimer);
    _timeoutTimer.start();

    _clock.start();

    setWindowTitle(QStringLiteral("%1 v%2").arg(windowTitle(), QStringLiteral(KORVANE_VERSION)));

    // Recording, replay and export: taps and controls only, the work is theirs.
    _recorder = new Recorder(_clock.clock(), this);
    // Direct: received frames are queued for the writer on the worker thread.
    connect(_can, &CANControl::framesRead, _recorder, &Recorder::framesReceived, Qt::DirectConnection);
    connect(_can, &CANControl::error, _recorder, &Recorder::busStatus);
    ui->_tabPCan->addPanels(_can, _recorder, driver, _clock.clock());
    connect(ui->_tabPCan, &BusPage::recordRequested, this, &Manager::startRecording);
    new PageExportBar(ui->_tabs);

    // The connection's life, with the bus's name and the cause of a lost
    // connection on the status bar.
    _connection = new BusConnection(
        {this, _can, ui->_tabPCan, _recorder, &_health, &_discoveryTimer, &_clock, &_devices, &_connected, &_channel},
        this);
    // The scan and the bit-rate moves, through the same paths as the buttons.
    _rateSwitch = new BitRateSwitch(&_scan, ui->_tabPCan, _recorder, &_clock, _connection, this);
    // Health: the module table, the pages' health lines, overlap warnings.
    _watch = new ModuleWatch(&_devices, &_health, _recorder, _can, ui->_tabPCan, statusBar(), &_clock, this);
    connect(_watch, &ModuleWatch::followBitRate, _rateSwitch, &BitRateSwitch::followModuleRate);
    _healthTimer.setInterval(HealthIntervalMs);
    connect(&_healthTimer, &QTimer::timeout, this, &Manager::onHealthTimer);
    _healthTimer.start();

    restoreWindowMemory(this);
    addQuitShortcut(this);
    ui->_tabPCan->restoreSettings();
}

Manager::~Manager()
{
    // A worker or driver call stuck in the driver is left behind, never waited for.
    const bool settled = _connection->shutDown(CloseWaitMs);
    if (!settled)
        CANControl::abandon(_can);
    _recorder->stop();
    delete ui;
    if (settled)
        delete _can;
    qDeleteAll(_devices);
    _devices.clear();
}

void Manager::setBusProblem(const QString &problem)
{
    _connection->setBusProblem(problem);
}

bool Manager::startRecording(const QString &parentFolder)
{
    return _connection->startRecording(parentFolder);
}

void Manager::recordAtFirstInitialize(const QString &parentFolder)
{
    _connection->recordAtFirstOpen(parentFolder);
}

// Nanoseconds on the window's own clock, the one whose clock() is also handed to CANControl, the
// recorder and the pages.
qint64 Manager::nowNs() const
{
    return _clock.nsecsElapsed();
}

QString Manager::connectionEndText() const
{
    return _connection->endText();
}

void Manager::moveEvent(QMoveEvent *) {}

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
    _connection->listChannels();
}

void Manager::on__pbCANEnable_clicked()
{
    _connection->toggle();
}

void Manager::on__cmbPCanBaud_currentIndexChanged(int)
{
    _connection->rateChosen();
}

void Manager::canError(int bus, QString err)
{
    _connection->statusReported(bus, err);
}

void Manager::canQuit()
{
    _connection->workerQuit();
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
        _rateSwitch->stepScan();
}

void Manager::canMessages(const FrameBatch &frames)
{
    // A message box opened for one frame runs an event loop that brings the next batch here:
    // that call routes the frames still waiting first, so the pages go on in frame order while
    // the box is open. One tab switch per batch, to its newest page: each shows and hides one.
    const Device *newest = _devices.isEmpty() ? nullptr : _devices.last();
    _routing += frames;
    while (_routed < _routing.size()) {
        const ReceivedFrame frame = _routing.at(_routed++);
        takeFrame(frame.channel, frame.msg, frame.arrivedNs);
    }
    _routing.clear();
    _routed = 0;
    if (!_devices.isEmpty() && _devices.last() != newest)
        ui->_tabs->setCurrentWidget(_devices.last()->page);
}

void Manager::canMessage(int bus, CANMessage msg)
{
    canMessages(FrameBatch{ReceivedFrame{bus, msg, -1}});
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

// Serial numbers are compared within a kind: an IMU and a Kelvo8 with the same number are two
// modules. Returns null when there is no match.
Device *Manager::findDevice(int kind, quint16 serial) const
{
    for (Device *device : _devices) {
        if (device->kind() == kind && device->serialNumber == serial)
            return device;
    }
    return nullptr;
}

// Shows one box per serial number in the given list and returns whether it did. An old module
// answers every round, so without the list the box would come back again and again.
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
        _watch->concludeRecording(known);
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
    _watch->watch(page, device);
    _recorder->moduleFound(device);
    growWindowToFit(this, page, ui->_tabs->currentWidget());
    ui->_tabs->addTab(page, tr(kind.tabTitle).arg(a.serialNumber));
}

void Manager::handleInfo(const ModuleKind &kind, const quint8 *data)
{
    quint16 serial = 0;
    if (!kind.infoSerial(data, &serial))
        return;
    Device *device = findDevice(kind.code, serial);
    if (device)
        _health.info(device, data, nowNs());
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
    // Pages and files place readings at the frame's arrival, not at the hand-off.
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
        _recorder->readings(device, set, arrivedOnClock);
        _watch->decoded(device, set, arrivedOnClock);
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
    _retiredPages.retire(page);
}

void Manager::gatherWhileUnseen(int ms, int shownMs)
{
    new GatherPace(_can, _recorder, ui->_tabs, ui->_tabPCan, ms, shownMs, this);
    // The longer of the two spans is passed on in nanoseconds: 200 and 50 ms give 200000000.
    _health.setHeldUpNs(qint64(std::max(ms, shownMs)) * 1000000);
}

void Manager::onTimeoutTimer()
{
    _retiredPages.sweep();
    const double t = now();
    for (int i = _devices.size() - 1; i >= 0; --i) {
        if (t - _devices.at(i)->lastSeen() > DeviceTimeoutSeconds) {
            _watch->departed(_devices.at(i));
            removeDevice(i);
        }
    }
}

void Manager::tabCloseRequested(int index)
{
    // The first tab has no module behind it and cannot be closed.
    if (index <= 0)
        return;
    QWidget *page = ui->_tabs->widget(index);
    for (int i = 0; i < _devices.size(); ++i) {
        if (_devices.at(i)->page == page) {
            // If the module is still answering, its next announcement finds no record and opens a
            // new tab.
            _recorder->moduleLost(_devices.at(i), QStringLiteral("tab closed"));
            removeDevice(i);
            return;
        }
    }
}

// ---- Health and scan ----

void Manager::onHealthTimer()
{
    _watch->refresh();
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
