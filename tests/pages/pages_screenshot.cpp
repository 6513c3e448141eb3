// Shows one device page fed by a virtual module on the simulated bus, for
// screenshots (not a test; ctest does not run it).
//
//   pages_screenshot imu|ovira8|kelvo8 [--seconds S] [--quit-after MS]
//
// The module is discovered and then streams for S simulated seconds (default
// 40) on a stepped clock; the page's clock is the same clock, so its plots
// show those seconds. Prints "ready" once the page is on screen, e.g.:
//   Xvfb :99 -screen 0 1280x900x24 &  DISPLAY=:99 pages_screenshot imu &
//   (wait for "ready")  import -window root docs/page-imu.png

#include "pages/imutabwidget.h"
#include "pages/kelvo8tabwidget.h"
#include "pages/ovirawidget.h"

#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "sim/modules/moduleset.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"
#include "can/pcanstatus.h"
#include "devices/protocol.h"
#include "sim/simbus.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDoubleSpinBox>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const quint16 Tag = 0x2A17;
const quint16 Channel = 0x51; // slot 0
const int StepMs = 1;
const QSize WindowSize(1100, 680);
const double OviraScale = 40.0;     // kPa
const double Kelvo8ScaleMin = 15.0; // deg C
const double Kelvo8ScaleMax = 30.0;

int kindOfName(const QString &name)
{
    if (name == QLatin1String("imu"))
        return Device::KindImu;
    if (name == QLatin1String("ovira8"))
        return Device::KindOvira;
    if (name == QLatin1String("kelvo8"))
        return Device::KindKelvo8;
    return 0;
}

PcanRecord recordOf(const CANMessage &msg)
{
    PcanRecord record = {};
    record.id = msg.id;
    record.len = msg.length;
    std::memcpy(record.data, msg.data, sizeof record.data);
    return record;
}

// Discovery and frame routing of the main window, cut down to one module.
class Feeder
{
public:
    Feeder(int kind, ManualClock *clock) : _kind(kind), _clock(clock), _bus(clock, 1)
    {
        ModuleConfig config;
        config.kind = kind;
        config.serialNumber = kind == Device::KindImu ? DefaultImuSerial
            : kind == Device::KindOvira              ? DefaultOviraSerial
                                                     : DefaultKelvo8Serial;
        config.firmware = kind == Device::KindImu ? DefaultImuFirmware
            : kind == Device::KindOvira          ? DefaultOviraFirmware
                                                 : DefaultKelvo8Firmware;
        _bus.addModule(createModule(config));
        _bus.initialize(Channel, PcanBaud::Baud1M);
    }

    QWidget *page() const { return _page; }

    void discover(CANControl *can)
    {
        const PcanRecord request = recordOf(discoveryRequest(_kind, Tag));
        _bus.write(Channel, &request);
        for (int i = 0; i < 100 && !_page; ++i)
            step(can);
    }

    void run(int seconds, CANControl *can)
    {
        for (int ms = 0; ms < seconds * 1000; ms += StepMs)
            step(can);
    }

private:
    void step(CANControl *can)
    {
        _clock->advanceMs(StepMs);
        PcanRecord record;
        while (_bus.read(Channel, &record) == PcanStatus::Ok)
            take(CANMessage(record.id, record.msgType, record.len, record.data, 0), can);
    }

    void take(const CANMessage &msg, CANControl *can)
    {
        if (!_device && announcementKind(msg.id) == _kind) {
            const Announcement a = parseAnnouncement(_kind, msg.data);
            if (a.kind == _kind && a.tag == Tag)
                create(a, can);
            return;
        }
        if (msg.id == FrameId::ImuInfo && _imu) {
            ImuInfo info;
            if (parseImuInfo(msg.data, &info) && applyImuInfo(_imu.get(), info))
                static_cast<IMUTabWidget *>(_page)->setDevice(_imu.get());
            return;
        }
        if (!_device || !_device->accepts(msg.id))
            return;
        if (_imu && _imu->infoReceived) {
            auto *page = static_cast<IMUTabWidget *>(_page);
            const int r = _imu->decodeFrame(msg.id, msg.data);
            if (r == IMU::DecodedAccel)
                page->addAccelReadings(_imu->accel[0], _imu->accel[1], _imu->accel[2]);
            else if (r == IMU::DecodedRate)
                page->addRateReadings(_imu->rate[0], _imu->rate[1], _imu->rate[2]);
        } else if (_ovira && _ovira->decodeFrame(msg.id, msg.data)) {
            static_cast<OviraWidget *>(_page)->updateReadings();
        } else if (_kelvo8 && _kelvo8->decodeFrame(msg.id, msg.data)) {
            static_cast<Kelvo8TabWidget *>(_page)->updateReadings();
        }
    }

    void create(const Announcement &a, CANControl *can)
    {
        if (_kind == Device::KindImu) {
            _imu = std::make_unique<IMU>();
            _device = _imu.get();
            _page = new IMUTabWidget(can, Tag, nullptr, _clock);
        } else if (_kind == Device::KindOvira) {
            _ovira = std::make_unique<Ovira>();
            _device = _ovira.get();
            _page = new OviraWidget(can, Tag, nullptr, _clock);
        } else {
            _kelvo8 = std::make_unique<Kelvo8>();
            _device = _kelvo8.get();
            _page = new Kelvo8TabWidget(can, Tag, nullptr, _clock);
        }
        applyAnnouncement(_device, a);
        _device->baudIndex = BaudIndex::Baud1M;
        _device->page = _page;
        // The start scales (+-10 kPa, 0..1500 deg C) leave the bench readings
        // off the rows or flat at the bottom: set a scale as a user would.
        if (_ovira) {
            static_cast<OviraWidget *>(_page)->setDevice(_ovira.get());
            _page->findChild<QDoubleSpinBox *>("_sbGraphScale")->setValue(OviraScale);
        }
        if (_kelvo8) {
            static_cast<Kelvo8TabWidget *>(_page)->setDevice(_kelvo8.get());
            auto *scale = _page->findChild<QDoubleSpinBox *>("_sbGraphScale");
            auto *min = _page->findChild<QDoubleSpinBox *>("_sbScaleMin");
            scale->setValue(Kelvo8ScaleMax);
            min->setValue(Kelvo8ScaleMin);
            emit min->editingFinished();
        }
        // Visible while fed, as the current tab would be.
        _page->resize(WindowSize);
        _page->move(0, 0);
        _page->show();
    }

    int _kind;
    ManualClock *_clock;
    SimBus _bus;
    std::unique_ptr<IMU> _imu;
    std::unique_ptr<Ovira> _ovira;
    std::unique_ptr<Kelvo8> _kelvo8;
    Device *_device = nullptr;
    QWidget *_page = nullptr;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument("page", "imu, ovira8 or kelvo8");
    QCommandLineOption seconds("seconds", "Simulated seconds of readings.", "S", "40");
    QCommandLineOption quitAfter("quit-after", "Quit after MS milliseconds (0: stay).", "MS", "0");
    parser.addOption(seconds);
    parser.addOption(quitAfter);
    parser.addHelpOption();
    parser.process(app);

    const int kind = parser.positionalArguments().isEmpty()
        ? 0 : kindOfName(parser.positionalArguments().first());
    if (!kind) {
        std::fprintf(stderr, "give imu, ovira8 or kelvo8\n");
        return 2;
    }

    ManualClock clock;
    Feeder feeder(kind, &clock);
    // Frames the page sends go nowhere: the worker has no open channel.
    feeder.discover(nullptr);
    if (!feeder.page()) {
        std::fprintf(stderr, "the module did not answer\n");
        return 1;
    }
    feeder.run(parser.value(seconds).toInt(), nullptr);

    QTimer::singleShot(200, [] {
        QTextStream(stdout) << "ready" << Qt::endl;
    });
    const int quitMs = parser.value(quitAfter).toInt();
    if (quitMs > 0)
        QTimer::singleShot(quitMs, &app, &QApplication::quit);
    const int rc = app.exec();
    delete feeder.page();
    return rc;
}
