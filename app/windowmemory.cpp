#include "app/windowmemory.h"

#include "pages/appsettings.h"

#include <QMainWindow>

namespace {
const char GeometryKey[] = "Window/geometry";
const char StateKey[] = "Window/state";
}

void restoreWindowMemory(QMainWindow *window)
{
    if (!AppSettings::remembering())
        return;
    AppSettings settings;
    window->restoreGeometry(settings.value(QLatin1String(GeometryKey)).toByteArray());
    window->restoreState(settings.value(QLatin1String(StateKey)).toByteArray());
}

void rememberWindowMemory(const QMainWindow *window)
{
    if (!AppSettings::remembering())
        return;
    AppSettings settings;
    settings.setValue(QLatin1String(GeometryKey), window->saveGeometry());
    settings.setValue(QLatin1String(StateKey), window->saveState());
}
