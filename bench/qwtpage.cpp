/*
 * Draws the benchmark rows with Qwt, one plot and one curve per row, stacked in a page widget
 * without a parent. The constructor fixes the look and the value axis, and fitPlotAreas then
 * adjusts the plots until their canvases have the requested size. From then on append only adds to
 * a row's time and value vectors; nothing new shows until redraw trims them, hands them to the
 * curve, moves the time axis and repaints the page.
 */
#include "bench/qwtpage.h"

#include "bench/benchdata.h"

#include <QCoreApplication>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_scale_div.h>

#include <algorithm>

namespace {

const double PenWidth = 2.0;
const int FitAttempts = 4;

} // namespace

QwtPage::QwtPage(const QSize &size)
    : _page(new QWidget)
{
    _page->resize(size);
    _rows.resize(BenchData::RowCount);
    const int slot = size.height() / BenchData::RowCount;
    for (int i = 0; i < BenchData::RowCount; ++i) {
        Row &row = _rows[i];
        // Placed by hand: in a layout, Qwt's minimum size would stretch the page past 800 px.
        row.plot = new QwtPlot(_page);
        row.plot->setGeometry(0, i * slot, size.width(), slot);
        // Setters then cause no replot of their own; redraw asks for the one replot per step.
        row.plot->setAutoReplot(false);
        // As our rows: a value axis, no time axis, black canvas without a frame, level grid lines.
        row.plot->enableAxis(QwtPlot::xBottom, false);
        row.plot->setAxisScale(QwtPlot::yLeft, BenchData::ValueMin, BenchData::ValueMax);
        row.plot->setCanvasBackground(Qt::black);
        if (auto *canvas = qobject_cast<QwtPlotCanvas *>(row.plot->canvas()))
            canvas->setFrameStyle(QFrame::NoFrame);
        auto *grid = new QwtPlotGrid;
        grid->enableX(false);
        grid->setMajorPen(Qt::darkGray, 1.0, Qt::DashLine);
        grid->attach(row.plot);
        row.curve = new QwtPlotCurve;
        row.curve->setPen(QPen(QBrush(benchRowColor(i)), PenWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        row.curve->setPaintAttribute(QwtPlotCurve::FilterPoints, true);
        row.curve->setRenderHint(QwtPlotItem::RenderAntialiased, false);
        row.curve->attach(row.plot);
    }
}

QwtPage::~QwtPage()
{
    // Takes the plots with it as child widgets, and each plot deletes its attached grid and curve.
    delete _page;
}

QString QwtPage::name() const
{
    return QStringLiteral("Qwt");
}

QString QwtPage::lineKind() const
{
    return QStringLiteral("every sample (only repeats of one pixel dropped): the full min/max envelope");
}

QWidget *QwtPage::widget()
{
    return _page;
}

void QwtPage::fitPlotAreas(const QSize &area)
{
    for (Row &row : _rows) {
        for (int attempt = 0; attempt < FitAttempts; ++attempt) {
            row.plot->updateLayout();
            const QSize canvas = row.plot->canvas()->size();
            if (canvas == area)
                break;
            // The axis and margins take their share of the plot, so the plot grows or shrinks by
            // what the canvas is off. For an area of 900 x 120, a 1000 x 160 plot with a 940 x 150
            // canvas becomes 960 x 130. The new size can change the layout, hence the repeated
            // measuring.
            const QRect g = row.plot->geometry();
            row.plot->setGeometry(g.x(), g.y(), g.width() + area.width() - canvas.width(),
                                  g.height() + area.height() - canvas.height());
            QCoreApplication::sendPostedEvents();
        }
    }
}

QVector<QRect> QwtPage::plotAreas() const
{
    QVector<QRect> areas;
    for (const Row &row : _rows)
        areas.append(QRect(row.plot->canvas()->mapTo(_page, QPoint(0, 0)), row.plot->canvas()->size()));
    return areas;
}

void QwtPage::append(const BenchData &data, int from, int to)
{
    for (int r = 0; r < _rows.size(); ++r) {
        Row &row = _rows[r];
        for (int i = from; i < to; ++i) {
            row.times.append(data.time(i));
            row.values.append(data.value(r, i));
        }
    }
}

void QwtPage::redraw(double now)
{
    const double start = now - BenchData::Window;
    for (Row &row : _rows) {
        // Keep the window plus the sample before it, as the other libraries do.
        const int first = int(std::lower_bound(row.times.cbegin(), row.times.cend(), start) - row.times.cbegin());
        // Times must ascend for the search. With times 0, 1, 2, 3, 4 and start 2.5, first is 3 and
        // two samples go, leaving 2, 3, 4, so the line still enters from the left edge.
        if (first > 1) {
            row.times.remove(0, first - 1);
            row.values.remove(0, first - 1);
        }
        // Qwt keeps only the pointers, and append or remove may have moved the buffers, so they
        // are set anew on every redraw.
        row.curve->setRawSamples(row.times.constData(), row.values.constData(), row.times.size());
        row.plot->setAxisScale(QwtPlot::xBottom, start, now);
        // Marks the canvas and axes for redrawing; the page repaint below draws them.
        row.plot->replot();
    }
    _page->repaint();
}
