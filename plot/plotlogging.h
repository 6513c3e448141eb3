#pragma once

#include <QLoggingCategory>

namespace ostrel {

// Timing and datum lines of the plotting library. Off unless asked for:
// QT_LOGGING_RULES="ostrel.plot.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcPlot)

} // namespace ostrel
