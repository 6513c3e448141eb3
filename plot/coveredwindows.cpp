#include "plot/coveredwindows.h"

#include <QCoreApplication>
#include <QGuiApplication>

#ifdef KORVANE_HAVE_XCB
#include <xcb/xproto.h>
#endif

#if defined(KORVANE_HAVE_XCB) && defined(KORVANE_HAVE_X11EXTRAS)
#include <QX11Info>
#include <cstdlib>
#endif

namespace ostrel {

namespace {

const char XcbEventType[] = "xcb_generic_event_t";
// The top bit of response_type marks events sent by another client.
const quint8 SentEventBit = 0x80;

#if defined(KORVANE_HAVE_XCB) && defined(KORVANE_HAVE_X11EXTRAS)
// Adds visibility changes to the events Qt already asked for on the window;
// X keeps one event mask per client and window, so Qt's bits must stay.
void watchVisibility(WId id)
{
    xcb_connection_t *connection = QX11Info::connection();
    if (!connection)
        return;
    const auto window = xcb_window_t(id);
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!attributes)
        return;
    const quint32 mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    const bool change = mask != attributes->your_event_mask;
    std::free(attributes);
    if (!change)
        return;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}
#endif

} // namespace

CoveredWindows *CoveredWindows::instance()
{
    static CoveredWindows *shared = nullptr;
    if (shared || !QCoreApplication::instance())
        return shared;
    Watch watch;
#if defined(KORVANE_HAVE_XCB) && defined(KORVANE_HAVE_X11EXTRAS)
    if (QGuiApplication::platformName() == QLatin1String("xcb") && QX11Info::isPlatformX11())
        watch = watchVisibility;
#endif
    shared = new CoveredWindows(watch, QCoreApplication::instance());
    if (watch) {
        QCoreApplication::instance()->installNativeEventFilter(shared);
        // Windows mapped before the filter was there.
        for (QWindow *window : QGuiApplication::topLevelWindows())
            if (window->handle() && window->isVisible())
                watch(window->winId());
    }
    connect(shared, &QObject::destroyed, [] { shared = nullptr; });
    return shared;
}

CoveredWindows::CoveredWindows(Watch watch, QObject *parent) : QObject(parent), _watch(std::move(watch)) {}

bool CoveredWindows::isCovered(const QWindow *window) const
{
    // handle() first: winId() would create a platform window.
    return window && window->handle() && !_covered.isEmpty() && _covered.contains(quint32(window->winId()));
}

bool CoveredWindows::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result)
#ifdef KORVANE_HAVE_XCB
    if (eventType != XcbEventType || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    switch (event->response_type & ~SentEventBit) {
    case XCB_VISIBILITY_NOTIFY: {
        const auto *visibility = static_cast<const xcb_visibility_notify_event_t *>(message);
        setCovered(visibility->window, visibility->state == XCB_VISIBILITY_FULLY_OBSCURED);
        break;
    }
    case XCB_MAP_NOTIFY: {
        // Qt may set a window's event mask again when it is made or remade.
        const auto *map = static_cast<const xcb_map_notify_event_t *>(message);
        if (_watch && topLevelOf(map->window))
            _watch(map->window);
        break;
    }
    case XCB_UNMAP_NOTIFY:
        // Not exposed while unmapped anyway, and mapping it again paints it
        // all; how much of it is covered then comes with the next change.
        _covered.remove(static_cast<const xcb_unmap_notify_event_t *>(message)->window);
        break;
    case XCB_DESTROY_NOTIFY:
        _covered.remove(static_cast<const xcb_destroy_notify_event_t *>(message)->window);
        break;
    default:
        break;
    }
#else
    Q_UNUSED(eventType)
    Q_UNUSED(message)
#endif
    return false;
}

QWindow *CoveredWindows::topLevelOf(quint32 id) const
{
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->handle() && quint32(window->winId()) == id)
            return window;
    return nullptr;
}

void CoveredWindows::setCovered(quint32 id, bool covered)
{
    QWindow *window = topLevelOf(id);
    if (!window) {
        _covered.remove(id);
        return;
    }
    const bool was = _covered.contains(id);
    if (covered == was)
        return;
    if (covered) {
        _covered.insert(id);
    } else {
        _covered.remove(id);
        emit uncovered(window);
    }
}

} // namespace ostrel
