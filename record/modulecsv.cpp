#include "record/modulecsv.h"

#include "can/bitrates.h"
#include "can/canmessage.h"
#include "devices/device.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "devices/kelvo8.h"
#include "devices/ovira.h"
#include "devices/protocol.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const int PortCount = 8;
const int ImuAxes = 3;
const char *const ImuModes[] = {"Standard", "Compound"};
const char *const ImuAccelRanges[] = {"2G", "4G", "8G", "16G"};
const char *const ImuGyroRanges[] = {"250 deg/sec", "500 deg/sec", "2000 deg/sec"};
// The page's row names.
const char *const ImuAccelNames[ImuAxes] = {"Lateral", "Longitude", "Vertical"};
const char *const ImuRateNames[ImuAxes] = {"Yaw", "Pitch", "Roll"};
const char *const OviraModes[] = {"Pressure", "Voltage", "Both"};
const char *const OviraRates[] = {"1000 Hz", "500 Hz", "250 Hz", "125 Hz", "100 Hz"};
const char *const Kelvo8Modes[] = {"D888 Mode @ ID 0x0F0", "D888 Mode @ ID 0x0F4", "D888 Mode @ ID 0x0F8",
                                   "D888 Mode @ ID 0x0FC", "Standard Mode - Temp Celcius",
                                   "Standard Mode - Millivolts"};
const int ZeroTailByte = 5;

template<int N>
QString entry(const char *const (&texts)[N], int index)
{
    if (index >= 0 && index < N)
        return QString::fromLatin1(texts[index]);
    return QStringLiteral("unknown (%1)").arg(index);
}

// A rate in the modules' order, as entry() names a setting.
QString rateName(int moduleIndex)
{
    const QString name = BitRates::name(ModuleRateIndex{moduleIndex});
    return name.isEmpty() ? QStringLiteral("unknown (%1)").arg(moduleIndex) : name;
}

void addSetting(QByteArray *out, const char *key, const QString &value)
{
    out->append("# ");
    out->append(key);
    out->append(',');
    out->append(ModuleCsv::field(value));
    out->append('\n');
}

double none()
{
    return std::numeric_limits<double>::quiet_NaN();
}

bool ovKpa(const Ovira *o) { return o->canMode != Ovira::CanModeVoltage; }
bool ovVolts(const Ovira *o) { return o->canMode == Ovira::CanModeVoltage || o->canMode == Ovira::CanModeBoth; }

} // namespace

namespace ModuleCsv {

QString kindName(int kind)
{
    switch (kind) {
    case Device::KindImu: return QStringLiteral("IMU");
    case Device::KindOvira: return QStringLiteral("Ovira8");
    case Device::KindKelvo8: return QStringLiteral("Kelvo8");
    default: return QString();
    }
}

QString moduleName(const Device *device)
{
    return QStringLiteral("%1-%2").arg(kindName(device->kind())).arg(device->serialNumber);
}

QByteArray settingsBlock(const Device *device)
{
    QByteArray out;
    addSetting(&out, "Kind", kindName(device->kind()));
    addSetting(&out, "Serial", QString::number(device->serialNumber));
    addSetting(&out, "Firmware", QString::number(double(device->version), 'f', 2));
    addSetting(&out, "CAN ID", QStringLiteral("0x%1").arg(QString::number(device->canId, 16).toUpper().rightJustified(3, QLatin1Char('0'))));
    addSetting(&out, "Bit rate", rateName(device->baudIndex));
    switch (device->kind()) {
    case Device::KindImu: {
        auto *imu = static_cast<const IMU *>(device);
        addSetting(&out, "Mode", entry(ImuModes, imu->canMode));
        addSetting(&out, "Accel range", entry(ImuAccelRanges, imu->accelRange));
        addSetting(&out, "Gyro range", entry(ImuGyroRanges, imu->gyroRange));
        addSetting(&out, "Lateral filter", QString::number(imu->latFilter));
        addSetting(&out, "Longitudinal filter", QString::number(imu->longFilter));
        addSetting(&out, "Vertical filter", QString::number(imu->vertFilter));
        addSetting(&out, "Gyro filter", QString::number(imu->gyroFilter));
        break;
    }
    case Device::KindOvira: {
        auto *ovira = static_cast<const Ovira *>(device);
        addSetting(&out, "Mode", entry(OviraModes, ovira->canMode));
        addSetting(&out, "Rate", entry(OviraRates, ovira->transmitRate));
        addSetting(&out, "Config flag", QString::number(ovira->configFlag));
        break;
    }
    case Device::KindKelvo8: {
        auto *kelvo8 = static_cast<const Kelvo8 *>(device);
        addSetting(&out, "Mode", entry(Kelvo8Modes, kelvo8->outputMode));
        // The announcement carries no transmit rate.
        addSetting(&out, "Rate", Kelvo8::isD888Mode(kelvo8->outputMode) ? QStringLiteral("fixed (D888)")
                                                                         : QStringLiteral("not announced"));
        break;
    }
    default:
        break;
    }
    return out;
}

QStringList columns(const Device *device)
{
    QStringList out;
    switch (device->kind()) {
    case Device::KindImu:
        for (const char *name : ImuAccelNames)
            out << QStringLiteral("%1 [g]").arg(QLatin1String(name));
        for (const char *name : ImuRateNames)
            out << QStringLiteral("%1 [deg/s]").arg(QLatin1String(name));
        break;
    case Device::KindOvira: {
        auto *ovira = static_cast<const Ovira *>(device);
        for (int i = 0; i < PortCount; ++i) {
            if (ovKpa(ovira))
                out << QStringLiteral("Port %1 [kPa]").arg(i + 1);
            if (ovVolts(ovira))
                out << QStringLiteral("Port %1 [V]").arg(i + 1);
        }
        out << QStringLiteral("Battery [V]") << QStringLiteral("Board Temp [deg C]");
        break;
    }
    case Device::KindKelvo8: {
        auto *kelvo8 = static_cast<const Kelvo8 *>(device);
        const QString unit = kelvo8->outputMode == Kelvo8::ModeMillivolts ? QStringLiteral("mV")
                                                                          : QStringLiteral("deg C");
        for (int i = 0; i < PortCount; ++i)
            out << QStringLiteral("Port %1 [%2]").arg(i + 1).arg(unit);
        out << QStringLiteral("Battery [V]") << QStringLiteral("Board Temp [deg C]");
        break;
    }
    default:
        break;
    }
    return out;
}

QVector<double> values(const Device *device, int set)
{
    QVector<double> out;
    switch (device->kind()) {
    case Device::KindImu: {
        auto *imu = static_cast<const IMU *>(device);
        for (int i = 0; i < ImuAxes; ++i)
            out << (set == IMU::DecodedAccel ? imu->accel[i] : none());
        for (int i = 0; i < ImuAxes; ++i)
            out << (set == IMU::DecodedRate ? imu->rate[i] : none());
        break;
    }
    case Device::KindOvira: {
        auto *ovira = static_cast<const Ovira *>(device);
        for (int i = 0; i < PortCount; ++i) {
            if (ovKpa(ovira))
                out << ovira->pressure[i];
            if (ovVolts(ovira))
                out << ovira->voltage[i];
        }
        out << ovira->batteryVolts << ovira->boardTemp;
        break;
    }
    case Device::KindKelvo8: {
        auto *kelvo8 = static_cast<const Kelvo8 *>(device);
        for (int i = 0; i < PortCount; ++i)
            out << kelvo8->channel[i];
        out << kelvo8->batteryVolts << kelvo8->boardTemp;
        break;
    }
    default:
        break;
    }
    return out;
}

QString commandName(int kind, const CANMessage &frame)
{
    if (std::memcmp(frame.data, BitRateChangeText, BitRateChangeTextLength) == 0)
        return QStringLiteral("bit-rate change to %1").arg(rateName(frame.data[BitRateChangeTextLength]));
    switch (kind) {
    case Device::KindImu:
        if (frame.id == FrameId::ImuConfigB || (frame.id == FrameId::ImuCommand && frame.data[ZeroTailByte] == ImuConfigAMarker))
            return QStringLiteral("configuration");
        if (frame.id == FrameId::ImuCommand)
            return QStringLiteral("zero command");
        break;
    case Device::KindOvira:
        if (frame.id == FrameId::OviraConfig)
            return QStringLiteral("configuration");
        break;
    case Device::KindKelvo8:
        if (frame.id == FrameId::Kelvo8Command)
            return QStringLiteral("configuration");
        break;
    default:
        break;
    }
    return QStringLiteral("command");
}

QByteArray field(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\n') && !utf8.contains('\r'))
        return utf8;
    utf8.replace("\"", "\"\"");
    return '"' + utf8 + '"';
}

} // namespace ModuleCsv
