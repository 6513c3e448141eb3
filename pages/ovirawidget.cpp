#include "pages/ovirawidget.h"
#include "ui_ovirawidget.h"

#include "devices/ovira.h"
#include "devices/oviraprotocol.h"
#include "pages/readinglabels.h"

#include "plot/onscreen.h"
#include "plot/plotitem.h"
#include "plot/plotview.h"
#include "pages/settingsbinder.h"

namespace {

// A set is plotted only when more than this has passed since the last one.
const double SampleInterval = 0.016;
// The reading labels are rewritten at most this often, and only while shown.
const double LabelInterval = 0.06;
// The view scrolls at most once per this interval.
const double ScrollInterval = 0.033;
// Seconds the plots show.
const double WindowLength = 20.0;

const int PortDecimals = 2;
const int ReadingDecimals = 2;
// Voltage mode always plots the module's 0..5 V output.
const double VoltageMin = 0.0;
const double VoltageMax = 5.0;

// What Defaults puts in the controls.
const int DefaultCanMode = Ovira::CanModePressure;
const int DefaultTransmitRate = 2; // 250 Hz

} // namespace

OviraWidget::OviraWidget(CANControl *can, quint16 discoveryTag, QWidget *parent, Clock *clock)
    : DevicePage(can, discoveryTag, parent, clock),
      ui(new Ui::OviraWidget),
      _device(nullptr)
{
    ui->setupUi(this);
    setCanIdMask(ui->_leCanID);

    _lastScrollTime = now();
    _lastPlotTime = _lastScrollTime;
    _lastLabelTime = _lastScrollTime;
    QLabel *const labels[PortCount] = {ui->_lblPort1, ui->_lblPort2, ui->_lblPort3, ui->_lblPort4,
                                       ui->_lblPort5, ui->_lblPort6, ui->_lblPort7, ui->_lblPort8};
    std::copy(std::begin(labels), std::end(labels), _portLabels);
    _readings = new ReadingLabels(this);
    for (QLabel *label : labels)
        _readings->add(label);
    _readings->add(ui->_lblBatVolts);
    _readings->add(ui->_lblBoardTemp);

    // This page keeps the view's S key for sample markers.
    createPlotView(ui->_gbLiveData, true);
    for (int i = 0; i < PortCount; ++i)
        addPlotRow(tr("Port %1").arg(i + 1), PortDecimals);
    finishPlotView();
    addPlotControls(ui->_gbConfiguration);

    auto *remembered = new SettingsBinder(QStringLiteral("Ovira8"), this);
    remembered->bind(ui->_sbGraphScale, QStringLiteral("graphScale"));
    remembered->bind(ui->_chkLiveTrace, QStringLiteral("liveTrace"));
}

OviraWidget::~OviraWidget()
{
    delete ui;
}

Device *OviraWidget::currentDevice() const
{
    return _device;
}

bool OviraWidget::voltageMode() const
{
    return _device && _device->canMode == Ovira::CanModeVoltage;
}

void OviraWidget::setDevice(Ovira *device)
{
    _device = device;
    if (!device)
        return;
    ui->_leCanID->setText(canIdText(device->canId));
    ui->_cmbBaud->setCurrentIndex(device->baudIndex);
    ui->_cmbCanMode->setCurrentIndex(device->canMode);
    ui->_cmbTransRate->setCurrentIndex(device->transmitRate);
    ui->_lblVersion->setText(versionText(device->version));
    applyGraphScale();
}

void OviraWidget::applyGraphScale()
{
    const bool voltage = voltageMode();
    const double scale = ui->_sbGraphScale->value();
    for (int row = 0; row < PortCount; ++row) {
        if (voltage)
            setRowRange(row, VoltageMin, VoltageMax);
        else
            setRowRange(row, -scale, scale);
    }
    _plotView->alignAxes();
    _plotView->replot();
    // The view fills its own background, so an update of the page alone
    // would leave it (and the rows in it) unpainted.
    _plotView->update();
}

void OviraWidget::updateReadings()
{
    updateReadings(now());
}

void OviraWidget::updateReadings(double arrived)
{
    if (!_device)
        return;
    // Sets are placed at their own times; labels, scrolling and drawing go by
    // the hand-off (now), so a batch draws once however many sets it brings.
    const double t = arrived;
    const double handedAt = now();
    if (t - _lastPlotTime > SampleInterval) {
        const bool voltage = _device->canMode == Ovira::CanModeVoltage;
        const bool both = _device->canMode == Ovira::CanModeBoth;
        const bool refreshLabels = handedAt - _lastLabelTime > LabelInterval && ostrel::isOnScreen(this);
        const QString unit = voltage ? tr("V") : tr("kpa");
        if (refreshLabels)
            _readings->prepare();
        for (int i = 0; i < PortCount; ++i) {
            const double value = voltage ? _device->voltage[i] : _device->pressure[i];
            if (_liveTrace) {
                if (ostrel::PlotItem *item = _plotView->plotItem(i))
                    item->addData(0, t, value, true);
            }
            if (refreshLabels) {
                QString text = tr("Port %1: %2 %3")
                                   .arg(i + 1)
                                   .arg(value, 0, 'f', ReadingDecimals)
                                   .arg(unit);
                if (both)
                    text += tr(" %2 V").arg(_device->voltage[i], 0, 'f', ReadingDecimals);
                _readings->setText(_portLabels[i], text);
            }
        }
        if (refreshLabels) {
            _readings->setText(ui->_lblBatVolts,
                               tr("Battery Volt: %1").arg(_device->batteryVolts, 0, 'f', ReadingDecimals));
            _readings->setText(ui->_lblBoardTemp,
                               tr("Board Temp: %1").arg(_device->boardTemp, 0, 'f', ReadingDecimals));
            _lastLabelTime = handedAt;
        }
        _lastPlotTime = t;
    }

    if (handedAt - _lastScrollTime > ScrollInterval) {
        // Unlike the other pages, this one scrolls while its tab is hidden too.
        if (_liveTrace) {
            _plotView->discardBefore(handedAt - WindowLength);
            _plotView->setTimeRange(handedAt - WindowLength, handedAt, false);
            _plotView->replot();
            // Out of sight the view holds its rendering back until it is shown;
            // a repaint now would make it render for nobody.
            if (ostrel::isOnScreen(this))
                _plotView->update();
        }
        _lastScrollTime = handedAt;
    }
}

void OviraWidget::on__pbDefaults_clicked()
{
    ui->_leCanID->setText(canIdText(OviraDefaultBaseId));
    ui->_cmbCanMode->setCurrentIndex(DefaultCanMode);
    ui->_cmbTransRate->setCurrentIndex(DefaultTransmitRate);
}

void OviraWidget::on__sbGraphScale_valueChanged(double value)
{
    Q_UNUSED(value);
    // In Voltage mode the rows keep 0..5 V.
    if (!voltageMode())
        applyGraphScale();
}

void OviraWidget::on__pbSetBaud_clicked()
{
    requestBaudChange(ui->_cmbBaud->currentIndex());
}

void OviraWidget::on__pbSendConfig_clicked()
{
    if (!_device)
        return;
    quint16 canId = 0;
    if (!readCanId(ui->_leCanID, &canId))
        return;
    Ovira asked = *_device;
    asked.canId = canId;
    asked.canMode = quint8(selectedOr(ui->_cmbCanMode, _device->canMode));
    asked.transmitRate = quint8(selectedOr(ui->_cmbTransRate, _device->transmitRate));
    const CANMessage frame = oviraConfigFrame(asked, _discoveryTag);
    if (!fitsStandardIds(frame))
        return;
    // The record holds exactly what the frame carries.
    _device->canId = asked.canId;
    _device->canMode = asked.canMode;
    _device->transmitRate = asked.transmitRate;
    sendFrame(frame);
    applyGraphScale();
}

void OviraWidget::plot1DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void OviraWidget::plot2DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void OviraWidget::plot3DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void OviraWidget::plot4DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void OviraWidget::plot5DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void OviraWidget::plot6DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void OviraWidget::plot7DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }
void OviraWidget::plot8DoubleClicked() { toggleVisibility(ui->_gbConfiguration); }

void OviraWidget::on__chkLiveTrace_toggled(bool checked)
{
    _liveTrace = checked;
}

void OviraWidget::attachDevice(Device *device)
{
    if (!device || device->kind() == Device::KindOvira)
        setDevice(static_cast<Ovira *>(device));
}

void OviraWidget::showDecodedAt(Device *device, int set, double arrived)
{
    if (device == _device)
        keepSet(device, set, arrived);
    updateReadings(arrived);
}
