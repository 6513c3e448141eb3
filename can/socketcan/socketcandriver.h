#pragma once

#include "busdriver.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

// The mainline Linux CAN stack. Channel slot i is the i-th CAN network
// interface; each open slot has one raw, non-blocking socket with error frames
// enabled and without our own frames looped back to it.
// Statuses carry the adapter library's meaning (pcanstatus.h):
//   read with nothing waiting -> QRCVEMPTY, transmit queue full -> QXMTFULL,
//   controller warning -> BUSLIGHT, error passive -> BUSHEAVY|BUSPASSIVE,
//   bus off -> BUSOFF until the controller restarts, RX overflow -> OVERRUN,
//   interface gone -> ILLHW, no CAN sockets in the kernel -> NODRIVER,
//   a slot that is not open -> INITIALIZE.
// Initialising a real interface that is down or at another bit rate sets the
// rate and brings it up (needs CAP_NET_ADMIN); without the right it fails with
// ILLOPERATION and lastErrorText() names the `ip link` commands to run.
// A virtual interface (vcan) has no bit rate and takes any.
// The channel condition is Available whenever the slot's interface exists,
// also while we have it open: CAN interfaces are shared, never taken.
// Internally locked; safe to call from any thread.
class SocketCanDriver : public BusDriver
{
public:
    // Slot i is interfaces[i]; an empty list takes the system's CAN interfaces
    // in natural order (discoverInterfaces()).
    explicit SocketCanDriver(const QStringList &interfaces = QStringList());
    ~SocketCanDriver() override;

    SocketCanDriver(const SocketCanDriver &) = delete;
    SocketCanDriver &operator=(const SocketCanDriver &) = delete;

    // Interface name of every slot, in slot order.
    QStringList interfaces() const;

    quint32 initialize(quint16 channel, quint16 btr0btr1) override;
    quint32 uninitialize(quint16 channel) override;
    quint32 getStatus(quint16 channel) override;
    quint32 read(quint16 channel, PcanRecord *record) override;
    quint32 write(quint16 channel, const PcanRecord *record) override;
    quint32 getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length) override;

    QString name() const override;
    QString lastErrorText(quint16 channel) const override;

    // CAN interfaces (link type 280) listed under `netDir`, in natural order.
    static QStringList discoverInterfaces(const QString &netDir = QStringLiteral("/sys/class/net"));
    // Natural order: runs of digits compare as numbers, so "can2" < "can10".
    static bool naturalLessThan(const QString &a, const QString &b);
    // Status one received error frame reports (`canId` with its error class
    // bits, `data` its eight bytes); 0 when it reports nothing we map.
    static quint32 errorFrameStatus(quint32 canId, const quint8 *data);
    // What to tell a user who may not configure `interface`: the `ip link`
    // commands, in order, that set `bitRate` (0: none to set) and bring it up.
    static QString setupHint(const QString &interface, int bitRate, bool linkUp);
    // Whether the kernel offers raw CAN sockets; `error` gets the errno when not.
    static bool canSocketsAvailable(int *error = nullptr);

private:
    struct Channel
    {
        QString interface;
        int fd = -1;
        int ifIndex = 0;
        bool busOff = false; // latched until the controller restarts
        bool gone = false;   // the interface vanished while open
        QString errorText;
    };

    int slotOf(quint16 channel) const;
    quint32 openChannel(int slot, const QString &interface, int bitRate);
    static quint32 prepareLink(const QString &interface, int ifIndex, int bitRate,
                               QString *errorText);
    quint32 report(Channel &channel, quint32 status, const QString &text);
    quint32 reportErrno(Channel &channel, int error, const char *operation);

    mutable QMutex _mutex; // guards _channels
    QVector<Channel> _channels;
};
