#pragma once

#include "devices/datastream.h"
#include "devices/protocol.h"
#include "devices/signallayout.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

class CANMessage;
class Device;

// One field of a kind's settings byte (byte 2 of the announcement): the value
// is (byte >> shift) & mask, shown as names[value].
struct SettingField
{
    const char *key;          // the CSV header key: "Mode"
    int shift;
    int mask;
    const char *const *names; // the page's list entries, value 0 first
    int nameCount;
    // How the configuration check names a value outside the list ("mode %1",
    // the value in %1), translated in the context "ConfigCheck".
    const char *otherText;
};

// What a configuration frame asks of the module, read from the frame itself
// (the record may not hold it yet, or any more).
struct SentConfiguration
{
    static constexpr int MaxInfoFields = 4;
    // What the announcement reports: the base identifier as the frame carries
    // it and the bits of the settings byte the frame sets (settingsMask 0: none).
    quint16 baseId = 0;
    quint8 settings = 0;
    quint8 settingsMask = 0;
    // What the information frames report (the IMU's filters): bit k of
    // infoMask is set when the frame sets info[k].
    quint8 info[MaxInfoFields] = {};
    quint32 infoMask = 0;
    // A rate the module reports nowhere but in its data (a Kelvo8's transmit
    // period), in sets a second; 0 when the frame asks none.
    double setsPerSecond = 0.0;
};

// One reading a data frame carries: its column in ModuleKind::columns() and value.
struct FrameReading
{
    int column;
    double value;
};

// The readings of `values` that are not NaN: a kind's frameReadings() fills
// a copy's readings with NaN, decodes the frame into it and keeps what came.
QVector<FrameReading> readingsOtherThanNaN(const QVector<double> &values);

// A CSV header line beyond the settings byte's fields: key and value.
using SettingLine = QPair<const char *, QString>;

// Everything the host knows about one kind of module, in one place. Each
// kind's row lives in its own protocol file; moduleKind() finds it by code.
struct ModuleKind
{
    int code;         // Device::Kind*
    const char *name; // "IMU", "Ovira8", "Kelvo8": tabs, CSV files, health lines

    // Discovery: the request the host sends and the announcement it answers with.
    quint32 requestId;
    const char *requestText; // bytes 0-5 of the request
    quint32 announcementId;
    // Information frames that complete a new record after its announcement
    // (0 for none); the page gets its record only once they are complete.
    quint32 infoId;
    quint32 commandId; // the bit-rate change frame's identifier

    // Firmware: version = byte / divisor; managed from lowestVersionByte on;
    // the digits after the point the byte holds.
    float versionDivisor;
    quint8 lowestVersionByte;
    int firmwareDecimals;

    Announcement (*parseAnnouncement)(const quint8 *data);
    // Fills a new record of this kind from its announcement.
    void (*applyAnnouncement)(Device *device, const Announcement &announcement);
    // An announcement discovery passes over (null: none).
    bool (*ignoresAnnouncement)(const Announcement &announcement);
    // Reads an information frame: false when it is none (the frame is then
    // ignored); else its serial number. Null when infoId is 0.
    bool (*infoSerial)(const quint8 *data, quint16 *serialNumber);
    // Stores an information frame in the record; true when it completed it.
    bool (*applyInfo)(Device *device, const quint8 *data);

    // Settings: the settings byte as the record's fields would announce it,
    // the bits of it a configuration sets, and the fields it holds.
    quint8 (*settingsByte)(const Device &device);
    quint8 settingsMask;
    const SettingField *settingFields;
    int settingFieldCount;
    // The base identifier the module uses for an announced base and settings
    // byte (null: the announced base).
    quint16 (*baseId)(quint8 settings, quint16 announcedBase);
    // CSV header lines after the settings byte's fields. `toldSetsPerSecond`:
    // the rate a configuration the host sent set, for a kind whose
    // announcement carries none (0 when none was told).
    QList<SettingLine> (*moreSettings)(const Device &device, double toldSetsPerSecond);

    // Host frames: "configuration" or "zero command" for a frame sent to this
    // kind, null for any other command.
    const char *(*commandName)(const CANMessage &frame);
    // A frame that completes the configuration frame sent before it (0: none).
    quint32 configFollowUpId;
    // The zero command (null: the kind has none).
    bool (*isZeroCommand)(const CANMessage &frame);
    // Sets a second a configuration frame tells (the module does not announce
    // its rate); false when the frame tells nothing. Null: never.
    bool (*sentSetsPerSecond)(const CANMessage &frame, double *setsPerSecond);
    // Reads a configuration frame sent to this kind: false for any other
    // frame (a zero command, a bit-rate change).
    bool (*readConfiguration)(const CANMessage &frame, SentConfiguration *out);
    // The values an information frame reports, by SentConfiguration::info
    // index: returns the mask of those it carries (0 for none). Null when
    // infoId is 0. The check names them with infoText ("filters %1 %2": the
    // names of infoFieldNames, then the values, each joined by '/'),
    // translated in the context "ConfigCheck".
    quint32 (*infoValues)(const quint8 *data, quint8 *values);
    const char *const *infoFieldNames;
    int infoFieldCount;
    const char *infoText;

    // Data layout: the frames of a set, the reading columns with their units
    // and the record's latest values in column order.
    void (*dataStream)(const Device &device, DataStream *stream);
    QStringList (*columns)(const Device &device);
    QVector<double> (*values)(const Device &device, int set);
    // Digits after the point of each column: the module's own resolution,
    // enough to tell every step of its raw value apart and no more.
    QVector<int> (*decimals)(const Device &device);
    // The decoded sets (bit 1 << set) that make one CSV row: the row is
    // written at the highest of them, which the module sends last, when the
    // others came before it (the IMU's accelerations, then its rates).
    quint32 rowSets;

    // A new, empty record of this kind.
    Device *(*create)();

    // Discovery tags of this kind are drawn from
    // [5000 + tagBand * 10000, 5000 + (tagBand + 1) * 10000).
    int tagBand;
    // What the main window says of the kind, translated in the context
    // "Manager": the refusal of firmware too old and the tab's title (%1: serial).
    const char *refusalTitle;
    const char *refusalText;
    const char *tabTitle;

    // Data frames as a CAN database describes them, in the record's mode;
    // empty for a mode the module does not define. The decoders above read
    // the same frames: a test holds the two to the same values.
    QVector<FrameLayout> (*frameLayouts)(const Device &device);
    // Settings bytes of the modes whose frames differ in layout, scaling or
    // range, the module's factory setting first.
    const quint8 *layoutModes;
    int layoutModeCount;
    // The base identifier a module leaves the factory with.
    quint16 defaultBaseId;
    // The readings one data frame carries, decoded on a copy of `device`
    // (the record itself is left alone): column index (of columns()) and
    // value; empty when the frame carries none.
    QVector<FrameReading> (*frameReadings)(const Device &device, quint32 id, const quint8 *data);
};

const int ModuleKindCount = 3;
// Every kind, by code.
extern const ModuleKind *const ModuleKinds[ModuleKindCount];

// The last identifier a standard frame can carry.
const quint32 LastStandardId = 0x7FF;

// The highest identifier the module's frames use once it has taken a
// configuration with `baseId` and `settings` (as it would announce them): the
// kind's base rule and the last offset of its data layout in that mode. -1
// for an unknown kind.
qint64 highestFrameId(int kind, quint16 baseId, quint8 settings);

// The row of a kind code; null for an unknown code.
const ModuleKind *moduleKind(int code);
// Position of a kind in ModuleKinds, -1 for an unknown code.
int moduleKindIndex(int code);
// The kind whose announcement uses `id`; null for any other identifier.
const ModuleKind *moduleKindOfAnnouncement(quint32 id);
// The kind whose discovery request `frame`'s identifier and bytes 0-5 are; null for none.
const ModuleKind *moduleKindOfRequest(quint32 id, const quint8 *data);
