#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

// What --connect [CHANNEL][@RATE] asks for: a channel by its number on the
// bus page (1, 2, ...) or by its name in a recording (can0), and a bit rate
// by its shown name (1M, 500K, ...). Either may be left out.
struct ConnectTarget
{
    QString channel; // empty: the remembered channel, else the first one
    int rate = -1;   // BusRateIndex; -1: the remembered rate, else 1M

    bool operator==(const ConnectTarget &o) const { return channel == o.channel && rate == o.rate; }
};

// Reads "can0@500K", "2", "@1M" or ""; false with a one-line `error` when bad.
bool parseConnectTarget(const QString &text, ConnectTarget *target, QString *error);

// The channel slot `target` names among `available` slots (`names` by slot,
// may be shorter or empty); `fallback` when it names none and is available,
// else the first available. -1 with a one-line `error` when the named
// channel is not there or no channel is.
int chooseConnectChannel(const ConnectTarget &target, const QVector<QByteArray> &names, const QList<int> &available,
                         int fallback, QString *error);
