#include "canlink.h"

#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
const char ControllerKind[] = "can";
const int ReplyTimeoutMs = 1000;
const size_t RequestSize = 512;
const size_t ReplySize = 32768;

// One netlink socket for one request and its reply.
class NetlinkSocket
{
public:
    NetlinkSocket()
    {
        _fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (_fd < 0)
            return;
        // The kernel answers at once; the time-out only guards against a hang.
        timeval timeout = {ReplyTimeoutMs / 1000, (ReplyTimeoutMs % 1000) * 1000};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~NetlinkSocket()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;

    bool isOpen() const { return _fd >= 0; }
    int fd() const { return _fd; }

private:
    int _fd = -1;
};

// A request being built: header, interface message, then attributes.
struct Request
{
    union {
        nlmsghdr header;
        char buffer[RequestSize];
    };

    Request(quint16 type, quint16 flags, int ifIndex)
    {
        std::memset(buffer, 0, sizeof buffer);
        header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        header.nlmsg_type = type;
        header.nlmsg_flags = NLM_F_REQUEST | flags;
        header.nlmsg_seq = 1;
        ifinfo()->ifi_family = AF_UNSPEC;
        ifinfo()->ifi_index = ifIndex;
    }

    ifinfomsg *ifinfo() { return static_cast<ifinfomsg *>(NLMSG_DATA(&header)); }

    rtattr *tail() { return reinterpret_cast<rtattr *>(buffer + NLMSG_ALIGN(header.nlmsg_len)); }

    rtattr *add(quint16 type, const void *data, size_t length)
    {
        const size_t size = RTA_LENGTH(length);
        if (NLMSG_ALIGN(header.nlmsg_len) + RTA_ALIGN(size) > sizeof buffer)
            return nullptr;
        rtattr *attribute = tail();
        attribute->rta_type = type;
        attribute->rta_len = quint16(size);
        if (length)
            std::memcpy(RTA_DATA(attribute), data, length);
        header.nlmsg_len = quint32(NLMSG_ALIGN(header.nlmsg_len) + RTA_ALIGN(size));
        return attribute;
    }

    rtattr *beginNested(quint16 type) { return add(type, nullptr, 0); }
    void endNested(rtattr *nested)
    {
        if (nested)
            nested->rta_len = quint16(reinterpret_cast<char *>(tail()) - reinterpret_cast<char *>(nested));
    }
};

// Nested attributes of a rtattr, walked like the top-level ones.
void parseLinkInfo(const rtattr *linkInfo, CanLinkInfo *info)
{
    int length = int(RTA_PAYLOAD(linkInfo));
    for (const rtattr *a = static_cast<const rtattr *>(RTA_DATA(linkInfo)); RTA_OK(a, length);
         a = RTA_NEXT(a, length)) {
        if (a->rta_type == IFLA_INFO_KIND) {
            info->kind = QString::fromLatin1(static_cast<const char *>(RTA_DATA(a)),
                                             int(qstrnlen(static_cast<const char *>(RTA_DATA(a)),
                                                          RTA_PAYLOAD(a))));
        } else if (a->rta_type == IFLA_INFO_DATA) {
            int dataLength = int(RTA_PAYLOAD(a));
            for (const rtattr *d = static_cast<const rtattr *>(RTA_DATA(a)); RTA_OK(d, dataLength);
                 d = RTA_NEXT(d, dataLength)) {
                if (d->rta_type == IFLA_CAN_BITTIMING && RTA_PAYLOAD(d) >= sizeof(can_bittiming)) {
                    can_bittiming timing;
                    std::memcpy(&timing, RTA_DATA(d), sizeof timing);
                    info->bitRate = timing.bitrate;
                }
            }
        }
    }
}

void parseLink(const nlmsghdr *message, CanLinkInfo *info)
{
    const ifinfomsg *ifi = static_cast<const ifinfomsg *>(NLMSG_DATA(message));
    info->ifIndex = ifi->ifi_index;
    info->up = (ifi->ifi_flags & IFF_UP) != 0;
    int length = int(message->nlmsg_len) - int(NLMSG_LENGTH(sizeof(ifinfomsg)));
    for (const rtattr *a = IFLA_RTA(ifi); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == IFLA_LINKINFO)
            parseLinkInfo(a, info);
    }
}

// Sends `request` and waits for its reply. With `info` the reply is a link
// message to parse, without it an acknowledgement.
int transact(Request &request, CanLinkInfo *info)
{
    NetlinkSocket socket;
    if (!socket.isOpen())
        return -errno;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), request.buffer, request.header.nlmsg_len, 0,
                 reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return -errno;

    std::vector<quint64> buffer(ReplySize / sizeof(quint64)); // aligned for nlmsghdr
    const char *reply = reinterpret_cast<const char *>(buffer.data());
    for (;;) {
        const ssize_t received = ::recv(socket.fd(), buffer.data(), ReplySize, 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        int length = int(received);
        for (const nlmsghdr *m = reinterpret_cast<const nlmsghdr *>(reply); NLMSG_OK(m, length);
             m = NLMSG_NEXT(m, length)) {
            if (m->nlmsg_seq != request.header.nlmsg_seq)
                continue;
            if (m->nlmsg_type == NLMSG_ERROR) {
                if (m->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return -EPROTO;
                // error 0 is the acknowledgement of a change
                return static_cast<const nlmsgerr *>(NLMSG_DATA(m))->error;
            }
            if (m->nlmsg_type == RTM_NEWLINK && info) {
                if (m->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                    return -EPROTO;
                parseLink(m, info);
                return 0;
            }
        }
    }
}
}

int CanLink::query(int ifIndex, CanLinkInfo *info)
{
    if (ifIndex <= 0 || !info)
        return -ENODEV;
    *info = CanLinkInfo();
    Request request(RTM_GETLINK, 0, ifIndex);
    return transact(request, info);
}

int CanLink::setUp(int ifIndex, bool up)
{
    Request request(RTM_NEWLINK, NLM_F_ACK, ifIndex);
    request.ifinfo()->ifi_change = IFF_UP;
    request.ifinfo()->ifi_flags = up ? IFF_UP : 0;
    return transact(request, nullptr);
}

int CanLink::setBitRate(int ifIndex, quint32 bitRate)
{
    Request request(RTM_NEWLINK, NLM_F_ACK, ifIndex);
    rtattr *linkInfo = request.beginNested(IFLA_LINKINFO);
    request.add(IFLA_INFO_KIND, ControllerKind, std::strlen(ControllerKind));
    rtattr *data = request.beginNested(IFLA_INFO_DATA);
    can_bittiming timing = {};
    timing.bitrate = bitRate;
    request.add(IFLA_CAN_BITTIMING, &timing, sizeof timing);
    request.endNested(data);
    request.endNested(linkInfo);
    return transact(request, nullptr);
}
