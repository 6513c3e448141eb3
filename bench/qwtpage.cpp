#include "qwtpage.h"

#include "benchdata.h"

#include <QVBoxLayout>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>

#include <algorithm>

namespace {

const double PenWidth = 2.0;
const int RowGap = 2;

} // namespace

QwtPage::QwtPage(const QSize &size)
    : _page(new QWidget)
{
    _page->resize(size);
    auto *layout = new QVBoxLayout(_page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(RowGap);
    _rows.resize(BenchData::RowCount);
    for (int i = 0; i < BenchData::RowCount; ++i) {
        Row &row = _rows[i];
        row.plot = new QwtPlot(_page);
        row.plot->setAutoReplot(false);
        row.plot->setAxisScale(QwtPlot::yLeft, BenchData::ValueMin, BenchData::ValueMax);
        row.curve = new QwtPlotCurve;
        row.curve->setPen(QColor::fromHsv(i * 45, 255, 200), PenWidth);
        row.curve->setPaintAttribute(QwtPlotCurve::FilterPoints, true);
        row.curve->setRenderHint(QwtPlotItem::RenderAntialiased, false);
        row.curve->attach(row.plot);
        layout->addWidget(row.plot);
    }
}

QwtPage::~QwtPage()
{
    delete _page;
}

QString QwtPage::name() const
{
    return QStringLiteral("Qwt");
}

QWidget *QwtPage::widget()
{
    return _page;
}

void QwtPage::frame(const BenchData &data, int from, int to, double now)
{
    const double start = now - BenchData::Window;
    for (int r = 0; r < _rows.size(); ++r) {
        Row &row = _rows[r];
        for (int i = from; i < to; ++i) {
            row.times.append(data.time(i));
            row.values.append(data.value(r, i));
        }
        // Keep the window plus the sample before it, as the other libraries do.
        const int first = int(std::lower_bound(row.times.cbegin(), row.times.cend(), start) - row.times.cbegin());
        if (first > 1) {
            row.times.remove(0, first - 1);
            row.values.remove(0, first - 1);
        }
        row.curve->setRawSamples(row.times.constData(), row.values.constData(), row.times.size());
        row.plot->setAxisScale(QwtPlot::xBottom, start, now);
        // Marks the canvas and axes for redrawing; the page repaint below draws them.
        row.plot->replot();
    }
    _page->repaint();
}
