#include "pages/imutabwidget.h"
#include "ui_imutabwidget.h"

#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "pages/messagebox.h"

#include "plot/onscreen.h"
#include "plot/plotitem.h"
#include "plot/plotview.h"
#include "pages/settingsbinder.h"

namespace {

// A set of readings is plotted only when more than this has passed since the last one.
const double SampleInterval = 0.016;
// The view scrolls at most once per this interval, driven by the rate sets.
const double ScrollInterval = 0.033;
// Seconds the plots show.
const double WindowLength = 10.0;

// Row numbers as addPlotRow creates them from Rows. Reordering Rows without changing these two
// arrays would send readings to the wrong plots.
const int AccelRows[] = {0, 1, 2};
const int RateRows[] = {3, 4, 5};

struct RowSetup
{
    // Only marked for translation here; the constructor looks it up with tr(). The context in the
    // macro has to match the class name or the lookup fails.
    const char *name;
    double limit;
    int decimals;
};
// Rows in order; the limits are those of range index 0 (2G, 250 deg/sec).
const RowSetup Rows[] = {
    {QT_TRANSLATE_NOOP("IMUTabWidget", "Lateral"), 2.0, 2},
    {QT_TRANSLATE_NOOP("IMUTabWidget", "Longitude"), 2.0, 2},
    {QT_TRANSLATE_NOOP("IMUTabWidget", "Vertical"), 2.0, 2},
    {QT_TRANSLATE_NOOP("IMUTabWidget", "Yaw"), 250.0, 0},
    {QT_TRANSLATE_NOOP("IMUTabWidget", "Pitch"), 250.0, 0},
    {QT_TRANSLATE_NOOP("IMUTabWidget", "Roll"), 250.0, 0},
};

// Range limits by index; any other index uses entry 0.
const double AccelLimits[] = {2.0, 4.0, 8.0, 16.0};
const double RateLimits[] = {250.0, 500.0, 2000.0};

// N is deduced from the array, so a longer table needs no other change. With RateLimits, index 2
// gives 2000, while 3 or -1 gives 250.
template <int N>
double limitOf(const double (&limits)[N], int index)
{
    return index >= 0 && index < N ? limits[index] : limits[0];
}

// What Defaults puts in the controls.
const int DefaultCanMode = 0;    // Standard
const int DefaultGyroRange = 0;  // 250 deg/sec
// Once sent, this widens the acceleration rows to -4..4, against the -2..2 they are created with.
const int DefaultAccelRange = 1; // 4G
const int DefaultGyroFilter = 90;
const int DefaultLatFilter = 100;
const int DefaultVertFilter = 150;
const int DefaultLongFilter = 100;

const char ZeroTitle[] = "Zero IMU"; // not translated

} // namespace

IMUTabWidget::IMUTabWidget(CANControl *can, quint16 discoveryTag, QWidget *parent, Clock *clock)
    : DevicePage(can, discoveryTag, parent, clock),
      ui(new Ui::IMUTabWidget),
      _device(nullptr)
{
    ui->setupUi(this);
    setCanIdMask(ui->_leCanID);

    createPlotView(ui->_gbOutput, false);
    for (const RowSetup &row : Rows)
        addPlotRow(tr(row.name), row.decimals, -row.limit, row.limit);
    finishPlotView();
    addPlotControls(ui->_gbConfiguration);

    auto *remembered = new SettingsBinder(QStringLiteral("IMU"), this);
    remembered->bind(ui->_chkStreamActive, QStringLiteral("liveTrace"));

    _lastAccelTime = now();
    _lastRateTime = _lastAccelTime;
    _lastScrollTime = _lastAccelTime;

    setRecordControlsEnabled(false);
}

IMUTabWidget::~IMUTabWidget()
{
    // Frees only the struct of pointers; the controls are children of the page and go with it.
    delete ui;
}

void IMUTabWidget::setRecordControlsEnabled(bool enabled)
{
    const QString tip = enabled ? QString() : tr("Available once the IMU has sent its settings.");
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (QWidget *w : {static_cast<QWidget *>(ui->_pbSetBaud), static_cast<QWidget *>(ui->_pbSendConfig),
                       static_cast<QWidget *>(ui->_pbZeroIMU)}) {
        w->setEnabled(enabled);
        w->setToolTip(tip);
    }
}

// Detaching leaves the control contents and the plotted points as they are; only the record
// pointer and the three buttons change. Attaching stores the pointer last, so currentDevice()
// still gives the former record while the controls are being filled.
void IMUTabWidget::setDevice(IMU *device)
{
    if (!device) {
        _device = nullptr;
        setRecordControlsEnabled(false);
        return;
    }
    ui->_leCanID->setText(canIdText(device->canId));
    ui->_cmbBaud->setCurrentIndex(device->baudIndex);
    ui->_cmbCanMode->setCurrentIndex(device->canMode);
    ui->_cmbGyroRange->setCurrentIndex(device->gyroRange);
    ui->_cmbAccelRange->setCurrentIndex(device->accelRange);
    ui->_sbLatFilter->setValue(device->latFilter);
    ui->_sbLongFilter->setValue(device->longFilter);
    ui->_sbVertFilter->setValue(device->vertFilter);
    ui->_sbGyroFilter->setValue(device->gyroFilter);
    ui->_lblVersion->setText(versionText(device->version));
    applyRanges(device->accelRange, device->gyroRange);
    _device = device;
    setRecordControlsEnabled(true);
}

Device *IMUTabWidget::currentDevice() const
{
    return _device;
}

// Ranges are symmetric about zero: accelRange 1 with gyroRange 2 gives -4..4 and -2000..2000.
void IMUTabWidget::applyRanges(int accelRange, int gyroRange)
{
    const double a = limitOf(AccelLimits, accelRange);
    const double r = limitOf(RateLimits, gyroRange);
    for (int row : AccelRows)
        setRowRange(row, -a, a);
    for (int row : RateRows)
        setRowRange(row, -r, r);
}

void IMUTabWidget::addAccelReadings(double lateral, double longitudinal, double vertical)
{
    addAccelReadings(lateral, longitudinal, vertical, now());
}

void IMUTabWidget::addAccelReadings(double lateral, double longitudinal, double vertical, double arrived)
{
    const double t = arrived;
    if (t - _lastAccelTime > SampleInterval) {
        if (_liveTrace) {
            const double values[] = {lateral, longitudinal, vertical};
            for (int i = 0; i < 3; ++i)
                if (ostrel::PlotItem *item = _plotView->plotItem(AccelRows[i]))
                    item->addData(0, t, values[i], true);
        }
        _lastAccelTime = t;
    } else if (!_liveTrace) {
        _lastAccelTime = t;
    }
}

void IMUTabWidget::addRateReadings(double yaw, double pitch, double roll)
{
    addRateReadings(yaw, pitch, roll, now());
}

void IMUTabWidget::addRateReadings(double yaw, double pitch, double roll, double arrived)
{
    const double t = arrived;
    if (t - _lastRateTime > SampleInterval) {
        if (_liveTrace) {
            const double values[] = {yaw, pitch, roll};
            for (int i = 0; i < 3; ++i)
                if (ostrel::PlotItem *item = _plotView->plotItem(RateRows[i]))
                    item->addData(0, t, values[i], true);
        }
        _lastRateTime = t;
    } else if (!_liveTrace) {
        _lastRateTime = t;
    }

    // Scrolling and drawing go by the hand-off, not by the sets' own times:
    // a batch draws once, however many sets it brings.
    const double handedAt = now();
    if (handedAt - _lastScrollTime > ScrollInterval && _liveTrace) {
        // A hidden page keeps collecting but draws nothing until it is shown;
        // it still drops what has left the window, or a page left in the
        // background would grow without bound.
        const double newest = _lastRateTime;
        _plotView->discardBefore(newest - WindowLength);
        if (ostrel::isOnScreen(this)) {
            _plotView->setTimeRange(newest - WindowLength, newest, false);
            _plotView->replot();
            _plotView->repaint();
        }
        _lastScrollTime = handedAt;
    }
}

void IMUTabWidget::on__pbSetBaud_clicked()
{
    requestBaudChange(ui->_cmbBaud->currentIndex());
}

void IMUTabWidget::on__pbDefaults_clicked()
{
    ui->_leCanID->setText(canIdText(ImuDefaultBaseId));
    ui->_cmbCanMode->setCurrentIndex(DefaultCanMode);
    ui->_cmbGyroRange->setCurrentIndex(DefaultGyroRange);
    ui->_cmbAccelRange->setCurrentIndex(DefaultAccelRange);
    ui->_sbGyroFilter->setValue(DefaultGyroFilter);
    ui->_sbLatFilter->setValue(DefaultLatFilter);
    ui->_sbVertFilter->setValue(DefaultVertFilter);
    ui->_sbLongFilter->setValue(DefaultLongFilter);
}

void IMUTabWidget::on__pbZeroIMU_clicked()
{
    if (!_device)
        return;
    // Read before the box: its event loop may see the record dropped.
    const quint16 serialNumber = _device->serialNumber;
    // The command goes out however the box was closed.
    MessageBoxSeam::show(QMessageBox::Information, this, QString::fromLatin1(ZeroTitle),
                         tr("About to send message to IMU for it to perform the zero/calibration "
                            "process. Avoid moving it for six seconds."),
                         QMessageBox::Ok);
    // Uses the copied serial number, so the record may be gone by now, but the page itself must
    // have outlived the box.
    sendFrame(imuZeroFrame(serialNumber, _discoveryTag));
}

void IMUTabWidget::on__pbSendConfig_clicked()
{
    if (!_device)
        return;
    quint16 canId = 0;
    if (!readCanId(ui->_leCanID, &canId))
        return;
    const int canMode = selectedOr(ui->_cmbCanMode, _device->canMode);
    const int gyroRange = selectedOr(ui->_cmbGyroRange, _device->gyroRange);
    const int accelRange = selectedOr(ui->_cmbAccelRange, _device->accelRange);
    const CANMessage frameA = imuConfigFrameA(canId, canMode, gyroRange, accelRange, _device->serialNumber,
                                              _discoveryTag);
    if (!fitsStandardIds(frameA))
        return;
    sendFrame(frameA);

    _device->canId = canId;
    _device->canMode = canMode;
    _device->accelRange = accelRange;
    _device->gyroRange = gyroRange;
    _device->latFilter = quint8(ui->_sbLatFilter->value());
    _device->longFilter = quint8(ui->_sbLongFilter->value());
    _device->vertFilter = quint8(ui->_sbVertFilter->value());
    _device->gyroFilter = quint8(ui->_sbGyroFilter->value());

    sendFrame(imuConfigFrameB(*_device, _discoveryTag));
    applyRanges(_device->accelRange, _device->gyroRange);
}

void IMUTabWidget::plot1DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void IMUTabWidget::plot2DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void IMUTabWidget::plot3DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void IMUTabWidget::plot4DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void IMUTabWidget::plot5DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void IMUTabWidget::plot6DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void IMUTabWidget::plot7DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void IMUTabWidget::plot8DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void IMUTabWidget::plot9DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }

// Switching off keeps the points already plotted and freezes the view; both add methods read the
// flag on their next call.
void IMUTabWidget::on__chkStreamActive_toggled(bool checked)
{
    _liveTrace = checked;
}

void IMUTabWidget::attachDevice(Device *device)
{
    if (!device || device->kind() == Device::KindImu)
        setDevice(static_cast<IMU *>(device));
}

void IMUTabWidget::showDecodedAt(Device *device, int set, double arrived)
{
    if (!device || device->kind() != Device::KindImu)
        return;
    keepSet(device, set, arrived);
    auto *imu = static_cast<IMU *>(device);
    if (set == IMU::DecodedAccel)
        addAccelReadings(imu->accel[0], imu->accel[1], imu->accel[2], arrived);
    else if (set == IMU::DecodedRate)
        addRateReadings(imu->rate[0], imu->rate[1], imu->rate[2], arrived);
}
