/*
 * Connects simulated modules to one channel of a bus driver. Each poll() is one pass: it reads
 * frames and hands them to the modules, advances every module to the present, then writes what
 * they sent. Modules do not write to the driver through this node directly: transmit() collects
 * their frames in _sentNow, poll() moves these in time order to _outbox, and writeDue() empties
 * that as far as the driver accepts. open() sets up the channel that poll() works on.
 */
#include "sim/modulenode.h"

#include "can/bitrates.h"
#include "can/pcanstatus.h"

#include <algorithm>

ModuleNode::ModuleNode(BusDriver *driver, quint16 channel, int bitRate, Clock *clock)
    : _driver(driver), _channel(channel), _bitRate(bitRate), _clock(clock ? clock : Clock::system())
{
    Q_ASSERT(driver);
}

ModuleNode::~ModuleNode() = default;

void ModuleNode::addModule(std::unique_ptr<VirtualModule> module)
{
    if (!module)
        return;
    // Powered on now: the first advance a module sees is the time it joined.
    module->advance(_clock->nowNs(), *this);
    // Frames sent during that first advance wait in _sentNow for the next poll().
    _modules.push_back(std::move(module));
}

quint32 ModuleNode::open()
{
    const BitRate *rate = BitRates::ofBitsPerSecond(_bitRate);
    if (!rate)
        return PcanStatus::IllParamVal;
    return _driver->initialize(_channel, rate->code);
}

void ModuleNode::close()
{
    _driver->uninitialize(_channel);
}

quint32 ModuleNode::poll()
{
    _readSomething = false;
    // Bounded, so that a steady stream of frames cannot keep the modules from advancing and
    // sending.
    for (int i = 0; i < MaxReadsPerPoll; ++i) {
        PcanRecord record = {};
        const quint32 status = _driver->read(_channel, &record);
        if (status == PcanStatus::QRcvEmpty)
            break;
        // An error ends the pass early; answers already collected stay in _sentNow for the next
        // one.
        if (status != PcanStatus::Ok)
            return status;
        _readSomething = true;
        const CANMessage frame(record.id, record.msgType, record.len, record.data, 0);
        // Modules take standard data frames only (they check that themselves
        // too); status records are none.
        if (!frame.isStandardData())
            continue;
        ++_framesReceived;
        const qint64 now = _clock->nowNs();
        for (const auto &module : _modules) {
            if (module->bitRate() == _bitRate)
                module->receive(frame, now, *this);
        }
    }

    const qint64 now = _clock->nowNs();
    for (const auto &module : _modules)
        module->advance(now, *this);
    // Stable, so that frames with equal times keep the order they were sent in: A at 30, B at 10
    // and C at 30 go out as B, A, C.
    std::stable_sort(_sentNow.begin(), _sentNow.end(),
                     [](const Outgoing &a, const Outgoing &b) { return a.atNs < b.atNs; });
    for (const Outgoing &out : _sentNow) {
        // A full outbox drops the new frames; those already waiting keep their place.
        if (int(_outbox.size()) >= OutboxLimit) {
            ++_framesDropped;
            continue;
        }
        _outbox.push_back(out.frame);
    }
    _sentNow.clear();
    return writeDue();
}

void ModuleNode::transmit(VirtualModule *from, const CANMessage &frame, qint64 atNs)
{
    // A module at another rate is not heard on this wire.
    if (from->bitRate() != _bitRate)
        return;
    _sentNow.push_back({frame, atNs});
}

quint32 ModuleNode::writeDue()
{
    while (!_outbox.empty()) {
        const PcanRecord record = transmitRecordOf(_outbox.front());
        // A frame leaves the outbox only after Ok, so a full queue or an error keeps it in front
        // for the next pass.
        const quint32 status = _driver->write(_channel, &record);
        if (status == PcanStatus::QXmtFull)
            return PcanStatus::Ok; // the bus is busy: the rest waits for the next pass
        if (status != PcanStatus::Ok)
            return status;
        _outbox.pop_front();
        ++_framesSent;
    }
    return PcanStatus::Ok;
}
