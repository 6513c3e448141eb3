/*
 * Declares the Qwt version of the benchmark page, which keeps its own copy of the samples because
 * the curves only point into them.
 */
#pragma once

#include "bench/pagedriver.h"

#include <QVector>

class QwtPlot;
class QwtPlotCurve;

// Qwt: one plot widget per row, point filtering on, antialiasing off.
class QwtPage : public PageDriver
{
public:
    explicit QwtPage(const QSize &size);
    ~QwtPage() override;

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
        QwtPlot *plot = nullptr;
        QwtPlotCurve *curve = nullptr;
        // Parallel to values: both grow and are trimmed together, so one index names one sample.
        QVector<double> times;
        QVector<double> values;
    };

    QWidget *_page;
    QVector<Row> _rows;
};
