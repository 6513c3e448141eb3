#pragma once

#include <QLoggingCategory>

// The main window's category, "korvane.app"; defined in app/manager.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcManager)
