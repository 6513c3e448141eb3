#pragma once

#include "pagedriver.h"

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
    QWidget *widget() override;
    void frame(const BenchData &data, int from, int to, double now) override;

private:
    bool _fastPolylines;
    QWidget *_page;
    QVector<QCustomPlot *> _plots;
};
