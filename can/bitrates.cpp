/*
 * Answers questions about bit rates from the constant table BitRates::Rows. Each lookup by index,
 * rate, code or name is one scan with its own match test, and the conversions and getters read a
 * field of the row found. A key in no row gives a null row, which they turn into {-1}, 0 or an
 * empty string.
 */
#include "can/bitrates.h"

#include <QStringList>

namespace {

// The first matching row wins, so a key must stay unique in the table. The pointer refers to the
// table itself: callers don't free it.
template<class Match>
const BitRate *find(Match match)
{
    for (const BitRate &row : BitRates::Rows) {
        if (match(row))
            return &row;
    }
    return nullptr;
}

} // namespace

namespace BitRates {

bool isValid(BusRateIndex index)
{
    return of(index) != nullptr;
}

bool isValid(ModuleRateIndex index)
{
    return of(index) != nullptr;
}

const BitRate *of(BusRateIndex index)
{
    return find([index](const BitRate &row) { return row.bus == index; });
}

const BitRate *of(ModuleRateIndex index)
{
    return find([index](const BitRate &row) { return row.module == index; });
}

const BitRate *ofBitsPerSecond(int bitsPerSecond)
{
    return find([bitsPerSecond](const BitRate &row) { return row.bitsPerSecond == bitsPerSecond; });
}

const BitRate *ofCode(quint16 code)
{
    return find([code](const BitRate &row) { return row.code == code; });
}

const BitRate *ofName(const QString &name)
{
    return find([&name](const BitRate &row) {
        // The whole name must match: "500k" finds 500K, "500" finds nothing.
        return name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0;
    });
}

ModuleRateIndex toModule(BusRateIndex index)
{
    const BitRate *row = of(index);
    // Bus index 0 finds the 1M row and gives module index 3. No row holds -1, so a failed
    // conversion passed on fails again.
    return row ? row->module : ModuleRateIndex{-1};
}

BusRateIndex toBus(ModuleRateIndex index)
{
    const BitRate *row = of(index);
    return row ? row->bus : BusRateIndex{-1};
}

int bitsPerSecond(BusRateIndex index)
{
    const BitRate *row = of(index);
    return row ? row->bitsPerSecond : 0;
}

int bitsPerSecond(ModuleRateIndex index)
{
    const BitRate *row = of(index);
    return row ? row->bitsPerSecond : 0;
}

int bitsPerSecondOfCode(quint16 code)
{
    const BitRate *row = ofCode(code);
    return row ? row->bitsPerSecond : 0;
}

quint16 code(BusRateIndex index)
{
    const BitRate *row = of(index);
    return row ? row->code : 0;
}

QString name(BusRateIndex index)
{
    const BitRate *row = of(index);
    return row ? QString::fromLatin1(row->name) : QString();
}

QString name(ModuleRateIndex index)
{
    const BitRate *row = of(index);
    return row ? QString::fromLatin1(row->name) : QString();
}

QString namesText(const QString &lastJoin)
{
    QStringList names;
    for (const BitRate &row : BitRates::Rows)
        names << QString::fromLatin1(row.name);
    // takeLast() needs a non-empty list, which the table's four rows ensure.
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + lastJoin + last;
}

} // namespace BitRates
