/*
 * Turns monitor frames into candump log text and writes that text to disk. candumpText() walks the
 * frames in the order given, puts each one's time on the wall clock and hands it to the log
 * writer, or to appendErrorLine() for an error report. saveCandumpLog() builds the whole text in
 * memory first and only then touches the target path.
 */
#include "monitor/tracesave.h"

#include "record/candumplog.h"

#include <QCoreApplication>
#include <QSaveFile>

namespace {
const quint32 ErrorFlag = 0x20000000;
const qint64 NsPerUs = 1000;
const qint64 UsPerSecond = 1000000;

// "(1702212345.003500) can0 20000004#0010000000008200": the log writer keeps
// to data frames, so error frames get their line here.
void appendErrorLine(QByteArray *out, qint64 us, const QByteArray &name, const MonitorFrame &f)
{
    out->append('(');
    out->append(QByteArray::number(us / UsPerSecond));
    out->append('.');
    // Padded to six digits: a remainder of 3500 µs must read .003500, since .3500 would mean 350
    // ms.
    out->append(QByteArray::number(us % UsPerSecond).rightJustified(6, '0'));
    out->append(") ");
    out->append(name);
    out->append(' ');
    out->append(QByteArray::number(f.id | ErrorFlag, 16).toUpper().rightJustified(8, '0'));
    out->append('#');
    out->append(QByteArray(reinterpret_cast<const char *>(f.data), f.length).toHex().toUpper());
    out->append('\n');
}
}

QByteArray candumpText(const QVector<MonitorFrame> &frames, const QVector<QByteArray> &channelNames,
                       qint64 wallAtZeroUs)
{
    static const QByteArray Unnamed("can");
    QByteArray out;
    out.reserve(frames.size() * 48);
    for (const MonitorFrame &f : frames) {
        // A channel slot beyond the given names is written as plain "can".
        const QByteArray &name = f.channel < channelNames.size() ? channelNames.at(f.channel) : Unnamed;
        const qint64 us = wallAtZeroUs + f.timeNs / NsPerUs;
        if (f.kind == MonitorFrame::Error) {
            appendErrorLine(&out, us, name, f);
            continue;
        }
        appendLogLine(&out, us, name, f.id, f.extended, f.kind == MonitorFrame::Remote, f.length, f.data,
                      f.direction == MonitorFrame::Tx);
    }
    return out;
}

bool saveCandumpLog(const QString &path, const QVector<MonitorFrame> &frames,
                    const QVector<QByteArray> &channelNames, qint64 wallAtZeroUs, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QCoreApplication::translate("BusMonitor", "Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // QSaveFile remembers a failed write and makes commit() fail, so one check covers both. Until
    // the commit, a file already at the path stays as it was.
    file.write(candumpText(frames, channelNames, wallAtZeroUs));
    if (!file.commit()) {
        *error = QCoreApplication::translate("BusMonitor", "Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    error->clear();
    return true;
}
