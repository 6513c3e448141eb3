#pragma once

#include "bench/pagedriver.h"

#include <QVector>

class QCustomPlot;

// QCustomPlot: one widget per row, adaptive sampling on, antialiasing off.
class CustomPlotPage : public PageDriver
{
public:
    // fastPolylines: QCustomPlot's own hint that draws lines segment by segment.
    CustomPlotPage(const QSize &size, bool fastPolylines);
    ~CustomPlotPage() override;

    QString name() const override;
    QString lineKind() const override;
    QWidget *widget() override;
    void fitPlotAreas(const QSize &area) override;
    QVector<QRect> plotAreas() const override;
    void append(const BenchData &data, int from, int to) override;
    void redraw(double now) override;

private:
    bool _fastPolylines;
    QWidget *_page;
    QVector<QCustomPlot *> _plots;
};
