#include "app/windowmemory.h"

#include "app/windowfit.h"
#include "pages/appsettings.h"

#include <QDataStream>
#include <QMainWindow>

namespace {

const char GeometryKey[] = "Window/geometry";
const char StateKey[] = "Window/state";

// QWidget::saveGeometry()'s layout: magic, version, frame and normal
// geometry, screen, maximised, full screen; from 2.0 the screen's width, from
// 3.0 the geometry itself.
const quint32 GeometryMagic = 0x1D9D0CB;
const quint16 FirstVersion = 1;
const quint16 ScreenWidthVersion = 2;
const quint16 GeometryVersion = 3;

// The geometry `bytes` would restore; null when they are not such a record.
// Read here, before Qt's own restoring, which takes damaged numbers as they are.
QRect savedGeometry(const QByteArray &bytes)
{
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    QRect normal;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    stream >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> fullScreen;
    if (magic != GeometryMagic || major < FirstVersion || major > GeometryVersion)
        return QRect();
    qint32 screenWidth = 0;
    QRect geometry = normal;
    if (major >= ScreenWidthVersion)
        stream >> screenWidth;
    if (major >= GeometryVersion)
        stream >> geometry;
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return QRect();
    return geometry;
}

} // namespace

void restoreWindowMemory(QMainWindow *window)
{
    // Before anything is restored the window has the form's size.
    const QSize formSize = window->size();
    if (AppSettings::remembering()) {
        AppSettings settings;
        // Bytes that are no geometry, or an absurd one, leave the form's.
        const QByteArray bytes = settings.value(QLatin1String(GeometryKey)).toByteArray();
        const QRect saved = savedGeometry(bytes);
        if (!saved.isNull() && !WindowFit::isAbsurd(saved, QMargins(), WindowFit::availableAround(saved)))
            window->restoreGeometry(bytes);
        window->restoreState(settings.value(QLatin1String(StateKey)).toByteArray());
    }
    WindowFit::fitToScreen(window, formSize);
}

void rememberWindowMemory(const QMainWindow *window)
{
    if (!AppSettings::remembering())
        return;
    AppSettings settings;
    settings.setValue(QLatin1String(GeometryKey), window->saveGeometry());
    settings.setValue(QLatin1String(StateKey), window->saveState());
}
