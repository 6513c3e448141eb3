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
// malformed text, and times beyond MaxLogSeconds (any number of digits is
// read, leading zeros included, without overflow).
bool parseLogLine(const QByteArray &line, LogFrame *frame);

// The same over [begin, end), leaving frame->interface alone: the name is
// given as *nameBegin / *nameLength, inside the text. For readers that go
// through millions of lines and must not allocate per line.
bool parseLogText(const char *begin, const char *end, LogFrame *frame, const char **nameBegin, int *nameLength);

// The largest time in seconds a line may carry: its microseconds still fit
// a signed 64-bit count (some 292,000 years).
const qint64 MaxLogSeconds = 9223372036853LL;
