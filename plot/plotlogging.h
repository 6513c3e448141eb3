#pragma once

#include <QLoggingCategory>

namespace ostrel {

// Timing and datum lines of the plotting library; silence with
// QT_LOGGING_RULES="ostrel.plot.debug=false".
Q_DECLARE_LOGGING_CATEGORY(lcPlot)

} // namespace ostrel
