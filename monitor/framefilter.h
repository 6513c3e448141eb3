#pragma once

#include "monitor/monitorframe.h"

#include <QString>
#include <QVector>

// Which frames a view shows. Identifiers are hexadecimal terms separated by
// commas or spaces: "100" one identifier, "200-2FF" a range, "18FF0000/1FFF0000"
// a value and mask; a term after "!" leaves matching frames out. With no
// including term every identifier passes. Error reports pass the identifier
// terms (they have none) and answer only to the kind.
class FrameFilter
{
public:
    enum DirectionChoice { BothDirections, OnlyRx, OnlyTx };
    // Bits of setKinds(): 1 << MonitorFrame::Kind.
    static constexpr unsigned AllKinds = 0x7;

    // False, with the filter unchanged and `error` in plain words, when the
    // text is not a list of terms.
    bool setIdentifiers(const QString &text, QString *error);
    void setDirection(DirectionChoice direction) { _direction = direction; }
    void setKinds(unsigned mask) { _kinds = mask; }
    // Only frames of standard identifiers first..last (a module's frames);
    // cleared with clearModule().
    void setModule(quint32 first, quint32 last);
    void clearModule() { _moduleSet = false; }

    bool accepts(const MonitorFrame &frame) const;

private:
    struct Term
    {
        quint32 value;
        quint32 last; // a range's end; value for one identifier
        quint32 mask; // 0: no mask
        bool exclude;
        bool matches(quint32 id) const;
    };
    QVector<Term> _terms;
    bool _anyInclude = false;
    DirectionChoice _direction = BothDirections;
    unsigned _kinds = AllKinds;
    bool _moduleSet = false;
    quint32 _moduleFirst = 0;
    quint32 _moduleLast = 0;
};
