#include "socketcandriver.h"

#include "canlink.h"
#include "lockguard.h"
#include "pcanstatus.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
Q_LOGGING_CATEGORY(lcSocketCan, "korvane.can.socketcan")

const QByteArray ArphrdCan = QByteArrayLiteral("280"); // link type of a CAN interface
const int MaxFrameLength = 8;

struct ErrorBit
{
    quint32 classBit; // error class in the identifier
    int dataIndex;    // byte giving the detail, -1 when the class says it all
    quint8 mask;      // detail bits in that byte
    quint32 status;
};

// Error frame conditions we report, most severe first: a frame carrying
// several reports the first.
const ErrorBit ErrorBits[] = {
    {CAN_ERR_BUSOFF, -1, 0, PcanStatus::BusOff},
    {CAN_ERR_CRTL, 1, CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE,
     PcanStatus::BusHeavy | PcanStatus::BusPassive},
    {CAN_ERR_CRTL, 1, CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING, PcanStatus::BusLight},
    {CAN_ERR_CRTL, 1, CAN_ERR_CRTL_RX_OVERFLOW, PcanStatus::Overrun},
};
// Error classes the sockets receive: the ones above and the restart that ends bus off.
const can_err_mask_t ErrorFilter = CAN_ERR_BUSOFF | CAN_ERR_CRTL | CAN_ERR_RESTARTED;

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

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int openRawSocket()
{
    return ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
}

// Index of `interface` as seen through `fd`; 0 with errno set when it has none.
int interfaceIndex(int fd, const QString &interface)
{
    const QByteArray name = interface.toLocal8Bit();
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
    record->msgType = PcanMessageType::Status;
    record->len = 4;
    for (int i = 0; i < 4; ++i)
        record->data[i] = quint8(status >> (24 - 8 * i));
}

void fillDataRecord(PcanRecord *record, const can_frame &frame)
{
    *record = PcanRecord();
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
    for (const QString &name : names) {
        if (_channels.size() == PcanChannelSlots)
            break;
        Channel channel;
        channel.interface = name;
        _channels.append(channel);
    }
    qCDebug(lcSocketCan) << "Channel slots:" << names;
}

SocketCanDriver::~SocketCanDriver()
{
    LockGuard lock(_mutex);
    for (Channel &channel : _channels) {
        if (channel.fd >= 0)
            ::close(channel.fd);
        channel.fd = -1;
    }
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
    const int slot = pcanSlotOfHandle(channel);
    return slot >= 0 && slot < _channels.size() ? slot : -1;
}

quint32 SocketCanDriver::report(Channel &channel, quint32 status, const QString &text)
{
    channel.errorText = text;
    qCDebug(lcSocketCan).noquote() << text;
    return status;
}

quint32 SocketCanDriver::reportErrno(Channel &channel, int error, const char *operation)
{
    quint32 status = statusOfErrno(error);
    // An interface being removed may first report that it went down.
    if (status != PcanStatus::IllHw && channel.fd >= 0
        && interfaceIndex(channel.fd, channel.interface) != channel.ifIndex)
        status = PcanStatus::IllHw;
    if (status == PcanStatus::IllHw)
        channel.gone = true;
    return report(channel, status,
                  QStringLiteral("Cannot %1 %2: %3")
                      .arg(QLatin1String(operation), channel.interface, errnoText(error)));
}

quint32 SocketCanDriver::initialize(quint16 channel, quint16 btr0btr1)
{
    const int slot = slotOf(channel);
    if (slot < 0)
        return PcanStatus::IllHw;

    QString interface;
    int oldFd;
    {
        LockGuard lock(_mutex);
        Channel &c = _channels[slot];
        interface = c.interface;
        // Initialising an open slot opens it afresh, at the rate asked now.
        oldFd = c.fd;
        c.fd = -1;
        c.ifIndex = 0;
        c.busOff = false;
        c.gone = false;
        c.errorText.clear();
    }
    if (oldFd >= 0)
        ::close(oldFd);

    const int bitRate = pcanBitRateOfCode(btr0btr1);
    if (bitRate == 0) {
        LockGuard lock(_mutex);
        return report(_channels[slot], PcanStatus::IllParamVal,
                      QStringLiteral("Cannot open %1: unknown bit-rate code 0x%2")
                          .arg(interface)
                          .arg(btr0btr1, 4, 16, QLatin1Char('0')));
    }
    return openChannel(slot, interface, bitRate);
}

// Opens the socket and the link; the slow link set-up runs without the lock.
quint32 SocketCanDriver::openChannel(int slot, const QString &interface, int bitRate)
{
    QString text;
    quint32 status = PcanStatus::Ok;
    int ifIndex = 0;
    const int fd = openRawSocket();
    if (fd < 0) {
        const int error = errno;
        status = statusOfErrno(error);
        text = status == PcanStatus::NoDriver
            ? QStringLiteral("Cannot open %1: this kernel has no CAN sockets (%2); "
                             "load the can and can-raw modules")
                  .arg(interface, errnoText(error))
            : QStringLiteral("Cannot open a CAN socket for %1: %2").arg(interface, errnoText(error));
    } else if ((ifIndex = interfaceIndex(fd, interface)) == 0) {
        const int error = errno;
        status = error == ENODEV ? PcanStatus::IllHw : statusOfErrno(error);
        text = QStringLiteral("Cannot open %1: %2").arg(interface, errnoText(error));
    } else {
        status = prepareLink(interface, ifIndex, bitRate, &text);
    }

    if (status == PcanStatus::Ok) {
        const can_err_mask_t errorFilter = ErrorFilter;
        const int receiveOwn = 0;
        sockaddr_can address = {};
        address.can_family = AF_CAN;
        address.can_ifindex = ifIndex;
        if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errorFilter, sizeof errorFilter) < 0
            || ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &receiveOwn, sizeof receiveOwn) < 0
            || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
            const int error = errno;
            status = statusOfErrno(error);
            text = QStringLiteral("Cannot open %1: %2").arg(interface, errnoText(error));
        }
    }

    LockGuard lock(_mutex);
    Channel &c = _channels[slot];
    if (status != PcanStatus::Ok) {
        if (fd >= 0)
            ::close(fd);
        return report(c, status, text);
    }
    c.fd = fd;
    c.ifIndex = ifIndex;
    qCDebug(lcSocketCan).noquote() << "Opened" << interface << "at" << bitRate << "bit/s";
    return PcanStatus::Ok;
}

// Brings the link to `bitRate` and up when it is not already; a virtual link
// takes any rate.
quint32 SocketCanDriver::prepareLink(const QString &interface, int ifIndex, int bitRate,
                                     QString *errorText)
{
    CanLinkInfo info;
    int result = CanLink::query(ifIndex, &info);
    if (result == -ENODEV) {
        *errorText = QStringLiteral("Cannot open %1: %2").arg(interface, errnoText(ENODEV));
        return PcanStatus::IllHw;
    }
    if (result < 0) {
        qCWarning(lcSocketCan).noquote()
            << QStringLiteral("Cannot read the link settings of %1: %2; using it as it is")
                   .arg(interface, errnoText(-result));
        return PcanStatus::Ok;
    }

    const bool setRate = CanLink::isController(info) && info.bitRate != quint32(bitRate);
    if (info.up && !setRate)
        return PcanStatus::Ok;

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
    if (error == EPERM || error == EACCES)
        *errorText = setupHint(interface, setRate ? bitRate : 0, info.up);
    else
        *errorText = QStringLiteral("Cannot set up %1: %2").arg(interface, errnoText(error));
    return statusOfErrno(error);
}

quint32 SocketCanDriver::uninitialize(quint16 channel)
{
    const int slot = slotOf(channel);
    if (slot < 0)
        return PcanStatus::IllHw;
    LockGuard lock(_mutex);
    Channel &c = _channels[slot];
    if (c.fd < 0)
        return PcanStatus::Initialize;
    // The link is left as it is: other programs may share it.
    ::close(c.fd);
    c.fd = -1;
    c.ifIndex = 0;
    c.busOff = false;
    c.gone = false;
    return PcanStatus::Ok;
}

quint32 SocketCanDriver::getStatus(quint16 channel)
{
    const int slot = slotOf(channel);
    if (slot < 0)
        return PcanStatus::IllHw;
    LockGuard lock(_mutex);
    Channel &c = _channels[slot];
    if (c.fd < 0)
        return PcanStatus::Initialize;
    if (c.gone)
        return PcanStatus::IllHw;
    // A removed adapter may come back under the same name as a new interface.
    const int ifIndex = interfaceIndex(c.fd, c.interface);
    if (ifIndex == 0)
        return reportErrno(c, errno, "query");
    if (ifIndex != c.ifIndex) {
        c.gone = true;
        return report(c, PcanStatus::IllHw,
                      QStringLiteral("Cannot use %1: the interface was removed").arg(c.interface));
    }
    return c.busOff ? PcanStatus::BusOff : PcanStatus::Ok;
}

quint32 SocketCanDriver::read(quint16 channel, PcanRecord *record)
{
    const int slot = slotOf(channel);
    if (slot < 0)
        return PcanStatus::IllHw;
    if (!record)
        return PcanStatus::IllParamVal;
    LockGuard lock(_mutex);
    Channel &c = _channels[slot];
    if (c.fd < 0)
        return PcanStatus::Initialize;
    if (c.gone)
        return PcanStatus::IllHw;

    can_frame frame;
    const ssize_t received = ::recv(c.fd, &frame, sizeof frame, MSG_DONTWAIT);
    if (received < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return c.busOff ? PcanStatus::BusOff : PcanStatus::QRcvEmpty;
        return reportErrno(c, error, "read from");
    }
    if (received != sizeof frame)
        return report(c, PcanStatus::IllData,
                      QStringLiteral("Cannot read from %1: short frame").arg(c.interface));

    if (frame.can_id & CAN_ERR_FLAG) {
        const quint32 status = errorFrameStatus(frame.can_id, frame.data);
        if (frame.can_id & CAN_ERR_RESTARTED)
            c.busOff = false;
        if (status == PcanStatus::BusOff)
            c.busOff = true;
        const quint32 result = c.busOff ? PcanStatus::BusOff : status;
        fillStatusRecord(record, result);
        return result;
    }
    fillDataRecord(record, frame);
    return PcanStatus::Ok;
}

quint32 SocketCanDriver::write(quint16 channel, const PcanRecord *record)
{
    const int slot = slotOf(channel);
    if (slot < 0)
        return PcanStatus::IllHw;
    if (!record)
        return PcanStatus::IllParamVal;
    const bool extended = record->msgType & PcanMessageType::Extended;
    if (record->len > MaxFrameLength || (record->msgType & PcanMessageType::Status)
        || (record->id & ~(extended ? CAN_EFF_MASK : CAN_SFF_MASK)) != 0)
        return PcanStatus::IllParamVal;

    can_frame frame = {};
    frame.can_id = record->id | (extended ? CAN_EFF_FLAG : 0)
        | ((record->msgType & PcanMessageType::Rtr) ? CAN_RTR_FLAG : 0);
    frame.can_dlc = record->len;
    std::memcpy(frame.data, record->data, record->len);

    LockGuard lock(_mutex);
    Channel &c = _channels[slot];
    if (c.fd < 0)
        return PcanStatus::Initialize;
    if (c.gone)
        return PcanStatus::IllHw;
    if (c.busOff)
        return PcanStatus::BusOff;
    const ssize_t sent = ::send(c.fd, &frame, sizeof frame, MSG_DONTWAIT);
    if (sent < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS)
            return PcanStatus::QXmtFull;
        return reportErrno(c, error, "write to");
    }
    if (sent != sizeof frame)
        return report(c, PcanStatus::Unknown,
                      QStringLiteral("Cannot write to %1: short write").arg(c.interface));
    return PcanStatus::Ok;
}

quint32 SocketCanDriver::getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length)
{
    if (parameter != PcanChannelCondition)
        return PcanStatus::IllParamType;
    if (!buffer || length < sizeof(quint32))
        return PcanStatus::IllParamVal;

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
            interface = _channels.at(slot).interface.toLocal8Bit();
        }
        if (!interface.isEmpty() && ::if_nametoindex(interface.constData()) != 0)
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
    const int handleSlot = pcanSlotOfHandle(channel);
    if (handleSlot < 0)
        return QStringLiteral("0x%1 is no channel handle").arg(channel, 0, 16);
    const int slot = slotOf(channel);
    if (slot < 0)
        return QStringLiteral("No CAN interface for channel %1").arg(handleSlot + 1);
    LockGuard lock(_mutex);
    return _channels.at(slot).errorText;
}

QStringList SocketCanDriver::discoverInterfaces(const QString &netDir)
{
    const QDir dir(netDir);
    QStringList found;
    for (const QString &entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile type(dir.filePath(entry + QStringLiteral("/type")));
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == ArphrdCan)
            found << entry;
    }
    std::sort(found.begin(), found.end(), naturalLessThan);
    return found;
}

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
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b; // equal by number ("can01", "can1"): still one order
}

quint32 SocketCanDriver::errorFrameStatus(quint32 canId, const quint8 *data)
{
    for (const ErrorBit &bit : ErrorBits) {
        if (!(canId & bit.classBit))
            continue;
        if (bit.dataIndex < 0 || (data[bit.dataIndex] & bit.mask))
            return bit.status;
    }
    return PcanStatus::Ok;
}

QString SocketCanDriver::setupHint(const QString &interface, int bitRate, bool linkUp)
{
    QStringList commands;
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
