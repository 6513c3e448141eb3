#pragma once

#include "pagedriver.h"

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
    QWidget *widget() override;
    void frame(const BenchData &data, int from, int to, double now) override;

private:
    ostrel::PlotView *_view;
};
