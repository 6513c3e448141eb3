#pragma once

#include "can/busdriver.h"

#include <QString>
#include <QTime>

// Why a connection ended, in plain words, from the worker's status name
// ("BUSOFF", "ILLHW", ..., or "QUIT" when the worker's loop ended by itself).
// The one table of status -> words; the Status label keeps the names.
struct ConnectionEndCause
{
    QString event;  // "Bus off"
    QString advice; // "the adapter stopped; check termination and wiring, then Initialize"
};
ConnectionEndCause connectionEndCause(const QString &statusName);

// How a connection ended: the worker's status name and what the driver knew
// of why (its reason code, the interface and its words).
struct ConnectionEnd
{
    QString status;
    ChannelFailure failure;
};

// "Bus off at 14:02:11: the adapter stopped; check termination and wiring,
// then Initialize", with the driver's own words appended when it gave some.
// A link that is only down is told to be brought up, whatever status ended it.
QString connectionEndMessage(const ConnectionEnd &end, const QTime &at);
