#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QVector>
#include <QWidget>

namespace ostrel {

class LinePlot;
class OffScaleMarker;
class PlotSurface;
class VerticalAxisItem;

// One strip of a plot view: value axis at the left, surface filling the rest,
// one label per series over the surface. Line i is entry i of the surface
// and of the axis; invalid line indices are ignored.
class PlotItem : public QWidget
{
    Q_OBJECT

public:
    explicit PlotItem(QWidget *parent = nullptr);

    // The surface owns the returned series; the caller only borrows it.
    LinePlot *addLine();
    int lineCount() const;
    void addData(int line, double time, double value, bool showValue);
    void setLineRange(int line, double min, double max);
    void setLineColor(int line, const QColor &color);
    void setLineName(int line, const QString &name);
    void setLineDecimals(int line, int decimals);
    void setAxisLine(int line);
    void setGridDivisions(int major, int minor);
    void setMargin(double margin);
    void updateAxisWidth();
    void updateLayout();

    // Sets the range of `line` from its samples between start and end,
    // widened at each end by `margin` times their span (a flat line by
    // `margin` of its value, or by 1 at zero). Returns false and keeps the
    // range when no sample lies there.
    bool fitLine(int line, double start, double end, double margin);
    // A marker at the top or bottom edge with the latest value, for each line
    // whose samples in view all lie above or below its range; replot calls it.
    void updateOffScaleMarkers();
    // Null for an invalid line.
    OffScaleMarker *offScaleMarker(int line) const;

    void setTimeRange(double a, double b);
    void discardBefore(double t);
    // Re-renders labels, lines and axis; the caller repaints.
    void replot();
    int axisWidth() const;
    void setAxisWidth(int width);
    bool markersVisible() const;
    void setMarkersVisible(bool visible);
    void setTimeGridVisible(bool visible);
    void setLineWidth(double width);

    PlotSurface *surface() const;
    VerticalAxisItem *axis() const;

private slots:
    void onAxisLabelClicked(int idx);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool isValidLine(int line) const;
    void placeChildren(int axisWidth);

    PlotSurface *_surface;
    VerticalAxisItem *_axis;
    QFont _font;
    int _labelWidth;
    double _margin;
    bool _markersVisible;
    int _axisWidth;
    QVector<OffScaleMarker *> _markers;
};

} // namespace ostrel
