/*
 * Holds removed pages back while a message box is open; those still held wait for a later retire()
 * or sweep().
 */
#include "app/retiredpages.h"

#include "pages/messagebox.h"

void RetiredPages::retire(QWidget *page)
{
    if (page) {
        page->hide();
        _pages.append(page);
    }
    sweep();
}

void RetiredPages::sweep()
{
    if (_pages.isEmpty() || MessageBoxSeam::openCount() > 0)
        return;
    // An entry is null if its page was deleted elsewhere meanwhile.
    for (const QPointer<QWidget> &page : qAsConst(_pages)) {
        if (page)
            page->deleteLater();
    }
    _pages.clear();
}
