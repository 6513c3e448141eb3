#include "can/socketcan/canlink.h"

#include <libsocketcan.h>
#include <linux/can/netlink.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/syscall.h>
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
    // Only a controller has a clock; virtual links carry no CAN data at all.
    can_clock clock = {};
    errno = 0;
    info->controller = ::can_get_clock(name.constData(), &clock) == 0 && clock.freq > 0;
    if (!info->controller && errno == ENODEV)
        return -ENODEV;
    // A controller whose rate was never set has no bit timing either.
    can_bittiming timing = {};
    if (info->controller && ::can_get_bittiming(name.constData(), &timing) == 0)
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
    int kernelState = 0;
    errno = 0;
    if (::can_get_state(interface.toLocal8Bit().constData(), &kernelState) != 0)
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
    can_berr_counter counter = {};
    errno = 0;
    if (::can_get_berr_counter(interface.toLocal8Bit().constData(), &counter) != 0)
        return failure();
    *txErrors = counter.txerr;
    *rxErrors = counter.rxerr;
    return 0;
}
