#pragma once

#include "can/canmessage.h"

#include <QString>
#include <QVector>

// One row of the sender as the user typed it.
struct SendForm
{
    QString identifier; // hexadecimal, "0x" allowed
    bool extended = false;
    QString data;       // 0-8 bytes in hex, spaces allowed: "01 02 A0"
    bool remote = false;
    QString periodMs;   // empty: once; else every so many ms
};

// A row checked and ready to send.
struct SendRow
{
    CANMessage frame;
    int periodMs = 0; // 0: once
};

// Checks a row: the empty string and `out` filled when it may be sent, else
// what is wrong in plain words ("Odd number of hex digits"). A refused row
// is never sent.
QString checkSendForm(const SendForm &form, SendRow *out);

// True when modules listen to `frame`'s identifier: the discovery and
// configuration identifiers of every kind, and every present module's
// (`presentKinds`) command identifiers. Sending it asks first.
bool configuresModules(const CANMessage &frame, const QVector<int> &presentKinds);
// What the window asks first.
QString configuresModulesQuestion();

// The rows that repeat, with when each is next due; driven by the caller's
// clock, so tests step time instead of waiting. GUI thread only.
class SendSchedule
{
public:
    // Starts repeating `row` (periodMs >= 1) from `nowNs`, first frame at
    // once; returns its handle.
    int start(const SendRow &row, qint64 nowNs);
    void stop(int handle);
    void stopAll();
    bool isRunning(int handle) const;
    int runningCount() const { return _rows.size(); }
    // The frames due by `nowNs`, in due order; a row late by several periods
    // sends once and is due again a period after `nowNs` (no burst).
    QVector<CANMessage> takeDue(qint64 nowNs);
    // When the next frame is due; -1 when nothing repeats.
    qint64 nextDueNs() const;

private:
    struct Running
    {
        int handle;
        SendRow row;
        qint64 dueNs;
    };
    QVector<Running> _rows;
    int _nextHandle = 1;
};
