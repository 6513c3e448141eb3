#pragma once

#include "app/commandline.h"

#include <QByteArray>
#include <QString>

#include <memory>

class BusDriver;
class Clock;

// Creates the bus the options name. On failure returns null and sets *error
// to a one-line message. `clock` drives the simulated bus (null: system clock).
std::unique_ptr<BusDriver> createBus(const CommandLineOptions &options, QString *error, Clock *clock = nullptr);

// The name of channel slot `slot` in a recorded log: the SocketCAN interface
// ("can0"), the replayed log's own name, or "sim0" / "pcan0" for the
// simulated bus and the vendor library.
QByteArray busChannelName(BusDriver *bus, int slot);

// Why a bus that was made cannot reach any adapter ("" when nothing is known
// to be wrong): shown next to the bus name so an empty channel list explains itself.
QString busProblem(BusDriver *bus);
