#pragma once

#include "can/canmessage.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"

#include <QString>
#include <QTime>
#include <QtGlobal>

class Device;

// Whether what a page sent took effect. No module acknowledges a command, so
// the module's next announcement tells: it reports its settings (configuration),
// it still answers (zero), or it falls silent at the old bit rate and answers at
// the new one (bit-rate change). What it is held against is read from the
// frames sent, through the kind's own protocol code, never from the record:
// the page may store the settings after sending, or not at all. A setting no
// announcement carries is checked where the module does report it: the IMU's
// filters in its information frames, a Kelvo8's period in its data. GUI
// thread only.
class ConfigCheck
{
public:
    enum class State { Idle, Waiting, Confirmed, NotConfirmed };

    static constexpr qint64 ConfirmNs = 2000000000;
    // An announcement this soon after the send may answer an earlier request,
    // so it does not prove the command was ignored.
    static constexpr qint64 SettleNs = 300000000;

    // Data frames a rate is measured over: at least this long, and at least
    // one period; the mean period must be within RateTolerance of the one sent.
    static constexpr qint64 RateSpanNs = 200000000;
    static constexpr double RateTolerance = 0.1;

    // The page sent `frame` for `device` (only its kind is read). `busBaud` is
    // the connection's rate in the modules' order (ModuleRateIndex). A frame
    // that completes the one before it (the IMU's filters) is folded into it.
    void sent(const Device &device, const CANMessage &frame, int busBaud, qint64 nowNs, const QTime &at);
    void announced(const Device &device, const Announcement &announcement, int busBaud, qint64 nowNs);
    // An information frame of the module (the IMU's 0x014).
    void info(const Device &device, const quint8 *data, qint64 nowNs);
    // While true, every data frame routed to the module goes to dataFrame():
    // a sent rate is measured on their arrival times (`readNs`).
    bool measuresRate() const { return _state == State::Waiting && _what == What::Settings && _expected.setsPerSecond > 0; }
    void dataFrame(quint32 id, qint64 readNs, qint64 nowNs);
    // Concludes when the time is up; `busBaud` -1 while disconnected, when
    // nothing can be heard and the wait starts over at the next connection.
    void tick(int busBaud, qint64 nowNs);

    State state() const { return _state; }
    QString text() const { return _text; }
    // The bit rate a pending or confirmed change asked for, -1 for none.
    int requestedBaud() const { return _what == What::BitRate ? _newBaud : -1; }

    // "CAN ID 0x430, Pressure, 250 Hz" and the like, from announcement fields.
    static QString describeSettings(int kind, quint16 baseId, quint8 settings);
    // What a configuration asks, every setting the frames set: "CAN ID 0x470,
    // Standard, 8G, 250 deg/sec, filters lat/long/vert/gyro 100/100/150/90",
    // a Kelvo8's "..., 10 Hz".
    static QString describeSent(int kind, const SentConfiguration &sent);
    // "50 Hz", "1/10 Hz": a rate as the pages' lists name it.
    static QString rateText(double setsPerSecond);

private:
    enum class What { None, Settings, Zero, BitRate };

    void conclude(State state, const QString &text);
    // Settings: whether every part sent has been reported as sent.
    bool reportsMatch() const;
    bool rateMatches() const;
    void concludeIfMatched();
    // What the module reported of the settings sent, "" when nothing yet.
    QString reportedText() const;
    // How long a sent rate may take to show: the settling time and enough
    // periods for the span measured, never less than ConfirmNs.
    qint64 rateWaitNs() const;

    State _state = State::Idle;
    What _what = What::None;
    QString _text;
    QString _sentAt;
    qint64 _sentNs = 0;
    // The wait began here: at the send, or again after a disconnection.
    qint64 _waitStartNs = 0;
    int _kind = 0;
    // Settings: what the frames asked, and the module's last report of it.
    SentConfiguration _expected;
    bool _announcedSeen = false;
    quint16 _reportedBase = 0;
    quint8 _reportedSettings = 0;
    quint8 _reportedInfo[SentConfiguration::MaxInfoFields] = {};
    quint32 _reportedInfoMask = 0;
    // The rate measured on data frames at the expected base identifier.
    qint64 _rateFirstReadNs = -1;
    qint64 _rateLastReadNs = -1;
    int _rateIntervals = 0;
    double _measuredSetsPerSecond = 0.0; // 0: none measured yet
    // Bit rate: pages' order.
    int _oldBaud = -1;
    int _newBaud = -1;
    bool _heardAtOld = false;
};
