#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class CANMessage;
class Device;

// What a module's CSV holds, read off its record: a header block of the
// settings, the reading columns with their units and resolution, and the
// values of one row. Widget-free, GUI thread.
namespace ModuleCsv {

// "IMU", "Ovira8", "Kelvo8"; empty for an unknown kind.
QString kindName(int kind);
// "IMU-257": the file's base name and the module's name in events.csv.
QString moduleName(const Device *device);

// "# Key,Value" lines, one per setting, in a fixed order. `baudIndex` in the
// modules' order, -1 for the record's; `toldSetsPerSecond` a rate the host
// told a module that announces none (0: none).
QByteArray settingsBlock(const Device *device, int baudIndex = -1, double toldSetsPerSecond = 0.0);
// Reading columns after "Time [s]", each with its unit: "Port 1 [kPa]".
QStringList columns(const Device *device);
// Digits after the point of each column: the module's own resolution.
QVector<int> decimals(const Device *device);
// The decoded sets (1 << set) that make one row.
quint32 rowSets(const Device *device);
// The record's latest values in column order, read when `set` completed a row.
QVector<double> values(const Device *device, int set);
// A value with at most `decimals` digits after the point, trailing zeros
// dropped: 30.4180064309 at 2 is "30.42", -0.0004 at 3 is "0"; empty for NaN.
QByteArray number(double value, int decimals);

// What a frame the host sent to a module of `kind` is: "configuration",
// "bit-rate change to 250K", "zero command", or "command".
QString commandName(int kind, const CANMessage &frame);

// A CSV field, quoted when it holds a comma, a quote or a line break.
QByteArray field(const QString &text);

} // namespace ModuleCsv
