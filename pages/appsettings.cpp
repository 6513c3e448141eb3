/*
 * Opens the settings store under one fixed name pair and holds the remembering switch, which no
 * read or write here checks.
 */
#include "pages/appsettings.h"

const char AppSettings::Organization[] = "Korvane";
const char AppSettings::Application[] = "korvane-manager";
bool AppSettings::_remembering = false;

AppSettings::AppSettings()
    : QSettings(QString::fromLatin1(Organization), QString::fromLatin1(Application))
{
}

void AppSettings::reset()
{
    AppSettings settings;
    settings.clear();
    // Writes the emptied store out now.
    settings.sync();
}

void AppSettings::setRemembering(bool on)
{
    _remembering = on;
}

bool AppSettings::remembering()
{
    return _remembering;
}
