#include "app/kindtabbar.h"

#include <QIcon>
#include <QTabWidget>
#include <QVector>

namespace {

const QLatin1String KindSeparator(": ");
// Characters of the serial number kept before the ellipsis.
const int KeptAfterKind = 2;
const QChar Ellipsis(0x2026);
// Pixels kept beyond the shortest title, against rounding between the tab's
// measure of its text and the eliding's.
const int EllipsisSlack = 2;

// QTabWidget takes a new bar only through a protected setter.
struct TabWidgetAccess : QTabWidget
{
    static void setBar(QTabWidget *tabs, QTabBar *bar)
    {
        void (QTabWidget::*setter)(QTabBar *) = &TabWidgetAccess::setTabBar;
        (tabs->*setter)(bar);
    }
};

struct SavedTab
{
    QWidget *page;
    QIcon icon;
    QString text;
    QString toolTip;
};

} // namespace

KindTabBar::KindTabBar(QWidget *parent) : QTabBar(parent)
{
}

QString KindTabBar::shortestTitle(const QString &text)
{
    const int separator = text.indexOf(KindSeparator);
    if (separator < 0)
        return text;
    const int kept = separator + KindSeparator.size() + KeptAfterKind;
    if (kept >= text.size())
        return text;
    return text.left(kept) + Ellipsis;
}

QSize KindTabBar::minimumTabSizeHint(int index) const
{
    // The full tab less the text it would not show.
    QSize size = tabSizeHint(index);
    const QString text = tabText(index);
    const int saved = fontMetrics().horizontalAdvance(text) - fontMetrics().horizontalAdvance(shortestTitle(text))
        - EllipsisSlack;
    if (saved > 0) {
        if (shape() == RoundedWest || shape() == RoundedEast || shape() == TriangularWest
            || shape() == TriangularEast)
            size.rheight() -= saved;
        else
            size.rwidth() -= saved;
    }
    return size;
}

void KindTabBar::install(QTabWidget *tabs)
{
    // A new bar must start empty: take the tabs out and put them back after.
    const int current = tabs->currentIndex();
    QVector<SavedTab> saved;
    for (int i = 0; i < tabs->count(); ++i)
        saved.append({tabs->widget(i), tabs->tabIcon(i), tabs->tabText(i), tabs->tabToolTip(i)});
    while (tabs->count() > 0)
        tabs->removeTab(tabs->count() - 1);

    // The widget's own settings live in its bar; carry them over.
    const bool scrollButtons = tabs->usesScrollButtons();
    const bool documentMode = tabs->documentMode();
    const bool closable = tabs->tabsClosable();
    const bool movable = tabs->isMovable();
    const bool autoHide = tabs->tabBarAutoHide();
    const QSize iconSize = tabs->iconSize();
    const QTabWidget::TabShape shape = tabs->tabShape();
    const QTabWidget::TabPosition position = tabs->tabPosition();

    auto *bar = new KindTabBar(tabs);
    bar->setObjectName(tabs->tabBar()->objectName());
    TabWidgetAccess::setBar(tabs, bar);
    tabs->setUsesScrollButtons(scrollButtons);
    tabs->setDocumentMode(documentMode);
    // Connects the close buttons to the widget's tabCloseRequested (once).
    tabs->setTabsClosable(closable);
    tabs->setMovable(movable);
    tabs->setTabBarAutoHide(autoHide);
    tabs->setIconSize(iconSize);
    tabs->setTabShape(shape);
    tabs->setTabPosition(position);
    tabs->setElideMode(Qt::ElideRight);

    for (const SavedTab &tab : qAsConst(saved)) {
        const int i = tabs->addTab(tab.page, tab.icon, tab.text);
        tabs->setTabToolTip(i, tab.toolTip);
    }
    if (current >= 0)
        tabs->setCurrentIndex(current);
}
