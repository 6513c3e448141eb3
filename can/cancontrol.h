#pragma once

#include "bustraffic.h"
#include "canmessage.h"
#include "clock.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

class BusDriver;
struct PcanRecord;

// The CAN worker: the only code that talks to the adapter. It owns sixteen
// channel slots; its thread polls every enabled slot, hands received frames to
// the GUI thread as `message` signals and writes the queued frames.
// Every operation but run() is called on the GUI thread; the locked ones take
// `_mutex`, the only lock, which guards the flags, the selector and the queues.
class CANControl : public QThread
{
    Q_OBJECT

public:
    // `driver` is not owned and outlives the worker; `clock` (for tests) stamps
    // received frames, the steady system clock when null.
    explicit CANControl(BusDriver *driver, QObject *parent = nullptr, Clock *clock = nullptr);
    ~CANControl() override;

    int channelCount() const;
    void setBaud(int index);
    int baud();
    bool initializeChannel(int channel);
    quint32 releaseChannel(int channel);
    QList<int> enabledChannels();
    bool isChannelAvailable(int channel);
    void send(int channel, CANMessage msg);
    QString statusText(quint32 status);

    BusDriver *driver() const { return _driver; }

    // Clears the stop flag, then starts the thread. Clearing it here and not
    // when the loop begins keeps a stop() made right after start() from being
    // lost, which would leave the loop running and its owner waiting forever.
    void start(Priority priority = InheritPriority);
    // Passes that read nothing and so ended in the 1 ms idle sleep; lets tests
    // and diagnostics see the polling rule without timing it.
    quint64 idlePassCount() const { return _idlePasses.load(); }
    // Frames the worker received and sent on a channel and the overruns its
    // reads reported, for the bus health line; any thread may ask.
    BusTraffic traffic(int channel) const;

signals:
    void error(int channel, QString err);
    void message(int channel, CANMessage msg);
    void quit();

public slots:
    void stop();
    void setReceive(bool b);

protected:
    void run() override;

private:
    quint16 _channels[16];
    int _channelCount;
    QMutex _mutex;
    bool _stop;
    bool _receive;
    int _baud;
    bool _enabled[16];
    QVector<CANMessage> _txQueue[16];

    BusDriver *_driver;
    Clock *_clock;
    std::atomic<quint64> _idlePasses{0};
    // BusTraffic of every slot, counted by the worker: one relaxed increment
    // a frame, nothing locked.
    struct TrafficCounters
    {
        std::atomic<quint64> received[2][BusTraffic::Shapes];
        std::atomic<quint64> sent[2][BusTraffic::Shapes];
        std::atomic<quint64> overruns;
    };
    TrafficCounters _traffic[16];
    static void countFrame(std::atomic<quint64> (&counts)[2][BusTraffic::Shapes], const PcanRecord &record);

    bool validChannel(int channel) const;
    bool readPass(bool active[], const ElapsedClock &elapsed);
    void transmitPass();
};
