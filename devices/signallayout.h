#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

class Device;

// One value a data frame carries, as a CAN database describes it. Values are
// big-endian: `startBit` is the most significant bit, numbered byte * 8 + bit
// (7 is the top bit of its byte), and the value runs on into the next bytes.
struct SignalLayout
{
    QString name;         // unique in its frame and a C identifier: "Port1_Pressure"
    int startBit = 7;
    int length = 16;      // bits
    bool isSigned = false;
    double factor = 1.0;  // reading = raw * factor + offset
    double offset = 0.0;
    QString unit;         // "kPa"; empty for a selector or a serial number
    double minimum = 0.0; // readings the module can send in this mode
    double maximum = 0.0;
    // The module CSV column the reading fills ("Port 1 [kPa]"); empty for none.
    QString column;
    // The frame's selector: which of the multiplexed values the frame carries.
    bool isSelector = false;
    // -1: in every frame; else only when the selector reads this value.
    int muxValue = -1;
    // The module's serial number: the host takes the frame only when it matches.
    bool isSerialNumber = false;
};

// A selector value in words, for the tools that show it.
struct SelectorName
{
    int value;
    QString name;
};

// One data frame of a module in its current mode.
struct FrameLayout
{
    quint32 offset = 0; // from the module's base identifier
    QString name;       // a C identifier: "Ports1to4"
    QVector<SignalLayout> values;
    QVector<SelectorName> selectorNames;
    QString comment;    // what the frame is, in a line

    // The selector, null when the frame has none.
    const SignalLayout *selector() const;
    // True when `data` carries `value`: it is not multiplexed, or the
    // selector reads its muxValue.
    bool carries(const SignalLayout &value, const quint8 *data) const;
};

// The data frames of a record in its mode, from its kind's row; empty for an
// unknown kind or a mode the module does not define.
QVector<FrameLayout> frameLayouts(const Device &device);

// The raw bits of `value` in 8 data bytes, sign-extended when it is signed.
qint64 rawValue(const SignalLayout &value, const quint8 *data);
// Writes the low `value.length` bits of `raw` into its place in `data`.
void putRawValue(const SignalLayout &value, qint64 raw, quint8 *data);
// raw * factor + offset.
double readingOf(const SignalLayout &value, const quint8 *data);

// Builders for the kinds' rows. A 16-bit value from `byte` (high byte first)
// filling `column`, its unit the column's ("[kPa]"), its range what the raw
// value can reach.
SignalLayout wordValue(const QString &name, int byte, bool isSigned, double factor, const QString &column);
// A selector of `length` bits whose top bit is `startBit`.
SignalLayout selectorValue(const QString &name, int startBit, int length);
// The unit inside the column's brackets: "Port 1 [kPa]" -> "kPa".
QString columnUnit(const QString &column);
