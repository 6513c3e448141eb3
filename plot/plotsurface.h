#pragma once

#include "plot/columndecimation.h"
#include "plot/raster/dirtycolumns.h"
#include "plot/raster/scanfill.h"
#include "plot/raster/wideoutline.h"

#include <QImage>

#include <QPainterPath>
#include <QPair>
#include <QPolygonF>
#include <QVector>
#include <QWidget>

class QPainter;
class QPen;

namespace ostrel {

class LayerPainter;
class LinePlot;
class PlotLabel;

// Drawing area of one plot row: the row's series over a cached grid
// background, a datum cursor and a zoom selection. Mouse input becomes
// zoom, drag and datum signals that the view relays to the other rows.
class PlotSurface : public QWidget
{
    Q_OBJECT

public:
    explicit PlotSurface(QWidget *parent = nullptr);
    ~PlotSurface() override;

    // Takes ownership of the series and creates its label.
    void addLine(LinePlot *series);
    int lineCount() const;
    // Callers check the index first.
    LinePlot *line(int i) const;
    PlotLabel *label(int i) const;

    void setGridDivisions(int major, int minor);
    void setMargin(double margin);
    void setLineWidth(double width);
    void setMarkersVisible(bool visible);
    void setTimeGridVisible(bool visible);
    // Drops any zoom.
    void setTimeRange(double a, double b);
    void setTickPositions(const QVector<double> &positions);

    void updatePlot();
    void renderBackground();
    void renderLabels(bool alsoUpdate);
    // Time under pixel x, clamped to the view window.
    double timeAtX(double x);

    double viewStart() const;
    double viewEnd() const;
    double datumTime() const;
    bool markersVisible() const;
    bool timeGridVisible() const;

signals:
    void zoom(double min, double max);
    void drag(int dragStart, int dragEnd);
    void dragEnd();
    void datum(double datumPos);
    void axisLabelClicked(int index);

public slots:
    void onZoom(double min, double max);
    void onDrag(int dragStart, int dragEnd);
    void onDragEnd();
    void onDatum(double datumPos);

private slots:
    void onLabelClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double valueToY(double v, const LinePlot *series, double drawHeight) const;
    void drawLine(LayerPainter &painter, const QPen &pen, bool ownRaster, bool direct);
    void renderBackgroundLayer();

    QVector<QPair<PlotLabel *, LinePlot *>> _lines;
    QVector<double> _tickPositions;
    double _plotWidth = 0.0;
    double _margin = 0.0;
    bool _markersVisible = false;
    bool _timeGridVisible = false;
    bool _backgroundDirty = true;
    // The line layer; with opaque lines it is drawn over a copy of the background.
    // Images, so that wide lines can be filled straight into their pixels.
    QImage _plotImage;
    QImage _backgroundImage;
    double _timeRangeStart = 0.0;
    double _timeRangeEnd = 0.0;
    int _majorDivisions = 0;
    int _minorDivisions = 0;
    double _lineWidth = 1.0;
    double _viewStart = 0.0;
    double _viewEnd = 0.0;
    int _dragStartX = 0;
    int _dragEndX = 0;
    bool _dragging = false;
    bool _zoomArmed = false;
    double _datumTime = -1.0;
    bool _plotHoldsBackground = false;
    // What the lines have drawn on the layer since it was last restored to the background.
    DirtyColumns _drawn;

    // Reused between redraws so a live refresh allocates nothing.
    ColumnDecimation _decimation;
    QPolygonF _polyline;
    QPainterPath _markerPath;
    WideOutline _outline;
    ScanFill _fill;
};

} // namespace ostrel
