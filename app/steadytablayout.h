#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

class QTabWidget;

// Keeps a tab widget from relaying out and repainting itself whole when a
// page asks for a new layout but nothing the tab widget's own layout reads
// has changed. QTabWidget answers every layout request from inside a page
// (a reading label's new text, a health line) by placing its bar and page
// again and repainting everything it holds; a page that rewrites its labels
// 16 times a second would so repaint all its plots as often. Requests after
// which the tab widget would place everything where it already is are
// dropped; any other goes through unchanged.
class SteadyTabLayout : public QObject
{
    Q_OBJECT

public:
    // Watches `tabs`; owned by it.
    explicit SteadyTabLayout(QTabWidget *tabs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Everything QTabWidget's placement and its size hints depend on.
    struct Inputs
    {
        QSize size;
        QSize sizeHint;
        QSize minimumSizeHint;
        int heightForWidth = -1;
        int count = 0;
        int current = -1;
        QRect currentTab;
        QRect barGeometry;
        QSize barHint;
        bool barVisible = false;
        QSize leftCornerHint;
        QSize rightCornerHint;
        bool leftCornerVisible = false;
        bool rightCornerVisible = false;
        QRect pageGeometry;

        bool operator==(const Inputs &other) const;
    };
    Inputs inputs() const;

    QTabWidget *_tabs;
    Inputs _last;
    bool _known = false;
};
