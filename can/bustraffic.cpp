/*
 * Does the arithmetic on loss counts, differences between two snapshots and sums over several
 * accounts, and words the result for people.
 */
#include "can/bustraffic.h"

#include <QCoreApplication>

namespace {
quint64 added(quint64 now, quint64 before)
{
    // The counts are unsigned: 3 - 5 would wrap to a huge number, so it gives 0.
    return now >= before ? now - before : 0;
}
QString tr(const char *text)
{
    return QCoreApplication::translate("BusLosses", text);
}
}

BusLosses BusLosses::since(const BusLosses &before) const
{
    BusLosses result = *this;
    result.overruns = added(overruns, before.overruns);
    result.droppedFrames = added(droppedFrames, before.droppedFrames);
    result.rxOverflows = added(rxOverflows, before.rxOverflows);
    return result;
}

BusLosses &BusLosses::operator+=(const BusLosses &more)
{
    overruns += more.overruns;
    // An account without drop counts leaves both flags alone; otherwise the last one added decides
    // which queue text() names.
    if (more.droppedKnown) {
        droppedKnown = true;
        droppedByKernel = more.droppedByKernel;
    }
    droppedFrames += more.droppedFrames;
    rxOverflows += more.rxOverflows;
    return *this;
}

QString BusLosses::text() const
{
    QString text = tr("overruns %1").arg(overruns);
    if (droppedKnown)
        text += (droppedByKernel ? tr(" (%1 frames dropped by the kernel)")
                                 : tr(" (%1 frames dropped from the receive queue)"))
                    .arg(droppedFrames);
    // Known drops show even at 0, overflows only once there are some.
    if (rxOverflows > 0)
        text += tr(", controller RX overflows %1").arg(rxOverflows);
    return text;
}
