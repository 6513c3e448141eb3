#pragma once

#include <QtGlobal>

// Gathers the sets of one reading row. A row ends at the highest of the
// kind's row sets (ModuleKind::rowSets), the one the module sends last; it
// is whole when every one of them came since the last row ended, and a row
// that missed a set is dropped rather than joined to the next one's.
class RowAssembler
{
public:
    enum class Step { Gathering, Whole, Broken };

    // `set` (0..31) was decoded; `wanted` is the kind's rowSets mask.
    Step add(quint32 wanted, int set)
    {
        if (set < 0 || set >= 32)
            return Step::Gathering;
        const quint32 bit = 1u << set;
        _seen |= bit;
        if (bit <= (wanted >> 1) || bit > wanted)
            return Step::Gathering;
        const bool whole = (_seen & wanted) == wanted;
        _seen = 0;
        return whole ? Step::Whole : Step::Broken;
    }
    void reset() { _seen = 0; }

private:
    quint32 _seen = 0;
};
