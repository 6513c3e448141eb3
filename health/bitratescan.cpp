/*
 * Steps through the bit rates by index and collects the modules heard at each. The caller reports
 * through connected() and announced() what happens at the current rate, and poll() says whether to
 * stay, move on or stop. A _current of -1 makes these inputs do nothing, while the results stay
 * readable for the suggestion.
 */
#include "health/bitratescan.h"

#include <QCoreApplication>

void BitRateScan::start(qint64 nowNs)
{
    for (RateResult &r : _results)
        r = RateResult();
    _current = 0;
    _dwellStartNs = nowNs;
    _results[0].tried = true;
}

void BitRateScan::connected(bool opened, qint64 nowNs)
{
    if (_current < 0)
        return;
    _results[_current].opened = opened;
    // The dwell restarts here, so the time spent connecting does not shorten the listening.
    _dwellStartNs = nowNs;
}

void BitRateScan::announced(int kind, quint16 serialNumber)
{
    if (_current < 0)
        return;
    const Module m{kind, serialNumber};
    QVector<Module> &found = _results[_current].modules;
    if (!found.contains(m))
        found.append(m);
}

BitRateScan::Step BitRateScan::poll(qint64 nowNs)
{
    if (_current < 0)
        return Step::Finished;
    // A rate whose channel would not open has nothing to wait for.
    if (_results[_current].opened && nowNs - _dwellStartNs < DwellNs)
        return Step::Stay;
    if (_current + 1 >= RateCount) {
        _current = -1;
        return Step::Finished;
    }
    ++_current;
    _results[_current].tried = true;
    _dwellStartNs = nowNs;
    // The new rate is not marked opened yet: connected() must come before the next poll(), which
    // would otherwise leave this rate at once.
    return Step::NextRate;
}

void BitRateScan::cancel()
{
    _current = -1;
}

int BitRateScan::suggestedRate() const
{
    int best = -1;
    for (int rate = 0; rate < RateCount; ++rate) {
        const int n = _results[rate].modules.size();
        // Only a larger count replaces the best, so 0, 2, 3, 3 modules suggest index 2.
        if (n > 0 && (best < 0 || n > _results[best].modules.size()))
            best = rate;
    }
    return best;
}

QString BitRateScan::suggestionReason() const
{
    const int best = suggestedRate();
    if (best < 0)
        return QCoreApplication::translate("BitRateScan", "no module answered at any rate");
    int answered = 0;
    int tied = 0;
    for (const RateResult &r : _results) {
        if (!r.modules.isEmpty())
            ++answered;
        if (r.modules.size() == _results[best].modules.size())
            ++tied;
    }
    if (answered == 1)
        return QCoreApplication::translate("BitRateScan", "the only rate that answered");
    if (tied > 1)
        return QCoreApplication::translate("BitRateScan", "the first of the rates with most modules");
    return QCoreApplication::translate("BitRateScan", "most modules answered there");
}
