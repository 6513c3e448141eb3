// libFuzzer target: every kind's announcement, information and data
// decoding over random frames. The input picks the kind, gives the
// announcement and information frames, then frames of 10 bytes each:
// the identifier (its high bit set: relative to the module's base) and
// eight data bytes. Decoded sets must give as many values as columns.
#include "devices/datastream.h"
#include "devices/device.h"
#include "devices/modulekind.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
const size_t FrameBytes = 10;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + 8 + 8)
        return 0;
    const ModuleKind &kind = *ModuleKinds[data[0] % ModuleKindCount];
    const quint8 *announcementData = data + 1;
    const quint8 *infoData = data + 9;
    const Announcement announcement = kind.parseAnnouncement(announcementData);
    if (kind.ignoresAnnouncement)
        kind.ignoresAnnouncement(announcement);
    std::unique_ptr<Device> device(kind.create());
    kind.applyAnnouncement(device.get(), announcement);
    if (kind.infoId != 0) {
        quint16 serial = 0;
        if (kind.infoSerial(infoData, &serial))
            kind.applyInfo(device.get(), infoData);
    }
    kind.settingsByte(*device);
    // A rate told by a configuration, from the kind byte's high bits (0: none told).
    if (kind.moreSettings)
        kind.moreSettings(*device, double(data[0] >> 4) * 12.5);
    DataStream stream;
    kind.dataStream(*device, &stream);
    const int columns = kind.columns(*device).size();
    for (size_t at = 17; at + FrameBytes <= size; at += FrameBytes) {
        const quint16 raw = quint16(data[at] << 8 | data[at + 1]);
        const quint32 id = raw & 0x8000 ? quint32(device->canId + (raw & 0x0F)) & 0x7FF : raw & 0x7FF;
        quint8 bytes[8];
        std::memcpy(bytes, data + at + 2, sizeof bytes);
        if (!device->accepts(id))
            continue;
        const int set = device->decode(id, bytes);
        if (set == Device::NoSet)
            continue;
        if (kind.values(*device, set).size() != columns)
            std::abort();
    }
    return 0;
}
