#pragma once

#include "can/busdriver.h"

#include <QString>
#include <QtGlobal>

// What the kernel says about one CAN network interface.
struct CanLinkInfo
{
    int ifIndex = 0;
    bool up = false;
    bool controller = false; // a controller with bit timing, not vcan/vxcan
    quint32 bitRate = 0;     // 0 when the link has no bit timing (virtual or never set)
};

// Reads and changes CAN link settings through libsocketcan (rtnetlink, as
// `ip link` does). Safe to call from any thread. Each call returns 0 or a
// negative errno (-EPERM without CAP_NET_ADMIN).
class CanLink
{
public:
    static int query(int ifIndex, CanLinkInfo *info);
    static int setUp(int ifIndex, bool up);
    // Only the bit rate is given; the kernel computes the timing. The link must be down.
    static int setBitRate(int ifIndex, quint32 bitRate);
    // Controller state and error counters of `interface`; -EOPNOTSUPP (or
    // another negative errno) for a link without them, such as vcan.
    static int state(const QString &interface, BusHealth::State *state);
    static int errorCounters(const QString &interface, quint16 *txErrors, quint16 *rxErrors);

    // A controller has a bit rate; virtual links take frames at any rate.
    static bool isController(const CanLinkInfo &info) { return info.controller; }
};
