#pragma once

#include <QByteArray>
#include <QtGlobal>

// One line of a candump log ("candump -l"):
//   (1702212345.123456) can0 470#000AFFF603E80000
// A frame this host sent ends in " T", as "candump -x" marks transmitted
// frames; canplayer, log2asc and python-can's reader all accept the mark.
struct LogFrame
{
    qint64 timeUs = 0;    // microseconds since the epoch
    QByteArray interface; // "can0"
    quint32 id = 0;
    bool extended = false;
    bool remote = false;
    quint8 length = 0;
    quint8 data[8] = {};
    bool sent = false;
};

// Appends one line, newline included. Identifiers print as 3 hex digits
// (standard) or 8 (extended), data in upper-case hex.
void appendLogLine(QByteArray *out, qint64 timeUs, const QByteArray &interface, quint32 id, bool extended,
                   bool remote, quint8 length, const quint8 *data, bool sent);
void appendLogLine(QByteArray *out, const LogFrame &frame);

// "470#000AFFF603E80000": the frame part of a line, also how events.csv
// and the replay's log lines show a frame.
QByteArray frameText(quint32 id, bool extended, quint8 length, const quint8 *data);

// Reads one line (with or without its newline). False for anything that is
// not a classic CAN frame: blank lines, comments, error frames, CAN FD frames,
// malformed text.
bool parseLogLine(const QByteArray &line, LogFrame *frame);
