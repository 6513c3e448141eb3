#include "plot/plotsurface.h"

#include "plot/linedrawing.h"
#include "plot/lineplot.h"
#include "plot/plotlabel.h"
#include "plot/plotlogging.h"
#include "plot/raster/vectorstate.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <optional>
#include <cstring>
#include <cmath>
#include <utility>

namespace ostrel {

namespace {

const QColor SelectionEdge(51, 204, 255, 255);
const QColor SelectionFill(51, 204, 255, 128);
// Space the grid keeps free: one pixel above the top line, one below the
// bottom one, and the bottom line's own pixel.
const double DrawHeightInset = 3.0;
const double VertexOffset = 1.0;
const double FrameWidth = 2.0;
const double DatumWidth = 2.0;
// Segments per piece when a wide line is drawn in pieces (see drawLine).
const int PieceSegments = 32;

// How far past its vertices (beyond the pen's width) Qt may set a pixel of a stroke or fill.
const double PenReach = 2.0;

// Bounding box of points[0 .. count - 1].
QRectF boundsOf(const QPointF *points, int count)
{
    double left = points[0].x();
    double right = left;
    double top = points[0].y();
    double bottom = top;
    for (int i = 1; i < count; ++i) {
        left = std::min(left, points[i].x());
        right = std::max(right, points[i].x());
        top = std::min(top, points[i].y());
        bottom = std::max(bottom, points[i].y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

bool isUsableSpan(double span)
{
    return std::isfinite(span) && span > 0.0;
}

} // namespace

// A painter on a layer, opened only once Qt has to draw something: most frames fill
// every line straight into the pixels and need none.
class LayerPainter
{
public:
    explicit LayerPainter(QImage *image)
        : _image(image)
    {
    }
    QPainter *operator->()
    {
        if (!_painter) {
            _painter.emplace(_image);
            // Aliased on purpose (HighQualityAntialiasing is obsolete in Qt 5.15; this covers it).
            _painter->setRenderHint(QPainter::Antialiasing, false);
        }
        return &*_painter;
    }

private:
    QImage *_image;
    std::optional<QPainter> _painter;
};

PlotSurface::PlotSurface(QWidget *parent)
    : QWidget(parent)
{
    qCDebug(lcPlot).nospace() << "DPR: " << devicePixelRatioF();
}

PlotSurface::~PlotSurface()
{
    for (const auto &entry : qAsConst(_lines)) {
        delete entry.second;
        delete entry.first;
    }
}

void PlotSurface::addLine(LinePlot *series)
{
    auto *label = new PlotLabel(this);
    connect(label, &PlotLabel::clicked, this, &PlotSurface::onLabelClicked);
    _lines.append(qMakePair(label, series));
}

int PlotSurface::lineCount() const
{
    return _lines.size();
}

LinePlot *PlotSurface::line(int i) const
{
    return _lines.at(i).second;
}

PlotLabel *PlotSurface::label(int i) const
{
    return _lines.at(i).first;
}

void PlotSurface::setGridDivisions(int major, int minor)
{
    _majorDivisions = major;
    _minorDivisions = minor;
}

void PlotSurface::setMargin(double margin)
{
    _margin = margin;
}

void PlotSurface::setLineWidth(double width)
{
    _lineWidth = width;
}

void PlotSurface::setMarkersVisible(bool visible)
{
    _markersVisible = visible;
}

void PlotSurface::setTimeGridVisible(bool visible)
{
    _timeGridVisible = visible;
}

void PlotSurface::setTimeRange(double a, double b)
{
    if (a > b)
        std::swap(a, b);
    _timeRangeStart = a;
    _timeRangeEnd = b;
    _viewStart = a;
    _viewEnd = b;
}

void PlotSurface::setTickPositions(const QVector<double> &positions)
{
    if (positions != _tickPositions)
        _tickPositions = positions;
    _backgroundDirty = true;
}

double PlotSurface::valueToY(double v, const LinePlot *series, double drawHeight) const
{
    return (1.0 - (v - series->minimum()) / (series->maximum() - series->minimum())) * drawHeight + VertexOffset;
}

void PlotSurface::updatePlot()
{
    const bool timed = lcPlot().isDebugEnabled();
    QElapsedTimer timer;
    if (timed)
        timer.start();

    _plotWidth = width();
    // Logical size as the widget; device pixels follow the screen so HiDPI stays sharp.
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = size() * dpr;
    // Opaque lines land on the grid exactly as they would through a transparent layer, so
    // then the layer starts as a copy of the background and the paint event has one
    // opaque pixmap to copy instead of two to blend. Translucent lines keep the layer.
    bool opaqueLines = true;
    for (const auto &entry : qAsConst(_lines))
        opaqueLines = opaqueLines && entry.second->color().alpha() == 255;
    const QImage::Format layerFormat = opaqueLines ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (_plotImage.size() != pixels || _plotImage.format() != layerFormat) {
        _plotImage = QImage(pixels, layerFormat);
        _plotImage.setDevicePixelRatio(dpr);
        _drawn.markWhole();
    }
    if (_backgroundImage.size() != pixels) {
        _backgroundImage = QImage(pixels, QImage::Format_RGB32);
        _backgroundImage.setDevicePixelRatio(dpr);
        _backgroundDirty = true;
    }
    if (_backgroundDirty)
        renderBackgroundLayer();
    if (_plotImage.isNull())
        return;

    // Wide lines are built and filled here (plot/raster/) unless they are to go through
    // QPainter's own stroke; then nothing of raster/ decides a pixel.
    const bool ownRaster = lineDrawing() == LineDrawing::OwnRaster;
    // Wide lines are filled straight into the layer's pixels where that gives Qt's pixels:
    // one image pixel per widget pixel and an opaque colour.
    const bool directPixels = dpr == 1.0;
    if (opaqueLines) {
        if (_drawn.whole()) {
            // Same size and format: one copy of the rows, into the buffer the layer already has.
            std::memcpy(_plotImage.bits(), _backgroundImage.constBits(), size_t(_plotImage.sizeInBytes()));
            _drawn.reset(_plotImage.width(), _plotImage.height());
        } else {
            // The layer holds the background and the previous lines: put back what they covered.
            _drawn.restore(_plotImage.bits(), _backgroundImage.constBits(), _plotImage.bytesPerLine());
        }
    } else {
        _plotImage.fill(Qt::transparent);
    }
    // What is drawn below is tracked per column in layer pixels; markers, translucent
    // layers, HiDPI layers and QPainter's strokes are not tracked (the next frame copies
    // the whole background).
    if (!opaqueLines || !directPixels || _markersVisible || !ownRaster)
        _drawn.markWhole();
    LayerPainter painter(&_plotImage);
    _plotHoldsBackground = opaqueLines;
    // What follows is long runs of SSE arithmetic, and Qt's fills (the view's background,
    // a new background layer just above) leave the AVX state that slows it: see raster/vectorstate.h.
    clearUpperVectorState();

    const double span = _viewEnd - _viewStart;
    const double drawHeight = height() - 2.0 * _margin - DrawHeightInset;
    const double markerRadius = std::sqrt(_lineWidth);
    const bool mergeLevelRuns = ownRaster && _lineWidth > 1.0;

    // A local, so the vertex loop keeps it in a register.
    const double margin = _margin;

    // A zero or broken window maps every time to a non-finite x: draw no lines.
    if (isUsableSpan(span)) {
        for (const auto &entry : qAsConst(_lines)) {
            const LinePlot *series = entry.second;
            // A zero value span maps every value to a non-finite y: the series draws nothing.
            if (!isUsableSpan(series->maximum() - series->minimum()))
                continue;
            _decimation.run(*series, _viewStart, _viewEnd, _plotWidth);

            _polyline.resize(0);
            _markerPath.clear();
            for (const ColumnDecimation::Vertex &decimated : _decimation.vertices()) {
                const double x = decimated.x;
                const double y = valueToY(decimated.value, series, drawHeight);
                // Like a path, which ignores points it cannot place (a NaN or infinite value).
                if (!std::isfinite(y))
                    continue;
                if (_markersVisible) {
                    if (_markerPath.isEmpty())
                        _markerPath.moveTo(x, std::ceil(margin + y));
                    _markerPath.addEllipse(QPointF(x, margin + y), markerRadius, markerRadius);
                } else {
                    const QPointF vertex(x, std::ceil(margin + y));
                    const int size = _polyline.size();
                    // With a wide pen a vertex inside a level run changes no pixel: the run is
                    // one straight outline either way, so stretch it instead of adding a join.
                    // (Qt's thin-pen path steps pixels per segment: there it would.)
                    if (mergeLevelRuns && size >= 2 && _polyline[size - 1].y() == vertex.y()
                        && _polyline[size - 2].y() == vertex.y())
                        _polyline[size - 1] = vertex;
                    else
                        _polyline.append(vertex);
                }
            }

            const QPen pen(QBrush(series->color()), _lineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
            if (_markersVisible) {
                painter->setPen(pen);
                painter->setBrush(series->color());
                painter->drawPath(_markerPath);
            } else if (_polyline.size() > 1) {
                drawLine(painter, pen, ownRaster, directPixels && series->color().alpha() == 255);
            }
        }
    }

    if (timed)
        qCDebug(lcPlot).nospace() << "ostrel::PlotSurface::updatePlot" << ": " << timer.nsecsElapsed() / 1000000.0;
}

// Draws _polyline with pen, through QPainter's stroke alone unless `ownRaster`. A polyline
// gives the same pixels as a path of a move and line segments (a lone vertex draws
// nothing either way), without building the path.
// Qt's scan converter slows down more than linearly on one long wide outline, so a wide
// line goes out in short pieces that overlap by one segment and end flat (together they
// cover every segment and join), and the two real ends get their square caps from the
// first and last few segments drawn with the full pen, clipped to the columns of the cap.
// The vertices' x only grows, so those columns hold nothing else of the line: the
// pixels are the ones a single polyline gives.
// Pieces and caps are filled from WideOutline, the stroker's own outline without its
// trigonometry per join, straight into the layer's pixels where `direct` (clipped as
// Qt clips); the fill is the one the stroke would have done.
void PlotSurface::drawLine(LayerPainter &painter, const QPen &pen, bool ownRaster, bool direct)
{
    const int n = _polyline.size();
    const double w = pen.widthF();
    // Thin pens take Qt's linear path; short lines gain nothing.
    if (!ownRaster || w <= 1.0 || n <= PieceSegments + 1) {
        painter->setPen(pen);
        painter->drawPolyline(_polyline);
        _drawn.markArea(_polyline.boundingRect(), w + PenReach);
        return;
    }
    const QPointF *points = _polyline.constData();

    // The painter, once open, works on the same pixels (the layer is not shared while painted).
    uchar *bits = direct ? _plotImage.bits() : nullptr;
    const int bytesPerLine = int(_plotImage.bytesPerLine());
    const quint32 pixel = pen.color().rgba();
    DirtyColumns *drawn = _drawn.whole() ? nullptr : &_drawn;
    // Fills the outline built last, or leaves it to Qt; true when filled here.
    auto fillOutline = [&](int clipLeft, int clipRight) {
        const QPolygonF &outline = _outline.polygon();
        return direct
               && _fill.fill(bits, bytesPerLine, _plotImage.width(), _plotImage.height(), outline.constData(),
                             outline.size(), pixel, drawn, clipLeft, clipRight);
    };
    for (int first = 0; first < n - 1; first += PieceSegments) {
        const int last = std::min(n - 1, first + PieceSegments + 1);
        _outline.build(points + first, last - first + 1, w);
        if (!fillOutline(0, INT_MAX)) {
            const QPolygonF &outline = _outline.polygon();
            painter->setPen(Qt::NoPen);
            painter->setBrush(pen.brush());
            painter->drawPolygon(outline, Qt::WindingFill);
            painter->setBrush(Qt::NoBrush);
            _drawn.markArea(outline.boundingRect(), PenReach);
        }
    }

    // The caps' columns end a pen width past the end vertex; the clipped piece runs on
    // until its own (unwanted) end lies another pen width further.
    const int startEdge = int(std::ceil(points[0].x() + w));
    int startLast = 1;
    while (startLast < n - 1 && points[startLast].x() < startEdge + w + 1.0)
        ++startLast;
    const QRect startClip(0, 0, startEdge, height());
    _outline.build(points, startLast + 1, w, true, true);
    if (!fillOutline(startClip.left(), startClip.right())) {
        painter->setPen(pen);
        painter->setClipRect(startClip);
        painter->drawPolyline(points, startLast + 1);
        painter->setClipping(false);
        _drawn.markArea(boundsOf(points, startLast + 1), w + PenReach);
    }

    const int endEdge = int(std::floor(points[n - 1].x() - w));
    int endFirst = n - 2;
    while (endFirst > 0 && points[endFirst].x() > endEdge - w - 1.0)
        --endFirst;
    const QRect endClip(endEdge, 0, std::max(0, width() - endEdge), height());
    _outline.build(points + endFirst, n - endFirst, w, true, true);
    if (!fillOutline(endClip.left(), endClip.right())) {
        painter->setPen(pen);
        painter->setClipRect(endClip);
        painter->drawPolyline(points + endFirst, n - endFirst);
        painter->setClipping(false);
        _drawn.markArea(boundsOf(points + endFirst, n - endFirst), w + PenReach);
    }
}

void PlotSurface::renderBackground()
{
    renderBackgroundLayer();
    // A line layer drawn over the old background would hide the new one: redraw it.
    if (_plotHoldsBackground)
        updatePlot();
}

void PlotSurface::renderBackgroundLayer()
{
    if (_backgroundImage.isNull())
        return;
    QPainter painter(&_backgroundImage);
    painter.fillRect(rect(), Qt::black);
    painter.setPen(QPen(QBrush(Qt::darkGray), FrameWidth, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRect(QRectF(0.0, 0.0, width(), height()));

    if (_majorDivisions >= 2) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        const double last = height() - 2.0 * _margin - 1.0;
        const double step = last / (_majorDivisions - 1);
        const double minorStep = step / (_minorDivisions + 1);
        QPainterPath major;
        QPainterPath minor;
        double d = 0.0;
        for (int i = 0; i < _majorDivisions; ++i) {
            major.moveTo(0.0, d + _margin);
            major.lineTo(width(), d + _margin);
            for (int k = 1; k <= _minorDivisions; ++k) {
                const double y = d + _margin + k * minorStep;
                minor.moveTo(0.0, y);
                minor.lineTo(width(), y);
            }
            d = (i == _majorDivisions - 2) ? last : d + step;
        }
        painter.setPen(QPen(QBrush(Qt::darkGray), 1.0, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawPath(major);
        if (_minorDivisions >= 1) {
            painter.setPen(QPen(QBrush(Qt::darkGray), 1.0, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
            painter.drawPath(minor);
        }
    }
    // The time grid positions only mark the background dirty; it has no vertical lines.
    _backgroundDirty = false;
    // A line layer that holds the background holds the old one.
    _drawn.markWhole();
}

void PlotSurface::renderLabels(bool alsoUpdate)
{
    for (const auto &entry : qAsConst(_lines)) {
        entry.first->render();
        if (alsoUpdate)
            entry.first->update();
    }
}

double PlotSurface::timeAtX(double x)
{
    const double t = x / _plotWidth * (_viewEnd - _viewStart) + _viewStart;
    qCDebug(lcPlot).nospace() << "Time: " << t;
    if (t < _viewStart)
        return _viewStart;
    if (t > _viewEnd)
        return _viewEnd;
    return t;
}

double PlotSurface::viewStart() const
{
    return _viewStart;
}

double PlotSurface::viewEnd() const
{
    return _viewEnd;
}

double PlotSurface::datumTime() const
{
    return _datumTime;
}

bool PlotSurface::markersVisible() const
{
    return _markersVisible;
}

bool PlotSurface::timeGridVisible() const
{
    return _timeGridVisible;
}

void PlotSurface::onZoom(double min, double max)
{
    _viewStart = min;
    _viewEnd = max;
    updatePlot();
    if (!_timeGridVisible)
        update();
}

void PlotSurface::onDrag(int dragStart, int dragEnd)
{
    _dragStartX = dragStart;
    _dragEndX = dragEnd;
    _dragging = true;
    update();
}

void PlotSurface::onDragEnd()
{
    _dragging = false;
    update();
}

void PlotSurface::onDatum(double datumPos)
{
    _datumTime = datumPos;
    bool changed = false;
    for (int i = 0; i < _lines.size(); ++i) {
        const double v = _lines.at(i).second->dataAtTime(datumPos);
        if (!std::isnan(v)) {
            _lines.at(i).first->setValue(v);
            changed = true;
        }
        qCDebug(lcPlot).nospace() << "Plot " << i << ": " << v;
    }
    if (changed) {
        for (const auto &entry : qAsConst(_lines))
            entry.first->render();
    }
    update();
}

void PlotSurface::onLabelClicked()
{
    auto *clickedLabel = qobject_cast<PlotLabel *>(sender());
    if (!clickedLabel)
        return;
    for (int i = 0; i < _lines.size(); ++i) {
        if (_lines.at(i).first == clickedLabel)
            emit axisLabelClicked(i);
    }
}

void PlotSurface::mousePressEvent(QMouseEvent *event)
{
    const int x = event->x();
    if (event->button() == Qt::RightButton) {
        _dragStartX = x;
        _dragEndX = x;
        if (timeAtX(x) >= 0.0)
            _zoomArmed = true;
    } else if (event->button() == Qt::LeftButton) {
        const double t = timeAtX(x);
        if (t >= 0.0) {
            qCDebug(lcPlot).nospace() << "Time: " << t;
            onDatum(t);
            emit datum(_datumTime);
        }
    }
}

void PlotSurface::mouseMoveEvent(QMouseEvent *event)
{
    const int x = event->x();
    if (_zoomArmed) {
        _dragging = true;
    } else if (event->buttons() == Qt::LeftButton) {
        onDatum(timeAtX(x));
        update();
        emit datum(_datumTime);
    }
    if (_dragging) {
        _dragEndX = x;
        update();
        emit drag(_dragStartX, _dragEndX);
    }
}

void PlotSurface::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::RightButton)
        return;
    _zoomArmed = false;
    if (_dragging) {
        if (_dragEndX == _dragStartX) {
            _viewStart = _timeRangeStart;
            _viewEnd = _timeRangeEnd;
        } else {
            const double t1 = timeAtX(_dragEndX);
            const double t0 = timeAtX(_dragStartX);
            _viewStart = std::min(t0, t1);
            _viewEnd = std::max(t0, t1);
        }
        _dragging = false;
        emit dragEnd();
    } else {
        _viewStart = _timeRangeStart;
        _viewEnd = _timeRangeEnd;
    }
    updatePlot();
    if (!_timeGridVisible)
        update();
    emit zoom(_viewStart, _viewEnd);
}

void PlotSurface::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    if (!_plotImage.isNull() && !_backgroundImage.isNull()) {
        if (!_plotHoldsBackground)
            painter.drawImage(0, 0, _backgroundImage);
        painter.drawImage(0, 0, _plotImage);
    }
    const double span = _viewEnd - _viewStart;
    if (_datumTime >= 0.0 && isUsableSpan(span)) {
        const double xf = (_datumTime - _viewStart) / span * _plotWidth;
        // Far outside the window the cursor is off-screen anyway; keeps the int conversion defined.
        if (std::fabs(xf) < 1.0e9) {
            const int x = int(xf);
            painter.setPen(QPen(QBrush(Qt::darkYellow), DatumWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.drawLine(x, 1, x, height() - 2);
        }
    }
    if (_dragging) {
        const QRect selection(_dragStartX, 0, _dragEndX - _dragStartX - 1, height() - 1);
        painter.setPen(QPen(QBrush(SelectionEdge), 1.0, Qt::DashLine));
        painter.drawRect(selection);
        painter.fillRect(selection, SelectionFill);
    }
}

} // namespace ostrel
