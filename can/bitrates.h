#pragma once

#include "can/pcanstatus.h"

#include <QString>
#include <QtGlobal>

// The bit rates a connection and the modules know, said once. Two lists
// number them in opposite orders, and each index has its own type so the
// two cannot be mixed up silently:
//   the bus page's order, 1M first: the bus page's bit-rate list, the
//     worker's selector (CANControl::setBaud / baud()), the bus load and the
//     bit-rate scan;
//   the modules' order, 125K first: Device::baudIndex, the pages' Baud
//     lists, the byte of the bit-rate change frame and of the announcements.
// Converting between them goes through the table, never by arithmetic.
struct BusRateIndex
{
    int value;
};
struct ModuleRateIndex
{
    int value;
};
inline bool operator==(BusRateIndex a, BusRateIndex b) { return a.value == b.value; }
inline bool operator==(ModuleRateIndex a, ModuleRateIndex b) { return a.value == b.value; }

struct BitRate
{
    int bitsPerSecond;
    quint16 code;     // the adapter's bit-rate code (BTR0/BTR1, PcanBaud)
    const char *name; // as shown: "1M", "500K", ...
    BusRateIndex bus;
    ModuleRateIndex module;
};

namespace BitRates {
constexpr int Count = 4;
// The list, in the bus page's order; each row says where it stands in both.
inline constexpr BitRate Rows[Count] = {
    {1000000, PcanBaud::Baud1M, "1M", {0}, {3}},
    {500000, PcanBaud::Baud500K, "500K", {1}, {2}},
    {250000, PcanBaud::Baud250K, "250K", {2}, {1}},
    {125000, PcanBaud::Baud125K, "125K", {3}, {0}},
};
// Rows by name, for code that means one rate.
inline constexpr const BitRate &Rate1M = Rows[0];
inline constexpr const BitRate &Rate500K = Rows[1];
inline constexpr const BitRate &Rate250K = Rows[2];
inline constexpr const BitRate &Rate125K = Rows[3];

bool isValid(BusRateIndex index);
bool isValid(ModuleRateIndex index);
// The row of an index; null outside the list.
const BitRate *of(BusRateIndex index);
const BitRate *of(ModuleRateIndex index);
// The row of a rate in bit/s, of an adapter code, of a shown name (any
// case); null when none has it.
const BitRate *ofBitsPerSecond(int bitsPerSecond);
const BitRate *ofCode(quint16 code);
const BitRate *ofName(const QString &name);

// The same rate in the other order; {-1} outside the list.
ModuleRateIndex toModule(BusRateIndex index);
BusRateIndex toBus(ModuleRateIndex index);

// Bit/s, 0 outside the list.
int bitsPerSecond(BusRateIndex index);
int bitsPerSecond(ModuleRateIndex index);
// Bit/s of an adapter code, 0 for an unknown code.
int bitsPerSecondOfCode(quint16 code);
// The adapter code, 0 outside the list.
quint16 code(BusRateIndex index);
// The shown name, empty outside the list.
QString name(BusRateIndex index);
QString name(ModuleRateIndex index);
// The names in the bus page's order joined for a sentence, the last with
// `lastJoin`: "1M, 500K, 250K or 125K".
QString namesText(const QString &lastJoin = QStringLiteral(" or "));
}
