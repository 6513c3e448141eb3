#include "bench/ostrelpage.h"

#include "bench/benchdata.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"

namespace {

const double PenWidth = 2.0;
const double Margin = 8.0;

} // namespace

OstrelPage::OstrelPage(const QSize &size)
    : _view(new ostrel::PlotView)
{
    _view->resize(size);
    for (int i = 0; i < BenchData::RowCount; ++i) {
        // The plot is added before plotItem(i) is fetched, so the loop index doubles as the row
        // index that append uses later.
        _view->addPlot();
        ostrel::PlotItem *row = _view->plotItem(i);
        row->addLine();
        row->setLineRange(0, BenchData::ValueMin, BenchData::ValueMax);
        row->setLineDecimals(0, 2);
        row->setLineColor(0, benchRowColor(i));
        row->setGridDivisions(3, 1);
        row->setLineName(0, QStringLiteral("Port %1").arg(i + 1));
        row->setAxisLine(0);
        row->setMargin(Margin);
        row->updateLayout();
    }
    // Called once after the loop, when every row has its range, decimals, name and margin.
    _view->alignAxes();
    _view->setTimeAxisVisible(false);
    _view->setLineWidth(PenWidth);
}

OstrelPage::~OstrelPage()
{
    delete _view;
}

QString OstrelPage::name() const
{
    return QStringLiteral("ostrel");
}

QString OstrelPage::lineKind() const
{
    return QStringLiteral("mean line, one vertex per pixel column");
}

QWidget *OstrelPage::widget()
{
    return _view;
}

void OstrelPage::fitPlotAreas(const QSize &)
{
    // The reference: the others are fitted to this page's plot areas.
}

QVector<QRect> OstrelPage::plotAreas() const
{
    QVector<QRect> areas;
    for (int row = 0; row < _view->plotCount(); ++row) {
        const QWidget *surface = _view->plotItem(row)->surface();
        areas.append(QRect(surface->mapTo(_view, QPoint(0, 0)), surface->size()));
    }
    return areas;
}

void OstrelPage::append(const BenchData &data, int from, int to)
{
    for (int row = 0; row < BenchData::RowCount; ++row) {
        ostrel::PlotItem *item = _view->plotItem(row);
        for (int i = from; i < to; ++i)
            item->addData(0, data.time(i), data.value(row, i), true);
    }
}

void OstrelPage::redraw(double now)
{
    _view->discardBefore(now - BenchData::Window);
    _view->setTimeRange(now - BenchData::Window, now, false);
    _view->replot();
    // repaint paints at once, where update would only queue the work and leave it outside the
    // caller's timing.
    _view->repaint();
}
