/*
 * Declares the page driver that puts one ostrel::PlotView behind the interface the other benchmark
 * pages share.
 */
#pragma once

#include "bench/pagedriver.h"

namespace ostrel {
class PlotView;
}

// Our view, configured as the device pages configure theirs.
class OstrelPage : public PageDriver
{
public:
    explicit OstrelPage(const QSize &size);
    ~OstrelPage() override;

    QString name() const override;
    QString lineKind() const override;
    QWidget *widget() override;
    void fitPlotAreas(const QSize &area) override;
    QVector<QRect> plotAreas() const override;
    void append(const BenchData &data, int from, int to) override;
    void redraw(double now) override;

private:
    // Created in the constructor and deleted in the destructor.
    ostrel::PlotView *_view;
};
