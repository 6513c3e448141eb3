#pragma once

#include "can/canmessage.h"
#include "devices/protocol.h"

#include <QString>
#include <QTime>
#include <QtGlobal>

class Device;

// Whether what a page sent took effect. No module acknowledges a command, so
// the module's next announcement tells: it reports its settings (configuration),
// it still answers (zero), or it falls silent at the old bit rate and answers at
// the new one (bit-rate change). GUI thread only.
class ConfigCheck
{
public:
    enum class State { Idle, Waiting, Confirmed, NotConfirmed };

    static constexpr qint64 ConfirmNs = 2000000000;
    // An announcement this soon after the send may answer an earlier request,
    // so it does not prove the command was ignored.
    static constexpr qint64 SettleNs = 300000000;

    // The page sent `frame` for `device`, whose record already holds what was
    // sent. `busBaud` is the connection's rate in the modules' order
    // (ModuleRateIndex). Frames that complete an earlier one (the IMU's filters) are
    // folded into it.
    void sent(const Device &device, const CANMessage &frame, int busBaud, qint64 nowNs, const QTime &at);
    void announced(const Device &device, const Announcement &announcement, int busBaud, qint64 nowNs);
    // Concludes when the time is up; `busBaud` -1 while disconnected, when
    // nothing can be heard and the wait starts over at the next connection.
    void tick(int busBaud, qint64 nowNs);

    State state() const { return _state; }
    QString text() const { return _text; }
    // The bit rate a pending or confirmed change asked for, -1 for none.
    int requestedBaud() const { return _what == What::BitRate ? _newBaud : -1; }

    // "CAN ID 0x430, Pressure, 250 Hz" and the like, from announcement fields.
    static QString describeSettings(int kind, quint16 baseId, quint8 settings);

private:
    enum class What { None, Settings, Zero, BitRate };

    void conclude(State state, const QString &text);

    State _state = State::Idle;
    What _what = What::None;
    QString _text;
    QString _sentAt;
    qint64 _sentNs = 0;
    qint64 _deadlineNs = 0;
    // Settings: the base identifier and byte-2 bits the module should report.
    quint16 _expectedBase = 0;
    quint8 _expectedSettings = 0;
    quint8 _settingsMask = 0;
    QString _lastReported;
    // Bit rate: pages' order.
    int _oldBaud = -1;
    int _newBaud = -1;
    bool _heardAtOld = false;
};
