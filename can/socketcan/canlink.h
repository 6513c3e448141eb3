#pragma once

#include <QString>
#include <QtGlobal>

// What the kernel's routing netlink says about one network interface.
struct CanLinkInfo
{
    int ifIndex = 0;
    bool up = false;
    QString kind;          // link kind: "can" for a controller, "vcan", "vxcan", ... or empty
    quint32 bitRate = 0;   // 0 when the link has no bit timing (virtual or never set)
};

// Reads and changes CAN link settings over rtnetlink, as `ip link` does.
// Every call opens its own netlink socket; safe to call from any thread.
// Each returns 0 or a negative errno (-EPERM without CAP_NET_ADMIN).
class CanLink
{
public:
    static int query(int ifIndex, CanLinkInfo *info);
    static int setUp(int ifIndex, bool up);
    // Only the bit rate is given; the kernel computes the timing. The link must be down.
    static int setBitRate(int ifIndex, quint32 bitRate);

    // A controller has a bit rate; virtual links take frames at any rate.
    static bool isController(const CanLinkInfo &info) { return info.kind == QLatin1String("can"); }
};
