#pragma once

#include "commandline.h"

#include <QString>

#include <memory>

class BusDriver;
class Clock;

// Creates the bus the options name. On failure returns null and sets *error
// to a one-line message. `clock` drives the simulated bus (null: system clock).
std::unique_ptr<BusDriver> createBus(const CommandLineOptions &options, QString *error, Clock *clock = nullptr);
