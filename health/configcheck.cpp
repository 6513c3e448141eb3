#include "health/configcheck.h"

#include "can/bitrates.h"
#include "devices/imu.h"
#include "devices/imuprotocol.h"
#include "devices/kelvo8.h"
#include "devices/kelvo8protocol.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"

#include <QCoreApplication>

namespace {

const char Context[] = "ConfigCheck";
QString tr(const char *text)
{
    return QCoreApplication::translate(Context, text);
}

// Byte 2 of the announcement: the bits the host sets in a configuration.
const quint8 ImuSettingsMask = 0x1F;    // mode bit 4, gyro bits 2-3, accel bits 0-1
const quint8 OviraSettingsMask = 0x1F;  // mode bits 3-4, rate bits 0-2 (bit 5 is the module's flag)
const quint8 Kelvo8SettingsMask = 0xFF; // the output mode

const char *const OviraModes[] = {"Pressure", "Voltage", "Both"};
const char *const ImuModes[] = {"Standard", "Compound"};
const char *const ImuAccelRanges[] = {"2G", "4G", "8G", "16G"};
const char *const ImuGyroRanges[] = {"250 deg/sec", "500 deg/sec", "2000 deg/sec"};
const char *const Kelvo8Modes[] = {"D888 Mode @ ID 0x0F0", "D888 Mode @ ID 0x0F4", "D888 Mode @ ID 0x0F8",
                                   "D888 Mode @ ID 0x0FC", "Standard Mode - Temp Celcius",
                                   "Standard Mode - Millivolts"};

template<size_t N>
QString entry(const char *const (&names)[N], int index, const char *otherText)
{
    if (index >= 0 && size_t(index) < N)
        return QString::fromLatin1(names[index]);
    return tr(otherText).arg(index);
}

QString baudName(int baud)
{
    const QString name = BitRates::name(ModuleRateIndex{baud});
    return name.isEmpty() ? tr("another rate") : name;
}

QString idText(quint16 id)
{
    return QStringLiteral("0x%1").arg(id, 3, 16, QLatin1Char('0'));
}

bool isBitRateChange(const CANMessage &frame)
{
    return memcmp(frame.data, BitRateChangeText, BitRateChangeTextLength) == 0;
}

bool isImuZero(const CANMessage &frame)
{
    const CANMessage zero = imuZeroFrame(bigEndianU16(frame.data + 3), 0);
    return frame.id == zero.id && memcmp(frame.data, zero.data, 6) == 0;
}

// The base identifier the module uses, by the kind's rule.
quint16 effectiveBase(int kind, quint16 base, quint8 settings)
{
    return kind == Device::KindKelvo8 ? kelvo8BaseId(settings, base) : base;
}

} // namespace

QString ConfigCheck::describeSettings(int kind, quint16 baseId, quint8 settings)
{
    const QString id = tr("CAN ID %1").arg(idText(effectiveBase(kind, baseId, settings)));
    switch (kind) {
    case Device::KindOvira:
        return tr("%1, %2, %3 Hz")
            .arg(id, entry(OviraModes, settings >> 3 & 0x3, "mode %1"))
            .arg(oviraTransmitRateHz(settings & 0x7));
    case Device::KindImu:
        return tr("%1, %2, %3, %4")
            .arg(id, entry(ImuModes, settings >> 4 & 0x1, "mode %1"),
                 entry(ImuAccelRanges, settings & 0x3, "range %1"),
                 entry(ImuGyroRanges, settings >> 2 & 0x3, "gyro range %1"));
    case Device::KindKelvo8:
        return tr("%1, %2").arg(id, entry(Kelvo8Modes, settings, "output mode %1"));
    default:
        return id;
    }
}

void ConfigCheck::sent(const Device &device, const CANMessage &frame, int busBaud, qint64 nowNs, const QTime &at)
{
    const int kind = device.kind();
    // The IMU's filter frame follows its frame A; the announcement does not carry filters.
    if (kind == Device::KindImu && frame.id == FrameId::ImuConfigB)
        return;

    _sentNs = nowNs;
    _deadlineNs = nowNs + ConfirmNs;
    _sentAt = at.toString(QStringLiteral("HH:mm:ss"));
    _lastReported.clear();
    _heardAtOld = false;
    _state = State::Waiting;

    if (frame.id == bitRateCommandId(kind) && isBitRateChange(frame)) {
        _what = What::BitRate;
        _oldBaud = busBaud;
        _newBaud = frame.data[BitRateChangeTextLength];
        _text = tr("Bit rate %1 sent at %2; waiting for the module to leave %3")
                    .arg(baudName(_newBaud), _sentAt, baudName(_oldBaud));
        return;
    }
    if (kind == Device::KindImu && isImuZero(frame)) {
        _what = What::Zero;
        _text = tr("Zero sent at %1; waiting for the module's announcement").arg(_sentAt);
        return;
    }

    _what = What::Settings;
    switch (kind) {
    case Device::KindOvira: {
        const auto &o = static_cast<const Ovira &>(device);
        _expectedSettings = quint8(o.canMode << 3 | o.transmitRate);
        _settingsMask = OviraSettingsMask;
        break;
    }
    case Device::KindImu: {
        const auto &i = static_cast<const IMU &>(device);
        _expectedSettings = quint8(i.canMode << 4 | i.gyroRange << 2 | i.accelRange);
        _settingsMask = ImuSettingsMask;
        break;
    }
    case Device::KindKelvo8:
        _expectedSettings = static_cast<const Kelvo8 &>(device).outputMode;
        _settingsMask = Kelvo8SettingsMask;
        break;
    default:
        _state = State::Idle;
        _what = What::None;
        return;
    }
    _expectedSettings &= _settingsMask;
    _expectedBase = effectiveBase(kind, device.canId, _expectedSettings);
    _text = tr("Sent at %1: %2; waiting for the module's announcement")
                .arg(_sentAt, describeSettings(kind, device.canId, _expectedSettings));
}

void ConfigCheck::announced(const Device &device, const Announcement &a, int busBaud, qint64 nowNs)
{
    if (_state != State::Waiting)
        return;
    const bool settled = nowNs - _sentNs >= SettleNs;
    switch (_what) {
    case What::Settings: {
        const quint8 reported = a.settings & _settingsMask;
        _lastReported = describeSettings(device.kind(), a.baseId, reported);
        if (reported == _expectedSettings && effectiveBase(device.kind(), a.baseId, reported) == _expectedBase)
            conclude(State::Confirmed, tr("Configuration applied: the module reports %1").arg(_lastReported));
        break;
    }
    case What::Zero:
        if (settled)
            conclude(State::Confirmed, tr("Zero sent at %1; the module answered afterwards "
                                          "(it does not report the zero itself)").arg(_sentAt));
        break;
    case What::BitRate:
        if (busBaud == _newBaud && busBaud != _oldBaud)
            conclude(State::Confirmed, tr("Bit rate %1 applied: the module answers at %1").arg(baudName(_newBaud)));
        else if (busBaud == _oldBaud && settled)
            _heardAtOld = true;
        break;
    case What::None:
        break;
    }
}

void ConfigCheck::tick(int busBaud, qint64 nowNs)
{
    if (_state != State::Waiting)
        return;
    if (busBaud < 0) {
        // Nothing is heard while disconnected: the wait begins again afterwards.
        _deadlineNs = nowNs + ConfirmNs;
        return;
    }
    if (nowNs < _deadlineNs)
        return;
    switch (_what) {
    case What::Settings:
        if (_lastReported.isEmpty())
            conclude(State::NotConfirmed, tr("Not confirmed after 2 s: the module did not announce itself"));
        else
            conclude(State::NotConfirmed, tr("Not confirmed after 2 s: the module still reports %1").arg(_lastReported));
        break;
    case What::Zero:
        conclude(State::NotConfirmed, tr("Not confirmed after 2 s: the module did not announce itself"));
        break;
    case What::BitRate:
        if (busBaud == _oldBaud && _heardAtOld)
            conclude(State::NotConfirmed, tr("Not confirmed after 2 s: the module still answers at %1")
                                              .arg(baudName(_oldBaud)));
        else if (busBaud == _oldBaud)
            conclude(State::Confirmed, tr("Bit rate change taken: the module no longer answers at %1; "
                                          "Initialize at %2 to reach it")
                                           .arg(baudName(_oldBaud), baudName(_newBaud)));
        else
            conclude(State::NotConfirmed, tr("Not confirmed after 2 s: the module does not answer at %1")
                                              .arg(baudName(busBaud)));
        break;
    case What::None:
        break;
    }
}

void ConfigCheck::conclude(State state, const QString &text)
{
    _state = state;
    _text = text;
}
