/*
 * Turns a module's health figures into short translated texts. No state is kept and no clock is
 * read: the caller passes the current time, which must be on the time base of `lastFrameNs`.
 * Values not known yet become a dash or words instead of a misleading zero.
 */
#include "health/healthtext.h"

#include <QCoreApplication>

namespace {
const double NsPerSecond = 1e9;
QString tr(const char *text)
{
    return QCoreApplication::translate("HealthText", text);
}
// One decimal below 10 and none from there on: 2.5 gives "2.5" and 499.6 gives "500".
QString number(double value)
{
    return QString::number(value, 'f', value < 10.0 ? 1 : 0);
}
}

namespace HealthText {

QString framesPerSecond(const ModuleHealthFigures &f)
{
    return f.measured ? tr("%1 frames/s").arg(number(f.framesPerSecond)) : QStringLiteral("-");
}

QString expectedFramesPerSecond(const ModuleHealthFigures &f)
{
    return f.expectedFramesPerSecond > 0.0 ? tr("%1 frames/s").arg(number(f.expectedFramesPerSecond))
                                           : tr("not announced");
}

QString lastSeen(const ModuleHealthFigures &f, qint64 nowNs)
{
    // -1 stands for no frame yet; subtracting it would show an age counted from the clock's zero.
    if (f.lastFrameNs < 0)
        return QStringLiteral("-");
    return tr("%1 s ago").arg(double(nowNs - f.lastFrameNs) / NsPerSecond, 0, 'f', 1);
}

QString gaps(const ModuleHealthFigures &f)
{
    if (f.gaps == 0)
        return QStringLiteral("0");
    return tr("%1 (%2 frames missing)").arg(f.gaps).arg(f.missingFrames);
}

QString dataLine(const ModuleHealthFigures &f, qint64 nowNs)
{
    if (f.lastFrameNs < 0)
        return tr("Data: none yet");
    QString rate;
    // Asked first, because the rate is still 0 before a window has closed and would look like a
    // module that stopped sending.
    if (!f.measured)
        rate = tr("measuring");
    else if (f.expectedFramesPerSecond > 0.0)
        rate = tr("%1 frames/s of %2 expected (%3 sets/s)")
                   .arg(number(f.framesPerSecond), number(f.expectedFramesPerSecond), number(f.setsPerSecond));
    else
        rate = tr("%1 frames/s (%2 sets/s; rate not announced)")
                   .arg(number(f.framesPerSecond), number(f.setsPerSecond));
    const QString gapText = f.gaps == 0 ? tr("no gaps") : tr("gaps %1").arg(gaps(f));
    const double quiet = double(nowNs - f.lastFrameNs) / NsPerSecond;
    const QString last = f.silent ? tr("silent for %1 s").arg(quiet, 0, 'f', 1) : tr("last %1").arg(lastSeen(f, nowNs));
    return tr("Data: %1; %2; %3").arg(rate, gapText, last);
}

}
