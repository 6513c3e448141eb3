#pragma once

#include "pages/devicepage.h"

class CANControl;
class Ovira;
class QLabel;

class ReadingLabels;

namespace Ui {
class OviraWidget;
}

// The page of one Ovira8: its settings, the configuration and bit-rate
// change commands, the port readings as text and eight live rows.
class OviraWidget : public DevicePage
{
    Q_OBJECT

public:
    static constexpr int PortCount = 8;

    // `clock` drives the page clock (tests); the system clock when null.
    OviraWidget(CANControl *can, quint16 discoveryTag, QWidget *parent = nullptr,
                Clock *clock = nullptr);
    ~OviraWidget() override;

    // Attaches the record and fills the controls; null detaches the page
    // from its record (before the record is deleted).
    void setDevice(Ovira *device);
    Ovira *device() const { return _device; }
    void attachDevice(Device *device) override;
    void showDecodedAt(Device *device, int set, double arrived) override;

    // A complete set of port values is in the record.
    void updateReadings();
    // The same for a set that arrived at `arrived` on the page clock.
    void updateReadings(double arrived);

private slots:
    void on__pbDefaults_clicked();
    void on__sbGraphScale_valueChanged(double value);
    void on__pbSetBaud_clicked();
    void on__pbSendConfig_clicked();
    void plot1DoubleClicked();
    void plot2DoubleClicked();
    void plot3DoubleClicked();
    void plot4DoubleClicked();
    void plot5DoubleClicked();
    void plot6DoubleClicked();
    void plot7DoubleClicked();
    void plot8DoubleClicked();
    void on__chkLiveTrace_toggled(bool checked);

protected:
    Device *currentDevice() const override;

private:
    void applyGraphScale();
    bool voltageMode() const;

    Ui::OviraWidget *ui;
    Ovira *_device;
    QLabel *_portLabels[PortCount];
    ReadingLabels *_readings;
    double _lastScrollTime;
    double _lastPlotTime;
    double _lastLabelTime;
};
