/*
 * Builds and reads the frames common to the module kinds: discovery requests, announcements and
 * bit-rate changes. Kind-specific details come from the ModuleKind row, looked up by code when
 * needed; an unknown kind ends in 0, null, false or an empty value. Announcements pass back and
 * forth: parseAnnouncement() calls the kind's parser, which for the Ovira8 hands its byte
 * positions to readAnnouncement() here.
 */
#include "devices/protocol.h"

#include "devices/device.h"
#include "devices/modulekind.h"

#include <cstring>

namespace {
const int TagByte = 6;
// Announcement bytes that sit alike for every kind.
const int AnnBaseByte = 0;
const int AnnSettingsByte = 2;
}

int baudIndexBitRate(int index)
{
    return BitRates::bitsPerSecond(ModuleRateIndex{index});
}

int baudIndexOfBitRate(int bitRate)
{
    const BitRate *rate = BitRates::ofBitsPerSecond(bitRate);
    return rate ? rate->module.value : -1;
}

quint16 frameTag(const quint8 *data)
{
    return bigEndianU16(data + TagByte);
}

void setFrameTag(quint8 *data, quint16 tag)
{
    putBigEndian16(data + TagByte, tag);
}

quint32 discoveryRequestId(int kind)
{
    const ModuleKind *k = moduleKind(kind);
    return k ? k->requestId : 0;
}

const char *discoveryRequestText(int kind)
{
    const ModuleKind *k = moduleKind(kind);
    return k ? k->requestText : nullptr;
}

CANMessage discoveryRequest(int kind, quint16 tag)
{
    const char *text = discoveryRequestText(kind);
    // Copying from a null text below would be undefined behaviour.
    if (!text)
        return CANMessage();
    CANMessage request(discoveryRequestId(kind));
    // Six bytes leave out the text's terminating zero; the tag then fills bytes 6-7.
    std::memcpy(request.data, text, RequestTextLength);
    putBigEndian16(request.data + TagByte, tag);
    return request;
}

quint32 bitRateCommandId(int kind)
{
    const ModuleKind *k = moduleKind(kind);
    return k ? k->commandId : 0;
}

CANMessage bitRateChangeFrame(quint32 commandId, quint8 baudIndex, quint16 tag)
{
    CANMessage frame(commandId);
    std::memcpy(frame.data, BitRateChangeText, BitRateChangeTextLength);
    // The baud index lands in byte 5, between the text and the tag.
    frame.data[BitRateChangeTextLength] = baudIndex;
    putBigEndian16(frame.data + TagByte, tag);
    return frame;
}

bool isBitRateChangeText(const CANMessage &frame)
{
    return std::memcmp(frame.data, BitRateChangeText, BitRateChangeTextLength) == 0;
}

int announcementKind(quint32 id)
{
    const ModuleKind *k = moduleKindOfAnnouncement(id);
    return k ? k->code : 0;
}

quint32 announcementId(int kind)
{
    const ModuleKind *k = moduleKind(kind);
    return k ? k->announcementId : 0;
}

Announcement readAnnouncement(int kind, const quint8 *data, int serialByte, int versionByte)
{
    Announcement a;
    a.kind = kind;
    // data needs all eight bytes, since the tag is read from bytes 6-7.
    a.baseId = bigEndianU16(data + AnnBaseByte);
    a.settings = data[AnnSettingsByte];
    a.serialNumber = bigEndianU16(data + serialByte);
    a.versionByte = data[versionByte];
    // The kind supplies the divisor: with 100, a byte of 151 becomes 1.51.
    a.version = versionOfByte(kind, a.versionByte);
    a.tag = frameTag(data);
    return a;
}

Announcement parseAnnouncement(int kind, const quint8 *data)
{
    const ModuleKind *k = moduleKind(kind);
    return k ? k->parseAnnouncement(data) : Announcement();
}

float versionOfByte(int kind, quint8 versionByte)
{
    const ModuleKind *k = moduleKind(kind);
    return k ? float(versionByte) / k->versionDivisor : 0.0f;
}

bool isSupportedVersion(int kind, quint8 versionByte)
{
    const ModuleKind *k = moduleKind(kind);
    return k && versionByte >= k->lowestVersionByte;
}

bool applyAnnouncement(Device *device, const Announcement &announcement)
{
    // The kinds must match before the row's function runs, because that function may cast the
    // device to its own class without checking, as the Ovira8's does.
    if (!device || device->kind() != announcement.kind)
        return false;
    const ModuleKind *k = moduleKind(announcement.kind);
    if (!k)
        return false;
    k->applyAnnouncement(device, announcement);
    return true;
}
