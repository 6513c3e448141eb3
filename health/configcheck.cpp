#include "health/configcheck.h"

#include "can/bitrates.h"
#include "devices/device.h"
#include "devices/modulekind.h"

#include <QCoreApplication>

namespace {

const char Context[] = "ConfigCheck";
QString tr(const char *text)
{
    return QCoreApplication::translate(Context, text);
}

// A settings field's value by its list entry, or by the kind's text for a
// value the list lacks.
QString fieldText(const SettingField &field, quint8 settings)
{
    const int value = settings >> field.shift & field.mask;
    if (value < field.nameCount)
        return QString::fromLatin1(field.names[value]);
    const QString other = tr(field.otherText);
    return other.contains(QLatin1String("%1")) ? other.arg(value) : other;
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

// The base identifier the module uses, by the kind's rule.
quint16 effectiveBase(int kind, quint16 base, quint8 settings)
{
    const ModuleKind *k = moduleKind(kind);
    return k && k->baseId ? k->baseId(settings, base) : base;
}

} // namespace

QString ConfigCheck::describeSettings(int kind, quint16 baseId, quint8 settings)
{
    QString text = tr("CAN ID %1").arg(idText(effectiveBase(kind, baseId, settings)));
    if (const ModuleKind *k = moduleKind(kind)) {
        for (int i = 0; i < k->settingFieldCount; ++i)
            text = tr("%1, %2").arg(text, fieldText(k->settingFields[i], settings));
    }
    return text;
}

void ConfigCheck::sent(const Device &device, const CANMessage &frame, int busBaud, qint64 nowNs, const QTime &at)
{
    const int kind = device.kind();
    const ModuleKind *k = moduleKind(kind);
    if (!k)
        return;
    // A frame completing the configuration before it (the IMU's filters) is
    // not in the announcement either.
    if (k->configFollowUpId != 0 && frame.id == k->configFollowUpId)
        return;

    _sentNs = nowNs;
    _deadlineNs = nowNs + ConfirmNs;
    _sentAt = at.toString(QStringLiteral("HH:mm:ss"));
    _lastReported.clear();
    _heardAtOld = false;
    _state = State::Waiting;

    if (frame.id == k->commandId && isBitRateChangeText(frame)) {
        _what = What::BitRate;
        _oldBaud = busBaud;
        _newBaud = frame.data[BitRateChangeTextLength];
        _text = tr("Bit rate %1 sent at %2; waiting for the module to leave %3")
                    .arg(baudName(_newBaud), _sentAt, baudName(_oldBaud));
        return;
    }
    if (k->isZeroCommand && k->isZeroCommand(frame)) {
        _what = What::Zero;
        _text = tr("Zero sent at %1; waiting for the module's announcement").arg(_sentAt);
        return;
    }

    _what = What::Settings;
    _settingsMask = k->settingsMask;
    _expectedSettings = k->settingsByte(device);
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
