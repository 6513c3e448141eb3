#include "customplotpage.h"

#include "benchdata.h"

#include <QVBoxLayout>
#include <qcustomplot.h>

namespace {

const double PenWidth = 2.0;
const int RowGap = 2;

} // namespace

CustomPlotPage::CustomPlotPage(const QSize &size, bool fastPolylines)
    : _fastPolylines(fastPolylines)
    , _page(new QWidget)
{
    _page->resize(size);
    auto *layout = new QVBoxLayout(_page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(RowGap);
    for (int i = 0; i < BenchData::RowCount; ++i) {
        auto *plot = new QCustomPlot(_page);
        plot->setNotAntialiasedElements(QCP::aeAll);
        plot->setPlottingHint(QCP::phFastPolylines, fastPolylines);
        QCPGraph *graph = plot->addGraph();
        graph->setAdaptiveSampling(true);
        graph->setPen(QPen(QColor::fromHsv(i * 45, 255, 200), PenWidth));
        plot->yAxis->setRange(BenchData::ValueMin, BenchData::ValueMax);
        layout->addWidget(plot);
        _plots.append(plot);
    }
}

CustomPlotPage::~CustomPlotPage()
{
    delete _page;
}

QString CustomPlotPage::name() const
{
    return _fastPolylines ? QStringLiteral("QCustomPlot-fast") : QStringLiteral("QCustomPlot");
}

QWidget *CustomPlotPage::widget()
{
    return _page;
}

void CustomPlotPage::frame(const BenchData &data, int from, int to, double now)
{
    for (int row = 0; row < _plots.size(); ++row) {
        QCustomPlot *plot = _plots.at(row);
        QCPGraph *graph = plot->graph(0);
        for (int i = from; i < to; ++i)
            graph->addData(data.time(i), data.value(row, i));
        graph->data()->removeBefore(now - BenchData::Window);
        plot->xAxis->setRange(now - BenchData::Window, now);
        // Renders the plot's buffers now; the page repaint below shows them.
        plot->replot(QCustomPlot::rpQueuedRefresh);
    }
    _page->repaint();
}
