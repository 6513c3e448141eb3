#pragma once

#include "can/busdriver.h"
#include "can/canmessage.h"
#include "can/clock.h"
#include "sim/virtualmodule.h"

#include <QString>
#include <QtGlobal>

#include <deque>
#include <memory>
#include <vector>

// The virtual modules as one node on a real bus: the frames a driver channel
// reads go to the modules, and the frames the modules send go out through the
// same channel, in the order they fall due. The bus itself paces the frames;
// what the channel cannot take yet waits in a bounded outbox.
// Modules at another bit rate than the channel's neither hear nor are heard,
// as on a real wire. Not locked: one thread drives the node.
class ModuleNode : private ModuleBus
{
public:
    // Frames waiting for the channel beyond which a module's new frame is lost.
    static const int OutboxLimit = 1024;
    // Frames one poll() reads at most, so that a flood cannot starve the modules.
    static const int MaxReadsPerPoll = 256;

    // `driver` and `clock` are not owned; null clock: the steady system clock.
    ModuleNode(BusDriver *driver, quint16 channel, int bitRate, Clock *clock = nullptr);
    ~ModuleNode() override;

    void addModule(std::unique_ptr<VirtualModule> module);
    int moduleCount() const { return int(_modules.size()); }
    VirtualModule *module(int i) const { return _modules[size_t(i)].get(); }

    // Opens the channel at the node's bit rate; the driver's status.
    quint32 open();
    void close();
    // One pass: reads what is waiting, moves the modules on to the present
    // and writes what fell due. OK, or the first driver status that ends the
    // node (the driver's lastErrorText() says why).
    quint32 poll();

    quint64 framesReceived() const { return _framesReceived; }
    quint64 framesSent() const { return _framesSent; }
    // Frames of the modules lost because the outbox was full.
    quint64 framesDropped() const { return _framesDropped; }
    // Whether the last poll() read anything.
    bool readSomething() const { return _readSomething; }

private:
    struct Outgoing
    {
        CANMessage frame;
        qint64 atNs = 0;
    };

    void transmit(VirtualModule *from, const CANMessage &frame, qint64 atNs) override;
    quint32 writeDue();

    BusDriver *_driver;
    quint16 _channel;
    int _bitRate;
    Clock *_clock;
    std::vector<std::unique_ptr<VirtualModule>> _modules;
    std::vector<Outgoing> _sentNow; // sent during the current advance
    std::deque<CANMessage> _outbox;
    quint64 _framesReceived = 0;
    quint64 _framesSent = 0;
    quint64 _framesDropped = 0;
    bool _readSomething = false;
};
