/*
 * Turns the status name a connection ended with into a translated sentence for the user. The name
 * is looked up in a constant table that yields a short event and an advice; the message starts
 * from that pair, swaps the advice when the driver reports a link that is down, and adds the time
 * and the driver's own words. The table holds source strings that are translated at each look-up,
 * so a newly installed translator counts from the next message on. Nothing is kept between calls.
 */
#include "health/connectionend.h"

#include <QCoreApplication>

namespace {

// Plain pointers to string literals, so the table builds no QString and asks for no translation
// during static initialization. `status` is only compared; `event` and `advice` are translation
// keys.
struct CauseText
{
    const char *status;
    const char *event;
    const char *advice;
};

// Must stay equal to the first argument of each QT_TRANSLATE_NOOP below: the strings are filed
// under that literal and looked up under this one. If the two differ, the look-up misses and the
// English source text is shown.
const char Context[] = "ConnectionEnd";

// Searched from the top for a whole match, so the order of the rows carries no meaning as long as
// a status stands in one row only. QT_TRANSLATE_NOOP just marks a string for extraction; the
// translating is left to tr() at look-up.
const CauseText Causes[] = {
    {"BUSOFF", QT_TRANSLATE_NOOP("ConnectionEnd", "Bus off"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the adapter stopped; check termination and wiring, then Initialize")},
    {"BUSPASSIVE", QT_TRANSLATE_NOOP("ConnectionEnd", "Bus errors"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the adapter went error passive; check termination, wiring and that "
                                        "every node uses the same bit rate, then Initialize")},
    {"BUSHEAVY", QT_TRANSLATE_NOOP("ConnectionEnd", "Bus errors"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the adapter counts many errors; check termination, wiring and that "
                                        "every node uses the same bit rate, then Initialize")},
    {"BUSLIGHT", QT_TRANSLATE_NOOP("ConnectionEnd", "Bus errors"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the adapter counts errors; check termination, wiring and that "
                                        "every node uses the same bit rate, then Initialize")},
    {"ANYBUSERR", QT_TRANSLATE_NOOP("ConnectionEnd", "Bus errors"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the adapter reported bus errors; check termination, wiring and the "
                                        "bit rate, then Initialize")},
    {"QOVERRUN", QT_TRANSLATE_NOOP("ConnectionEnd", "Receive queue overrun"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "frames came faster than they were read and some were lost; "
                                        "Initialize to go on")},
    {"OVERRUN", QT_TRANSLATE_NOOP("ConnectionEnd", "Controller overrun"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the adapter's controller lost received frames; Initialize to go on")},
    {"QXMTFULL", QT_TRANSLATE_NOOP("ConnectionEnd", "Transmit queue full"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "frames could not be sent, often because no other node acknowledges "
                                        "them; check wiring and bit rate, then Initialize")},
    {"XMTFULL", QT_TRANSLATE_NOOP("ConnectionEnd", "Transmit buffer full"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the controller could not send, often because no other node "
                                        "acknowledges; check wiring and bit rate, then Initialize")},
    {"ILLHW", QT_TRANSLATE_NOOP("ConnectionEnd", "Adapter lost"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the adapter was unplugged or stopped answering; plug it in, "
                                        "Refresh, then Initialize")},
    {"NODRIVER", QT_TRANSLATE_NOOP("ConnectionEnd", "No driver"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the adapter's driver is not loaded; load it, then Initialize")},
    {"NETINUSE", QT_TRANSLATE_NOOP("ConnectionEnd", "Channel in use"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "another program holds the channel with other settings; close it, "
                                        "then Initialize")},
    {"HWINUSE", QT_TRANSLATE_NOOP("ConnectionEnd", "Adapter in use"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "another program holds the adapter; close it, then Initialize")},
    {"INITIALIZE", QT_TRANSLATE_NOOP("ConnectionEnd", "Channel closed"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the channel is no longer open; Initialize again")},
    {"ILLOPERATION", QT_TRANSLATE_NOOP("ConnectionEnd", "Operation refused"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the adapter refused what was asked; Initialize again")},
    {"QUIT", QT_TRANSLATE_NOOP("ConnectionEnd", "Connection ended"),
     QT_TRANSLATE_NOOP("ConnectionEnd", "the worker stopped reading the bus; Initialize to go on")},
};

// Gives back the source text itself when no translation is found, so the English words of the
// table double as the fallback.
QString tr(const char *text)
{
    return QCoreApplication::translate(Context, text);
}

} // namespace

ConnectionEndCause connectionEndCause(const QString &statusName)
{
    for (const CauseText &cause : Causes) {
        // The whole name has to match, case included: "OVERRUN" does not hit the "QOVERRUN" row,
        // and "busoff" hits none.
        if (statusName == QLatin1String(cause.status))
            return {tr(cause.event), tr(cause.advice)};
    }
    // A status without a row still gives a usable message with the raw name in both parts: "XYZ"
    // becomes "Bus error XYZ" and "the adapter reported XYZ; Initialize to try again".
    return {tr("Bus error %1").arg(statusName),
            tr("the adapter reported %1; Initialize to try again").arg(statusName)};
}

QString connectionEndMessage(const ConnectionEnd &end, const QTime &at)
{
    // A copy of its own, so the advice can be replaced below while the event stays that of the
    // status: "ILLHW" with a link that is down still reads "Adapter lost".
    ConnectionEndCause cause = connectionEndCause(end.status);
    // A link only set down is still there: unplugging and plugging would not help.
    if (end.failure.reason == ChannelFailure::Reason::LinkDown && !end.failure.interface.isEmpty())
        cause.advice = tr("the link is down; bring it up, e.g. ip link set %1 up, then Initialize")
                           .arg(end.failure.interface);
    // One arg() call with three strings fills the markers in a single pass. Chained calls would
    // scan text already put in, and a "%2" inside an unknown status name would then be taken for a
    // marker.
    QString text = tr("%1 at %2: %3").arg(cause.event, at.toString(QStringLiteral("HH:mm:ss")), cause.advice);
    if (!end.failure.text.isEmpty())
        text += tr(" (%1)").arg(end.failure.text);
    return text;
}
