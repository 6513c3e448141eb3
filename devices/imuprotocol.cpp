/*
 * Reads and builds the IMU's announcement, information, configuration and zero frames, and
 * describes its data frames as signals and CSV columns. The small functions at the top fit these
 * to the signatures of the ImuKind table, through which code that handles every kind reaches them.
 * A record gets its identifier, ranges and mode from applyImuAnnouncement(), and its filters from
 * two information sub-frames given to applyImuInfo(), the filters sub-frame before the axes one.
 * The device casts are unchecked, so the table's functions may only be given IMU records.
 */
#include "devices/imuprotocol.h"

#include "devices/imu.h"
#include "devices/modulekind.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace {
// Announcement (0x007) layout.
const int AnnSerialByte = 3;
const int AnnVersionByte = 5;
// Byte 2 of the announcement and of configuration frame A.
const int AccelRangeShift = 0;
// Together the three fields fill bits 0 to 4: accel range in 0-1, gyro range in 2-3, mode in 4.
const int GyroRangeShift = 2;
const int CanModeShift = 4;
const int RangeMask = 0x3;
const int CanModeMask = 0x1;
// Information frame (0x014): serial number position by sub-frame.
const int InfoSerialByteFilters = 3;
const int InfoSerialByteAxes = 4;
// Zero command bytes 0-2 and 5.
const quint8 ZeroCommandHead[3] = {0x00, 0x02, 0x04};
const quint8 ZeroCommandTail = 0x06;
const int ZeroSerialByte = 3;
// Configuration frame A has its marker in this same byte; that is what tells the two commands
// apart under their common identifier.
const int ZeroTailByte = 5;
const int TagByte = 6;

// The page's list entries.
const char *const Modes[] = {"Standard", "Compound"};
const char *const AccelRanges[] = {"2G", "4G", "8G", "16G"};
const char *const GyroRanges[] = {"250 deg/sec", "500 deg/sec", "2000 deg/sec"};
// The page's row names.
const int Axes = 3;
const char *const AccelNames[Axes] = {"Lateral", "Longitude", "Vertical"};
const char *const RateNames[Axes] = {"Yaw", "Pitch", "Roll"};
// Their names in a CAN database.
const char *const AccelSignals[Axes] = {"Lateral", "Longitudinal", "Vertical"};
const char *const RateSignals[Axes] = {"Yaw", "Pitch", "Roll"};
// Full scale of each range entry, in g and deg/sec.
const double AccelFullScale[] = {2.0, 4.0, 8.0, 16.0};
// Three entries, while the two-bit field can hold 3: check the index before use, as layoutsOf()
// does.
const double GyroFullScale[] = {250.0, 500.0, 2000.0};
// Standard: accelerations at the base, rates at base + 1; Compound: both at the base.
const quint32 StandardFrames = 0x3;
// Bit k stands for the frame at base + k.
const quint32 CompoundFrames = 0x1;
const int FramesPerSet = 2;
const int AccelDecimals = 3;
const int RateDecimals = 1;
// One bit for each set that decodeFrame() can report, 1 << 0 | 1 << 1 = 0x3: both are needed for a
// row.
const quint32 RowSets = 1u << IMU::DecodedAccel | 1u << IMU::DecodedRate;

// Byte 2: the bits a configuration sets are every field's.
const quint8 SettingsMask = 0x1F;
// Standard at 4G and 250 deg/sec (the factory setting), then every range in
// one mode or the other.
const quint8 LayoutModes[] = {0x01, 0x1B, 0x04, 0x12};
// The names are indexed by the field's raw value, so their order is part of the protocol. Gyro
// range has a two-bit mask but three names; readers must compare with the name count first.
const SettingField SettingFields[] = {
    {"Mode", CanModeShift, CanModeMask, Modes, 2, QT_TRANSLATE_NOOP("ConfigCheck", "mode %1")},
    {"Accel range", AccelRangeShift, RangeMask, AccelRanges, 4, QT_TRANSLATE_NOOP("ConfigCheck", "range %1")},
    {"Gyro range", GyroRangeShift, RangeMask, GyroRanges, 3, QT_TRANSLATE_NOOP("ConfigCheck", "gyro range %1")},
};

// The filters, by SentConfiguration::info index, in the order of frame B.
const int InfoLateral = 0;
const int InfoLongitudinal = 1;
const int InfoVertical = 2;
const int InfoGyro = 3;
const int InfoFieldCount = 4;
// Must agree with the byte order in which imuConfigFrameB() writes the filters.
const int ConfigBFilterByte[InfoFieldCount] = {0, 1, 2, 3};
const char *const InfoFieldNames[InfoFieldCount] = {"lat", "long", "vert", "gyro"};

// The cast is not checked; the device must be of kind KindImu.
const IMU &imuOf(const Device &device)
{
    return static_cast<const IMU &>(device);
}

void applyAnnouncementTo(Device *device, const Announcement &a)
{
    applyImuAnnouncement(static_cast<IMU *>(device), a);
}

// On a frame with an unknown sub-frame number `serialNumber` is left as it was.
bool infoSerial(const quint8 *data, quint16 *serialNumber)
{
    ImuInfo info;
    if (!parseImuInfo(data, &info))
        return false;
    *serialNumber = info.serialNumber;
    return true;
}

// `info` is filled only when parsing succeeds, so the parse has to come first. True means that
// this frame completed the record's information.
bool applyInfoTo(Device *device, const quint8 *data)
{
    ImuInfo info;
    return parseImuInfo(data, &info) && applyImuInfo(static_cast<IMU *>(device), info);
}

quint8 settingsByte(const Device &device)
{
    const IMU &imu = imuOf(device);
    return imuSettingsByte(imu.canMode, imu.gyroRange, imu.accelRange);
}

QList<SettingLine> moreSettings(const Device &device, double)
{
    const IMU &imu = imuOf(device);
    return {{"Lateral filter", QString::number(imu.latFilter)},
            {"Longitudinal filter", QString::number(imu.longFilter)},
            {"Vertical filter", QString::number(imu.vertFilter)},
            {"Gyro filter", QString::number(imu.gyroFilter)}};
}

// The marker has to be tested before the bare identifier, since configuration frame A and the zero
// command share it. Other frames under that identifier are called a zero command without a look at
// their bytes; isImuZeroFrame() is the strict test.
const char *commandName(const CANMessage &frame)
{
    if (frame.id == FrameId::ImuConfigB
        || (frame.id == FrameId::ImuCommand && frame.data[ZeroTailByte] == ImuConfigAMarker))
        return "configuration";
    if (frame.id == FrameId::ImuCommand)
        return "zero command";
    return nullptr;
}

// Each of the two configuration frames fills its own part of `out` and leaves the rest alone, so
// one SentConfiguration can collect both. The masks say which parts have been filled.
bool readConfiguration(const CANMessage &frame, SentConfiguration *out)
{
    if (frame.id == FrameId::ImuCommand && frame.data[ZeroTailByte] == ImuConfigAMarker) {
        out->baseId = bigEndianU16(frame.data);
        out->settings = frame.data[2] & SettingsMask;
        out->settingsMask = SettingsMask;
        return true;
    }
    if (frame.id == FrameId::ImuConfigB) {
        for (int i = 0; i < InfoFieldCount; ++i)
            out->info[i] = frame.data[ConfigBFilterByte[i]];
        // Four filters give (1 << 4) - 1 = 0xF: frame B sets all of them at once.
        out->infoMask = (1u << InfoFieldCount) - 1;
        return true;
    }
    return false;
}

// Sub-frame 0 reports the lateral and gyro filters, sub-frame 1 the
// longitudinal and vertical ones, in bytes 1 and 2.
quint32 infoValues(const quint8 *data, quint8 *values)
{
    ImuInfo info;
    if (!parseImuInfo(data, &info))
        return 0;
    const bool filters = info.subFrame == ImuInfoFilters;
    const int first = filters ? InfoLateral : InfoLongitudinal;
    const int second = filters ? InfoGyro : InfoVertical;
    values[first] = info.first;
    values[second] = info.second;
    // Marks the two entries just written: 0x9 (lateral and gyro) for the filters sub-frame, 0x6
    // (longitudinal and vertical) for the axes one. Both together make 0xF, the mask of a whole
    // frame B.
    return 1u << first | 1u << second;
}

// Leaves baseId to the caller and setsPerSecond at its 0, as the IMU announces no rate; its frames
// therefore get no cycle time in a DBC file.
void streamOf(const Device &device, DataStream *stream)
{
    const bool compound = imuOf(device).canMode == IMU::CanModeCompound;
    stream->setFrameMask = compound ? CompoundFrames : StandardFrames;
    stream->framesPerSet = FramesPerSet;
    stream->lastOffset = compound ? 0 : 1;
}

// The CSV heading and the DBC signal's column both come from here, so the database comment names
// the column exactly as the file has it.
QString accelColumn(int axis)
{
    return QStringLiteral("%1 [g]").arg(QLatin1String(AccelNames[axis]));
}

QString rateColumn(int axis)
{
    return QStringLiteral("%1 [deg/s]").arg(QLatin1String(RateNames[axis]));
}

// Accelerations first, then rates: valuesOf() and decimalsOf() must keep the same order, as the
// three lists are matched by position.
QStringList columnsOf(const Device &)
{
    QStringList out;
    for (int i = 0; i < Axes; ++i)
        out << accelColumn(i);
    for (int i = 0; i < Axes; ++i)
        out << rateColumn(i);
    return out;
}

// Three values from `byte` on; the range is the sensor's full scale, which
// the module never exceeds, the scaling the same in every range.
void addTriple(FrameLayout *frame, int byte, bool rates, double fullScale, int muxValue)
{
    // Each value takes two bytes, so a triple from byte 2 fills bytes 2 to 7. The factor is one
    // over the scale by which decodeTriple() divides, which keeps the database in step with the
    // decoder.
    for (int i = 0; i < Axes; ++i) {
        SignalLayout value = rates ? wordValue(QLatin1String(RateSignals[i]), byte + 2 * i, true, 1.0 / ImuRateScale, rateColumn(i))
                                   : wordValue(QLatin1String(AccelSignals[i]), byte + 2 * i, true, 1.0 / ImuAccelScale, accelColumn(i));
        value.minimum = -fullScale;
        value.maximum = fullScale;
        value.muxValue = muxValue;
        frame->values << value;
    }
}

QVector<FrameLayout> layoutsOf(const Device &device)
{
    const IMU &imu = imuOf(device);
    // Guards the table lookups below. A gyro range of 3 can arrive in an announcement but has no
    // full scale; the empty result means no frames in a DBC file, and Family skips such a mode.
    if (imu.accelRange < 0 || imu.accelRange >= int(sizeof AccelFullScale / sizeof AccelFullScale[0])
        || imu.gyroRange < 0 || imu.gyroRange >= int(sizeof GyroFullScale / sizeof GyroFullScale[0]))
        return {};
    const double accel = AccelFullScale[imu.accelRange];
    const double gyro = GyroFullScale[imu.gyroRange];
    // Two frames, each with its triple in bytes 0 to 5; -1 marks the values as present in every
    // frame.
    if (imu.canMode == IMU::CanModeStandard) {
        FrameLayout accels;
        accels.offset = 0;
        accels.name = QStringLiteral("Accelerations");
        accels.comment = QStringLiteral("Lateral, longitudinal and vertical acceleration");
        addTriple(&accels, 0, false, accel, -1);
        FrameLayout rates;
        rates.offset = 1;
        rates.name = QStringLiteral("Rates");
        rates.comment = QStringLiteral("Yaw, pitch and roll rate");
        addTriple(&rates, 0, true, gyro, -1);
        return {accels, rates};
    }
    if (imu.canMode == IMU::CanModeCompound) {
        FrameLayout both;
        both.offset = 0;
        both.name = QStringLiteral("Data");
        both.comment = QStringLiteral("Accelerations or rates; byte 0 says which");
        // Start bit 7 and length 8 cover the whole of byte 0.
        both.values << selectorValue(QStringLiteral("Set"), 7, 8);
        // Both triples lie in the same bytes; the selector value given with each says when it
        // applies.
        addTriple(&both, 2, false, accel, ImuCompoundAccelSelector);
        addTriple(&both, 2, true, gyro, ImuCompoundRateSelector);
        both.selectorNames << SelectorName{ImuCompoundAccelSelector, QStringLiteral("Accelerations")}
                           << SelectorName{ImuCompoundRateSelector, QStringLiteral("Rates")};
        return {both};
    }
    return {};
}

// The latest accelerations and rates: a row is written once both sets came.
QVector<double> valuesOf(const Device &device, int)
{
    const IMU &imu = imuOf(device);
    QVector<double> out;
    for (int i = 0; i < Axes; ++i)
        out << imu.accel[i];
    for (int i = 0; i < Axes; ++i)
        out << imu.rate[i];
    return out;
}

// Accelerations in steps of 1/1000 g; rates in steps of 1/2.8 deg/s, which
// one decimal tells apart.
QVector<int> decimalsOf(const Device &)
{
    return {AccelDecimals, AccelDecimals, AccelDecimals, RateDecimals, RateDecimals, RateDecimals};
}

Device *create()
{
    return new IMU;
}

QVector<FrameReading> frameReadingsOf(const Device &device, quint32 id, const quint8 *data)
{
    // Decodes into a copy, so looking at a frame does not change the record. The copy keeps canId
    // and canMode, which decodeFrame() needs.
    IMU copy = imuOf(device);
    const double none = std::numeric_limits<double>::quiet_NaN();
    // With NaN everywhere beforehand, what is a number afterwards came from this frame: an
    // acceleration frame leaves three readings and drops the three rates.
    std::fill(std::begin(copy.accel), std::end(copy.accel), none);
    std::fill(std::begin(copy.rate), std::end(copy.rate), none);
    copy.decodeFrame(id, data);
    return readingsOtherThanNaN(valuesOf(copy, 0));
}

} // namespace

// The entries are matched to ModuleKind's fields by position, so a new field there needs its entry
// at the same place here. Neighbours of the same type, such as the message texts, can be swapped
// without the compiler noticing. A nullptr stands where the IMU supplies nothing.
const ModuleKind ImuKind = {
    Device::KindImu,
    "IMU",
    FrameId::ImuRequest,
    ImuRequestText,
    FrameId::ImuAnnouncement,
    FrameId::ImuInfo,
    FrameId::ImuCommand,
    ImuVersionDivisor,
    ImuLowestVersionByte,
    1,
    parseImuAnnouncement,
    applyAnnouncementTo,
    nullptr,
    infoSerial,
    applyInfoTo,
    settingsByte,
    SettingsMask,
    SettingFields,
    int(sizeof SettingFields / sizeof SettingFields[0]),
    nullptr,
    moreSettings,
    commandName,
    FrameId::ImuConfigB,
    isImuZeroFrame,
    nullptr,
    readConfiguration,
    infoValues,
    InfoFieldNames,
    InfoFieldCount,
    QT_TRANSLATE_NOOP("ConfigCheck", "filters %1 %2"),
    streamOf,
    columnsOf,
    valuesOf,
    decimalsOf,
    RowSets,
    create,
    2,
    QT_TRANSLATE_NOOP("Manager", "Incompatible IMU"),
    QT_TRANSLATE_NOOP("Manager", "An IMU was found on the bus, however it is older than version 2.0 "
                                 "and must be managed using the previous version of Korvane Manager."),
    QT_TRANSLATE_NOOP("Manager", "IMU: %1"),
    layoutsOf,
    LayoutModes,
    int(sizeof LayoutModes),
    ImuDefaultBaseId,
    frameReadingsOf,
};

// Mode 1, gyro range 2 and accel range 3 give 0x10 | 0x08 | 0x03 = 0x1B. Each value is cut to its
// field, so an accel range of 4 would be sent as 0: callers must pass values in range.
quint8 imuSettingsByte(int canMode, int gyroRange, int accelRange)
{
    return quint8(((canMode & CanModeMask) << CanModeShift) | ((gyroRange & RangeMask) << GyroRangeShift)
                  | ((accelRange & RangeMask) << AccelRangeShift));
}

Announcement parseImuAnnouncement(const quint8 *data)
{
    return readAnnouncement(Device::KindImu, data, AnnSerialByte, AnnVersionByte);
}

// Compares the raw byte, before it is divided into a version number, so no rounding is involved.
bool isSupportedImuVersion(quint8 versionByte)
{
    return versionByte >= ImuLowestVersionByte;
}

// Takes the settings byte apart the way imuSettingsByte() puts it together. The filters and
// infoReceived are not touched; they depend on the information frames.
void applyImuAnnouncement(IMU *imu, const Announcement &a)
{
    imu->serialNumber = a.serialNumber;
    imu->version = a.version;
    imu->canId = a.baseId;
    imu->accelRange = (a.settings >> AccelRangeShift) & RangeMask;
    imu->gyroRange = (a.settings >> GyroRangeShift) & RangeMask;
    imu->canMode = (a.settings >> CanModeShift) & CanModeMask;
}

bool parseImuInfo(const quint8 *data, ImuInfo *out)
{
    // The serial number sits one byte further on in the axes sub-frame than in the filters one, so
    // the sub-frame has to be known before it can be read.
    int serialByte;
    if (data[0] == ImuInfoFilters)
        serialByte = InfoSerialByteFilters;
    else if (data[0] == ImuInfoAxes)
        serialByte = InfoSerialByteAxes;
    else
        return false;
    // `out` is written only from here on, so a refused frame leaves it unchanged.
    out->subFrame = data[0];
    out->serialNumber = bigEndianU16(data + serialByte);
    out->first = data[1];
    out->second = data[2];
    out->tag = frameTag(data);
    return true;
}

// Returns true once for a record, on the sub-frame that completes it. The serial number is not
// compared here; the caller has to pick the record it belongs to.
bool applyImuInfo(IMU *imu, const ImuInfo &info)
{
    // A complete record ignores further information until infoReceived is cleared, so a repeated
    // frame cannot overwrite the filters.
    if (imu->infoReceived)
        return false;
    if (info.subFrame == ImuInfoFilters) {
        imu->latFilter = info.first;
        imu->gyroFilter = info.second;
        return false;
    }
    if (info.subFrame == ImuInfoAxes) {
        imu->longFilter = info.first;
        imu->vertFilter = info.second;
        // The axes sub-frame completes the record on its own, and a filters sub-frame after it is
        // ignored: the filters one has to be applied first.
        imu->infoReceived = true;
        return true;
    }
    return false;
}

// Identifier in bytes 0-1, settings in 2, serial number in 3-4, marker in 5, tag in 6-7.
// readConfiguration() reads the same places back.
CANMessage imuConfigFrameA(quint16 canId, int canMode, int gyroRange, int accelRange,
                           quint16 serialNumber, quint16 tag)
{
    CANMessage frame(FrameId::ImuCommand);
    putBigEndian16(frame.data, canId);
    frame.data[2] = imuSettingsByte(canMode, gyroRange, accelRange);
    putBigEndian16(frame.data + 3, serialNumber);
    frame.data[5] = ImuConfigAMarker;
    putBigEndian16(frame.data + TagByte, tag);
    return frame;
}

// The four filters push the serial number to bytes 4-5, one further than in frame A; the tag stays
// in 6-7.
CANMessage imuConfigFrameB(quint8 latFilter, quint8 longFilter, quint8 vertFilter,
                           quint8 gyroFilter, quint16 serialNumber, quint16 tag)
{
    CANMessage frame(FrameId::ImuConfigB);
    frame.data[0] = latFilter;
    frame.data[1] = longFilter;
    frame.data[2] = vertFilter;
    frame.data[3] = gyroFilter;
    putBigEndian16(frame.data + 4, serialNumber);
    putBigEndian16(frame.data + TagByte, tag);
    return frame;
}

CANMessage imuConfigFrameB(const IMU &imu, quint16 tag)
{
    return imuConfigFrameB(imu.latFilter, imu.longFilter, imu.vertFilter, imu.gyroFilter,
                           imu.serialNumber, tag);
}

// Shares its identifier and the places of serial number and tag with configuration frame A; byte 5
// holds the zero command's own value instead of the marker.
CANMessage imuZeroFrame(quint16 serialNumber, quint16 tag)
{
    CANMessage frame(FrameId::ImuCommand);
    frame.data[0] = ZeroCommandHead[0];
    frame.data[1] = ZeroCommandHead[1];
    frame.data[2] = ZeroCommandHead[2];
    putBigEndian16(frame.data + ZeroSerialByte, serialNumber);
    frame.data[ZeroTailByte] = ZeroCommandTail;
    putBigEndian16(frame.data + TagByte, tag);
    return frame;
}

// Builds the zero command for the serial number found in the frame, so those bytes match
// themselves and the fixed ones decide. Only bytes 0 to 5 are compared, because the tag in 6-7 may
// be anything.
bool isImuZeroFrame(const CANMessage &frame)
{
    const CANMessage zero = imuZeroFrame(bigEndianU16(frame.data + ZeroSerialByte), 0);
    return frame.id == zero.id && std::memcmp(frame.data, zero.data, ZeroTailByte + 1) == 0;
}
