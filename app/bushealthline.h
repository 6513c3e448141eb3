#pragma once

#include "health/busmeter.h"
#include "can/clock.h"

#include <QLabel>

class CANControl;
class QTimer;
class Recorder;

// The bus health line on the bus connection page while connected: frames/s
// received and sent, bus load, what was lost (overruns, frames the driver's
// or the kernel's queue dropped, the controller's receive overflows) and,
// where the driver tells them, the controller's state, error counters and
// events. Refreshed once a second; hidden until the first connection, and
// after one ends it keeps what that connection carried and lost.
// Losses also go to the recording, when one runs: each rise as it is seen,
// and what came since the last when the recording stops. GUI thread only.
class BusHealthLine : public QLabel
{
    Q_OBJECT

public:
    static const int RefreshMs = 1000;

    // `can` is not owned and outlives the line; `clock` null is the system clock.
    explicit BusHealthLine(CANControl *can, Clock *clock = nullptr, QWidget *parent = nullptr);

    // Shows the line for `channel`, counting from now at `bitRate` bit/s.
    void start(int channel, quint32 bitRate);
    // Ends the refresh; the line then sums up the connection that ended.
    void stop();
    // Takes a sample and redraws, at most once in half a refresh period of
    // the clock; the timer calls it, tests call it after stepping the clock.
    void refresh();

    const BusMeter &meter() const { return _meter; }
    // `recorder` (not owned, outlives the line) is told the losses.
    void setRecorder(Recorder *recorder);

private:
    qint64 nowMs() const { return _clock->nowNs() / 1000000; }
    // Samples at `nowMs`, with what the driver tells of the channel.
    void sample(qint64 nowMs);
    // Tells the recorder the losses counted since it was last told.
    void tellLosses();

    CANControl *_can;
    Clock *_clock;
    QTimer *_timer;
    BusMeter _meter;
    Recorder *_recorder = nullptr;
    BusLosses _toldLosses; // of the meter's, what the recorder was told
    int _channel = -1;
    qint64 _sampleMs = 0;     // clock time of the last sample
    bool _sampled = false;    // a sample was taken since start()
};
