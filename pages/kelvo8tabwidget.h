#pragma once

#include "pages/devicepage.h"

class CANControl;
class Kelvo8;
class QRadioButton;

class ReadingLabels;

namespace Ui {
class Kelvo8TabWidget;
}

// The page of one Kelvo8: its settings with the six output modes, the
// configuration and bit-rate change commands, supply and board temperature
// as text and eight live rows, one per channel.
class Kelvo8TabWidget : public DevicePage
{
    Q_OBJECT

public:
    static constexpr int ChannelCount = 8;
    static constexpr int ModeCount = 6;

    // `clock` drives the page clock (tests); the system clock when null.
    Kelvo8TabWidget(CANControl *can, quint16 discoveryTag, QWidget *parent = nullptr,
                    Clock *clock = nullptr);
    ~Kelvo8TabWidget() override;

    // Attaches the record and fills the controls; null detaches the page
    // from its record (before the record is deleted).
    void setDevice(Kelvo8 *device);
    Kelvo8 *device() const { return _device; }
    void attachDevice(Device *device) override;
    void showDecodedAt(Device *device, int set, double arrived) override;

    // A complete set of channels is in the record.
    void updateReadings();
    // The same for a set that arrived at `arrived` on the page clock.
    void updateReadings(double arrived);

    // The mode selected on the page; it reaches the record with Send Config.
    quint8 outputMode() const { return _outputMode; }

private slots:
    void on__rbMode0_toggled(bool checked);
    void on__rbMode1_toggled(bool checked);
    void on__rbMode2_toggled(bool checked);
    void on__rbMode3_toggled(bool checked);
    void on__rbMode4_toggled(bool checked);
    void on__rbMode5_toggled(bool checked);
    void on__pbSendConfig_clicked();
    void on__sbGraphScale_editingFinished();
    void plot1DoubleClicked();
    void plot2DoubleClicked();
    void plot3DoubleClicked();
    void plot4DoubleClicked();
    void plot5DoubleClicked();
    void plot6DoubleClicked();
    void plot7DoubleClicked();
    void plot8DoubleClicked();
    void on__pbSetBaud_clicked();
    void on__sbScaleMin_editingFinished();
    void on__chkLiveTrace_toggled(bool checked);

protected:
    Device *currentDevice() const override;

private:
    void applyOutputMode();
    void applyGraphScale();
    void selectMode(quint8 mode, bool checked);

    Ui::Kelvo8TabWidget *ui;
    Kelvo8 *_device;
    ReadingLabels *_readings;
    quint8 _outputMode;
    double _lastPlotTime;
    double _lastLabelTime;
};
