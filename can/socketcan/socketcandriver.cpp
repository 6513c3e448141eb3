/*
 * Carries the handle-based bus driver operations over Linux raw CAN sockets, with one slot per
 * network interface. initialize() readies the link through CanLink, then configures and binds a
 * socket; from then on reads and writes pass one frame at a time between that socket and a
 * PcanRecord. Error frames and kernel drop counts met while reading update the slot's counters and
 * flags, from which later reads, getStatus() and health() answer. Threads share the slots under
 * _mutex, which is released for slow work such as link set-up. waitForFrames() sleeps on the
 * sockets and on an eventfd that wake() signals.
 */
#include "can/socketcan/socketcandriver.h"

#include "can/socketcan/canlink.h"
#include "can/bitrates.h"
#include "can/channelcall.h"
#include "can/lockguard.h"
#include "can/pcanstatus.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
Q_LOGGING_CATEGORY(lcSocketCan, "korvane.can.socketcan")

const QByteArray ArphrdCan = QByteArrayLiteral("280"); // link type of a CAN interface
const char NetDir[] = "/sys/class/net";
// Payload limit of a classic CAN frame. Reading clamps the length to it and writing refuses a
// longer record, so both copies stay within eight bytes.
const int MaxFrameLength = 8;
// A saturated 1 Mbit/s channel brings about 8,000 frames a second. The kernel
// doubles the figure asked for and charges about 770 bytes a frame: 4 MiB
// hold some 10,900 frames (measured), a stall of 1.4 s.
const int ReceiveBufferBytes = 4 * 1024 * 1024;
// Error frames one read takes at most before it gives the worker its turn.
const int MaxErrorFramesPerRead = 64;
// A receive time further back than this is taken for a wall clock that moved.
const qint64 MaxFrameAgeNs = 10LL * 1000000000LL;

using Event = SocketCanDriver::ControllerEvent;

// One row of the error-frame table. It matches when its class bit is set in the identifier and,
// unless dataIndex is -1, at least one bit of the mask is set in that data byte.
struct ErrorBit
{
    quint32 classBit; // error class in the identifier
    int dataIndex;    // byte giving the detail, -1 when the class says it all
    quint8 mask;      // detail bits in that byte
    Event event;
};

// What error frames tell; a frame may tell several at once.
const ErrorBit ErrorBits[] = {
    {CAN_ERR_BUSOFF, -1, 0, SocketCanDriver::BusOff},
    {CAN_ERR_RESTARTED, -1, 0, SocketCanDriver::Restarted},
    {CAN_ERR_LOSTARB, -1, 0, SocketCanDriver::LostArbitration},
    {CAN_ERR_CRTL, 1, CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE, SocketCanDriver::Passive},
    {CAN_ERR_CRTL, 1, CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING, SocketCanDriver::Warning},
    {CAN_ERR_CRTL, 1, CAN_ERR_CRTL_RX_OVERFLOW, SocketCanDriver::RxOverflow},
    {CAN_ERR_CRTL, 1, CAN_ERR_CRTL_TX_OVERFLOW, SocketCanDriver::TxOverflow},
};
// Error classes the sockets receive: the ones above.
const can_err_mask_t ErrorFilter = CAN_ERR_BUSOFF | CAN_ERR_RESTARTED | CAN_ERR_LOSTARB | CAN_ERR_CRTL;

// The counter of each event.
const struct {
    Event event;
    // A pointer to member, so takeErrorFrame() can raise the right counter in a loop. An event
    // without a row here would be recognised but not counted.
    quint64 SocketCanCounters::*counter;
} EventCounters[] = {
    {SocketCanDriver::Warning, &SocketCanCounters::warning},
    {SocketCanDriver::Passive, &SocketCanCounters::passive},
    {SocketCanDriver::RxOverflow, &SocketCanCounters::rxOverflow},
    {SocketCanDriver::TxOverflow, &SocketCanCounters::txOverflow},
    {SocketCanDriver::LostArbitration, &SocketCanCounters::lostArbitration},
    {SocketCanDriver::BusOff, &SocketCanCounters::busOff},
    {SocketCanDriver::Restarted, &SocketCanCounters::restarted},
};

struct ErrnoStatus
{
    int error;
    quint32 status;
};

// Socket errors; anything else is UNKNOWN. A read's EAGAIN (nothing waiting)
// and a write's EAGAIN (queue full) are told apart where they happen.
const ErrnoStatus ErrnoStatuses[] = {
    {ENOBUFS, PcanStatus::QXmtFull},
    {ENODEV, PcanStatus::IllHw},
    {ENXIO, PcanStatus::IllHw},
    {ENETDOWN, PcanStatus::IllHw},
    {EAFNOSUPPORT, PcanStatus::NoDriver},
    {EPROTONOSUPPORT, PcanStatus::NoDriver},
    {EMFILE, PcanStatus::Resource},
    {ENFILE, PcanStatus::Resource},
    {ENOMEM, PcanStatus::Resource},
    {EPERM, PcanStatus::IllOperation},
    {EACCES, PcanStatus::IllOperation},
    {EBUSY, PcanStatus::HwInUse},
    {EINVAL, PcanStatus::IllParamVal},
};

// ENODEV, ENXIO and ENETDOWN all become IllHw, so a caller that must tell a link that is down from
// one that is gone has to look at the errno itself, as reportErrno() does.
quint32 statusOfErrno(int error)
{
    for (const ErrnoStatus &entry : ErrnoStatuses) {
        if (entry.error == error)
            return entry.status;
    }
    return PcanStatus::Unknown;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// QChar::isDigit() also accepts digits of other scripts, whose character codes would upset the
// comparison of digit strings in naturalLessThan().
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Non-blocking, because reads and writes run with _mutex held and a blocked one would stop the
// other channels too. Close-on-exec keeps the socket out of programs this process starts.
int openRawSocket()
{
    return ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
}

// Whether `interface` under `netDir` has the link type of a CAN interface.
bool isCanInterface(const QString &netDir, const QString &interface)
{
    // sysfs ends the number with a newline, hence the trimming. An entry without a readable type
    // file counts as no CAN interface.
    QFile type(netDir + QLatin1Char('/') + interface + QStringLiteral("/type"));
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == ArphrdCan;
}

// Whether the interface behind `fd` is up; true when that cannot be told.
bool isLinkUp(int fd, const QString &interface)
{
    const QByteArray name = interface.toLocal8Bit();
    ifreq request = {};
    // The name must leave room for the terminating zero that the cleared request supplies: with an
    // IFNAMSIZ of 16, at most 15 bytes. A name that does not fit gives no answer, which counts as
    // up.
    if (name.isEmpty() || name.size() >= IFNAMSIZ)
        return true;
    std::memcpy(request.ifr_name, name.constData(), size_t(name.size()));
    if (::ioctl(fd, SIOCGIFFLAGS, &request) < 0)
        return true;
    return (request.ifr_flags & IFF_UP) != 0;
}

// Whether a slot has its socket; asked with the lock held.
template<class Channels>
auto hasSocket(const Channels &channels)
{
    // The lambda refers to the slot table and does not copy it, so it must not outlive the call it
    // is passed to.
    return [&channels](int slot) { return channels.at(slot).fd >= 0; };
}

QString downText(const QString &interface)
{
    return QStringLiteral("%1 is down").arg(interface);
}

// Options of a channel's socket; each must take.
quint32 configureSocket(int fd, int ifIndex, const QString &interface, QString *text)
{
    const can_err_mask_t errorFilter = ErrorFilter;
    const int off = 0;
    const int on = 1;
    const struct {
        int level;
        int name;
        const void *value;
        socklen_t length;
    } options[] = {
        {SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errorFilter, sizeof errorFilter},
        {SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &off, sizeof off},
        // The drop count comes with every frame read: lost frames are told.
        {SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on},
    };
    for (const auto &option : options) {
        if (::setsockopt(fd, option.level, option.name, option.value, option.length) < 0) {
            // errno is saved at once, since building the message may overwrite it. The first
            // option that fails ends the set-up; openChannel() then closes the socket.
            const int error = errno;
            *text = QStringLiteral("Cannot open %1: %2").arg(interface, errnoText(error));
            return statusOfErrno(error);
        }
    }
    // The kernel's receive time comes with every frame read: frames are
    // stamped with their arrival. Without it they are stamped when read.
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Beyond the system's limit only with CAP_NET_ADMIN; without it the
    // kernel gives what net.core.rmem_max allows.
    const int size = ReceiveBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

    // Binding comes last because a raw CAN socket receives nothing until it is bound. Frames
    // therefore meet the error filter, drop count, time stamps and buffer size already in place.
    sockaddr_can address = {};
    address.can_family = AF_CAN;
    address.can_ifindex = ifIndex;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        const int error = errno;
        *text = QStringLiteral("Cannot open %1: %2").arg(interface, errnoText(error));
        return statusOfErrno(error);
    }
    return PcanStatus::Ok;
}

int receiveBufferOf(int fd)
{
    // Reads back what the kernel granted, which includes its doubling: 4,194,304 bytes granted in
    // full read as 8,388,608. 0 stands for a size that cannot be read.
    int size = 0;
    socklen_t length = sizeof size;
    return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : 0;
}

// The socket's drop count as the kernel keeps it; false when it cannot be read.
bool dropCountOf(int fd, quint32 *count)
{
    // The kernel shortens length to what it filled in. The drop count is entry 8, so at least 9 *
    // 4 = 36 bytes must have come back before it may be used.
    quint32 meminfo[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof meminfo;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &length) < 0
        || length < socklen_t((SK_MEMINFO_DROPS + 1) * sizeof(quint32)))
        return false;
    *count = meminfo[SK_MEMINFO_DROPS];
    return true;
}

// The socket's drop count if the message carries it.
bool dropCountOf(msghdr *message, quint32 *count)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL
            && c->cmsg_len >= CMSG_LEN(sizeof(quint32))) {
            // Copied bytewise, since control data need not be aligned for the type it holds.
            // Without such a message *count stays as it was and the caller must not use it.
            std::memcpy(count, CMSG_DATA(c), sizeof(quint32));
            return true;
        }
    }
    return false;
}

// How long ago the kernel received the message's frame; -1 when the message
// carries no receive time. The stamp is on the wall clock, so a clock set
// back or far forward meanwhile gives no age rather than a wrong one.
qint64 ageOf(msghdr *message)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS
            && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp;
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            timespec now;
            if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
                return -1;
            // The nanosecond part may be negative and is made good by the seconds: now 100 s + 200
            // ns and a stamp of 99 s + 999,999,900 ns give 1,000,000,000 - 999,999,700 = 300 ns.
            const qint64 age = (qint64(now.tv_sec) - qint64(stamp.tv_sec)) * 1000000000LL
                + (qint64(now.tv_nsec) - qint64(stamp.tv_nsec));
            return age >= 0 && age <= MaxFrameAgeNs ? age : -1;
        }
    }
    return -1;
}

// Index of `interface` as seen through `fd`; 0 with errno set when it has none.
int interfaceIndex(int fd, const QString &interface)
{
    const QByteArray name = interface.toLocal8Bit();
    // No interface can have such a name. errno is set by hand so that callers can read the reason
    // from it just as after a failed ioctl.
    if (name.isEmpty() || name.size() >= IFNAMSIZ) {
        errno = ENODEV;
        return 0;
    }
    ifreq request = {};
    std::memcpy(request.ifr_name, name.constData(), size_t(name.size()));
    if (::ioctl(fd, SIOCGIFINDEX, &request) < 0)
        return 0;
    return request.ifr_ifindex;
}

// A bus-status record: never a data frame, its status is the read's result.
void fillStatusRecord(PcanRecord *record, quint32 status)
{
    *record = PcanRecord();
    // The four data bytes hold the status with the highest byte first: BusOff, 0x00010, is stored
    // as 00 00 00 10.
    record->msgType = PcanMessageType::Status;
    record->len = 4;
    for (int i = 0; i < 4; ++i)
        record->data[i] = quint8(status >> (24 - 8 * i));
}

void fillDataRecord(PcanRecord *record, const can_frame &frame)
{
    *record = PcanRecord();
    // The kernel keeps the flags in the top bits of can_id. 0x98DAF110 has CAN_EFF_FLAG set and
    // gives the extended identifier 0x18DAF110; the flags move to msgType and must not stay in the
    // id.
    const bool extended = frame.can_id & CAN_EFF_FLAG;
    record->id = frame.can_id & (extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    record->msgType = (extended ? PcanMessageType::Extended : PcanMessageType::Standard)
        | ((frame.can_id & CAN_RTR_FLAG) ? PcanMessageType::Rtr : 0);
    record->len = std::min<quint8>(frame.can_dlc, MaxFrameLength);
    std::memcpy(record->data, frame.data, record->len);
}
}

SocketCanDriver::SocketCanDriver(const QStringList &interfaces)
{
    const QStringList names = interfaces.isEmpty() ? discoverInterfaces() : interfaces;
    // The position in the list decides the slot and so the handle: the third name gets slot 2,
    // handle 0x53. Names past the sixteenth get no slot. Whether a given name exists is checked on
    // opening, not here.
    for (const QString &name : names) {
        if (_channels.size() == PcanChannelSlots)
            break;
        Channel channel;
        channel.interface = name;
        _channels.append(channel);
    }
    // Non-blocking, so that neither clearing the event nor signalling it can hold up a thread.
    _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_wakeFd < 0)
        qCWarning(lcSocketCan) << "No wake event (" << errnoText(errno)
                               << "): the worker looks at the sockets every millisecond";
    qCDebug(lcSocketCan) << "Channel slots:" << names;
}

SocketCanDriver::~SocketCanDriver()
{
    // The lock covers the slots, but wake() and waitForFrames() use _wakeFd without it. Other
    // threads must therefore be done with the driver before it is destroyed.
    LockGuard lock(_mutex);
    for (Channel &channel : _channels) {
        if (channel.fd >= 0)
            ::close(channel.fd);
        channel.fd = -1;
    }
    if (_wakeFd >= 0)
        ::close(_wakeFd);
}

QStringList SocketCanDriver::interfaces() const
{
    LockGuard lock(_mutex);
    QStringList names;
    for (const Channel &channel : _channels)
        names << channel.interface;
    return names;
}

// Slot of a channel handle, -1 when no interface belongs to it. The slot
// table's size is fixed at construction, so this needs no lock.
int SocketCanDriver::slotOf(quint16 channel) const
{
    // A well-formed handle can still lie beyond the table: with two interfaces, 0x53 is slot 2 and
    // the result is -1.
    const int slot = pcanSlotOfHandle(channel);
    return slot >= 0 && slot < _channels.size() ? slot : -1;
}

// Records why an operation failed, for lastFailure(), and hands the status back so that callers
// can return it directly. Call it with _mutex held. It resets downIfIndex, so a caller that needs
// that field sets it afterwards.
quint32 SocketCanDriver::report(Channel &channel, quint32 status, ChannelFailure::Reason reason,
                                const QString &text)
{
    channel.errorText = text;
    channel.reason = reason;
    channel.downIfIndex = 0;
    qCDebug(lcSocketCan).noquote() << text;
    return status;
}

// Turns a socket error into a status and a recorded reason, with _mutex held. An error that does
// not itself mean lost hardware is checked against the interface's present index; if that has
// changed, the status becomes IllHw.
quint32 SocketCanDriver::reportErrno(Channel &channel, int error, const char *operation)
{
    quint32 status = statusOfErrno(error);
    // An interface being removed may first report that it went down.
    if (status != PcanStatus::IllHw && channel.fd >= 0
        && interfaceIndex(channel.fd, channel.interface) != channel.ifIndex)
        status = PcanStatus::IllHw;
    // gone is sticky: until the slot is initialised or closed, reads and writes answer IllHw
    // without touching the socket. ENETDOWN is left out because a link that went down can come up
    // again on the same socket.
    if (status == PcanStatus::IllHw && error != ENETDOWN)
        channel.gone = true;
    QString reason = errnoText(error);
    ChannelFailure::Reason code = status == PcanStatus::NoDriver ? ChannelFailure::Reason::NoCanSockets : ChannelFailure::Reason::Other;
    if (status == PcanStatus::IllHw) {
        reason = error == ENETDOWN ? downText(channel.interface) : QStringLiteral("the interface was removed");
        code = error == ENETDOWN ? ChannelFailure::Reason::LinkDown : ChannelFailure::Reason::Removed;
    }
    report(channel, status, code,
           QStringLiteral("Cannot %1 %2: %3").arg(QLatin1String(operation), channel.interface, reason));
    // A link being deleted goes down first: lastErrorText() tells which it was.
    channel.downIfIndex = error == ENETDOWN ? channel.ifIndex : 0;
    channel.downOperation = QLatin1String(operation);
    return status;
}

// Works in three steps: empty the slot under the lock, close the old socket, then open a new one
// without the lock. A failure on the way leaves the slot closed, even if it was open before.
quint32 SocketCanDriver::initialize(quint16 channel, quint16 btr0btr1)
{
    const int slot = slotOf(channel);
    if (slot < 0)
        return PcanStatus::IllHw;

    QString interface;
    int oldFd;
    {
        // The slot shows no socket before the descriptor is closed. In the other order another
        // thread could use a number the system has already given to something else.
        LockGuard lock(_mutex);
        Channel &c = _channels[slot];
        interface = c.interface;
        // Initialising an open slot opens it afresh, at the rate asked now.
        oldFd = c.fd;
        c.fd = -1;
        c.ifIndex = 0;
        c.busOff = false;
        c.gone = false;
        c.kernelDrops = 0;
        c.overrunPending = false;
        c.receiveBuffer = 0;
        c.counters = SocketCanCounters();
        c.errorText.clear();
        c.reason = ChannelFailure::Reason::None;
    }
    if (oldFd >= 0)
        ::close(oldFd);

    const int bitRate = BitRates::bitsPerSecondOfCode(btr0btr1);
    // 0 means the code is not in the table. The old socket is closed by now, so an unknown rate
    // also ends a working connection.
    if (bitRate == 0) {
        LockGuard lock(_mutex);
        return report(_channels[slot], PcanStatus::IllParamVal, ChannelFailure::Reason::Other,
                      QStringLiteral("Cannot open %1: unknown bit-rate code 0x%2")
                          .arg(interface)
                          .arg(btr0btr1, 4, 16, QLatin1Char('0')));
    }
    return openChannel(slot, interface, bitRate);
}

// Opens the socket and the link; the slow link set-up runs without the lock.
quint32 SocketCanDriver::openChannel(int slot, const QString &interface, int bitRate)
{
    // Results are gathered in locals and enter the slot at the end, under the lock, so other
    // threads see the slot closed while the link is being set up.
    QString text;
    ChannelFailure::Reason reason = ChannelFailure::Reason::Other;
    bool controller = false;
    quint32 status = PcanStatus::Ok;
    int ifIndex = 0;
    const int fd = openRawSocket();
    if (fd < 0) {
        const int error = errno;
        status = statusOfErrno(error);
        reason = status == PcanStatus::NoDriver ? ChannelFailure::Reason::NoCanSockets : ChannelFailure::Reason::Other;
        text = status == PcanStatus::NoDriver
            ? QStringLiteral("Cannot open %1: this kernel has no CAN sockets (%2); "
                             "load the can and can-raw modules")
                  .arg(interface, errnoText(error))
            : QStringLiteral("Cannot open a CAN socket for %1: %2").arg(interface, errnoText(error));
    } else if ((ifIndex = interfaceIndex(fd, interface)) == 0) {
        // The chain stops at the first check that fails, and its status, reason and text are the
        // ones reported. The link is touched only once the name has proved to be a CAN interface.
        const int error = errno;
        status = error == ENODEV ? PcanStatus::IllHw : statusOfErrno(error);
        reason = error == ENODEV ? ChannelFailure::Reason::NoInterface : ChannelFailure::Reason::Other;
        text = error == ENODEV
            ? QStringLiteral("Cannot open %1: there is no interface of that name").arg(interface)
            : QStringLiteral("Cannot open %1: %2").arg(interface, errnoText(error));
    } else if (!isCanInterface(QString::fromLatin1(NetDir), interface)) {
        status = PcanStatus::IllHw;
        reason = ChannelFailure::Reason::NotCanInterface;
        text = QStringLiteral("Cannot open %1: it is not a CAN interface").arg(interface);
    } else {
        status = prepareLink(interface, ifIndex, bitRate, &text, &reason, &controller);
    }
    // prepareLink() leaves the reason alone when it succeeds, so a socket option or bind that
    // fails is reported with the initial reason, Other.
    if (status == PcanStatus::Ok)
        status = configureSocket(fd, ifIndex, interface, &text);

    LockGuard lock(_mutex);
    Channel &c = _channels[slot];
    if (status != PcanStatus::Ok) {
        if (fd >= 0)
            ::close(fd);
        return report(c, status, reason, text);
    }
    c.fd = fd;
    c.ifIndex = ifIndex;
    c.receiveBuffer = receiveBufferOf(fd);
    c.controller = controller;
    qCDebug(lcSocketCan).noquote() << "Opened" << interface << "at" << bitRate << "bit/s with"
                                   << c.receiveBuffer << "bytes of receive buffer";
    return PcanStatus::Ok;
}

// Brings the link to `bitRate` and up when it is not already; a virtual link
// takes any rate.
quint32 SocketCanDriver::prepareLink(const QString &interface, int ifIndex, int bitRate,
                                     QString *errorText, ChannelFailure::Reason *reason, bool *controller)
{
    CanLinkInfo info;
    int result = CanLink::query(ifIndex, &info);
    if (result == -ENODEV) {
        *errorText = QStringLiteral("Cannot open %1: %2").arg(interface, errnoText(ENODEV));
        *reason = ChannelFailure::Reason::NoInterface;
        return PcanStatus::IllHw;
    }
    // Unreadable settings do not stop the opening. *controller keeps the caller's false, so
    // health() will not ask this link for a state or error counters.
    if (result < 0) {
        qCWarning(lcSocketCan).noquote()
            << QStringLiteral("Cannot read the link settings of %1: %2; using it as it is")
                   .arg(interface, errnoText(-result));
        return PcanStatus::Ok;
    }

    *controller = CanLink::isController(info);
    // A controller already at 500,000 bit/s and up is left untouched when 500,000 is asked, which
    // spares other programs using it. At 250,000, or with no rate set yet (0), the rate has to be
    // written.
    const bool setRate = *controller && info.bitRate != quint32(bitRate);
    if (info.up && !setRate)
        return PcanStatus::Ok;

    // The rate can be changed only while the link is down, so an active link goes down, gets its
    // rate and comes up again. Each step runs only if result is still 0, which keeps the first
    // error.
    const bool takeDown = setRate && info.up;
    if (takeDown)
        result = CanLink::setUp(ifIndex, false);
    if (result == 0 && setRate)
        result = CanLink::setBitRate(ifIndex, quint32(bitRate));
    if (result == 0)
        result = CanLink::setUp(ifIndex, true);
    if (result == 0) {
        qCDebug(lcSocketCan).noquote() << "Set up" << interface << "at" << bitRate << "bit/s";
        return PcanStatus::Ok;
    }
    // A link we took down for nothing goes back up at the rate it had.
    if (takeDown)
        CanLink::setUp(ifIndex, true);

    const int error = -result;
    // A missing right gets a hint with the commands to run. The rate passed is 0 when the rate was
    // already right and just bringing the link up was refused.
    if (error == EPERM || error == EACCES) {
        *errorText = setupHint(interface, setRate ? bitRate : 0, info.up);
        *reason = ChannelFailure::Reason::NeedsAdmin;
    } else {
        *errorText = QStringLiteral("Cannot set up %1: %2").arg(interface, errnoText(error));
        *reason = ChannelFailure::Reason::Other;
    }
    return statusOfErrno(error);
}

quint32 SocketCanDriver::uninitialize(quint16 channel)
{
    ChannelCall<LockGuard> call(channel, _channels.size());
    // Closing keeps the counters and the last error text, so counters() and lastFailure() still
    // answer for a closed slot; initialize() clears them.
    if (call.open(_mutex, hasSocket(_channels)) != PcanStatus::Ok)
        return call.status();
    Channel &c = _channels[call.slot()];
    // The link is left as it is: other programs may share it.
    ::close(c.fd);
    c.fd = -1;
    c.ifIndex = 0;
    c.busOff = false;
    c.gone = false;
    c.overrunPending = false;
    return PcanStatus::Ok;
}

// Checks from the most lasting fault to the least: a removed interface, a link that is down, then
// bus off. A link that is down does not set gone, so the status recovers when it comes up.
quint32 SocketCanDriver::getStatus(quint16 channel)
{
    ChannelCall<LockGuard> call(channel, _channels.size());
    if (call.open(_mutex, hasSocket(_channels)) != PcanStatus::Ok)
        return call.status();
    Channel &c = _channels[call.slot()];
    if (c.gone)
        return PcanStatus::IllHw;
    // A removed adapter may come back under the same name as a new interface.
    const int ifIndex = interfaceIndex(c.fd, c.interface);
    if (ifIndex == 0)
        return reportErrno(c, errno, "query");
    // The name alone would not show this: the new interface has another index, while the socket
    // stays bound to the old one. The slot must be initialised again to use it.
    if (ifIndex != c.ifIndex) {
        c.gone = true;
        return report(c, PcanStatus::IllHw, ChannelFailure::Reason::Removed,
                      QStringLiteral("Cannot use %1: the interface was removed").arg(c.interface));
    }
    if (!isLinkUp(c.fd, c.interface))
        return report(c, PcanStatus::IllHw, ChannelFailure::Reason::LinkDown,
                      QStringLiteral("Cannot use %1: %2").arg(c.interface, downText(c.interface)));
    // busOff comes from error frames, which are taken in by reads. A bus-off still waiting in the
    // receive queue does not show here yet.
    return c.busOff ? PcanStatus::BusOff : PcanStatus::Ok;
}

quint32 SocketCanDriver::read(quint16 channel, PcanRecord *record)
{
    qint64 ageNs;
    return readStamped(channel, record, &ageNs);
}

// Gives one data frame, or a status that says why there is none. Error frames on the way are
// consumed and counted, and *ageNs is -1 unless a data frame with a usable receive time is
// returned.
quint32 SocketCanDriver::readStamped(quint16 channel, PcanRecord *record, qint64 *ageNs)
{
    *ageNs = -1;
    ChannelCall<LockGuard> call(channel, _channels.size());
    if (!call.hasSlot())
        return call.status();
    if (!record)
        return PcanStatus::IllParamVal;
    if (call.open(_mutex, hasSocket(_channels)) != PcanStatus::Ok)
        return call.status();
    Channel &c = _channels[call.slot()];
    if (c.gone)
        return PcanStatus::IllHw;

    // Frames were lost before the one the last read gave.
    if (c.overrunPending)
        return reportOverrun(c);

    // The limit keeps a flood of error frames from holding the lock. After 64 of them the read
    // answers as if the queue were empty; the socket stays readable, so the next wait ends at
    // once.
    for (int errorFrames = 0; errorFrames < MaxErrorFramesPerRead; ++errorFrames) {
        can_frame frame;
        iovec data = {&frame, sizeof frame};
        // Room for the drop count and the receive time together; with less, the kernel would cut
        // one off. The message is rebuilt for each frame because recvmsg() overwrites its control
        // length.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(quint32)) + CMSG_SPACE(sizeof(timespec))];
        msghdr message = {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t received = ::recvmsg(c.fd, &message, MSG_DONTWAIT);
        quint32 drops = 0;
        if (received < 0) {
            const int error = errno;
            if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)
                return reportErrno(c, error, "read from");
            // A frame carries the count as it was when the frame was queued:
            // drops after the last queued frame show only in the socket's own count.
            if (dropCountOf(c.fd, &drops) && takeDropCount(c, drops))
                return reportOverrun(c);
            // Until a restart is seen, an empty queue answers BusOff instead of QRcvEmpty, so a
            // caller keeps seeing the fault.
            return c.busOff ? PcanStatus::BusOff : PcanStatus::QRcvEmpty;
        }
        // The frame in hand is still delivered, and the loss follows on the next read. If it
        // carries count 7 and 4 was known, 3 are added, this read gives the frame and the next
        // gives QOverrun.
        if (dropCountOf(&message, &drops))
            takeDropCount(c, drops);
        if (received != sizeof frame)
            return report(c, PcanStatus::IllData, ChannelFailure::Reason::Other,
                          QStringLiteral("Cannot read from %1: short frame").arg(c.interface));

        if (frame.can_id & CAN_ERR_FLAG) {
            // Bus off ends the read with a status record for the caller. Other events are merely
            // counted, as they do not stop the traffic.
            if (takeErrorFrame(c, frame.can_id, frame.data)) {
                fillStatusRecord(record, PcanStatus::BusOff);
                return PcanStatus::BusOff;
            }
            continue; // the bus still carries frames: on to the next one
        }
        fillDataRecord(record, frame);
        *ageNs = ageOf(&message);
        return PcanStatus::Ok;
    }
    return c.busOff ? PcanStatus::BusOff : PcanStatus::QRcvEmpty;
}

void SocketCanDriver::waitForFrames(const quint16 *handles, int count, unsigned long longestUs)
{
    if (_wakeFd < 0) {
        BusDriver::waitForFrames(handles, count, longestUs);
        return;
    }
    pollfd fds[PcanChannelSlots + 1];
    int watched = 0;
    // The wake event takes the first entry, so it can be told apart after the poll; the remaining
    // entries hold at most one socket per slot.
    fds[watched++] = {_wakeFd, POLLIN, 0};
    {
        LockGuard lock(_mutex);
        for (int i = 0; i < count && watched < int(sizeof fds / sizeof fds[0]); ++i) {
            const int slot = slotOf(handles[i]);
            // A read of this channel answers at once: no waiting.
            if (slot < 0)
                return;
            const Channel &c = _channels.at(slot);
            // In these states a read answers from the slot's flags without needing a new frame.
            // Sleeping here would delay the report of a pending overrun, for example, by up to the
            // whole wait.
            if (c.fd < 0 || c.gone || c.busOff || c.overrunPending)
                return;
            // An error (link down, interface gone) wakes the poll as well.
            fds[watched++] = {c.fd, POLLIN, 0};
        }
    }
    // A socket closed meanwhile is polled as it was; closing wakes us.
    timespec timeout;
    // Split into whole seconds and a rest below one second, as timespec requires: 1,500,000 us
    // become 1 s and 500,000,000 ns.
    timeout.tv_sec = time_t(longestUs / 1000000);
    timeout.tv_nsec = long(longestUs % 1000000) * 1000;
    if (::ppoll(fds, nfds_t(watched), &timeout, nullptr) > 0 && (fds[0].revents & POLLIN)) {
        // One read sets the event's count back to zero, so several wakes since the last one end a
        // single wait. A wake sent before the poll began is still counted and ends it immediately.
        quint64 wakes = 0;
        if (::read(_wakeFd, &wakes, sizeof wakes) < 0)
            qCDebug(lcSocketCan) << "Cannot clear the wake event:" << errnoText(errno);
    }
}

void SocketCanDriver::wake()
{
    if (_wakeFd < 0)
        return;
    // An eventfd takes exactly eight bytes and adds them to its count, hence the 64-bit type.
    const quint64 one = 1;
    // Fails only when the count is at its limit: a wake is pending then anyway.
    if (::write(_wakeFd, &one, sizeof one) < 0)
        qCDebug(lcSocketCan) << "Cannot signal the wake event:" << errnoText(errno);
}

quint32 SocketCanDriver::reportOverrun(Channel &channel)
{
    // Cleared first, so one loss is reported once. The text gives the total dropped since the slot
    // was opened, not just the latest addition.
    channel.overrunPending = false;
    return report(channel, PcanStatus::QOverrun, ChannelFailure::Reason::FramesDropped,
                  QStringLiteral("Cannot read all of %1: the kernel dropped %2 received frames "
                                 "(the receive queue was full)")
                      .arg(channel.interface)
                      .arg(channel.counters.droppedFrames));
}

bool SocketCanDriver::takeDropCount(Channel &channel, quint32 drops)
{
    // The count only grows (it wraps at 2^32: the difference still holds).
    const quint32 added = drops - channel.kernelDrops;
    if (added == 0 || added > 0x80000000u)
        return false;
    channel.counters.droppedFrames += added;
    channel.kernelDrops = drops;
    channel.overrunPending = true;
    return true;
}

bool SocketCanDriver::takeErrorFrame(Channel &channel, quint32 canId, const quint8 *data)
{
    const int events = errorFrameEvents(canId, data);
    for (const auto &entry : EventCounters) {
        if (events & entry.event)
            ++(channel.counters.*entry.counter);
    }
    // The restart is handled before bus off, so a frame that tells both leaves the channel bus
    // off.
    if (events & Restarted)
        channel.busOff = false;
    if (events & BusOff) {
        channel.busOff = true;
        report(channel, PcanStatus::BusOff, ChannelFailure::Reason::BusOff,
               QStringLiteral("Cannot use %1: the controller is bus off").arg(channel.interface));
        return true;
    }
    return false;
}

// Checks the record and builds the frame before taking the lock. A malformed record is thus
// refused with IllParamVal even when the channel is not open.
quint32 SocketCanDriver::write(quint16 channel, const PcanRecord *record)
{
    ChannelCall<LockGuard> call(channel, _channels.size());
    if (!call.hasSlot())
        return call.status();
    if (!record)
        return PcanStatus::IllParamVal;
    const bool extended = record->msgType & PcanMessageType::Extended;
    // An identifier too wide for its format is refused, not cut: 0x800 without the Extended flag
    // exceeds the 11-bit limit of 0x7FF. Status records describe the bus and cannot be sent.
    if (record->len > MaxFrameLength || (record->msgType & PcanMessageType::Status)
        || (record->id & ~(extended ? CAN_EFF_MASK : CAN_SFF_MASK)) != 0)
        return PcanStatus::IllParamVal;

    can_frame frame = {};
    frame.can_id = record->id | (extended ? CAN_EFF_FLAG : 0)
        | ((record->msgType & PcanMessageType::Rtr) ? CAN_RTR_FLAG : 0);
    frame.can_dlc = record->len;
    std::memcpy(frame.data, record->data, record->len);

    if (call.open(_mutex, hasSocket(_channels)) != PcanStatus::Ok)
        return call.status();
    Channel &c = _channels[call.slot()];
    if (c.gone)
        return PcanStatus::IllHw;
    if (c.busOff)
        return PcanStatus::BusOff;
    const ssize_t sent = ::send(c.fd, &frame, sizeof frame, MSG_DONTWAIT);
    if (sent < 0) {
        const int error = errno;
        // A full queue passes by itself, so it is answered without recording a failure and the
        // last error text stays as it was.
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS)
            return PcanStatus::QXmtFull;
        return reportErrno(c, error, "write to");
    }
    if (sent != sizeof frame)
        return report(c, PcanStatus::Unknown, ChannelFailure::Reason::Other,
                      QStringLiteral("Cannot write to %1: short write").arg(c.interface));
    return PcanStatus::Ok;
}

quint32 SocketCanDriver::getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length)
{
    if (parameter != PcanChannelCondition)
        return PcanStatus::IllParamType;
    if (!buffer || length < sizeof(quint32))
        return PcanStatus::IllParamVal;

    // Once the arguments are accepted the buffer is filled, also when the status is an error. A
    // valid handle without an interface is no error: it gives Ok with Unavailable.
    quint32 condition = PcanCondition::Unavailable;
    quint32 status = PcanStatus::Ok;
    if (pcanSlotOfHandle(channel) < 0) {
        status = PcanStatus::IllHw;
    } else if (!canSocketsAvailable()) {
        status = PcanStatus::NoDriver;
    } else {
        const int slot = slotOf(channel);
        QByteArray interface;
        if (slot >= 0) {
            LockGuard lock(_mutex);
            // The name is copied so that the lookups below run without the lock. Available means a
            // CAN interface of that name exists; it says nothing of whether the link is up or the
            // slot open.
            interface = _channels.at(slot).interface.toLocal8Bit();
        }
        if (!interface.isEmpty() && ::if_nametoindex(interface.constData()) != 0
            && isCanInterface(QString::fromLatin1(NetDir), QString::fromLocal8Bit(interface)))
            condition = PcanCondition::Available;
    }
    std::memcpy(buffer, &condition, sizeof condition);
    return status;
}

QString SocketCanDriver::name() const
{
    return QStringLiteral("SocketCAN");
}

QString SocketCanDriver::lastErrorText(quint16 channel) const
{
    return lastFailure(channel).text;
}

// Tells a handle that names no slot from a slot without an interface, then gives the failure
// recorded last. Channels are numbered from 1 in the text, so slot 2 reads as channel 3.
ChannelFailure SocketCanDriver::lastFailure(quint16 channel) const
{
    ChannelFailure failure;
    const int handleSlot = pcanSlotOfHandle(channel);
    if (handleSlot < 0) {
        failure.reason = ChannelFailure::Reason::Other;
        failure.text = QStringLiteral("0x%1 is no channel handle").arg(channel, 0, 16);
        return failure;
    }
    const int slot = slotOf(channel);
    if (slot < 0) {
        failure.reason = ChannelFailure::Reason::NoInterface;
        failure.text = QStringLiteral("No CAN interface for channel %1").arg(handleSlot + 1);
        return failure;
    }
    LockGuard lock(_mutex);
    const Channel &c = _channels.at(slot);
    failure.interface = c.interface;
    // The interface is looked up again when the text is asked for. If the link went down at index
    // 5 and the name now has index 0 or 9, the earlier report of a link down is answered as a
    // removal; the slot itself is not changed.
    if (c.downIfIndex != 0
        && int(::if_nametoindex(c.interface.toLocal8Bit().constData())) != c.downIfIndex) {
        failure.reason = ChannelFailure::Reason::Removed;
        failure.text = QStringLiteral("Cannot %1 %2: the interface was removed").arg(c.downOperation, c.interface);
        return failure;
    }
    failure.reason = c.reason;
    failure.text = c.errorText;
    return failure;
}

QStringList SocketCanDriver::discoverInterfaces(const QString &netDir)
{
    const QDir dir(netDir);
    QStringList found;
    for (const QString &entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (isCanInterface(netDir, entry))
            found << entry;
    }
    // Sorted because the order decides the slots. Plain text order would put can10 before can2 and
    // give them each other's places.
    std::sort(found.begin(), found.end(), naturalLessThan);
    return found;
}

// Compares names piece by piece, runs of digits by value and other characters by code. For can2
// and can10 the letters match, then a one-digit run meets a two-digit one and can2 comes first.
bool SocketCanDriver::naturalLessThan(const QString &a, const QString &b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a.at(i)) && isAsciiDigit(b.at(j))) {
            int endA = i;
            while (endA < a.size() && isAsciiDigit(a.at(endA)))
                ++endA;
            int endB = j;
            while (endB < b.size() && isAsciiDigit(b.at(endB)))
                ++endB;
            // Compared as digit strings without leading zeros: no overflow.
            while (i < endA - 1 && a.at(i) == QLatin1Char('0'))
                ++i;
            while (j < endB - 1 && b.at(j) == QLatin1Char('0'))
                ++j;
            // Without leading zeros the longer run is the larger number. Runs of equal length can
            // be compared as text, since 12 and 15 then sort the same way as their values.
            if (endA - i != endB - j)
                return endA - i < endB - j;
            const int order = a.midRef(i, endA - i).compare(b.midRef(j, endB - j));
            if (order != 0)
                return order < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    // One name has run out. The one with nothing left comes first, so can sorts before can0.
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b; // equal by number ("can01", "can1"): still one order
}

// Collects the events as bits, so one frame can tell several: CAN_ERR_CRTL with 0x05 in data[1]
// gives RxOverflow (0x01) and Warning (0x04). data must hold at least two bytes, as the table
// reads index 1.
int SocketCanDriver::errorFrameEvents(quint32 canId, const quint8 *data)
{
    int events = 0;
    for (const ErrorBit &bit : ErrorBits) {
        if ((canId & bit.classBit) && (bit.dataIndex < 0 || (data[bit.dataIndex] & bit.mask)))
            events |= bit.event;
    }
    return events;
}

QString SocketCanDriver::interfaceProblem(const QString &interface)
{
    // Without CAN sockets the fault does not lie with this interface, so none is named. An empty
    // result therefore does not prove that the interface can be opened.
    if (!canSocketsAvailable())
        return QString();
    const QByteArray name = interface.toLocal8Bit();
    if (name.isEmpty() || name.size() >= IFNAMSIZ || ::if_nametoindex(name.constData()) == 0)
        return QStringLiteral("no interface %1").arg(interface);
    if (!isCanInterface(QString::fromLatin1(NetDir), interface))
        return QStringLiteral("%1 is not a CAN interface").arg(interface);
    return QString();
}

SocketCanCounters SocketCanDriver::counters(quint16 channel) const
{
    const int slot = slotOf(channel);
    if (slot < 0)
        return SocketCanCounters();
    LockGuard lock(_mutex);
    return _channels.at(slot).counters;
}

bool SocketCanDriver::health(quint16 channel, BusHealth *health) const
{
    const int slot = slotOf(channel);
    if (slot < 0 || !health)
        return false;
    // The slot's values are copied out together under the lock, so they belong to the same moment,
    // and the kernel is asked afterwards without it.
    SocketCanCounters counted;
    QString interface;
    bool busOff = false;
    bool controller = false;
    {
        LockGuard lock(_mutex);
        const Channel &c = _channels.at(slot);
        if (c.fd < 0)
            return false;
        counted = c.counters;
        interface = c.interface;
        busOff = c.busOff;
        controller = c.controller;
    }
    *health = BusHealth();
    health->droppedKnown = true;
    health->droppedFrames = counted.droppedFrames;
    health->eventsKnown = true;
    health->warnings = counted.warning;
    health->passives = counted.passive;
    health->rxOverflows = counted.rxOverflow;
    health->txOverflows = counted.txOverflow;
    health->lostArbitrations = counted.lostArbitration;
    health->busOffs = counted.busOff;
    health->restarts = counted.restarted;
    // A first answer from the error frames seen so far. CanLink::state() writes its result only on
    // success, so this value stands when the kernel gives none.
    health->state = busOff ? BusHealth::BusOff : BusHealth::StateUnknown;
    // Only a controller has a state and error counters, and a stopped one
    // no counters: libsocketcan writes a line to standard error for each
    // value it does not find, so nothing else is asked. Asked outside the
    // lock: the worker's reads go on meanwhile.
    if (!controller || CanLink::state(interface, &health->state) < 0)
        return true;
    if (health->state != BusHealth::Stopped)
        health->errorCountersKnown =
            CanLink::errorCounters(interface, &health->txErrors, &health->rxErrors) == 0;
    return true;
}

int SocketCanDriver::receiveBufferBytes(quint16 channel) const
{
    const int slot = slotOf(channel);
    if (slot < 0)
        return 0;
    LockGuard lock(_mutex);
    return _channels.at(slot).fd >= 0 ? _channels.at(slot).receiveBuffer : 0;
}

QString SocketCanDriver::setupHint(const QString &interface, int bitRate, bool linkUp)
{
    QStringList commands;
    // The commands follow the steps of prepareLink(). For can0, 500000 and a link that is up they
    // are: down, set the bitrate, up. With a rate of 0 only the last one remains.
    if (bitRate > 0) {
        if (linkUp)
            commands << QStringLiteral("ip link set %1 down").arg(interface);
        commands << QStringLiteral("ip link set %1 type can bitrate %2").arg(interface).arg(bitRate);
    }
    commands << QStringLiteral("ip link set %1 up").arg(interface);

    const QString what = bitRate > 0
        ? QStringLiteral("Cannot set %1 to %2 bit/s").arg(interface).arg(bitRate)
        : QStringLiteral("Cannot bring %1 up").arg(interface);
    return QStringLiteral("%1: that needs network administration rights (CAP_NET_ADMIN). "
                          "Run as root: %2")
        .arg(what, commands.join(QStringLiteral(", then ")));
}

bool SocketCanDriver::canSocketsAvailable(int *error)
{
    // Tests by opening a socket and closing it again. A failure need not mean that CAN support is
    // absent, since running out of descriptors fails as well; the optional error tells which it
    // was.
    const int fd = openRawSocket();
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    ::close(fd);
    if (error)
        *error = 0;
    return true;
}
