#include "devices/protocol.h"

#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"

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

quint32 discoveryRequestId(int kind)
{
    switch (kind) {
    case Device::KindImu: return FrameId::ImuRequest;
    case Device::KindKelvo8: return FrameId::Kelvo8Request;
    case Device::KindOvira: return FrameId::OviraRequest;
    default: return 0;
    }
}

const char *discoveryRequestText(int kind)
{
    switch (kind) {
    case Device::KindImu: return ImuRequestText;
    case Device::KindKelvo8: return Kelvo8RequestText;
    case Device::KindOvira: return OviraRequestText;
    default: return nullptr;
    }
}

CANMessage discoveryRequest(int kind, quint16 tag)
{
    const char *text = discoveryRequestText(kind);
    if (!text)
        return CANMessage();
    CANMessage request(discoveryRequestId(kind));
    std::memcpy(request.data, text, RequestTextLength);
    putBigEndian16(request.data + TagByte, tag);
    return request;
}

quint32 bitRateCommandId(int kind)
{
    switch (kind) {
    case Device::KindImu: return FrameId::ImuCommand;
    case Device::KindKelvo8: return FrameId::Kelvo8Command;
    case Device::KindOvira: return FrameId::OviraCommand;
    default: return 0;
    }
}

CANMessage bitRateChangeFrame(quint32 commandId, quint8 baudIndex, quint16 tag)
{
    CANMessage frame(commandId);
    std::memcpy(frame.data, BitRateChangeText, BitRateChangeTextLength);
    frame.data[BitRateChangeTextLength] = baudIndex;
    putBigEndian16(frame.data + TagByte, tag);
    return frame;
}

int announcementKind(quint32 id)
{
    switch (id) {
    case FrameId::OviraAnnouncement: return Device::KindOvira;
    case FrameId::ImuAnnouncement: return Device::KindImu;
    case FrameId::Kelvo8Announcement: return Device::KindKelvo8;
    default: return 0;
    }
}

quint32 announcementId(int kind)
{
    switch (kind) {
    case Device::KindImu: return FrameId::ImuAnnouncement;
    case Device::KindKelvo8: return FrameId::Kelvo8Announcement;
    case Device::KindOvira: return FrameId::OviraAnnouncement;
    default: return 0;
    }
}

Announcement readAnnouncement(int kind, const quint8 *data, int serialByte, int versionByte)
{
    Announcement a;
    a.kind = kind;
    a.baseId = bigEndianU16(data + AnnBaseByte);
    a.settings = data[AnnSettingsByte];
    a.serialNumber = bigEndianU16(data + serialByte);
    a.versionByte = data[versionByte];
    a.version = versionOfByte(kind, a.versionByte);
    a.tag = frameTag(data);
    return a;
}

Announcement parseAnnouncement(int kind, const quint8 *data)
{
    switch (kind) {
    case Device::KindImu: return parseImuAnnouncement(data);
    case Device::KindKelvo8: return parseKelvo8Announcement(data);
    case Device::KindOvira: return parseOviraAnnouncement(data);
    default: return Announcement();
    }
}

float versionOfByte(int kind, quint8 versionByte)
{
    switch (kind) {
    case Device::KindImu: return float(versionByte) / ImuVersionDivisor;
    case Device::KindKelvo8: return float(versionByte) / Kelvo8VersionDivisor;
    case Device::KindOvira: return float(versionByte) / OviraVersionDivisor;
    default: return 0.0f;
    }
}

bool isSupportedVersion(int kind, quint8 versionByte)
{
    switch (kind) {
    case Device::KindImu: return isSupportedImuVersion(versionByte);
    case Device::KindKelvo8: return isSupportedKelvo8Version(versionByte);
    case Device::KindOvira: return isSupportedOviraVersion(versionByte);
    default: return false;
    }
}

bool applyAnnouncement(Device *device, const Announcement &announcement)
{
    if (!device || device->kind() != announcement.kind)
        return false;
    switch (announcement.kind) {
    case Device::KindImu:
        applyImuAnnouncement(static_cast<IMU *>(device), announcement);
        return true;
    case Device::KindKelvo8:
        applyKelvo8Announcement(static_cast<Kelvo8 *>(device), announcement);
        return true;
    case Device::KindOvira:
        applyOviraAnnouncement(static_cast<Ovira *>(device), announcement);
        return true;
    default:
        return false;
    }
}
