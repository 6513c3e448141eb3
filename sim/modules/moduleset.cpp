/*
 * Turns the --sim-modules text into module configurations and builds virtual modules from them.
 * The Kinds table ties each kind to its defaults and its factory function, and both the parser and
 * createModule() look kinds up there. parseModuleList() works in passes: it reads the fields of
 * every entry, then refuses duplicate explicit serial numbers, then fills in the missing ones. The
 * caller's list is written only after all passes have succeeded.
 */
#include "sim/modules/moduleset.h"

#include "can/bitrates.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "sim/modules/virtualimu.h"
#include "sim/modules/virtualkelvo8.h"
#include "sim/modules/virtualovira8.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
const int MaxFields = 4;
const int MaxSerial = 65535;
const int MaxFirmwareByte = 255;
const quint32 SeedKindFactor = 65537;

// Gives every module class a plain function of one signature, so that the table can hold it as a
// function pointer.
template<class Module>
std::unique_ptr<VirtualModule> makeModule(const ModuleIdentity &identity)
{
    return std::make_unique<Module>(identity);
}

// The simulator's side of each kind; its name and firmware digits are the
// kind table's. The default list has the modules in this order.
struct KindInfo
{
    int kind;
    quint16 defaultSerial;
    quint8 defaultFirmware;
    std::unique_ptr<VirtualModule> (*create)(const ModuleIdentity &identity);

    // The lookup is dereferenced unchecked, so a kind added to Kinds needs a row in the kind table
    // as well.
    const ModuleKind &row() const { return *moduleKind(kind); }
};
const KindInfo Kinds[] = {
    {Device::KindImu, DefaultImuSerial, DefaultImuFirmware, makeModule<VirtualImu>},
    {Device::KindOvira, DefaultOviraSerial, DefaultOviraFirmware, makeModule<VirtualOvira8>},
    {Device::KindKelvo8, DefaultKelvo8Serial, DefaultKelvo8Firmware, makeModule<VirtualKelvo8>},
};

const KindInfo *kindByName(const QString &name)
{
    for (const KindInfo &info : Kinds) {
        if (name.compare(QLatin1String(info.row().name), Qt::CaseInsensitive) == 0)
            return &info;
    }
    return nullptr;
}

const KindInfo *kindByCode(int kind)
{
    for (const KindInfo &info : Kinds) {
        if (info.kind == kind)
            return &info;
    }
    return nullptr;
}

bool parseSerial(const QString &text, quint16 *serial)
{
    // At most five digits keeps toInt() within range; 99999 still matches and is refused by the
    // check below. 0 is refused too, since it stands for "no serial number given" in the list
    // parser.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return false;
    const int value = text.toInt();
    if (value < 1 || value > MaxSerial)
        return false;
    *serial = quint16(value);
    return true;
}

// "2.1" -> 21 with one decimal, "1.55" -> 155 with two; further digits must be 0.
bool parseFirmware(const QString &text, int decimals, quint8 *firmware)
{
    // The fraction is optional, but a point must be followed by a digit: "2" is accepted and "2."
    // is not.
    static const QRegularExpression version(QStringLiteral("^([0-9]{1,3})(?:\\.([0-9]+))?$"));
    const QRegularExpressionMatch match = version.match(text);
    if (!match.hasMatch())
        return false;
    QString fraction = match.captured(2);
    // Surplus digits are never rounded: with one decimal "2.10" is cut to "2.1" and gives 21,
    // while "2.15" is refused.
    if (fraction.size() > decimals) {
        if (fraction.mid(decimals).count(QLatin1Char('0')) != fraction.size() - decimals)
            return false;
        fraction.truncate(decimals);
    }
    // Short fractions are filled on the right, so "1.5" with two decimals reads as 1.50 and gives
    // 150, not 105.
    while (fraction.size() < decimals)
        fraction.append(QLatin1Char('0'));
    int scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const int value = match.captured(1).toInt() * scale + fraction.toInt();
    // The value has to fit the one version byte: "25.5" with one decimal gives 255 and passes,
    // "25.6" gives 256 and fails.
    if (value > MaxFirmwareByte)
        return false;
    *firmware = quint8(value);
    return true;
}

bool parseBitRate(const QString &text, int *bitRate)
{
    const BitRate *rate = BitRates::ofName(text);
    if (!rate)
        return false;
    *bitRate = rate->bitsPerSecond;
    return true;
}

// Both ranges are 0 to MaxFirmwareByte written with the kind's decimals, so the texts must change
// together with that limit.
QString firmwareRangeText(int decimals)
{
    return decimals == 1 ? QStringLiteral("a version such as 2.1 from 0.0 to 25.5")
                         : QStringLiteral("a version such as 1.55 from 0.00 to 2.55");
}

QString entryError(const QString &entry, const QString &reason)
{
    return QStringLiteral("bad --sim-modules entry '%1': %2").arg(entry, reason);
}

// One parsed entry; serial 0 until the default is given.
struct Entry
{
    // Kept as typed, because the later passes still have to name the entry in their errors.
    QString text;
    ModuleConfig config;
};
}

bool ModuleConfig::operator==(const ModuleConfig &other) const
{
    return kind == other.kind && serialNumber == other.serialNumber
        && firmware == other.firmware && bitRate == other.bitRate;
}

bool parseModuleList(const QString &text, QVector<ModuleConfig> *out, QString *error)
{
    // Returns false so that each failed check can report and leave in one statement; a null error
    // just drops the message.
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (text.trimmed().isEmpty())
        return fail(QStringLiteral("bad --sim-modules list: no modules given"));

    const QStringList entryTexts = text.split(QLatin1Char(','));
    if (entryTexts.size() > MaxSimModules)
        return fail(QStringLiteral("bad --sim-modules list: %1 modules, at most %2 on one bus")
                        .arg(entryTexts.size())
                        .arg(MaxSimModules));
    QVector<Entry> entries;
    for (const QString &rawEntry : entryTexts) {
        const QString entryText = rawEntry.trimmed();
        // An empty entry, as in "imu,,ovira8" or after a trailing comma, is an error, unlike an
        // empty field, which takes its default.
        if (entryText.isEmpty())
            return fail(entryError(entryText, QStringLiteral("empty entry")));
        QStringList fields = entryText.split(QLatin1Char(':'));
        for (QString &field : fields)
            field = field.trimmed();
        if (fields.size() > MaxFields)
            return fail(entryError(entryText, QStringLiteral("too many fields (KIND[:SERIAL[:FIRMWARE[:BITRATE]]])")));

        const KindInfo *info = kindByName(fields[0]);
        if (!info)
            return fail(entryError(entryText, QStringLiteral("unknown kind (imu, ovira8 or kelvo8)")));
        Entry entry;
        entry.text = entryText;
        entry.config.kind = info->kind;
        entry.config.firmware = info->defaultFirmware;
        entry.config.bitRate = DefaultModuleBitRate;
        // An empty field is skipped and keeps what was set above: "imu::2.3" gets firmware 23 and
        // the default bit rate, while its serial number stays 0 for the last pass to fill.
        if (fields.size() > 1 && !fields[1].isEmpty()
            && !parseSerial(fields[1], &entry.config.serialNumber))
            return fail(entryError(entryText, QStringLiteral("serial number must be 1 to 65535")));
        if (fields.size() > 2 && !fields[2].isEmpty()
            && !parseFirmware(fields[2], info->row().firmwareDecimals, &entry.config.firmware))
            return fail(entryError(entryText, QStringLiteral("firmware must be %1")
                                                  .arg(firmwareRangeText(info->row().firmwareDecimals))));
        if (fields.size() > 3 && !fields[3].isEmpty()
            && !parseBitRate(fields[3], &entry.config.bitRate))
            return fail(entryError(entryText, QStringLiteral("bit rate must be %1").arg(BitRates::namesText())));
        entries.append(entry);
    }

    // Serial numbers given explicitly first, so a default never takes one of them.
    for (int i = 0; i < entries.size(); ++i) {
        const ModuleConfig &a = entries[i].config;
        if (a.serialNumber == 0)
            continue;
        // Comparing with earlier entries only makes the error name the later of the two. The same
        // number under different kinds is allowed.
        for (int j = 0; j < i; ++j) {
            const ModuleConfig &b = entries[j].config;
            if (b.kind == a.kind && b.serialNumber == a.serialNumber)
                return fail(entryError(entries[i].text, QStringLiteral("duplicate serial number %1")
                                                            .arg(a.serialNumber)));
        }
    }
    for (int i = 0; i < entries.size(); ++i) {
        ModuleConfig &config = entries[i].config;
        if (config.serialNumber != 0)
            continue;
        // Searches upward from the kind's default. For "imu,imu:1001,imu" the first entry gets
        // 1002, because 1001 was given explicitly, and the third gets 1003. The result is stored
        // in entries at once, so later searches see it. An int can pass 65535 without wrapping,
        // which lets the check after the loop notice that the range has run out.
        int candidate = kindByCode(config.kind)->defaultSerial;
        for (;;) {
            bool taken = false;
            for (const Entry &other : entries)
                taken = taken || (other.config.kind == config.kind && other.config.serialNumber == candidate);
            if (!taken)
                break;
            ++candidate;
        }
        if (candidate > MaxSerial)
            return fail(entryError(entries[i].text, QStringLiteral("no free serial number left")));
        config.serialNumber = quint16(candidate);
    }

    QVector<ModuleConfig> result;
    result.reserve(entries.size());
    for (const Entry &entry : entries)
        result.append(entry.config);
    // A null out makes the call a pure check of the text.
    if (out)
        *out = result;
    return true;
}

bool parseBitRateName(const QString &text, int *bitRate)
{
    return parseBitRate(text, bitRate);
}

QVector<ModuleConfig> defaultModuleList()
{
    QVector<ModuleConfig> list;
    for (const KindInfo &info : Kinds) {
        ModuleConfig config;
        config.kind = info.kind;
        config.serialNumber = info.defaultSerial;
        config.firmware = info.defaultFirmware;
        config.bitRate = DefaultModuleBitRate;
        list.append(config);
    }
    return list;
}

std::unique_ptr<VirtualModule> createModule(const ModuleConfig &config)
{
    ModuleIdentity identity;
    identity.serialNumber = config.serialNumber;
    identity.firmware = config.firmware;
    identity.bitRate = config.bitRate;
    // The factor is larger than any serial number, so modules of different kinds with equal serial
    // numbers start from different seeds, and the same configuration repeats its readings.
    identity.seed = quint32(config.kind) * SeedKindFactor + config.serialNumber;
    const KindInfo *info = kindByCode(config.kind);
    return info ? info->create(identity) : nullptr;
}
