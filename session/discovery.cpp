/*
 * Asks for modules in a fixed cycle and judges the announcements that come back. Each kind has a
 * 16-bit tag, set at construction, that goes out in its request, and an announcement counts only
 * when it echoes that tag. After construction only nextRequest() changes state, so decide() does
 * not disturb the cycle.
 */
#include "session/discovery.h"

#include "devices/device.h"

#include <QRandomGenerator>

namespace {

// bounded() excludes its limit, so band 1 gives 15000 to 24999. Bands 0 to 5 fit in 16 bits; band
// 6 would run past 65535 and wrap.
quint16 drawTag(int band)
{
    return quint16(band * Discovery::TagSpan + int(QRandomGenerator::global()->bounded(Discovery::TagSpan))
                   + Discovery::TagBase);
}

} // namespace

Discovery::Discovery(KnownCheck known)
    : _known(std::move(known))
{
    for (int i = 0; i < ModuleKindCount; ++i)
        _tags[i] = drawTag(ModuleKinds[i]->tagBand);
}

Discovery::Discovery(quint16 oviraTag, quint16 kelvo8Tag, quint16 imuTag, KnownCheck known)
    : _known(std::move(known))
{
    _tags[moduleKindIndex(Device::KindOvira)] = oviraTag;
    _tags[moduleKindIndex(Device::KindKelvo8)] = kelvo8Tag;
    _tags[moduleKindIndex(Device::KindImu)] = imuTag;
}

quint16 Discovery::tag(int kind) const
{
    const int i = moduleKindIndex(kind);
    return i >= 0 ? _tags[i] : 0;
}

CANMessage Discovery::nextRequest()
{
    const int step = _step;
    // Moved on before the idle return, or the cycle would stop at IdleStep.
    _step = (_step + 1) % StepCount;
    if (step == IdleStep)
        return CANMessage();
    const int kind = ModuleKinds[step]->code;
    return discoveryRequest(kind, tag(kind));
}

Discovery::Verdict Discovery::decide(const CANMessage &frame) const
{
    // Modules send standard data frames only.
    if (!frame.isStandardData())
        return Verdict();
    const ModuleKind *kind = moduleKindOfAnnouncement(frame.id);
    if (!kind || frameTag(frame.data) != tag(kind->code))
        return Verdict();
    return decide(*kind, frame.data);
}

Discovery::Verdict Discovery::decide(const ModuleKind &kind, const quint8 *data) const
{
    Verdict verdict;
    verdict.announcement = kind.parseAnnouncement(data);
    const Announcement &a = verdict.announcement;
    // The order matters: a module with a record stays Known even if its version is not supported.
    // Without a check, none is Known.
    if (_known && _known(kind.code, a.serialNumber))
        verdict.decision = Decision::Known;
    else if (!isSupportedVersion(kind.code, a.versionByte))
        verdict.decision = Decision::Refused;
    else if (kind.ignoresAnnouncement && kind.ignoresAnnouncement(a))
        verdict.decision = Decision::Ignored;
    else
        verdict.decision = Decision::New;
    return verdict;
}
