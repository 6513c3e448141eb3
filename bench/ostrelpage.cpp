#include "ostrelpage.h"

#include "benchdata.h"
#include "plotitem.h"
#include "plotview.h"

#include <QColor>

namespace {

const QColor RowColours[BenchData::RowCount] = {
    Qt::yellow, Qt::green, Qt::cyan, Qt::magenta, Qt::red, QColor(255, 128, 0), Qt::white, QColor(128, 128, 255)};
const double PenWidth = 2.0;
const double Margin = 8.0;

} // namespace

OstrelPage::OstrelPage(const QSize &size)
    : _view(new ostrel::PlotView)
{
    _view->resize(size);
    for (int i = 0; i < BenchData::RowCount; ++i) {
        _view->addPlot();
        ostrel::PlotItem *row = _view->plotItem(i);
        row->addLine();
        row->setLineRange(0, BenchData::ValueMin, BenchData::ValueMax);
        row->setLineDecimals(0, 2);
        row->setLineColor(0, RowColours[i]);
        row->setGridDivisions(3, 1);
        row->setLineName(0, QStringLiteral("Port %1").arg(i + 1));
        row->setAxisLine(0);
        row->setMargin(Margin);
        row->updateLayout();
    }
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

QWidget *OstrelPage::widget()
{
    return _view;
}

void OstrelPage::frame(const BenchData &data, int from, int to, double now)
{
    for (int row = 0; row < BenchData::RowCount; ++row) {
        ostrel::PlotItem *item = _view->plotItem(row);
        for (int i = from; i < to; ++i)
            item->addData(0, data.time(i), data.value(row, i), true);
    }
    _view->discardBefore(now - BenchData::Window);
    _view->setTimeRange(now - BenchData::Window, now, false);
    _view->replot();
    _view->repaint();
}
