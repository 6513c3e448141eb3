#pragma once

#include <QPointer>
#include <QVector>
#include <QWidget>

// Pages of removed tabs, deleted once no message box is open: a box runs its
// own event loop, and a page deleted there may be the box's parent or the
// code waiting for the answer. GUI thread only.
class RetiredPages
{
public:
    // Hides `page` (may be null) for deletion, then sweeps.
    void retire(QWidget *page);
    // Deletes (later) every retired page, unless a box is open.
    void sweep();

    int count() const { return _pages.size(); }

private:
    QVector<QPointer<QWidget>> _pages;
};
