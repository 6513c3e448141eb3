#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class CANMessage;
class Device;

// What a module's CSV holds, read off its record: a header block of the
// settings as announced (or last sent), the reading columns with their units,
// and the values of one decoded set. Widget-free, GUI thread.
namespace ModuleCsv {

// "IMU", "Ovira8", "Kelvo8"; empty for an unknown kind.
QString kindName(int kind);
// "IMU-257": the file's base name and the module's name in events.csv.
QString moduleName(const Device *device);

// "# Key,Value" lines, one per setting, in a fixed order.
QByteArray settingsBlock(const Device *device);
// Reading columns after "Time [s]", each with its unit: "Port 1 [kPa]".
QStringList columns(const Device *device);
// The values of the set `set` (IMU: IMU::DecodedAccel or DecodedRate; the
// other kinds: 0) in column order; NaN for a column the set does not carry,
// written as an empty cell.
QVector<double> values(const Device *device, int set);

// What a frame the host sent to a module of `kind` is: "configuration",
// "bit-rate change to 250K", "zero command", or "command".
QString commandName(int kind, const CANMessage &frame);

// A CSV field, quoted when it holds a comma, a quote or a line break.
QByteArray field(const QString &text);

} // namespace ModuleCsv
