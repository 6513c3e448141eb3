#pragma once

#include <QtGlobal>

// One frame as the monitor keeps it: received or sent, data, remote or an
// error report. Plain values, 32 bytes, so a ring of 100,000 stays small.
struct MonitorFrame
{
    enum Direction : quint8 { Rx, Tx };
    enum Kind : quint8 { Data, Remote, Error };

    // When it reached the host or was sent, in ns on the worker's scale
    // (ReceivedFrame::arrivedNs).
    qint64 timeNs = 0;
    // For an error report: the error class bits (ErrorClass).
    quint32 id = 0;
    quint8 channel = 0;
    Direction direction = Rx;
    Kind kind = Data;
    bool extended = false;
    quint8 length = 0;
    quint8 data[8] = {};
};

// An error report carries what the controller told in the layout of a
// Linux CAN error frame, so the words are the same whichever driver spoke:
// the class bits in `id`, the controller's state bits in data[1], the
// transmit and receive error counters in data[6] and data[7].
namespace ErrorClass {
const quint32 LostArbitration = 0x002;
const quint32 Controller = 0x004;
const quint32 BusOff = 0x040;
const quint32 Restarted = 0x100;
const quint32 Counters = 0x200; // data[6] and data[7] hold the counters
}
namespace ControllerBits {
const quint8 RxOverflow = 0x01;
const quint8 TxOverflow = 0x02;
const quint8 RxWarning = 0x04;
const quint8 TxWarning = 0x08;
const quint8 RxPassive = 0x10;
const quint8 TxPassive = 0x20;
const quint8 Active = 0x40; // back to error active
}
const int ErrorStateByte = 1;
const int ErrorTxCounterByte = 6;
const int ErrorRxCounterByte = 7;
