/*
 * Defines the log category that gates the surface's debug output.
 */
#include "plot/plotlogging.h"

namespace ostrel {

// The QtInfoMsg default also keeps updatePlot from starting its timer.
Q_LOGGING_CATEGORY(lcPlot, "ostrel.plot", QtInfoMsg)

} // namespace ostrel
