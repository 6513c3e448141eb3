#pragma once

#include "can/canmessage.h"

#include <QString>
#include <QtGlobal>

class VirtualModule;

// What a module sees of the simulated bus.
class ModuleBus
{
public:
    virtual ~ModuleBus() = default;
    // Puts a frame from `from` on the bus at time `atNs` (not before the last
    // advance() time). The bus delays it while the wire is busy.
    virtual void transmit(VirtualModule *from, const CANMessage &frame, qint64 atNs) = 0;
};

// A module on the simulated bus, speaking the module side of its protocol.
// The bus calls it only under its own lock, so a module needs no locking.
class VirtualModule
{
public:
    virtual ~VirtualModule() = default;

    // Bit rate the module talks at, in bit/s; it is heard only by channels at that rate.
    virtual int bitRate() const = 0;
    // A frame another node (the host) put on the bus at `nowNs`, at the module's bit rate.
    virtual void receive(const CANMessage &frame, qint64 nowNs, ModuleBus &bus) = 0;
    // Moves the module on to `nowNs`, transmitting every frame that falls due.
    virtual void advance(qint64 nowNs, ModuleBus &bus) = 0;
    // The same while nobody hears the module's wire: whatever falls due is
    // lost, so a module may leave it out instead of making it. By default
    // advance() with every frame thrown away.
    virtual void skip(qint64 nowNs);
    // The earliest time the module may next transmit unasked, so the bus can
    // sleep until then; -1 when it cannot tell (the bus then looks every
    // millisecond). Earlier than the truth costs a look, later a late frame.
    virtual qint64 nextTransmitNs() const { return -1; }
    // For diagnostics and the command line, e.g. "IMU 1001 v2.1 @1M".
    virtual QString describe() const = 0;
};

inline void VirtualModule::skip(qint64 nowNs)
{
    struct Unheard : ModuleBus
    {
        void transmit(VirtualModule *, const CANMessage &, qint64) override {}
    } unheard;
    advance(nowNs, unheard);
}
