#pragma once

#include "commandline.h"

#include <QString>

#include <memory>

class BusDriver;
class Clock;

// Creates the bus the options name. On failure returns null and sets *error
// to a one-line message. `clock` drives the simulated bus (null: system clock).
std::unique_ptr<BusDriver> createBus(const CommandLineOptions &options, QString *error, Clock *clock = nullptr);

// Why a bus that was made cannot reach any adapter ("" when nothing is known
// to be wrong): shown next to the bus name so an empty channel list explains itself.
QString busProblem(BusDriver *bus);
