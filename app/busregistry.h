#pragma once

#include "app/commandline.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

class BusDriver;
class Clock;

// The bus drivers the program can be started with, one row each: the
// command line, the remembered bus and the factory read them, so a new
// driver is its own folder plus one row in busregistry.cpp.
struct BusEntry
{
    const char *name;     // the --bus value, "sim"
    const char *argument; // what follows "name:" ("FILE" for replay:FILE), null when nothing does
    bool remembered;      // a later run without --bus falls back to it
    bool takesInterfaces; // --interfaces applies
    bool takesSimModules; // --sim-modules applies
    // Takes the text after "name:" into the options; false when it is bad.
    // Null for an entry without argument.
    bool (*parseArgument)(const QString &argument, CommandLineOptions *options);
    // Makes the bus; null with *error set when it cannot.
    std::unique_ptr<BusDriver> (*create)(const CommandLineOptions &options, QString *error, Clock *clock);
    // Whether `bus` is this entry's driver; null for an entry that only
    // chooses another's (auto).
    bool (*owns)(const BusDriver *bus);
    // The name of channel slot `slot` in a recorded log, empty when the
    // driver has none for it; null: none ever.
    QByteArray (*channelName)(BusDriver *bus, int slot);
    // Why the bus cannot reach any adapter, empty when nothing is known to
    // be wrong; null: nothing ever is.
    QString (*problem)(BusDriver *bus);

    // "replay:FILE", "sim": the value as the help spells it.
    QString spelling() const;
};

const QVector<BusEntry> &busEntries();
// The entry of a --bus name ("replay", not "replay:FILE"), null for none.
const BusEntry *busEntry(const QString &name);
// The entry whose driver `bus` is, null for a driver of none (tests' own).
const BusEntry *busEntryOf(const BusDriver *bus);
// The entry taken when --bus is not given.
const BusEntry &defaultBusEntry();
