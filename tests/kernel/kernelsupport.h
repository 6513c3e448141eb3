#pragma once

// Helpers of the tests that need a kernel with CAN: the guest that
// tools/guest.sh boots (vcan0, and can0 + can1 on one emulated bus).

#include "can/socketcan/socketcandriver.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <unistd.h>

// Skips unless the kernel has CAN sockets and the tools and rights the test needs.
#define REQUIRE_TEST_KERNEL()                                                                      \
    do {                                                                                           \
        if (!SocketCanDriver::canSocketsAvailable())                                               \
            QSKIP("needs a kernel with CAN sockets: run through tools/guest.sh (tools/test.sh does)"); \
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())   \
            QSKIP("needs root and the ip command, as in the test kernel");                        \
    } while (false)

// Runs `program args`; true when it exits 0. Its output goes to *output.
inline bool run(const QString &program, const QStringList &args, QString *output = nullptr, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// `ip ARGS...`, split at spaces.
inline bool ip(const QString &args, QString *output = nullptr)
{
    return run(QStringLiteral("ip"), args.split(QLatin1Char(' '), Qt::SkipEmptyParts), output);
}

// A controller link set to `bitRate` and up (or down).
inline bool setController(const QString &interface, int bitRate, bool up)
{
    return ip(QStringLiteral("link set %1 down").arg(interface))
        && ip(QStringLiteral("link set %1 type can bitrate %2").arg(interface).arg(bitRate))
        && (!up || ip(QStringLiteral("link set %1 up").arg(interface)));
}

inline QString linkDetails(const QString &interface)
{
    QString out;
    ip(QStringLiteral("-details link show %1").arg(interface), &out);
    return out;
}
