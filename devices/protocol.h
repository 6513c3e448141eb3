#pragma once

#include "can/bitrates.h"
#include "can/canmessage.h"

#include <QtGlobal>

class Device;

// CAN identifiers of the discovery and command frames of every kind. Several
// share a number; the frame's bytes tell them apart.
namespace FrameId {
const quint32 ImuRequest = 0x006;         // host -> IMU, "IMUDIS"
const quint32 OviraRequest = 0x006;       // host -> Ovira8, "OVIRDS"
const quint32 OviraAnnouncement = 0x006;  // Ovira8 -> host
const quint32 ImuAnnouncement = 0x007;    // IMU -> host
const quint32 Kelvo8Announcement = 0x008; // Kelvo8 -> host
const quint32 ImuCommand = 0x008;         // host -> IMU: configuration A, bit-rate change, zero
const quint32 OviraCommand = 0x008;       // host -> Ovira8: bit-rate change
const quint32 Kelvo8Request = 0x009;      // host -> Kelvo8, "KOKV8D"
const quint32 OviraConfig = 0x009;        // host -> Ovira8: configuration
const quint32 Kelvo8Command = 0x011;      // host -> Kelvo8: configuration, bit-rate change
const quint32 ImuInfo = 0x014;            // IMU -> host: information sub-frames
const quint32 ImuConfigB = 0x015;         // host -> IMU: configuration B (filters)
}

// Bytes 0-5 of the discovery requests, bytes 0-4 of a bit-rate change frame.
const char ImuRequestText[] = "IMUDIS";
const char Kelvo8RequestText[] = "KOKV8D";
const char OviraRequestText[] = "OVIRDS";
const int RequestTextLength = 6;
const char BitRateChangeText[] = "CANSP";
const int BitRateChangeTextLength = 5;

// The modules' order of can/bitrates.h, as stored in Device::baudIndex.
namespace BaudIndex {
const quint8 Baud125K = quint8(BitRates::Rate125K.module.value);
const quint8 Baud250K = quint8(BitRates::Rate250K.module.value);
const quint8 Baud500K = quint8(BitRates::Rate500K.module.value);
const quint8 Baud1M = quint8(BitRates::Rate1M.module.value);
const int Count = BitRates::Count;
}
// Bit/s of a baud index, 0 for an index outside the list.
int baudIndexBitRate(int index);
// Baud index of a bit rate in bit/s, -1 for a rate outside the list.
int baudIndexOfBitRate(int bitRate);

// Big-endian 16-bit fields.
inline quint16 bigEndianU16(const quint8 *bytes) { return quint16((bytes[0] << 8) | bytes[1]); }
inline qint16 bigEndianS16(const quint8 *bytes)
{
    const int value = bigEndianU16(bytes);
    return qint16(value >= 0x8000 ? value - 0x10000 : value);
}
inline void putBigEndian16(quint8 *bytes, quint16 value)
{
    bytes[0] = quint8(value >> 8);
    bytes[1] = quint8(value & 0xFF);
}

// The discovery tag a frame carries in bytes 6-7: byte 6 * 256 + byte 7.
quint16 frameTag(const quint8 *data);
void setFrameTag(quint8 *data, quint16 tag);

// Identifier and bytes 0-5 of a kind's discovery request; 0 / null for an unknown kind.
quint32 discoveryRequestId(int kind);
const char *discoveryRequestText(int kind);
// The discovery request of `kind` (a Device::Kind* code) carrying `tag`;
// an empty CANMessage() for an unknown kind.
CANMessage discoveryRequest(int kind, quint16 tag);

// Command identifier of a kind's bit-rate change frame (0x008 IMU and Ovira8,
// 0x011 Kelvo8); 0 for an unknown kind.
quint32 bitRateCommandId(int kind);
// "CANSP", the new baud index, the tag. The frame carries no serial number.
CANMessage bitRateChangeFrame(quint32 commandId, quint8 baudIndex, quint16 tag);
// True when bytes 0-4 of `frame` are "CANSP", whatever its identifier.
bool isBitRateChangeText(const CANMessage &frame);

// One announcement as read from its frame; which bytes hold what depends on the kind.
struct Announcement
{
    int kind = 0;              // Device::Kind* code, 0 when unknown
    quint16 serialNumber = 0;
    quint16 baseId = 0;        // bytes 0-1 as sent (see applyAnnouncement for the Kelvo8 rule)
    quint8 settings = 0;       // byte 2, the kind's settings bits
    quint8 versionByte = 0;    // the raw version byte
    float version = 0.0f;      // versionByte / 10 (IMU) or / 100 (Ovira8, Kelvo8)
    quint16 tag = 0;           // bytes 6-7
};

// The announcement of `kind` read from `data`: base identifier in bytes 0-1,
// settings in byte 2 and tag in bytes 6-7 for every kind; the serial number
// and the version byte where the kind keeps them.
Announcement readAnnouncement(int kind, const quint8 *data, int serialByte, int versionByte);

// Kind whose announcement uses identifier `id` (0x006 Ovira8, 0x007 IMU,
// 0x008 Kelvo8); 0 for any other identifier.
int announcementKind(quint32 id);
quint32 announcementId(int kind);
// Reads an announcement of `kind`; an Announcement with kind 0 for an unknown kind.
Announcement parseAnnouncement(int kind, const quint8 *data);
// Version of a raw version byte, as a 32-bit float; 0 for an unknown kind.
float versionOfByte(int kind, quint8 versionByte);
// Whether the host manages this firmware, compared on the raw byte so that
// float rounding cannot refuse a threshold version. False for an unknown kind.
bool isSupportedVersion(int kind, quint8 versionByte);
// Fills serialNumber, version, canId (by the kind's rule) and the kind's
// settings of a new record; baudIndex and the last-seen time are left to the
// caller. False, and nothing changed, when the kinds differ.
bool applyAnnouncement(Device *device, const Announcement &announcement);
