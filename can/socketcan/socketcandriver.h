#pragma once

#include "can/busdriver.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

// What an open channel has lived through, counted from its initialisation,
// for the bus health display. None of it ends the connection but bus off.
struct SocketCanCounters
{
    quint64 warning = 0;         // controller error warning (RX or TX)
    quint64 passive = 0;         // controller error passive (RX or TX)
    quint64 rxOverflow = 0;      // controller RX buffer overflow
    quint64 txOverflow = 0;      // controller TX buffer overflow
    quint64 lostArbitration = 0; // lost arbitration reports
    quint64 busOff = 0;
    quint64 restarted = 0;       // controller restarts after bus off
    quint64 droppedFrames = 0;   // frames the kernel dropped: our receive queue was full
};

// The mainline Linux CAN stack. Channel slot i is the i-th CAN network
// interface; each open slot has one raw, non-blocking socket with error frames
// enabled and without our own frames looped back to it. Its receive buffer
// is sized to hold a saturated 1 Mbit/s channel across a stall of about a
// second, and the kernel's count of frames it dropped comes with every read.
// Statuses carry the adapter library's meaning (pcanstatus.h):
//   read with nothing waiting -> QRCVEMPTY, transmit queue full -> QXMTFULL,
//   frames the kernel dropped (its drop count rose) -> QOVERRUN on the read
//   after the frame that told us (the worker counts it and reads on),
//   bus off -> BUSOFF until the controller restarts,
//   interface gone (ENODEV) or down (ENETDOWN) -> ILLHW, with "can0 is down"
//   or "the interface was removed" in lastErrorText(),
//   no CAN sockets in the kernel -> NODRIVER, a slot that is not open -> INITIALIZE.
// Controller states in which the bus still carries frames (error warning,
// error passive, controller RX/TX overflow, lost arbitration) are counted
// (counters()) and the read goes on to the next frame: they never end the
// connection, unlike the adapter library whose statuses the vendor-library
// driver passes on as it gets them.
// Frames keep their kind: the record's message type has the extended and
// RTR bits of the frame.
// Initialising a real interface that is down or at another bit rate sets the
// rate and brings it up (needs CAP_NET_ADMIN); without the right it fails with
// ILLOPERATION and lastErrorText() names the `ip link` commands to run.
// A virtual interface (vcan) has no bit rate and takes any.
// The channel condition is Available whenever the slot's interface exists
// and is a CAN interface, also while we have it open: CAN interfaces are
// shared, never taken.
// The worker's wait polls the sockets of the channels it reads and an
// eventfd that wake() writes, so an idle connection costs nothing and the
// first frame after a quiet spell is read at once.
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
    // The age is the kernel's receive time of the frame.
    quint32 readStamped(quint16 channel, PcanRecord *record, qint64 *ageNs) override;
    quint32 write(quint16 channel, const PcanRecord *record) override;
    quint32 getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length) override;

    QString name() const override;
    void waitForFrames(const quint16 *handles, int count, unsigned long longestUs) override;
    void wake() override;
    QString lastErrorText(quint16 channel) const override;
    ChannelFailure lastFailure(quint16 channel) const override;
    // The counters below and, for a controller, its state and error
    // counters as the kernel reports them; false when the slot is not open.
    bool health(quint16 channel, BusHealth *health) const override;

    // CAN interfaces (link type 280) listed under `netDir`, in natural order.
    static QStringList discoverInterfaces(const QString &netDir = QStringLiteral("/sys/class/net"));
    // Natural order: runs of digits compare as numbers, so "can2" < "can10".
    static bool naturalLessThan(const QString &a, const QString &b);
    // Conditions one received error frame reports (`canId` with its error
    // class bits, `data` its eight bytes), as ControllerEvent bits.
    enum ControllerEvent {
        Warning = 0x01,
        Passive = 0x02,
        RxOverflow = 0x04,
        TxOverflow = 0x08,
        LostArbitration = 0x10,
        BusOff = 0x20,
        Restarted = 0x40,
    };
    static int errorFrameEvents(quint32 canId, const quint8 *data);
    // Why `interface` cannot be a channel ("no interface nosuch0", "lo is not
    // a CAN interface"), empty when it can (or when the kernel has no CAN sockets).
    static QString interfaceProblem(const QString &interface);
    // What the channel has counted since it was opened; all zero for a slot
    // without interface.
    SocketCanCounters counters(quint16 channel) const;
    // The receive buffer the kernel gave the open channel's socket, in bytes
    // (0 when not open).
    int receiveBufferBytes(quint16 channel) const;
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
        quint32 kernelDrops = 0;     // the socket's drop count last seen
        bool overrunPending = false; // drops seen, not yet reported
        int receiveBuffer = 0;
        bool controller = false; // a controller with state and error counters, not vcan
        SocketCanCounters counters;
        QString errorText;
        ChannelFailure::Reason reason = ChannelFailure::Reason::None;
        int downIfIndex = 0;   // the link reported down was this one
        QString downOperation; // and this was being done
    };

    int slotOf(quint16 channel) const;
    quint32 openChannel(int slot, const QString &interface, int bitRate);
    static quint32 prepareLink(const QString &interface, int ifIndex, int bitRate,
                               QString *errorText, ChannelFailure::Reason *reason, bool *controller);
    quint32 report(Channel &channel, quint32 status, ChannelFailure::Reason reason, const QString &text);
    quint32 reportErrno(Channel &channel, int error, const char *operation);
    quint32 reportOverrun(Channel &channel);
    // Takes the socket's drop count; true when it rose (QOVERRUN is then due).
    static bool takeDropCount(Channel &channel, quint32 drops);
    // Counts what an error frame reports; true when it ends the connection (bus off).
    bool takeErrorFrame(Channel &channel, quint32 canId, const quint8 *data);

    mutable QMutex _mutex; // guards _channels
    QVector<Channel> _channels;
    int _wakeFd = -1; // eventfd: wake() ends a wait; -1 when none could be made
};
