#pragma once

#include "monitor/monitorframe.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// Writes `frames` to `path` as a candump log (record/candumplog.h): sent frames
// marked " T", error reports as candump writes error frames (the identifier
// with the error flag 0x20000000). `channelNames` names each channel slot
// ("can0"); `wallAtZeroUs` is the wall clock, in µs since the epoch, at
// timeNs 0. False, with `error` in plain words, when the file cannot be written.
bool saveCandumpLog(const QString &path, const QVector<MonitorFrame> &frames,
                    const QVector<QByteArray> &channelNames, qint64 wallAtZeroUs, QString *error);

// The log's text, for saveCandumpLog() and the window's copy.
QByteArray candumpText(const QVector<MonitorFrame> &frames, const QVector<QByteArray> &channelNames,
                       qint64 wallAtZeroUs);
