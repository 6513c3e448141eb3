#include "app/windowfit.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

void growWindowToFit(QWidget *window, QWidget *page, const QWidget *shown)
{
    if (!window || !page || !shown || !window->isVisible() || window->isMaximized() || window->isFullScreen())
        return;
    const int extra = page->sizeHint().height() - shown->height();
    if (extra <= 0)
        return;
    int height = window->height() + extra;
    if (const QScreen *screen = window->screen()) {
        const int frame = window->frameGeometry().height() - window->height();
        height = std::min(height, screen->availableGeometry().height() - frame);
    }
    if (height > window->height())
        window->resize(window->width(), height);
}
