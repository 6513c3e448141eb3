/*
 * Finds a module kind's row by code, announcement identifier or request bytes, with a linear scan
 * of ModuleKinds in which the first match wins. Callers then work through the row's function
 * pointers, as highestFrameId() does here to lay out a hypothetical module. An unmatched lookup
 * gives null or -1, which has to be tested before the row is used.
 */
#include "devices/modulekind.h"

#include "devices/datastream.h"
#include "devices/device.h"
#include "devices/imuprotocol.h"
#include "devices/kelvo8protocol.h"
#include "devices/oviraprotocol.h"

#include <cmath>
#include <cstring>
#include <memory>

// Discovery asks the kinds in this order.
// Sized by its rows: a count that differs from ModuleKindCount does not compile.
const ModuleKind *const ModuleKinds[] = {&ImuKind, &Kelvo8Kind, &OviraKind};

const ModuleKind *moduleKind(int code)
{
    for (const ModuleKind *kind : ModuleKinds) {
        if (kind->code == code)
            return kind;
    }
    return nullptr;
}

int moduleKindIndex(int code)
{
    for (int i = 0; i < ModuleKindCount; ++i) {
        if (ModuleKinds[i]->code == code)
            return i;
    }
    return -1;
}

const ModuleKind *moduleKindOfAnnouncement(quint32 id)
{
    for (const ModuleKind *kind : ModuleKinds) {
        if (kind->announcementId == id)
            return kind;
    }
    return nullptr;
}

const ModuleKind *moduleKindOfRequest(quint32 id, const quint8 *data)
{
    for (const ModuleKind *kind : ModuleKinds) {
        // The identifier alone is not enough: the IMU and the Ovira8 are both asked at 0x006 and
        // differ in the text. data needs at least six bytes.
        if (kind->requestId == id && std::memcmp(data, kind->requestText, RequestTextLength) == 0)
            return kind;
    }
    return nullptr;
}

qint64 highestFrameId(int kind, quint16 baseId, quint8 settings)
{
    const ModuleKind *k = moduleKind(kind);
    if (!k)
        return -1;
    // A record as the module would announce itself gives the layout.
    const std::unique_ptr<Device> record(k->create());
    Announcement a;
    a.kind = kind;
    a.baseId = baseId;
    a.settings = settings;
    k->applyAnnouncement(record.get(), a);
    const DataStream stream = dataStream(*record);
    // An Ovira8 with base 0x430 and settings 0x12 (Both) has last offset 4, so the result is
    // 0x434.
    return qint64(stream.baseId) + stream.lastOffset;
}

QVector<FrameReading> readingsOtherThanNaN(const QVector<double> &values)
{
    QVector<FrameReading> out;
    for (int i = 0; i < values.size(); ++i) {
        // Column numbers keep their gaps: {NaN, 5} yields column 1 alone.
        if (!std::isnan(values.at(i)))
            out.append({i, values.at(i)});
    }
    return out;
}
