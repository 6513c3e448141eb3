/*
 * Finds modules by asking one kind per step and judging the frames that come back. The caller
 * sends what nextRequest() returns and passes incoming frames to decide(); both use the tags fixed
 * at construction, which is how an answer is matched to this host's request. Only the step changes
 * afterwards, so judging a frame never disturbs the cycle.
 */
#include "app/discovery.h"

#include "devices/device.h"
#include "devices/oviraprotocol.h"

#include <QRandomGenerator>

namespace {

// The ranges do not overlap and fit quint16: i = 1 gives 15000 to 24999, i = 2 ends at 34999.
quint16 drawTag(int i)
{
    return quint16(i * Discovery::TagSpan + int(QRandomGenerator::global()->bounded(Discovery::TagSpan))
                   + Discovery::TagBase);
}

// Tag i belongs to kind i of these.
const int TagKinds[3] = {Device::KindOvira, Device::KindKelvo8, Device::KindImu};

// The kind asked at each step before the idle one.
const int StepKinds[Discovery::IdleStep] = {Device::KindImu, Device::KindKelvo8, Device::KindOvira};

} // namespace

Discovery::Discovery(KnownCheck known)
    : _known(std::move(known))
{
    for (int i = 0; i < 3; ++i)
        _tags[i] = {TagKinds[i], drawTag(i)};
}

Discovery::Discovery(quint16 oviraTag, quint16 kelvo8Tag, quint16 imuTag, KnownCheck known)
    : _tags{{TagKinds[0], oviraTag}, {TagKinds[1], kelvo8Tag}, {TagKinds[2], imuTag}}, _known(std::move(known))
{
}

quint16 Discovery::tag(int kind) const
{
    for (const KindTag &t : _tags) {
        if (t.kind == kind)
            return t.tag;
    }
    return 0;
}

CANMessage Discovery::nextRequest()
{
    const int step = _step;
    // Advances before the idle return, so the idle step also moves on: 3 wraps to 0.
    _step = (_step + 1) % StepCount;
    if (step == IdleStep)
        return CANMessage();
    const int kind = StepKinds[step];
    return discoveryRequest(kind, tag(kind));
}

Discovery::Verdict Discovery::decide(const CANMessage &frame) const
{
    Verdict verdict;
    // Modules send standard data frames only.
    if (!frame.isStandardData())
        return verdict;
    const int kind = announcementKind(frame.id);
    // Kind 0 must be rejected first, because tag(0) is 0 and would match a frame carrying tag 0.
    if (kind == 0 || frameTag(frame.data) != tag(kind))
        return verdict;
    verdict.announcement = parseAnnouncement(kind, frame.data);
    const Announcement &a = verdict.announcement;
    // An empty _known cannot be called, so it is tested first; without a check no module is Known.
    if (_known && _known(kind, a.serialNumber))
        verdict.decision = Decision::Known;
    else if (!isSupportedVersion(kind, a.versionByte))
        verdict.decision = Decision::Refused;
    else if (kind == Device::KindOvira && isBlankOviraAnnouncement(a))
        verdict.decision = Decision::Ignored;
    else
        verdict.decision = Decision::New;
    return verdict;
}
