#pragma once

#include <QMetaType>
#include <QVector>
#include <QtGlobal>

// One CAN frame as it travels through the program: from the worker to the GUI
// thread in queued signals, and from the pages to the worker's transmit queues.
class CANMessage
{
public:
    CANMessage();
    // A frame to send: length 8, extended when the identifier needs 29 bits.
    explicit CANMessage(quint32 id);
    // Built by the worker from one adapter receive record.
    CANMessage(quint32 id, quint8 type, quint8 length, const quint8 *data, int elapsedMs);

    // Copies exactly eight bytes; length is left as it is.
    void setData(const quint8 *bytes);

    // A standard (11-bit) data frame: the only kind the modules send, and the
    // only kind discovery and the device records are given.
    bool isStandardData() const { return type == 0; }

    quint8 data[8];
    quint32 id;
    quint8 length;
    qint32 extended;
    float timestamp;
    // The frame kind as the adapter record's message type gives it: 0
    // standard, bit 0x01 remote request, bit 0x02 extended (other bits: other
    // record kinds). `extended` alone cannot tell an extended remote frame.
    quint8 type;
};

Q_DECLARE_METATYPE(CANMessage)
Q_DECLARE_TYPEINFO(CANMessage, Q_MOVABLE_TYPE);

// A received frame and the channel slot it came on.
struct ReceivedFrame
{
    int channel;
    CANMessage msg;
    // When it reached the host, in ns since the worker began reading (the
    // driver's receive time when it tells one, else when the worker read it);
    // -1 unknown. msg.timestamp is the same time in whole milliseconds.
    qint64 arrivedNs = -1;
};
Q_DECLARE_TYPEINFO(ReceivedFrame, Q_MOVABLE_TYPE);
// Frames in the order the worker read them.
using FrameBatch = QVector<ReceivedFrame>;
Q_DECLARE_METATYPE(FrameBatch)

struct PcanRecord;
// The adapter record that sends `msg`: identifier, standard or extended by
// `extended`, a remote request when `type` says so, length, and only the
// first `length` data bytes (the rest 0).
PcanRecord transmitRecordOf(const CANMessage &msg);

// Registers the types for queued connections under the names "CANMessage"
// and "FrameBatch".
int registerCANMessageType();
