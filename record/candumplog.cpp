/*
 * Writes and reads candump log lines by hand, character by character, over fixed buffers and raw
 * pointers. Writing builds the line in two pieces around the interface name. Reading goes strictly
 * left to right through time, name, identifier, data and an optional direction mark, and gives up
 * at the first thing that doesn't fit. The QByteArray and LogFrame variants are thin wrappers
 * around these two routines.
 */
#include "record/candumplog.h"

#include <cstring>

namespace {

const char HexDigits[] = "0123456789ABCDEF";
const quint32 ErrorFrameFlag = 0x20000000;
const quint32 ExtendedIdMask = 0x1FFFFFFF;
const quint32 StandardIdMask = 0x7FF;
const int StandardIdDigits = 3;
const int ExtendedIdDigits = 8;
const int MicrosecondDigits = 6;
const qint64 MicrosPerSecond = 1000000;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Digits come out lowest first, so they are gathered in a scratch array, padded with zeros to
// minDigits and then copied backwards: 42 with minDigits 6 gives 000042. A longer value is never
// cut, and 24 places hold the 20 digits of the largest 64-bit value.
void appendDecimal(char **p, quint64 value, int minDigits)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n < minDigits)
        digits[n++] = '0';
    while (n)
        *(*p)++ = digits[--n];
}

} // namespace

void appendLogLine(QByteArray *out, qint64 timeUs, const QByteArray &interface, quint32 id, bool extended,
                   bool remote, quint8 length, const quint8 *data, bool sent)
{
    // "(" 20 digits "." 6 ") " name " " 8 "#" R 16 " T\n"
    char line[96];
    char *p = line;
    *p++ = '(';
    // A time before the epoch is written as zero, since the format has no sign.
    const quint64 t = quint64(qMax<qint64>(0, timeUs));
    appendDecimal(&p, t / MicrosPerSecond, 10);
    *p++ = '.';
    appendDecimal(&p, t % MicrosPerSecond, MicrosecondDigits);
    *p++ = ')';
    *p++ = ' ';
    // The name can be of any length, so it goes straight to the output and never through the fixed
    // buffer, which is then used again from its start.
    out->append(line, int(p - line));
    out->append(interface);
    p = line;
    *p++ = ' ';
    const int idDigits = extended ? ExtendedIdDigits : StandardIdDigits;
    // Flag bits above the identifier are masked off; otherwise they would show up as identifier
    // digits.
    const quint32 shownId = id & (extended ? ExtendedIdMask : StandardIdMask);
    for (int i = idDigits - 1; i >= 0; --i)
        *p++ = HexDigits[(shownId >> (4 * i)) & 0xF];
    *p++ = '#';
    // A length code may exceed 8, but a classic frame carries at most 8 bytes, and data is read no
    // further.
    const int n = qMin<int>(length, 8);
    if (remote) {
        *p++ = 'R';
        // A remote frame of length 0 is a bare R, which the parser reads back as length 0.
        if (n > 0)
            *p++ = char('0' + n);
    } else {
        for (int i = 0; i < n; ++i) {
            *p++ = HexDigits[data[i] >> 4];
            *p++ = HexDigits[data[i] & 0xF];
        }
    }
    if (sent) {
        *p++ = ' ';
        *p++ = 'T';
    }
    *p++ = '\n';
    out->append(line, int(p - line));
}

QByteArray frameText(quint32 id, bool extended, quint8 length, const quint8 *data)
{
    QByteArray line;
    appendLogLine(&line, 0, QByteArray(), id, extended, false, length, data, false);
    // Past "(0000000000.000000)  " and before the newline.
    const int start = line.indexOf(") ") + 3;
    return line.mid(start, line.size() - start - 1);
}

void appendLogLine(QByteArray *out, const LogFrame &frame)
{
    appendLogLine(out, frame.timeUs, frame.interface, frame.id, frame.extended, frame.remote, frame.length,
                  frame.data, frame.sent);
}

bool parseLogLine(const QByteArray &line, LogFrame *frame)
{
    const char *name = nullptr;
    int nameLength = 0;
    LogFrame f;
    if (!parseLogText(line.constData(), line.constData() + line.size(), &f, &name, &nameLength))
        return false;
    f.interface = QByteArray(name, nameLength);
    *frame = f;
    return true;
}

bool parseLogText(const char *begin, const char *end, LogFrame *frame, const char **nameBegin, int *nameLength)
{
    const char *p = begin;
    while (end > p && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ' || end[-1] == '\t'))
        --end;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p >= end || *p != '(')
        return false;
    ++p;

    // Any number of digits; a value past MaxLogSeconds is no time we can
    // play, and stops growing before it could overflow.
    quint64 seconds = 0;
    int digits = 0;
    bool tooLate = false;
    while (p < end && *p >= '0' && *p <= '9') {
        if (!tooLate) {
            seconds = seconds * 10 + quint64(*p - '0');
            // Tested after each digit, so seconds is at most ten times the limit plus nine, far
            // inside 64 bits. The remaining digits are still skipped.
            tooLate = seconds > quint64(MaxLogSeconds);
        }
        ++p;
        ++digits;
    }
    if (!digits || tooLate || p >= end || *p != '.')
        return false;
    ++p;
    // Any number of fraction digits; the first six are microseconds.
    quint64 micros = 0;
    int fraction = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        if (fraction < MicrosecondDigits) {
            micros = micros * 10 + quint64(*p - '0');
            ++fraction;
        }
        ++p;
    }
    if (!fraction || p >= end || *p != ')')
        return false;
    // A short fraction is scaled up to microseconds: .5 is read as 5 and becomes 500000.
    for (; fraction < MicrosecondDigits; ++fraction)
        micros *= 10;
    ++p;

    auto skipBlanks = [&] {
        const char *start = p;
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        return p > start;
    };
    if (!skipBlanks())
        return false;
    const char *nameStart = p;
    while (p < end && *p != ' ' && *p != '\t')
        ++p;
    const int nameSize = int(p - nameStart);
    if (nameSize == 0 || !skipBlanks())
        return false;

    const char *idStart = p;
    quint32 id = 0;
    // At most eight digits are taken, so a ninth one is left standing where the # must be and the
    // line is refused.
    while (p < end && hexValue(*p) >= 0 && p - idStart < ExtendedIdDigits)
        id = (id << 4) | quint32(hexValue(*p++));
    const int idDigits = int(p - idStart);
    if ((idDigits != StandardIdDigits && idDigits != ExtendedIdDigits) || p >= end || *p != '#')
        return false;
    ++p;
    const bool extended = idDigits == ExtendedIdDigits;
    // Bit 29 set in an eight-digit identifier marks an error frame, which is no data to replay.
    if (extended && (id & ErrorFrameFlag))
        return false;
    if (!extended && id > StandardIdMask)
        return false;
    if (p < end && *p == '#') // CAN FD
        return false;

    // The caller's frame is written from here on, so a line refused further down leaves it partly
    // filled. parseLogLine therefore parses into a local frame and copies it only on success.
    LogFrame &f = *frame;
    f.timeUs = qint64(seconds) * MicrosPerSecond + qint64(micros);
    f.remote = false;
    f.sent = false;
    f.length = 0;
    std::memset(f.data, 0, sizeof f.data);
    f.id = id & ExtendedIdMask;
    f.extended = extended;
    if (p < end && (*p == 'R' || *p == 'r')) {
        f.remote = true;
        ++p;
        if (p < end && *p >= '0' && *p <= '8')
            f.length = quint8(*p++ - '0');
    } else {
        int n = 0;
        // Bytes are read in pairs of digits. A single digit left over isn't consumed, and fails
        // below because no blank precedes it.
        while (p + 1 < end && hexValue(p[0]) >= 0 && hexValue(p[1]) >= 0) {
            if (n == 8)
                return false;
            f.data[n++] = quint8(hexValue(p[0]) << 4 | hexValue(p[1]));
            p += 2;
        }
        f.length = quint8(n);
    }
    if (p < end) {
        if (!skipBlanks())
            return false;
        // T marks a sent frame and R a received one; other text after the data makes the line
        // invalid.
        if (end - p == 1 && (*p == 'T' || *p == 't'))
            f.sent = true;
        else if (!(end - p == 1 && (*p == 'R' || *p == 'r')))
            return false;
        p = end;
    }
    *nameBegin = nameStart;
    *nameLength = nameSize;
    return true;
}
