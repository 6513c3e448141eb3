#pragma once

#include <QSize>
#include <QString>

class BenchData;
class QWidget;

// One library drawing a page of BenchData::RowCount live rows.
class PageDriver
{
public:
    virtual ~PageDriver() = default;

    virtual QString name() const = 0;
    // The top-level widget holding the page (1000 x 800).
    virtual QWidget *widget() = 0;
    // One frame: append samples [from, to) to every row, scroll the window to end
    // at now, and redraw and repaint every widget of the page synchronously.
    virtual void frame(const BenchData &data, int from, int to, double now) = 0;
};
