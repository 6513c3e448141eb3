#pragma once

#include "app/commandline.h"

// The bus named on the command line (--bus, with its --interfaces) is
// remembered; a later run that names neither uses it again.
void applyRememberedBus(CommandLineOptions *options);
void rememberBus(const CommandLineOptions &options);
