#include "pages/kelvo8tabwidget.h"
#include "ui_kelvo8tabwidget.h"

#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "pages/readinglabels.h"

#include "plot/onscreen.h"
#include "plot/plotitem.h"
#include "plot/plotview.h"
#include "pages/settingsbinder.h"

#include <algorithm>

namespace {

// A set is plotted only when more than this has passed since the last one.
const double SampleInterval = 0.025;
// Labels, scrolling and redraw at most this often, and only while shown.
const double RefreshInterval = 0.06;
// Seconds the plots show.
const double WindowLength = 30.0;

const int ChannelDecimals = 1;
const int ReadingDecimals = 2;
// The millivolt mode always plots 0..5000 mV.
const double MillivoltMin = 0.0;
const double MillivoltMax = 5000.0;

} // namespace

Kelvo8TabWidget::Kelvo8TabWidget(CANControl *can, quint16 discoveryTag, QWidget *parent,
                                 Clock *clock)
    : DevicePage(can, discoveryTag, parent, clock),
      ui(new Ui::Kelvo8TabWidget),
      _device(nullptr),
      _outputMode(0)
{
    ui->setupUi(this);
    setCanIdMask(ui->_leCanID);
    _readings = new ReadingLabels(this);
    _readings->add(ui->_lblBatVolts);
    _readings->add(ui->_lblBoardTemp);

    _lastPlotTime = now();
    _lastLabelTime = _lastPlotTime;

    createPlotView(ui->_gbLiveData, false);
    for (int i = 0; i < ChannelCount; ++i)
        addPlotRow(tr("Port %1").arg(i + 1), ChannelDecimals);
    finishPlotView();
    addPlotControls(ui->_gbConfiguration);

    // setDevice applies the scale.
    auto *remembered = new SettingsBinder(QStringLiteral("Kelvo8"), this);
    remembered->bind(ui->_sbGraphScale, QStringLiteral("graphScale"));
    remembered->bind(ui->_sbScaleMin, QStringLiteral("scaleMin"));
    remembered->bind(ui->_chkLiveTrace, QStringLiteral("liveTrace"));
}

Kelvo8TabWidget::~Kelvo8TabWidget()
{
    delete ui;
}

Device *Kelvo8TabWidget::currentDevice() const
{
    return _device;
}

void Kelvo8TabWidget::setDevice(Kelvo8 *device)
{
    _device = device;
    if (!device)
        return;
    ui->_leCanID->setText(canIdText(device->canId));
    ui->_cmbBaud->setCurrentIndex(device->baudIndex);
    // The record keeps no transmit rate.
    ui->_cmbTransRate->setCurrentIndex(0);
    ui->_lblVersion->setText(versionText(device->version));
    _outputMode = device->outputMode;
    applyOutputMode();
}

void Kelvo8TabWidget::applyOutputMode()
{
    QRadioButton *const buttons[ModeCount] = {ui->_rbMode0, ui->_rbMode1, ui->_rbMode2,
                                              ui->_rbMode3, ui->_rbMode4, ui->_rbMode5};
    if (_outputMode < ModeCount)
        buttons[_outputMode]->setChecked(true);
    // The D888 modes send at fixed identifiers and a fixed rate.
    const bool d888 = Kelvo8::isD888Mode(_outputMode);
    if (d888)
        ui->_leCanID->setText(canIdText(kelvo8BaseId(_outputMode, 0)));
    ui->_leCanID->setEnabled(!d888);
    ui->_cmbTransRate->setEnabled(!d888);
    applyGraphScale();
}

void Kelvo8TabWidget::applyGraphScale()
{
    // The record's mode, the one last sent or announced, decides.
    if (_device && _device->outputMode == Kelvo8::ModeMillivolts) {
        for (int row = 0; row < ChannelCount; ++row)
            setRowRange(row, MillivoltMin, MillivoltMax);
    } else {
        const double a = ui->_sbGraphScale->value();
        const double b = ui->_sbScaleMin->value();
        for (int row = 0; row < ChannelCount; ++row)
            setRowRange(row, std::min(a, b), std::max(a, b));
    }
    // No replot: the new range shows at the next redraw.
    _plotView->alignAxes();
    // The view fills its own background, so an update of the page alone
    // would leave it (and the rows in it) unpainted.
    _plotView->update();
}

void Kelvo8TabWidget::updateReadings()
{
    updateReadings(now());
}

void Kelvo8TabWidget::updateReadings(double arrived)
{
    if (!_device)
        return;
    // Sets are placed at their own times; labels, scrolling and drawing go by
    // the hand-off (now), so a batch draws once however many sets it brings.
    const double t = arrived;
    const double handedAt = now();
    if (t - _lastPlotTime > SampleInterval) {
        _lastPlotTime = t;
        if (!_liveTrace)
            return;
        for (int i = 0; i < ChannelCount; ++i)
            if (ostrel::PlotItem *item = _plotView->plotItem(i))
                item->addData(0, t, _device->channel[i], true);
        if (handedAt - _lastLabelTime > RefreshInterval && ostrel::isOnScreen(this)) {
            _readings->prepare();
            _readings->setText(ui->_lblBatVolts,
                               tr("Battery Volts: %1 V").arg(_device->batteryVolts, 0, 'f', ReadingDecimals));
            _readings->setText(ui->_lblBoardTemp,
                               tr("Board Temp:  %1 deg C").arg(_device->boardTemp, 0, 'f', ReadingDecimals));
            _plotView->setTimeRange(t - WindowLength, t, true);
            _plotView->discardBefore(t - WindowLength);
            _plotView->replot();
            _plotView->update();
            _lastLabelTime = handedAt;
        } else if (handedAt - _lastLabelTime > RefreshInterval) {
            // Hidden: nothing is drawn, but what has left the window goes, so
            // a page left in the background does not grow without bound.
            _plotView->discardBefore(t - WindowLength);
        }
    } else if (!_liveTrace) {
        _lastPlotTime = t;
    }
}

void Kelvo8TabWidget::selectMode(quint8 mode, bool checked)
{
    // The button that lost its check has nothing to do.
    if (!checked)
        return;
    _outputMode = mode;
    applyOutputMode();
}

void Kelvo8TabWidget::on__rbMode0_toggled(bool checked) { selectMode(0, checked); }
void Kelvo8TabWidget::on__rbMode1_toggled(bool checked) { selectMode(1, checked); }
void Kelvo8TabWidget::on__rbMode2_toggled(bool checked) { selectMode(2, checked); }
void Kelvo8TabWidget::on__rbMode3_toggled(bool checked) { selectMode(3, checked); }
void Kelvo8TabWidget::on__rbMode4_toggled(bool checked) { selectMode(4, checked); }
void Kelvo8TabWidget::on__rbMode5_toggled(bool checked) { selectMode(5, checked); }

void Kelvo8TabWidget::on__pbSendConfig_clicked()
{
    if (!_device)
        return;
    quint16 canId = 0;
    if (!readCanId(ui->_leCanID, &canId))
        return;
    const CANMessage frame = kelvo8ConfigFrame(_device->serialNumber, _outputMode, canId,
                                               ui->_cmbTransRate->currentIndex());
    if (!fitsStandardIds(frame))
        return;
    // The record holds exactly what the frame carries.
    _device->canId = canId;
    _device->outputMode = _outputMode;
    sendFrame(frame);
    applyGraphScale();
}

void Kelvo8TabWidget::on__sbGraphScale_editingFinished()
{
    applyGraphScale();
}

// No signal reaches these; they stay for the slot list's sake.
void Kelvo8TabWidget::plot1DoubleClicked() {}
void Kelvo8TabWidget::plot2DoubleClicked() {}
void Kelvo8TabWidget::plot3DoubleClicked() {}
void Kelvo8TabWidget::plot4DoubleClicked() {}
void Kelvo8TabWidget::plot5DoubleClicked() {}
void Kelvo8TabWidget::plot6DoubleClicked() {}
void Kelvo8TabWidget::plot7DoubleClicked() {}
void Kelvo8TabWidget::plot8DoubleClicked() {}

void Kelvo8TabWidget::on__pbSetBaud_clicked()
{
    requestBaudChange(ui->_cmbBaud->currentIndex());
}

void Kelvo8TabWidget::on__sbScaleMin_editingFinished()
{
    applyGraphScale();
}

void Kelvo8TabWidget::on__chkLiveTrace_toggled(bool checked)
{
    _liveTrace = checked;
}

void Kelvo8TabWidget::attachDevice(Device *device)
{
    if (!device || device->kind() == Device::KindKelvo8)
        setDevice(static_cast<Kelvo8 *>(device));
}

void Kelvo8TabWidget::showDecodedAt(Device *device, int set, double arrived)
{
    if (device == _device)
        keepSet(device, set, arrived);
    updateReadings(arrived);
}
