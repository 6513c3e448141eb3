#pragma once

// The program's debug lines (categories korvane.* and ostrel.*) stay off
// unless QT_LOGGING_RULES turns them on; warnings always show. Our own
// categories are declared with an info default; this also covers any that
// are not. Call before the first line is logged.
void installQuietLogging();
