#pragma once

#include "busmeter.h"
#include "clock.h"

#include <QLabel>
#include <QTimer>

class CANControl;

// The bus health line on the bus connection page while connected: frames/s
// received and sent, bus load, receive overruns and, where the driver tells
// them, the controller's state, error counters and events. Refreshed once a
// second; hidden while not connected. GUI thread only.
class BusHealthLine : public QLabel
{
    Q_OBJECT

public:
    static const int RefreshMs = 1000;

    // `can` is not owned and outlives the line; `clock` null is the system clock.
    explicit BusHealthLine(CANControl *can, Clock *clock = nullptr, QWidget *parent = nullptr);

    // Shows the line for `channel`, counting from now at `bitRate` bit/s.
    void start(int channel, quint32 bitRate);
    void stop();
    bool isRunning() const { return _timer.isActive(); }
    // Takes a sample and redraws; the timer calls it, tests call it after stepping the clock.
    void refresh();

    const BusMeter &meter() const { return _meter; }

private:
    qint64 nowMs() const { return _clock->nowNs() / 1000000; }

    CANControl *_can;
    Clock *_clock;
    QTimer _timer;
    BusMeter _meter;
    int _channel = -1;
};
