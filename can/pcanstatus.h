#pragma once

#include <QtGlobal>

// Status codes of the adapter interface. Codes are compared whole.
namespace PcanStatus {
const quint32 Ok = 0x00000;
const quint32 XmtFull = 0x00001;
const quint32 Overrun = 0x00002;
const quint32 BusLight = 0x00004;
const quint32 BusHeavy = 0x00008;
const quint32 BusOff = 0x00010;
const quint32 QRcvEmpty = 0x00020;
const quint32 QOverrun = 0x00040;
const quint32 QXmtFull = 0x00080;
const quint32 RegTest = 0x00100;
const quint32 NoDriver = 0x00200;
const quint32 HwInUse = 0x00400;
const quint32 NetInUse = 0x00800;
const quint32 IllHw = 0x01400;
const quint32 IllNet = 0x01800;
const quint32 IllClient = 0x01C00;
const quint32 Resource = 0x02000;
const quint32 IllParamType = 0x04000;
const quint32 IllParamVal = 0x08000;
const quint32 Unknown = 0x10000;
const quint32 IllData = 0x20000;
const quint32 BusPassive = 0x40000;
const quint32 AnyBusErr = 0x4001C;
const quint32 Caution = 0x2000000;
const quint32 Initialize = 0x4000000;
const quint32 IllOperation = 0x8000000;
}

// Bit-rate codes (BTR0/BTR1); can/bitrates.h lists them with their rates.
namespace PcanBaud {
const quint16 Baud1M = 0x0014;
const quint16 Baud500K = 0x001C;
const quint16 Baud250K = 0x011C;
const quint16 Baud125K = 0x031C;
}

// Channel handles of adapter slots 0..15.
const int PcanChannelSlots = 16;
// Slot index of a channel handle, -1 for a handle that is no slot.
inline int pcanSlotOfHandle(quint16 handle)
{
    if (handle >= 0x51 && handle <= 0x58)
        return handle - 0x51;
    if (handle >= 0x509 && handle <= 0x510)
        return 8 + (handle - 0x509);
    return -1;
}
inline quint16 pcanHandleOfSlot(int slot)
{
    return slot < 8 ? quint16(0x51 + slot) : quint16(0x509 + (slot - 8));
}
