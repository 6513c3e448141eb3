#pragma once

// A candump log of the simulated bus's default modules, made without a
// window: the test asks for announcements as the manager would (its
// requests marked as sent) and logs every frame the bus delivers, stamped
// to the millisecond.
#include "can/clock.h"
#include "can/pcanstatus.h"
#include "record/candumplog.h"
#include "sim/modules/moduleset.h"
#include "sim/simbus.h"

#include <cstring>

inline QByteArray simulatedLog(int milliseconds, qint64 startUs = qint64(1702212345) * 1000000)
{
    const quint16 handle = 0x51;
    ManualClock clock(qint64(1000) * 1000000);
    SimBus bus(&clock, 1);
    for (const ModuleConfig &m : defaultModuleList())
        bus.addModule(createModule(m));
    bus.initialize(handle, PcanBaud::Baud1M);
    struct Request
    {
        quint32 id;
        const char *text;
        quint16 tag;
    };
    const Request requests[] = {{0x006, "IMUDIS", 0x1111}, {0x009, "KOKV8D", 0x2222}, {0x006, "OVIRDS", 0x3333}};
    QByteArray log;
    const QByteArray can0("can0");
    for (int ms = 0; ms < milliseconds; ++ms) {
        const qint64 t = startUs + qint64(ms) * 1000;
        if (ms % 100 == 0) {
            for (const Request &r : requests) {
                PcanRecord record{};
                record.id = r.id;
                record.len = 8;
                std::memcpy(record.data, r.text, 6);
                record.data[6] = quint8(r.tag >> 8);
                record.data[7] = quint8(r.tag & 0xFF);
                bus.write(handle, &record);
                appendLogLine(&log, t, can0, record.id, false, false, 8, record.data, true);
            }
        }
        clock.advanceMs(1);
        PcanRecord record;
        while (bus.read(handle, &record) == PcanStatus::Ok) {
            if (record.msgType & PcanMessageType::Status)
                continue;
            appendLogLine(&log, t + 1000, can0, record.id, record.msgType & PcanMessageType::Extended, false,
                          record.len, record.data, false);
        }
    }
    return log;
}
