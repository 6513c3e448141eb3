#include "can/canmessage.h"

#include "can/busdriver.h"

#include <algorithm>
#include <cstring>

namespace {
const quint32 MaxStandardId = 0x7FF;
const quint8 PcanMessageExtended = 2;
const quint8 MaxLength = 8;
}

CANMessage::CANMessage()
    : id(0), length(0), extended(0), timestamp(0.0f), type(0)
{
    std::memset(data, 0, sizeof data);
}

// The identifier alone picks the format: 0x7FF still gives a standard frame, 0x800 an extended
// one, with `extended` and `type` set to agree.
CANMessage::CANMessage(quint32 id)
    : id(id), length(MaxLength), extended(id > MaxStandardId ? 1 : 0), timestamp(0.0f),
      type(id > MaxStandardId ? PcanMessageExtended : 0)
{
    std::memset(data, 0, sizeof data);
}

// `bytes` must point to eight readable bytes even for a shorter frame, because the copy has a
// fixed size. A length of 9 is stored as 0, and 1500 ms becomes a timestamp of 1.5.
CANMessage::CANMessage(quint32 id, quint8 type, quint8 length, const quint8 *bytes, int elapsedMs)
    : id(id),
      // A length of 9 or more is not clamped: it is not a frame we can trust.
      length(length >= 1 && length <= MaxLength ? length : 0),
      extended(type == PcanMessageExtended ? 1 : 0),
      timestamp(float(double(elapsedMs) / 1000.0)),
      type(type)
{
    std::memcpy(data, bytes, sizeof data);
}

void CANMessage::setData(const quint8 *bytes)
{
    std::memcpy(data, bytes, sizeof data);
}

PcanRecord transmitRecordOf(const CANMessage &msg)
{
    PcanRecord record = {};
    record.id = msg.id;
    // A remote request keeps its flag: without it the frame would go out as data.
    record.msgType = quint8((msg.extended ? PcanMessageType::Extended : PcanMessageType::Standard)
                            | (msg.type & PcanMessageType::Rtr));
    record.len = msg.length;
    std::memcpy(record.data, msg.data, std::min<size_t>(msg.length, sizeof record.data));
    return record;
}

int registerCANMessageType()
{
    qRegisterMetaType<FrameBatch>("FrameBatch");
    return qRegisterMetaType<CANMessage>("CANMessage");
}
