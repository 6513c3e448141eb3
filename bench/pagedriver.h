#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

class BenchData;
class QWidget;

// One library drawing a page of BenchData::RowCount live rows.
class PageDriver
{
public:
    virtual ~PageDriver() = default;
    virtual QString name() const = 0;
    // What the library draws of many samples per pixel column.
    virtual QString lineKind() const = 0;
    // The top-level widget holding the page (1000 x 800).
    virtual QWidget *widget() = 0;
    // Sizes the rows so that each plot area is `area` (the page stays 1000 x 800);
    // called once the page is shown.
    virtual void fitPlotAreas(const QSize &area) = 0;
    // The rows' plot areas (where the lines are drawn), in page coordinates.
    virtual QVector<QRect> plotAreas() const = 0;
    // Appends samples [from, to) to every row.
    virtual void append(const BenchData &data, int from, int to) = 0;
    // Scrolls the window to end at now (dropping what left it), and redraws and
    // repaints every widget of the page synchronously.
    virtual void redraw(double now) = 0;
};

// Pen colour of row i for every library.
QColor benchRowColor(int row);
