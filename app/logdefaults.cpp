#include "app/logdefaults.h"

#include <QLoggingCategory>

void installQuietLogging()
{
    // QT_LOGGING_RULES takes precedence over these rules.
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.*.debug=false\nostrel.*.debug=false"));
}
