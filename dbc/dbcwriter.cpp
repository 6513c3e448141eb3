/*
 * Turns the frame layouts of module records into the text of a DBC file. write() takes the modules
 * in order and gathers messages, comments, cycle times and value names in separate buffers,
 * because the file needs them in separate sections; it joins them at the end. An identifier
 * belongs to the first module that uses it. The Module entries only point at their records: those
 * from presentModules() belong to the caller, those of a Family to that object, and both must live
 * until write() returns. writeFile() puts the same text on disk.
 */
#include "dbc/dbcwriter.h"

#include "devices/datastream.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "devices/signallayout.h"

#include <QMap>
#include <QSaveFile>

namespace Dbc {

namespace {

// The node that reads every data frame.
const char HostNode[] = "Host";
const int DataLength = 8;
// Seventeen significant digits tell any two doubles apart, so number() can stop there without
// another check.
const int MostDigits = 17;
const int RangeDigits = 12;

// Compares the doubles exactly. A field added to SignalLayout has to be added here too, or two
// layouts that differ only in it count as one and the second is dropped without a word in leftOut.
bool sameValue(const SignalLayout &a, const SignalLayout &b)
{
    return a.name == b.name && a.startBit == b.startBit && a.length == b.length && a.isSigned == b.isSigned
        && a.factor == b.factor && a.offset == b.offset && a.unit == b.unit && a.minimum == b.minimum
        && a.maximum == b.maximum && a.column == b.column && a.isSelector == b.isSelector
        && a.muxValue == b.muxValue && a.isSerialNumber == b.isSerialNumber;
}

// Values are compared in order, so the same signals listed differently are a different frame.
// Comment, offset and selector names are not compared; the callers have already matched the
// identifier.
bool sameFrame(const FrameLayout &a, const FrameLayout &b)
{
    if (a.name != b.name || a.values.size() != b.values.size())
        return false;
    for (int i = 0; i < a.values.size(); ++i) {
        if (!sameValue(a.values.at(i), b.values.at(i)))
            return false;
    }
    return true;
}

// Text inside a DBC string: no double quote can stand in it.
QByteArray quoted(const QString &text)
{
    QString plain = text;
    plain.replace(QLatin1Char('"'), QLatin1Char('\''));
    return '"' + plain.toUtf8() + '"';
}

// Keeps ASCII letters and digits and puts an underscore for the rest. A leading digit gets one in
// front, so "8 ch" becomes "_8_ch", and an empty text becomes "_".
QString identifier(const QString &text)
{
    QString out;
    for (QChar c : text)
        out += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('_');
    if (out.isEmpty() || out.at(0).isDigit())
        out.prepend(QLatin1Char('_'));
    return out;
}

// "Mode Both, Rate 250 Hz": the settings byte's fields by name.
QString modeText(const Device &device)
{
    // The kind is used without a check: write() skips records of unknown kind before it gets here.
    const ModuleKind *kind = moduleKind(device.kind());
    const int settings = kind->settingsByte(device);
    QStringList parts;
    for (int i = 0; i < kind->settingFieldCount; ++i) {
        const SettingField &field = kind->settingFields[i];
        // An IMU settings byte of 0x01 gives mode 0, accel range 1 and gyro range 0: "Mode
        // Standard, Accel range 4G, Gyro range 250 deg/sec". A value without a name, such as gyro
        // range 3, is written as its number.
        const int value = (settings >> field.shift) & field.mask;
        parts << QStringLiteral("%1 %2").arg(QLatin1String(field.key),
                                             value < field.nameCount ? QLatin1String(field.names[value])
                                                                     : QString::number(value));
    }
    return parts.join(QStringLiteral(", "));
}

// Pads to three digits, so 7 gives "0x007"; write() cuts off the first two characters when it
// needs the bare digits.
QString hexId(quint32 id)
{
    return QStringLiteral("0x") + QString::number(id, 16).toUpper().rightJustified(3, QLatin1Char('0'));
}

QString describe(const Device &device, bool present)
{
    const ModuleKind *kind = moduleKind(device.kind());
    QString text = QLatin1String(kind->name);
    if (present)
        text += QStringLiteral(" serial %1, firmware %2,").arg(device.serialNumber).arg(double(device.version), 0, 'f',
                                                                                        kind->firmwareDecimals);
    // Both texts go in with one arg() call, so a percent sign in a setting's name is not taken for
    // a placeholder.
    return text + QStringLiteral(" %1, base %2").arg(modeText(device), hexId(device.canId));
}

// A range's end: its raw end times the factor, which rounding may have
// left a step past the twelfth digit.
QByteArray rangeNumber(double value)
{
    // 0.30000000000000004 becomes 0.3 at twelve digits, and number() then writes that in its
    // shortest form.
    return number(QByteArray::number(value, 'g', RangeDigits).toDouble());
}

// "@0" is the big-endian byte order, in which the start bit is the signal's most significant bit:
// the whole of byte 0 is "7|8@0".
QByteArray signalLine(const SignalLayout &value)
{
    // Zero is a valid selector value, so only a negative muxValue marks a signal that is in the
    // frame whatever the selector says.
    QByteArray mux;
    if (value.isSelector)
        mux = " M";
    else if (value.muxValue >= 0)
        mux = " m" + QByteArray::number(value.muxValue);
    return " SG_ " + value.name.toLatin1() + mux + " : " + QByteArray::number(value.startBit) + '|'
        + QByteArray::number(value.length) + "@0" + (value.isSigned ? '-' : '+') + " (" + number(value.factor)
        + ',' + number(value.offset) + ") [" + rangeNumber(value.minimum) + '|' + rangeNumber(value.maximum) + "] "
        + quoted(value.unit) + ' ' + HostNode + '\n';
}

// An empty result means that write() gives the signal no comment line.
QString valueComment(const SignalLayout &value)
{
    if (value.isSerialNumber)
        return QStringLiteral("The module's serial number; a frame with another number is not this module's");
    if (value.isSelector)
        return QStringLiteral("Which values the frame carries");
    if (!value.column.isEmpty())
        return QStringLiteral("Module CSV column: %1").arg(value.column);
    return QString();
}

} // namespace

QString nodeName(const Device &device)
{
    const ModuleKind *kind = moduleKind(device.kind());
    return identifier(QStringLiteral("%1_%2").arg(kind ? QLatin1String(kind->name) : QLatin1String("Module"))
                          .arg(device.serialNumber));
}

// Null entries and records of a kind missing from the table are left out.
QVector<Module> presentModules(const QVector<Device *> &devices)
{
    QVector<Module> out;
    for (const Device *device : devices) {
        if (device && moduleKind(device->kind()))
            out << Module{device, nodeName(*device), true};
    }
    return out;
}

Family::Family()
{
    // The layout each identifier has in the family so far.
    QMap<quint32, FrameLayout> taken;
    for (const ModuleKind *kind : ModuleKinds) {
        for (int i = 0; i < kind->layoutModeCount; ++i) {
            std::unique_ptr<Device> record(kind->create());
            // A made-up announcement brings the new record into this mode through the same
            // function that applies a received one.
            Announcement a;
            a.kind = kind->code;
            a.baseId = kind->defaultBaseId;
            a.settings = kind->layoutModes[i];
            kind->applyAnnouncement(record.get(), a);
            const QVector<FrameLayout> frames = frameLayouts(*record);
            // All frames are checked before one is entered in `taken`, so a refused mode claims no
            // identifiers. The IMU's 0x1B (Compound) is refused once its 0x01 (Standard) is in, as
            // they lay out the base identifier differently.
            bool fits = !frames.isEmpty();
            for (const FrameLayout &frame : frames) {
                const quint32 id = record->canId + frame.offset;
                if (taken.contains(id) && !sameFrame(taken.value(id), frame))
                    fits = false;
            }
            if (!fits)
                continue;
            for (const FrameLayout &frame : frames)
                taken.insert(record->canId + frame.offset, frame);
            // The pointer is taken before the move empties `record`; the Device itself stays where
            // it is, also when _records grows.
            _modules << Module{record.get(), QLatin1String(kind->name), false};
            _records.push_back(std::move(record));
        }
    }
}

// Defined here because deleting the records needs the complete Device, which the header only
// declares.
Family::~Family() = default;

QByteArray number(double value)
{
    // Also catches negative zero, which compares equal to 0.0.
    if (value == 0.0)
        return "0";
    // Fixed point, which every reader takes; exponents only for what it cannot hold.
    for (int decimals = 0; decimals <= MostDigits; ++decimals) {
        // 0.001 first reads back the same at three decimals, 0.125 likewise.
        const QByteArray text = QByteArray::number(value, 'f', decimals);
        if (text.toDouble() == value)
            return text;
    }
    // Reached by values such as 1e-20, which seventeen decimals still show as zero.
    for (int digits = 1; digits < MostDigits; ++digits) {
        const QByteArray text = QByteArray::number(value, 'g', digits);
        if (text.toDouble() == value)
            return text;
    }
    return QByteArray::number(value, 'g', MostDigits);
}

Result write(const QVector<Module> &modules, const QString &title)
{
    Result result;
    QByteArray frames;
    QByteArray comments;
    QByteArray cycles;
    QByteArray valueNames;
    QStringList nodes;
    QMap<QString, QStringList> nodeTexts;
    QMap<quint32, FrameLayout> written;
    QMap<QString, int> messageNames;

    for (const Module &module : modules) {
        const Device &record = *module.record;
        const ModuleKind *kind = moduleKind(record.kind());
        if (!kind)
            continue;
        // Several modules can share a node, as the modes of one family kind do: the node is listed
        // once and their descriptions are joined.
        if (!nodes.contains(module.node))
            nodes << module.node;
        nodeTexts[module.node] << describe(record, module.present);
        DataStream stream;
        // isSetFrame() below measures identifiers from baseId, and the kind's function may leave
        // it alone, as the IMU's does.
        stream.baseId = record.canId;
        kind->dataStream(record, &stream);
        for (const FrameLayout &frame : frameLayouts(record)) {
            const quint32 id = record.canId + frame.offset;
            // A message identifier can stand in the file once. A repeat with the same layout loses
            // nothing and is passed over; one with another layout is reported in leftOut.
            if (written.contains(id)) {
                if (!sameFrame(written.value(id), frame))
                    result.leftOut << QStringLiteral("%1 %2 at %3").arg(module.node, frame.name, hexId(id));
                continue;
            }
            written.insert(id, frame);
            ++result.frames;
            QString message = module.node + QLatin1Char('_') + frame.name;
            // Keeps message names unique: a second "IMU_Data", at 0x480, becomes "IMU_Data_480".
            if (messageNames.contains(message))
                message += QLatin1Char('_') + hexId(id).mid(2);
            messageNames[message] = 1;
            // The format takes identifiers in decimal: 0x480 is written as 1152.
            const QByteArray idText = QByteArray::number(id);
            frames += "BO_ " + idText + ' ' + message.toLatin1() + ": " + QByteArray::number(DataLength) + ' '
                + module.node.toLatin1() + '\n';
            for (const SignalLayout &value : frame.values) {
                frames += signalLine(value);
                const QString text = valueComment(value);
                if (!text.isEmpty())
                    comments += "CM_ SG_ " + idText + ' ' + value.name.toLatin1() + ' ' + quoted(text) + ";\n";
            }
            frames += '\n';
            comments += "CM_ BO_ " + idText + ' ' + quoted(frame.comment + QStringLiteral("; ") + modeText(record))
                + ";\n";
            // The time in milliseconds from one set to the next: 100 sets a second give 10. Status
            // frames and modules that announce no rate get no line and keep the default of 0.
            if (stream.setsPerSecond > 0.0 && stream.isSetFrame(id))
                cycles += "BA_ \"GenMsgCycleTime\" BO_ " + idText + ' '
                    + QByteArray::number(qRound(1000.0 / stream.setsPerSecond)) + ";\n";
            if (const SignalLayout *mux = frame.selector()) {
                valueNames += "VAL_ " + idText + ' ' + mux->name.toLatin1();
                for (const SelectorName &name : frame.selectorNames)
                    valueNames += ' ' + QByteArray::number(name.value) + ' ' + quoted(name.name);
                valueNames += " ;\n";
            }
        }
    }

    // Order matters from here on: nodes come before the messages that name them, messages before
    // the comments on them, and attribute definitions before the values in `cycles`.
    QByteArray out;
    out += "VERSION " + quoted(QStringLiteral("Korvane Manager " KORVANE_VERSION)) + "\n\n";
    out += "NS_ :\n\tNS_DESC_\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\tBA_DEF_DEF_\n\tVAL_TABLE_\n\tSIG_GROUP_\n\n";
    out += "BS_:\n\n";
    out += "BU_: " + QByteArray(HostNode);
    for (const QString &node : nodes)
        out += ' ' + node.toLatin1();
    out += "\n\n\n";
    out += frames;
    out += "\nCM_ " + quoted(QStringLiteral("Korvane Manager: %1").arg(title)) + ";\n";
    out += "CM_ BU_ " + QByteArray(HostNode) + ' ' + quoted(QStringLiteral("Korvane Manager")) + ";\n";
    for (const QString &node : nodes)
        out += "CM_ BU_ " + node.toLatin1() + ' ' + quoted(nodeTexts.value(node).join(QStringLiteral("; "))) + ";\n";
    out += comments;
    out += "BA_DEF_ \"BusType\" STRING ;\n";
    out += "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\n";
    out += "BA_DEF_DEF_ \"BusType\" \"\";\n";
    out += "BA_DEF_DEF_ \"GenMsgCycleTime\" 0;\n";
    out += "BA_ \"BusType\" \"CAN\";\n";
    out += cycles;
    out += valueNames;
    result.text = out;
    return result;
}

bool writeFile(const QString &path, const QVector<Module> &modules, const QString &title, Result *result,
               QString *error)
{
    *result = write(modules, title);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // leaves an existing file as it was. `result` is filled either way.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(result->text) != result->text.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace Dbc
