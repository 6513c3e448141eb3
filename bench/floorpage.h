#pragma once

#include "bench/pagedriver.h"

#include <QImage>
#include <QVector>

class FloorWidget;

// The floor any library has to pay for the same rows: per row, copy a ready
// background into the row's image, walk the window's samples once to one mean
// per pixel column, and write the line's pixels straight into the image (each
// column between two vertices gets the rows between them, 2 px thick); then
// one repaint that copies the eight images to the window. No labels, no axes.
class FloorPage : public PageDriver
{
public:
    explicit FloorPage(const QSize &size);
    ~FloorPage() override;

    QString name() const override;
    QString lineKind() const override;
    QWidget *widget() override;
    void fitPlotAreas(const QSize &area) override;
    QVector<QRect> plotAreas() const override;
    void append(const BenchData &data, int from, int to) override;
    void redraw(double now) override;

private:
    struct Row
    {
        QVector<double> times;
        QVector<double> values;
        int start = 0;
        QImage image;
        QRect area;
    };

    FloorWidget *_page;
    QVector<Row> _rows;
    QImage _background;
    QVector<int> _vertexY;
};
