/*
 * Turns a device record into the text and numbers of its CSV file, mostly by asking the device's
 * entry in the kind table. Each function looks the kind up anew and falls back to an empty or
 * neutral result when the table has none, so callers needn't check first. Nothing is stored
 * between calls: the result reflects the record at that moment.
 */
#include "record/modulecsv.h"

#include "can/bitrates.h"
#include "can/canmessage.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "devices/protocol.h"

#include <cmath>

namespace {

// A rate in the modules' order, named as a setting is.
QString rateName(int moduleIndex)
{
    const QString name = BitRates::name(ModuleRateIndex{moduleIndex});
    return name.isEmpty() ? QStringLiteral("unknown (%1)").arg(moduleIndex) : name;
}

QString fieldText(const SettingField &field, quint8 settings)
{
    // The shift binds tighter than the mask: settings 0x2C with shift 2 and mask 3 gives 0x0B,
    // then 3. A value beyond the names is shown as a number, not looked up.
    const int value = settings >> field.shift & field.mask;
    if (value < field.nameCount)
        return QString::fromLatin1(field.names[value]);
    return QStringLiteral("unknown (%1)").arg(value);
}

void addSetting(QByteArray *out, const char *key, const QString &value)
{
    // The key is written as it is, so it must hold no comma or quote; only the value is quoted
    // when needed.
    out->append("# ");
    out->append(key);
    out->append(',');
    out->append(ModuleCsv::field(value));
    out->append('\n');
}

} // namespace

namespace ModuleCsv {

QString kindName(int kind)
{
    const ModuleKind *k = moduleKind(kind);
    return k ? QString::fromLatin1(k->name) : QString();
}

QString moduleName(const Device *device)
{
    return QStringLiteral("%1-%2").arg(kindName(device->kind())).arg(device->serialNumber);
}

QByteArray settingsBlock(const Device *device, int baudIndex, double toldSetsPerSecond)
{
    QByteArray out;
    addSetting(&out, "Kind", kindName(device->kind()));
    addSetting(&out, "Serial", QString::number(device->serialNumber));
    addSetting(&out, "Firmware", QString::number(double(device->version), 'f', 2));
    // Only the digits are upper-cased and padded, so the prefix keeps its small x: 0x47 becomes
    // 0x047.
    addSetting(&out, "CAN ID", QStringLiteral("0x%1").arg(QString::number(device->canId, 16).toUpper().rightJustified(3, QLatin1Char('0'))));
    addSetting(&out, "Bit rate", rateName(baudIndex >= 0 ? baudIndex : device->baudIndex));
    if (const ModuleKind *kind = moduleKind(device->kind())) {
        // The settings byte is decoded field by field in table order, then come the lines that
        // need more than this byte.
        const quint8 settings = kind->settingsByte(*device);
        for (int i = 0; i < kind->settingFieldCount; ++i)
            addSetting(&out, kind->settingFields[i].key, fieldText(kind->settingFields[i], settings));
        for (const SettingLine &line : kind->moreSettings(*device, toldSetsPerSecond))
            addSetting(&out, line.first, line.second);
    }
    return out;
}

QStringList columns(const Device *device)
{
    const ModuleKind *kind = moduleKind(device->kind());
    return kind ? kind->columns(*device) : QStringList();
}

QVector<int> decimals(const Device *device)
{
    const ModuleKind *kind = moduleKind(device->kind());
    return kind ? kind->decimals(*device) : QVector<int>();
}

quint32 rowSets(const Device *device)
{
    const ModuleKind *kind = moduleKind(device->kind());
    // For an unknown kind, set 0 alone makes a row.
    return kind ? kind->rowSets : 1u;
}

QVector<double> values(const Device *device, int set)
{
    const ModuleKind *kind = moduleKind(device->kind());
    return kind ? kind->values(*device, set) : QVector<double>();
}

QByteArray number(double value, int decimals)
{
    if (!std::isfinite(value))
        return QByteArray();
    QByteArray text = QByteArray::number(value, 'f', qMax(0, decimals));
    // Zeros are dropped only behind a point, so 100 with no decimals stays 100. With two decimals
    // 12.50 becomes 12.5, and 3.00 loses its point too.
    if (text.contains('.')) {
        int end = text.size();
        while (text.at(end - 1) == '0')
            --end;
        if (text.at(end - 1) == '.')
            --end;
        text.truncate(end);
    }
    // A value that rounds to nothing is no negative number.
    if (text == "-0")
        text = "0";
    return text;
}

QString commandName(int kind, const CANMessage &frame)
{
    // Tested before the kind's own commands, as it needs no table entry; the byte right after the
    // text holds the new rate's index.
    if (isBitRateChangeText(frame))
        return QStringLiteral("bit-rate change to %1").arg(rateName(frame.data[BitRateChangeTextLength]));
    const ModuleKind *k = moduleKind(kind);
    if (const char *name = k ? k->commandName(frame) : nullptr)
        return QString::fromLatin1(name);
    return QStringLiteral("command");
}

QByteArray field(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n') && !utf8.contains('\r'))
        return utf8;
    // Quotes inside a quoted field are doubled, so a reader can tell them from the closing one.
    utf8.replace("\"", "\"\"");
    return '"' + utf8 + '"';
}

} // namespace ModuleCsv
