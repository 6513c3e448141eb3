#pragma once

#include "can/canmessage.h"
#include "sim/modules/modulenoise.h"
#include "sim/virtualmodule.h"

#include <QLoggingCategory>
#include <QString>
#include <QVector>
#include <QtGlobal>

Q_DECLARE_LOGGING_CATEGORY(lcSimModules)

// What every virtual module is given besides its kind's settings.
struct ModuleIdentity
{
    quint16 serialNumber = 1;
    // The firmware version byte as announced: tenths for an IMU (21 = 2.1),
    // hundredths for an Ovira8 or a Kelvo8 (155 = 1.55).
    quint8 firmware = 0;
    int bitRate = 1000000; // bit/s, one of can/bitrates.h
    quint32 seed = 1;      // noise seed; the same seed gives the same readings
};

// The module side shared by every kind: it answers its kind's discovery
// requests with its announcement after a short delay, echoing the request's
// tag, and takes a bit-rate change on its kind's command identifier when the
// frame carries the tag of the last discovery request it answered (the change
// frame has no serial number; the tag tells which host's module kind is meant).
// Everything else the host sends goes to takeCommand(); data frames come from
// transmitDue(). Called only under the bus's lock; no locking of its own.
class SimModule : public VirtualModule
{
public:
    // Replies follow a request after 0.2 ms plus up to 1.8 ms chosen by the
    // serial number, so modules of one kind do not answer all at once.
    static constexpr qint64 MinReplyDelayNs = 200000;
    static constexpr qint64 ReplyDelaySpreadNs = 1800000;
    // Gap between the frames of one reply (the IMU's information frames).
    static constexpr qint64 ReplySpacingNs = 50000;
    // After a longer gap between two advances the module sends only what falls
    // into this last stretch (the rest would only flood the bus).
    static constexpr qint64 MaxCatchUpNs = 5000000000LL;

    ~SimModule() override;

    int bitRate() const override { return _bitRate; }
    void receive(const CANMessage &frame, qint64 nowNs, ModuleBus &bus) override;
    void advance(qint64 nowNs, ModuleBus &bus) override;
    // Leaves out every tick and reply due by `nowNs`: nothing is made.
    void skip(qint64 nowNs) override;
    qint64 nextTransmitNs() const override;
    QString describe() const override;

    int kind() const { return _kind; }
    quint16 serialNumber() const { return _serialNumber; }
    quint8 firmware() const { return _firmware; }
    // The tag of the last discovery request answered; valid once hasHostTag().
    bool hasHostTag() const { return _hasHostTag; }
    quint16 hostTag() const { return _hostTag; }
    // Delay from a discovery request to the announcement.
    qint64 replyDelayNs() const;

    // A fault a test can inject: the module hears every command (a
    // configuration, a zero, a bit-rate change) and takes none, while it
    // answers discovery and streams as before.
    void setIgnoresCommands(bool ignores) { _ignoresCommands = ignores; }
    bool ignoresCommands() const { return _ignoresCommands; }

protected:
    SimModule(int kind, const ModuleIdentity &identity);

    // The frames answering a discovery request, in order: the announcement
    // (and for an IMU its information frames), each carrying `tag`.
    virtual QVector<CANMessage> replyFrames(quint16 tag) const = 0;
    // A host frame that is neither a discovery request nor a bit-rate change.
    virtual void takeCommand(const CANMessage &frame, qint64 nowNs) = 0;
    // The module is powered on at `nowNs`: start the data schedules.
    virtual void start(qint64 nowNs) = 0;
    // Transmits every data frame due up to and including `nowNs`; the caller
    // has already left out ticks before `fromNs` (see MaxCatchUpNs).
    virtual void transmitDue(qint64 fromNs, qint64 nowNs, ModuleBus &bus) = 0;
    // When transmitDue() will next have a frame to send.
    virtual qint64 nextDueNs() const = 0;

    // The announcement every kind sends: base identifier in bytes 0-1,
    // `settings` in byte 2, the tag in bytes 6-7, and this module's serial
    // number and firmware byte where its kind keeps them.
    CANMessage announcementFrame(quint32 id, quint16 canId, quint8 settings, int serialByte,
                                 int firmwareByte, quint16 tag) const;

    ModuleNoise &noise() { return _noise; }
    // Offset of the first data frame after power-on, from the serial number,
    // so that modules switched on together do not send in lock step.
    qint64 startOffsetNs() const;

private:
    struct PendingReply
    {
        qint64 dueNs = 0;
        CANMessage frame;
    };

    void answerDiscovery(const CANMessage &request, qint64 nowNs);
    void takeBitRateChange(const CANMessage &frame);

    const int _kind;
    const quint16 _serialNumber;
    const quint8 _firmware;
    int _bitRate;
    ModuleNoise _noise;
    bool _started = false;
    bool _ignoresCommands = false;
    qint64 _lastNs = 0;
    bool _hasHostTag = false;
    quint16 _hostTag = 0;
    QVector<PendingReply> _replies;
};

// `value * scale` as a signed 16-bit frame field, clamped to its range.
quint16 rawSigned16(double value, double scale);

// "IMU", "Ovira8" or "Kelvo8" for a Device kind code.
QString moduleKindName(int kind);
// A firmware byte as the module's version text: "2.1" (IMU), "1.55" (others).
QString firmwareText(int kind, quint8 firmware);
// "1M", "500K" and the like; the number in bit/s for a rate of no such name.
QString bitRateText(int bitRate);
