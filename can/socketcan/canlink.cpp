#include "can/socketcan/canlink.h"

#include <libsocketcan.h>
#include <linux/can/netlink.h>
#include <linux/capability.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>

namespace {
// The interface's name, empty with *error set when there is no such index.
QByteArray nameOf(int ifIndex, int *error)
{
    char name[IF_NAMESIZE] = {};
    if (ifIndex <= 0 || !::if_indextoname(unsigned(ifIndex), name)) {
        *error = -ENODEV;
        return QByteArray();
    }
    *error = 0;
    return QByteArray(name);
}

// libsocketcan answers -1 and leaves the reason in errno (the netlink
// error of the reply), or nothing when it found no such attribute.
int failure()
{
    return errno > 0 ? -errno : -EOPNOTSUPP;
}

int call(int result)
{
    return result == 0 ? 0 : failure();
}

// Changes need CAP_NET_ADMIN. Asked first, because libsocketcan writes the
// kernel's refusal to standard error before it returns.
bool mayConfigure()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return true; // not known: the kernel decides
    return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

// The CAN link attributes (IFLA_CAN_CLOCK, IFLA_CAN_BITTIMING, ...) the kernel
// keeps for the interface, bit n for attribute n: a controller's driver has
// them (bit timing only once a rate is set), vcan, vxcan and non-CAN links
// have none. libsocketcan writes "no link data found" or "no bittiming data
// found" to standard error for every query of one that is missing, so it is
// asked only for what is there. 0, -ENODEV, or another negative errno when
// rtnetlink did not answer (the caller then asks libsocketcan anyway).
int canAttributes(int ifIndex, quint32 *present)
{
    *present = 0;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -errno;
    const timeval limit = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct
    {
        nlmsghdr header;
        ifinfomsg link;
    } request = {};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.link.ifi_family = AF_UNSPEC;
    request.link.ifi_index = ifIndex;
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        const int error = -errno;
        ::close(fd);
        return error;
    }
    alignas(nlmsghdr) char reply[32768];
    const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
    const int receiveError = got < 0 ? -errno : 0;
    ::close(fd);
    if (got < 0)
        return receiveError;
    int length = int(got);
    for (auto *header = reinterpret_cast<nlmsghdr *>(reply); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto *answer = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
            return answer->error < 0 ? answer->error : -EPROTO;
        }
        if (header->nlmsg_type != RTM_NEWLINK)
            continue;
        auto *link = static_cast<ifinfomsg *>(NLMSG_DATA(header));
        int left = int(IFLA_PAYLOAD(header));
        for (rtattr *attribute = IFLA_RTA(link); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
            if (attribute->rta_type != IFLA_LINKINFO)
                continue;
            int infoLeft = int(RTA_PAYLOAD(attribute));
            for (auto *info = static_cast<rtattr *>(RTA_DATA(attribute)); RTA_OK(info, infoLeft);
                 info = RTA_NEXT(info, infoLeft)) {
                if (info->rta_type != IFLA_INFO_DATA)
                    continue;
                int dataLeft = int(RTA_PAYLOAD(info));
                for (auto *data = static_cast<rtattr *>(RTA_DATA(info)); RTA_OK(data, dataLeft);
                     data = RTA_NEXT(data, dataLeft)) {
                    if (data->rta_type < 32)
                        *present |= 1u << data->rta_type;
                }
            }
        }
        return 0;
    }
    return -EPROTO;
}

// The attributes libsocketcan may be asked for: those present, or all when
// rtnetlink could not tell. 0 or -ENODEV.
int askable(int ifIndex, quint32 *attributes)
{
    if (ifIndex <= 0)
        return -ENODEV;
    const int asked = canAttributes(ifIndex, attributes);
    if (asked == -ENODEV)
        return -ENODEV;
    if (asked < 0)
        *attributes = ~0u;
    return 0;
}

bool has(quint32 attributes, int attribute)
{
    return (attributes & (1u << attribute)) != 0;
}

// 0 when libsocketcan may be asked for `attribute` of the interface, else
// -ENODEV or -EOPNOTSUPP.
int mayAsk(const QByteArray &interface, int attribute)
{
    quint32 attributes = 0;
    if (askable(int(::if_nametoindex(interface.constData())), &attributes) < 0)
        return -ENODEV;
    return has(attributes, attribute) ? 0 : -EOPNOTSUPP;
}

// IFF_UP of the interface as sysfs shows it; false when it cannot be read.
bool isUp(const QByteArray &name)
{
    QFile flags(QStringLiteral("/sys/class/net/%1/flags").arg(QString::fromLocal8Bit(name)));
    if (!flags.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const uint value = flags.readAll().trimmed().toUInt(&ok, 16);
    return ok && (value & IFF_UP) != 0;
}

const struct {
    int kernel;
    BusHealth::State state;
} States[] = {
    {CAN_STATE_ERROR_ACTIVE, BusHealth::ErrorActive},
    {CAN_STATE_ERROR_WARNING, BusHealth::ErrorWarning},
    {CAN_STATE_ERROR_PASSIVE, BusHealth::ErrorPassive},
    {CAN_STATE_BUS_OFF, BusHealth::BusOff},
    {CAN_STATE_STOPPED, BusHealth::Stopped},
};
}

int CanLink::query(int ifIndex, CanLinkInfo *info)
{
    if (!info)
        return -EINVAL;
    *info = CanLinkInfo();
    int result = 0;
    const QByteArray name = nameOf(ifIndex, &result);
    if (result < 0)
        return result;
    info->ifIndex = ifIndex;
    info->up = isUp(name);
    quint32 attributes = 0;
    if (askable(ifIndex, &attributes) < 0)
        return -ENODEV;
    // Only a controller has a clock; virtual links carry no CAN data at all.
    if (!has(attributes, IFLA_CAN_CLOCK))
        return 0;
    can_clock clock = {};
    errno = 0;
    info->controller = ::can_get_clock(name.constData(), &clock) == 0 && clock.freq > 0;
    if (!info->controller && errno == ENODEV)
        return -ENODEV;
    // A controller whose rate was never set has no bit timing either.
    can_bittiming timing = {};
    if (info->controller && has(attributes, IFLA_CAN_BITTIMING)
        && ::can_get_bittiming(name.constData(), &timing) == 0)
        info->bitRate = timing.bitrate;
    return 0;
}

int CanLink::setUp(int ifIndex, bool up)
{
    int result = 0;
    const QByteArray name = nameOf(ifIndex, &result);
    if (result < 0)
        return result;
    if (!mayConfigure())
        return -EPERM;
    errno = 0;
    return call(up ? ::can_do_start(name.constData()) : ::can_do_stop(name.constData()));
}

int CanLink::setBitRate(int ifIndex, quint32 bitRate)
{
    int result = 0;
    const QByteArray name = nameOf(ifIndex, &result);
    if (result < 0)
        return result;
    if (!mayConfigure())
        return -EPERM;
    errno = 0;
    return call(::can_set_bitrate(name.constData(), bitRate));
}

int CanLink::state(const QString &interface, BusHealth::State *state)
{
    const QByteArray name = interface.toLocal8Bit();
    if (const int refused = mayAsk(name, IFLA_CAN_STATE))
        return refused;
    int kernelState = 0;
    errno = 0;
    if (::can_get_state(name.constData(), &kernelState) != 0)
        return failure();
    *state = BusHealth::StateUnknown;
    for (const auto &entry : States) {
        if (entry.kernel == kernelState)
            *state = entry.state;
    }
    return 0;
}

int CanLink::errorCounters(const QString &interface, quint16 *txErrors, quint16 *rxErrors)
{
    const QByteArray name = interface.toLocal8Bit();
    if (const int refused = mayAsk(name, IFLA_CAN_BERR_COUNTER))
        return refused;
    can_berr_counter counter = {};
    errno = 0;
    if (::can_get_berr_counter(name.constData(), &counter) != 0)
        return failure();
    *txErrors = counter.txerr;
    *rxErrors = counter.rxerr;
    return 0;
}
