/*
 * Rules out, in order, a null or hidden widget, a minimised window, one without an exposed native
 * handle, and one reported covered when a CoveredWindows instance exists.
 */
#include "plot/onscreen.h"

#include "plot/coveredwindows.h"

#include <QWidget>
#include <QWindow>

namespace ostrel {

bool isOnScreen(const QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return false;
    const QWidget *top = widget->window();
    if (top->isMinimized())
        return false;
    const QWindow *handle = top->windowHandle();
    if (!handle || !handle->isExposed())
        return false;
    const CoveredWindows *covered = CoveredWindows::instance();
    return !covered || !covered->isCovered(handle);
}

} // namespace ostrel
