/*
 * Reads and writes the bit fields of 8-byte CAN data frames and builds the layouts that describe
 * them. rawValue and putRawValue step through the same bits by way of nextBit, so a value that
 * fits its length reads back as it was written. readingOf scales what rawValue returns, and
 * carries applies it to the selector to tell whether a multiplexed value is in the frame.
 */
#include "devices/signallayout.h"

#include "devices/device.h"
#include "devices/modulekind.h"

namespace {
const int WordBits = 16;
const int ByteBits = 8;
const int FrameBits = 64;

// The bit after `bit` in a big-endian value: down within its byte, then on
// to the top bit of the next byte.
int nextBit(int bit)
{
    // From bit 0, the bottom of byte 0, the next is 0 + 16 - 1 = 15, the top of byte 1.
    return bit % ByteBits == 0 ? bit + 2 * ByteBits - 1 : bit - 1;
}
}

const SignalLayout *FrameLayout::selector() const
{
    for (const SignalLayout &value : values) {
        if (value.isSelector)
            return &value;
    }
    return nullptr;
}

bool FrameLayout::carries(const SignalLayout &value, const quint8 *data) const
{
    if (value.muxValue < 0)
        return true;
    const SignalLayout *mux = selector();
    return mux && rawValue(*mux, data) == value.muxValue;
}

QVector<FrameLayout> frameLayouts(const Device &device)
{
    const ModuleKind *kind = moduleKind(device.kind());
    if (!kind || !kind->frameLayouts)
        return {};
    return kind->frameLayouts(device);
}

qint64 rawValue(const SignalLayout &value, const quint8 *data)
{
    quint64 raw = 0;
    int bit = value.startBit;
    // Bytes 01 02 with startBit 7 and length 16 give 0x0102, or 258. A layout that runs past bit
    // 63 stops there, so no byte after the eighth is read.
    for (int i = 0; i < value.length && bit >= 0 && bit < FrameBits; ++i, bit = nextBit(bit))
        raw = raw << 1 | ((data[bit / ByteBits] >> (bit % ByteBits)) & 1u);
    // A 16-bit 0xFFFE becomes 65534 - 65536 = -2. At 64 bits the cast alone gives the sign, and a
    // shift by 64 would be undefined.
    if (value.isSigned && value.length > 0 && value.length < FrameBits && (raw >> (value.length - 1) & 1u))
        return qint64(raw) - (qint64(1) << value.length);
    return qint64(raw);
}

void putRawValue(const SignalLayout &value, qint64 raw, quint8 *data)
{
    int bit = value.startBit;
    // Bits outside the value keep their state, so the values of one frame can be put in one after
    // another.
    for (int i = value.length - 1; i >= 0 && bit >= 0 && bit < FrameBits; --i, bit = nextBit(bit)) {
        const quint8 mask = quint8(1u << (bit % ByteBits));
        if (quint64(raw) >> i & 1u)
            data[bit / ByteBits] |= mask;
        else
            data[bit / ByteBits] &= quint8(~mask);
    }
}

double readingOf(const SignalLayout &value, const quint8 *data)
{
    return double(rawValue(value, data)) * value.factor + value.offset;
}

SignalLayout wordValue(const QString &name, int byte, bool isSigned, double factor, const QString &column)
{
    SignalLayout value;
    value.name = name;
    value.startBit = byte * ByteBits + ByteBits - 1;
    value.length = WordBits;
    value.isSigned = isSigned;
    value.factor = factor;
    value.unit = columnUnit(column);
    value.column = column;
    const double lowest = isSigned ? -32768.0 : 0.0;
    const double highest = isSigned ? 32767.0 : 65535.0;
    value.minimum = lowest * factor;
    value.maximum = highest * factor;
    return value;
}

SignalLayout selectorValue(const QString &name, int startBit, int length)
{
    SignalLayout value;
    value.name = name;
    value.startBit = startBit;
    value.length = length;
    value.isSelector = true;
    value.maximum = double((1 << length) - 1);
    return value;
}

QString columnUnit(const QString &column)
{
    const int open = column.lastIndexOf(QLatin1Char('['));
    if (open < 0 || !column.endsWith(QLatin1Char(']')))
        return QString();
    // For "Port 1 [kPa]" open is 7 and the size 12, so 3 characters are taken from position 8.
    return column.mid(open + 1, column.size() - open - 2);
}
