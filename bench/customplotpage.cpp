/*
 * Draws the benchmark rows with one QCustomPlot per row, stacked in a plain parent widget. The
 * constructor configures the plots, and fitPlotAreas then resizes each one until its inner axis
 * rectangle has the size asked for, which plotAreas reports in page coordinates. For a frame,
 * append adds the new samples to each row's graph, and redraw drops those older than the window,
 * moves the time range and paints synchronously, so the caller can time the whole step.
 */
#include "bench/customplotpage.h"

#include "bench/benchdata.h"

#include <qcustomplot.h>

namespace {

const double PenWidth = 2.0;
const int FitAttempts = 4;

} // namespace

CustomPlotPage::CustomPlotPage(const QSize &size, bool fastPolylines)
    : _fastPolylines(fastPolylines)
    , _page(new QWidget)
{
    _page->resize(size);
    const int slot = size.height() / BenchData::RowCount;
    for (int i = 0; i < BenchData::RowCount; ++i) {
        // The page widget is the parent and owns the plot, so deleting _page in the destructor
        // frees every plot and _plots needs no cleanup.
        auto *plot = new QCustomPlot(_page);
        plot->setGeometry(0, i * slot, size.width(), slot);
        plot->setNotAntialiasedElements(QCP::aeAll);
        plot->setPlottingHint(QCP::phFastPolylines, fastPolylines);
        // As our rows: a value axis, no time axis, black background, level grid lines.
        plot->setBackground(Qt::black);
        plot->xAxis->setVisible(false);
        plot->xAxis->grid()->setVisible(false);
        QCPGraph *graph = plot->addGraph();
        graph->setAdaptiveSampling(true);
        graph->setPen(QPen(QBrush(benchRowColor(i)), PenWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        plot->yAxis->setRange(BenchData::ValueMin, BenchData::ValueMax);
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

QString CustomPlotPage::lineKind() const
{
    return QStringLiteral("adaptive sampling: min/max envelope per pixel column");
}

QWidget *CustomPlotPage::widget()
{
    return _page;
}

void CustomPlotPage::fitPlotAreas(const QSize &area)
{
    const int slot = _page->height() / BenchData::RowCount;
    for (int row = 0; row < _plots.size(); ++row) {
        QCustomPlot *plot = _plots.at(row);
        // Margins can change with the plot's size, so one correction may not be enough. Each
        // attempt replots to get a current layout, then adds the difference to the widget: wanted
        // 940 x 90 with 950 x 80 inside makes it 10 px narrower and 10 px taller.
        for (int attempt = 0; attempt < FitAttempts; ++attempt) {
            plot->replot();
            const QSize inner = plot->axisRect()->rect().size();
            if (inner == area)
                break;
            const QRect g = plot->geometry();
            plot->setGeometry(g.x(), g.y(), g.width() + area.width() - inner.width(),
                              g.height() + area.height() - inner.height());
        }
        // The plot area, not the widget with its margins, takes the row's place.
        plot->move(plot->x(), row * slot - plot->axisRect()->rect().top());
    }
}

QVector<QRect> CustomPlotPage::plotAreas() const
{
    QVector<QRect> areas;
    for (QCustomPlot *plot : _plots) {
        const QRect inner = plot->axisRect()->rect();
        areas.append(QRect(plot->mapTo(_page, inner.topLeft()), inner.size()));
    }
    return areas;
}

void CustomPlotPage::append(const BenchData &data, int from, int to)
{
    for (int row = 0; row < _plots.size(); ++row) {
        QCPGraph *graph = _plots.at(row)->graph(0);
        for (int i = from; i < to; ++i)
            graph->addData(data.time(i), data.value(row, i));
    }
}

void CustomPlotPage::redraw(double now)
{
    for (QCustomPlot *plot : qAsConst(_plots)) {
        // Removes keys below the window's start, so the graph holds about one window of samples
        // however long the run lasts.
        plot->graph(0)->data()->removeBefore(now - BenchData::Window);
        plot->xAxis->setRange(now - BenchData::Window, now);
        // Renders the plot's buffers now; the page repaint below shows them.
        plot->replot(QCustomPlot::rpQueuedRefresh);
    }
    _page->repaint();
}
