/*
 * Filters the tab widget's layout requests by comparing snapshots. For each request that arrives
 * while the widget is visible, inputs() collects sizes, hints and geometries, and eventFilter()
 * swallows the request if they equal those of the last one let through. The snapshot is trusted
 * only while _known is set.
 */
#include "app/steadytablayout.h"

#include <QEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>

SteadyTabLayout::SteadyTabLayout(QTabWidget *tabs) : QObject(tabs), _tabs(tabs)
{
    tabs->installEventFilter(this);
}

// A field added to Inputs must be compared here too, or a change in it alone would get its request
// dropped.
bool SteadyTabLayout::Inputs::operator==(const Inputs &o) const
{
    return size == o.size && sizeHint == o.sizeHint && minimumSizeHint == o.minimumSizeHint
           && heightForWidth == o.heightForWidth && count == o.count && current == o.current
           && currentTab == o.currentTab && barGeometry == o.barGeometry && barHint == o.barHint
           && barVisible == o.barVisible && leftCornerHint == o.leftCornerHint
           && rightCornerHint == o.rightCornerHint && leftCornerVisible == o.leftCornerVisible
           && rightCornerVisible == o.rightCornerVisible && pageGeometry == o.pageGeometry;
}

SteadyTabLayout::Inputs SteadyTabLayout::inputs() const
{
    Inputs in;
    in.size = _tabs->size();
    in.sizeHint = _tabs->sizeHint();
    in.minimumSizeHint = _tabs->minimumSizeHint();
    // Otherwise the field keeps its -1, which compares equal from one snapshot to the next.
    if (_tabs->hasHeightForWidth())
        in.heightForWidth = _tabs->heightForWidth(_tabs->width());
    in.count = _tabs->count();
    const QTabBar *bar = _tabs->tabBar();
    in.current = bar->currentIndex();
    in.currentTab = bar->tabRect(in.current);
    in.barGeometry = bar->geometry();
    in.barHint = bar->sizeHint();
    in.barVisible = bar->isVisibleTo(_tabs);
    if (const QWidget *corner = _tabs->cornerWidget(Qt::TopLeftCorner)) {
        in.leftCornerHint = corner->sizeHint();
        in.leftCornerVisible = corner->isVisibleTo(_tabs);
    }
    if (const QWidget *corner = _tabs->cornerWidget(Qt::TopRightCorner)) {
        in.rightCornerHint = corner->sizeHint();
        in.rightCornerVisible = corner->isVisibleTo(_tabs);
    }
    // Direct children only, so that a stacked widget inside a page is not taken for the tab
    // widget's own.
    if (const auto *stack = _tabs->findChild<const QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly))
        in.pageGeometry = stack->geometry();
    return in;
}

bool SteadyTabLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _tabs || event->type() != QEvent::LayoutRequest)
        return false;
    // A hidden tab widget only notes that it is out of date; let it.
    if (!_tabs->isVisible()) {
        // Makes the first request after showing go through, whatever the old snapshot says.
        _known = false;
        return false;
    }
    const Inputs now = inputs();
    if (_known && now == _last)
        return true;
    // Taken before the tab widget acts on the request. If that moves something, the next request
    // differs and passes too.
    _last = now;
    _known = true;
    return false;
}
