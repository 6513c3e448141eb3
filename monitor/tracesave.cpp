#include "monitor/tracesave.h"

#include "record/candumplog.h"

#include <QCoreApplication>
#include <QSaveFile>

namespace {
const quint32 ErrorFlag = 0x20000000;
const qint64 NsPerUs = 1000;
}

QByteArray candumpText(const QVector<MonitorFrame> &frames, const QVector<QByteArray> &channelNames,
                       qint64 wallAtZeroUs)
{
    static const QByteArray Unnamed("can");
    QByteArray out;
    out.reserve(frames.size() * 48);
    for (const MonitorFrame &f : frames) {
        const QByteArray &name = f.channel < channelNames.size() ? channelNames.at(f.channel) : Unnamed;
        const bool error = f.kind == MonitorFrame::Error;
        appendLogLine(&out, wallAtZeroUs + f.timeNs / NsPerUs, name, error ? (f.id | ErrorFlag) : f.id,
                      f.extended || error, f.kind == MonitorFrame::Remote, f.length, f.data,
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
    file.write(candumpText(frames, channelNames, wallAtZeroUs));
    if (!file.commit()) {
        *error = QCoreApplication::translate("BusMonitor", "Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    error->clear();
    return true;
}
