#pragma once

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

// "Bus off at 14:02:11: the adapter stopped; check termination and wiring,
// then Initialize", with the driver's own reason appended when it gave one.
QString connectionEndMessage(const QString &statusName, const QTime &at,
                             const QString &driverReason = QString());
