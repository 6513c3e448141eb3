#pragma once

#include "can/bitrates.h"
#include "can/bustraffic.h"

#include <QtGlobal>

// Bus load from the frames a channel carried and its bit rate.
//
// A classic CAN frame with n data bytes takes on the wire
//   standard identifier:  47 + 8n bits, of which 34 + 8n may be stuffed
//   extended identifier:  67 + 8n bits, of which 54 + 8n may be stuffed
// (start of frame to end of frame plus the 3-bit interframe space), and the
// transmitter inserts a stuff bit after five equal bits: at most
// floor((stuffable - 1) / 4) of them. The estimate takes that worst case:
//   bits(frame) = 47 + 8n + floor((33 + 8n) / 4)   standard
//   bits(frame) = 67 + 8n + floor((53 + 8n) / 4)   extended
//   load %      = 100 * sum of bits(frame) / (bit rate * seconds)
// so a saturated bus of 8-byte standard frames reads 100 %, and the figure is
// an upper bound for real data (random data stuffs far less).
namespace BusLoad {

// Bits one frame of `dataBytes` (0..8; remote frames: 0) takes on the wire.
int frameBits(int dataBytes, bool extended);
// Bits all frames counted in `counts` took.
quint64 wireBits(const quint64 (&counts)[2][BusTraffic::Shapes]);
// Bits the received and the sent frames took together.
quint64 wireBits(const BusTraffic &traffic);
// `bits` carried in `seconds` as a percentage of what `bitRate` allows;
// 0 when the rate or the time is not positive.
double percent(quint64 bits, quint32 bitRate, double seconds);
// Bit rate of the worker's selector (the bus page's order, can/bitrates.h);
// 0 outside the list.
quint32 bitRateOfBaudIndex(int index);

}
