#pragma once

#include "pages/devicepage.h"

class CANControl;
class IMU;

namespace Ui {
class IMUTabWidget;
}

// The page of one IMU: its settings, the configuration, bit-rate change and
// zero commands, and six live rows (three accelerations, three rates).
// Until setDevice the page has no record, and the controls that need one
// (Set, Send Configuration, Zero IMU) are disabled.
class IMUTabWidget : public DevicePage
{
    Q_OBJECT

public:
    // `clock` drives the page clock (tests); the system clock when null.
    IMUTabWidget(CANControl *can, quint16 discoveryTag, QWidget *parent = nullptr,
                 Clock *clock = nullptr);
    ~IMUTabWidget() override;

    // Called once the IMU's information frames are complete. Null detaches
    // the page from its record (before the record is deleted).
    void setDevice(IMU *device);
    IMU *device() const { return _device; }
    void attachDevice(Device *device) override;
    void showDecodedAt(Device *device, int set, double arrived) override;

    // Lateral, longitudinal, vertical in g, arrived at `arrived` on the page
    // clock (now when not given).
    void addAccelReadings(double lateral, double longitudinal, double vertical);
    void addAccelReadings(double lateral, double longitudinal, double vertical, double arrived);
    // Yaw, pitch, roll in deg/sec; these also scroll the view.
    void addRateReadings(double yaw, double pitch, double roll);
    void addRateReadings(double yaw, double pitch, double roll, double arrived);
    // Row ranges of an accelerometer range index (0..3) and a gyro range index (0..2).
    void applyRanges(int accelRange, int gyroRange);

private slots:
    void on__pbSetBaud_clicked();
    void on__pbDefaults_clicked();
    void on__pbZeroIMU_clicked();
    void on__pbSendConfig_clicked();
    void plot1DoubleClicked();
    void plot2DoubleClicked();
    void plot3DoubleClicked();
    void plot4DoubleClicked();
    void plot5DoubleClicked();
    void plot6DoubleClicked();
    void plot7DoubleClicked();
    void plot8DoubleClicked();
    void plot9DoubleClicked();
    void on__chkStreamActive_toggled(bool checked);

protected:
    Device *currentDevice() const override;

private:
    void setRecordControlsEnabled(bool enabled);

    Ui::IMUTabWidget *ui;
    IMU *_device;
    double _lastAccelTime;
    double _lastRateTime;
    double _lastScrollTime;
};
