/*
 * Follows one sent command at a time and judges from the module's later frames whether it took
 * effect. sent() sorts the frame into bit rate, zero or configuration, stores what is expected and
 * enters Waiting. From then on announced(), info() and dataFrame() gather evidence and can confirm
 * early, while tick() gives a verdict when the time is up. Every verdict goes through conclude(),
 * after which these inputs are ignored until sent() starts another check.
 */
#include "health/configcheck.h"

#include "can/bitrates.h"
#include "devices/device.h"
#include "devices/modulekind.h"

#include <QCoreApplication>
#include <QStringList>

#include <cmath>

namespace {

const char Context[] = "ConfigCheck";
// ConfigCheck is no QObject and has no tr() of its own, so this one supplies the translation
// context.
QString tr(const char *text)
{
    return QCoreApplication::translate(Context, text);
}

// A settings field's value by its list entry, or by the kind's text for a
// value the list lacks.
QString fieldText(const SettingField &field, quint8 settings)
{
    // The shift binds tighter than the &, so the field is moved down first and then masked:
    // settings 0xB4 with shift 4 and mask 7 give 0xB & 7 = 3.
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
    // An unknown kind, or one without a rule of its own, uses the given base unchanged.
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

// Slow rates are rounded to a whole period and others to three significant digits: 0.26 reads 1/4
// Hz, 249.87 reads 250 Hz.
QString ConfigCheck::rateText(double setsPerSecond)
{
    if (setsPerSecond <= 0)
        return tr("no data");
    // Below 1 Hz the lists give the period: "1/10 Hz".
    if (setsPerSecond < 0.95)
        return tr("1/%1 Hz").arg(qRound(1.0 / setsPerSecond));
    return tr("%1 Hz").arg(QString::number(setsPerSecond, 'g', 3));
}

namespace {

QString infoText(const ModuleKind &kind, const quint8 *values, quint32 mask)
{
    QStringList names;
    QStringList numbers;
    for (int i = 0; i < kind.infoFieldCount && i < SentConfiguration::MaxInfoFields; ++i) {
        // Bit i of the mask stands for field i, and both lists grow together, so names and numbers
        // keep the same order: mask 0b101 lists fields 0 and 2.
        if (mask >> i & 1u) {
            names << QString::fromLatin1(kind.infoFieldNames[i]);
            numbers << QString::number(values[i]);
        }
    }
    if (names.isEmpty() || !kind.infoText)
        return QString();
    return tr(kind.infoText).arg(names.join(QLatin1Char('/')), numbers.join(QLatin1Char('/')));
}

QString joined(const QString &a, const QString &b)
{
    return a.isEmpty() ? b : b.isEmpty() ? a : tr("%1, %2").arg(a, b);
}

} // namespace

QString ConfigCheck::describeSent(int kind, const SentConfiguration &sent)
{
    const ModuleKind *k = moduleKind(kind);
    if (!k)
        return QString();
    QString text;
    // With no settings bits sent, the CAN ID is left out as well, since describeSettings() writes
    // both.
    if (sent.settingsMask != 0)
        text = describeSettings(kind, sent.baseId, sent.settings);
    text = joined(text, infoText(*k, sent.info, sent.infoMask));
    if (sent.setsPerSecond > 0)
        text = joined(text, rateText(sent.setsPerSecond));
    return text;
}

void ConfigCheck::sent(const Device &device, const CANMessage &frame, int busBaud, qint64 nowNs, const QTime &at)
{
    const int kind = device.kind();
    const ModuleKind *k = moduleKind(kind);
    if (!k)
        return;
    SentConfiguration configuration;
    // The three readings are tried in this order and each rules out the later ones, so a frame has
    // one meaning. A frame that fits none leaves a pending check untouched.
    const bool isBitRate = frame.id == k->commandId && isBitRateChangeText(frame);
    const bool isZero = !isBitRate && k->isZeroCommand && k->isZeroCommand(frame);
    const bool isConfiguration = !isBitRate && !isZero && k->readConfiguration
                              && k->readConfiguration(frame, &configuration);
    if (!isBitRate && !isZero && !isConfiguration)
        return;

    // A frame completing the configuration just before it (the IMU's
    // filters) adds to what is awaited.
    if (isConfiguration && k->configFollowUpId != 0 && frame.id == k->configFollowUpId
        && _state == State::Waiting && _what == What::Settings && _kind == kind) {
        // Only the fields this frame carries are merged. The send time and the wait remain those
        // of the first frame, and reports already received still count.
        for (int i = 0; i < SentConfiguration::MaxInfoFields; ++i) {
            if (configuration.infoMask >> i & 1u)
                _expected.info[i] = configuration.info[i];
        }
        _expected.infoMask |= configuration.infoMask;
        _text = tr("Sent at %1: %2; waiting for the module's announcement")
                    .arg(_sentAt, describeSent(kind, _expected));
        return;
    }

    // A new command replaces a check still pending, and the old evidence must go or it could
    // confirm the new one. The reported base, settings and info values need no reset, because
    // _announcedSeen and _reportedInfoMask say whether they count.
    _kind = kind;
    _sentNs = nowNs;
    _waitStartNs = nowNs;
    _sentAt = at.toString(QStringLiteral("HH:mm:ss"));
    _heardAtOld = false;
    _announcedSeen = false;
    _reportedInfoMask = 0;
    _rateFirstReadNs = -1;
    _rateLastReadNs = -1;
    _rateIntervals = 0;
    _measuredSetsPerSecond = 0.0;
    _expected = SentConfiguration();
    _state = State::Waiting;

    if (isBitRate) {
        _what = What::BitRate;
        _oldBaud = busBaud;
        // The byte right after the text is taken as the new rate, an index in the modules' order.
        _newBaud = frame.data[BitRateChangeTextLength];
        _text = tr("Bit rate %1 sent at %2; waiting for the module to leave %3")
                    .arg(baudName(_newBaud), _sentAt, baudName(_oldBaud));
        return;
    }
    if (isZero) {
        _what = What::Zero;
        _text = tr("Zero sent at %1; waiting for the module's announcement").arg(_sentAt);
        return;
    }
    _what = What::Settings;
    _expected = configuration;
    _text = tr("Sent at %1: %2; waiting for the module's announcement").arg(_sentAt, describeSent(kind, _expected));
}

bool ConfigCheck::reportsMatch() const
{
    // Only the bits sent are compared: with mask 0x0F, a sent 0x03 agrees with a reported 0x53.
    // The base is compared as the kind's rule yields it, not as the raw field.
    if (_expected.settingsMask != 0) {
        const quint8 mask = _expected.settingsMask;
        if (!_announcedSeen || (_reportedSettings & mask) != (_expected.settings & mask)
            || effectiveBase(_kind, _reportedBase, _reportedSettings & mask)
                   != effectiveBase(_kind, _expected.baseId, _expected.settings & mask))
            return false;
    }
    // Each field sent must have been reported at least once; further reported fields do no harm,
    // so expected 0b0011 is covered by 0b0111.
    if ((_reportedInfoMask & _expected.infoMask) != _expected.infoMask)
        return false;
    for (int i = 0; i < SentConfiguration::MaxInfoFields; ++i) {
        if ((_expected.infoMask >> i & 1u) && _reportedInfo[i] != _expected.info[i])
            return false;
    }
    return true;
}

bool ConfigCheck::rateMatches() const
{
    if (_expected.setsPerSecond <= 0)
        return true;
    // The periods are compared, relative to the one sent. For 10 Hz, a measured 9.1 Hz is off by
    // about 0.099 and passes, while 9 Hz is off by 0.111 and fails. Testing for a measurement
    // first also avoids dividing by zero.
    return _measuredSetsPerSecond > 0
        && qAbs(1.0 / _measuredSetsPerSecond - 1.0 / _expected.setsPerSecond) * _expected.setsPerSecond
               <= RateTolerance;
}

// Limited to what was sent: other settings bits and information fields are left out. tick() relies
// on an empty result to tell that nothing relevant was heard.
QString ConfigCheck::reportedText() const
{
    const ModuleKind *k = moduleKind(_kind);
    if (!k)
        return QString();
    QString text;
    if (_expected.settingsMask != 0 && _announcedSeen)
        text = describeSettings(_kind, _reportedBase, _reportedSettings & _expected.settingsMask);
    text = joined(text, infoText(*k, _reportedInfo, _reportedInfoMask & _expected.infoMask));
    return text;
}

void ConfigCheck::concludeIfMatched()
{
    // Runs after each new piece of evidence, so announcement, information frames and rate may
    // arrive in any order and the last one missing confirms.
    if (!reportsMatch() || !rateMatches())
        return;
    QString text = reportedText();
    if (_expected.setsPerSecond > 0)
        text = joined(text, tr("sends at %1").arg(rateText(_measuredSetsPerSecond)));
    conclude(State::Confirmed, tr("Configuration applied: the module reports %1").arg(text));
}

qint64 ConfigCheck::rateWaitNs() const
{
    if (_expected.setsPerSecond <= 0)
        return ConfirmNs;
    const double periodNs = 1e9 / _expected.setsPerSecond;
    // At 1 Hz this is 1 interval and the wait is 0.3 + 3 = 3.3 s; at 1/10 Hz it is 30.3 s. At 10
    // Hz, 2 intervals give 0.3 + 0.4 = 0.7 s, which ConfirmNs raises to 2 s.
    const int intervals = qMax(1, int(std::ceil(double(RateSpanNs) / periodNs)));
    // The first frame of the new rate may come up to a period after the send,
    // and one more period for a module that keeps its old tick once.
    const qint64 wait = SettleNs + qint64(std::ceil(periodNs * (intervals + 2)));
    return qMax(ConfirmNs, wait);
}

void ConfigCheck::announced(const Device &device, const Announcement &a, int busBaud, qint64 nowNs)
{
    // The device is not compared with the one the command went to, so the caller must pass on that
    // module's announcements only.
    Q_UNUSED(device);
    if (_state != State::Waiting)
        return;
    const bool settled = nowNs - _sentNs >= SettleNs;
    switch (_what) {
    case What::Settings:
        // No settling time is asked for here, because the contents decide and a later announcement
        // overwrites an earlier one.
        _announcedSeen = true;
        _reportedBase = a.baseId;
        _reportedSettings = a.settings;
        concludeIfMatched();
        break;
    case What::Zero:
        if (settled)
            conclude(State::Confirmed, tr("Zero sent at %1; the module answered afterwards "
                                          "(it does not report the zero itself)").arg(_sentAt));
        break;
    case What::BitRate:
        // An answer at the new rate concludes at once; one at the old rate is only noted, and
        // tick() weighs it when the wait ends.
        if (busBaud == _newBaud && busBaud != _oldBaud)
            conclude(State::Confirmed, tr("Bit rate %1 applied: the module answers at %1").arg(baudName(_newBaud)));
        else if (busBaud == _oldBaud && settled)
            _heardAtOld = true;
        break;
    case What::None:
        break;
    }
}

void ConfigCheck::info(const Device &device, const quint8 *data, qint64 nowNs)
{
    Q_UNUSED(nowNs);
    if (_state != State::Waiting || _what != What::Settings || _expected.infoMask == 0)
        return;
    const ModuleKind *k = moduleKind(device.kind());
    if (!k || !k->infoValues)
        return;
    quint8 values[SentConfiguration::MaxInfoFields] = {};
    const quint32 carried = k->infoValues(data, values);
    for (int i = 0; i < SentConfiguration::MaxInfoFields; ++i) {
        if (carried >> i & 1u)
            _reportedInfo[i] = values[i];
    }
    // The mask accumulates, so fields spread over several information frames add up to a full
    // report.
    _reportedInfoMask |= carried;
    concludeIfMatched();
}

void ConfigCheck::dataFrame(quint32 id, qint64 readNs, qint64 nowNs)
{
    // Frames read soon after the send may still come at the old rate and would spoil the
    // measurement.
    if (!measuresRate() || nowNs - _sentNs < SettleNs)
        return;
    // One frame a set: the first, at the base identifier the module was sent.
    if (id != effectiveBase(_kind, _expected.baseId, _expected.settings))
        return;
    // Arrival times start over with a new connection.
    if (_rateFirstReadNs < 0 || readNs <= _rateLastReadNs) {
        // The first frame only marks the start; from then on each frame closes one interval.
        _rateFirstReadNs = readNs;
        _rateLastReadNs = readNs;
        _rateIntervals = 0;
        return;
    }
    _rateLastReadNs = readNs;
    ++_rateIntervals;
    const qint64 span = _rateLastReadNs - _rateFirstReadNs;
    const double periodNs = 1e9 / _expected.setsPerSecond;
    if (span < RateSpanNs && double(span) < periodNs * (1.0 - RateTolerance))
        return;
    _measuredSetsPerSecond = 1e9 * _rateIntervals / double(span);
    // A span that missed the new rate measures again from here.
    _rateFirstReadNs = readNs;
    _rateIntervals = 0;
    concludeIfMatched();
}

void ConfigCheck::tick(int busBaud, qint64 nowNs)
{
    if (_state != State::Waiting)
        return;
    if (busBaud < 0) {
        // Nothing is heard while disconnected: the wait begins again afterwards.
        _waitStartNs = nowNs;
        return;
    }
    if (nowNs < _waitStartNs + ConfirmNs)
        return;
    switch (_what) {
    case What::Settings: {
        // Tells apart silence, differing contents, and matching contents with the wrong rate. In
        // the last case the check stays Waiting until rateWaitNs() is over, since a slow rate can
        // need longer than ConfirmNs.
        const QString reported = reportedText();
        if (reported.isEmpty()) {
            conclude(State::NotConfirmed, tr("Not confirmed after 2 s: the module did not announce itself"));
        } else if (!reportsMatch()) {
            conclude(State::NotConfirmed, tr("Not confirmed after 2 s: the module still reports %1").arg(reported));
        } else if (nowNs >= _waitStartNs + rateWaitNs()) {
            // Reported as sent, but the data do not come at the rate sent.
            const QString seconds = QString::number(std::ceil(double(rateWaitNs()) / 1e9));
            conclude(State::NotConfirmed,
                     _measuredSetsPerSecond > 0
                         ? tr("Not confirmed after %1 s: the module reports %2 but sends at %3")
                               .arg(seconds, reported, rateText(_measuredSetsPerSecond))
                         : tr("Not confirmed after %1 s: the module reports %2 but sends fewer than two sets at %3")
                               .arg(seconds, reported,
                                    idText(effectiveBase(_kind, _expected.baseId, _expected.settings))));
        }
        break;
    }
    case What::Zero:
        // An answer after the settling time would already have confirmed the zero and ended the
        // wait.
        conclude(State::NotConfirmed, tr("Not confirmed after 2 s: the module did not announce itself"));
        break;
    case What::BitRate:
        // On the old rate an answer means the change was not taken, while silence is read as the
        // module having left. On a different rate, an answer at the new one would already have
        // concluded the check, so silence there counts as failure.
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
    // Leaving Waiting also turns measuresRate() off. _what is kept, so requestedBaud() still names
    // the rate after the verdict.
    _state = state;
    _text = text;
}
