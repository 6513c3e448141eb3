#pragma once

#include <QTabBar>

class QTabWidget;

// A tab bar whose titles, when the tabs do not fit, shorten at the right but
// never past the module kind: "Kelvo8: 3001" may become "Kelvo8: 30…", never
// "Ke…". A title without ": " keeps its full width.
class KindTabBar : public QTabBar
{
    Q_OBJECT

public:
    explicit KindTabBar(QWidget *parent = nullptr);

    // Puts a KindTabBar into `tabs` in place of its own bar, keeping the tabs
    // it already holds and every setting of the bar, and sets right-hand eliding.
    static void install(QTabWidget *tabs);

    // The shortest title eliding may leave of `text`: up to the kind's ": "
    // and two characters more, then the ellipsis.
    static QString shortestTitle(const QString &text);

protected:
    QSize minimumTabSizeHint(int index) const override;
};
