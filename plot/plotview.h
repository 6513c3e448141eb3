#pragma once

#include <QList>
#include <QWidget>

namespace ostrel {

class HorizontalAxisItem;
class PlotItem;

// Vertical stack of plot rows sharing one time window, with an optional time
// axis under the last row. Zoom, selection and datum are shared by all rows.
// GUI thread only.
class PlotView : public QWidget
{
    Q_OBJECT

public:
    explicit PlotView(QWidget *parent = nullptr);

    void setKeyboardEnabled(bool enabled);
    // The new row's index is the previous row count.
    void addPlot();
    // Null when index is out of range.
    PlotItem *plotItem(int index) const;
    int plotCount() const;
    void setTimeRange(double start, double end, bool updateTicks);
    void discardBefore(double t);
    // Re-renders every row; the caller calls update() on the view. While the
    // view cannot be seen (hidden, its window minimised or covered) nothing is
    // rendered: the rows are rendered when the view is next painted.
    void replot();
    void alignAxes();
    void setLineWidth(double width);
    void setTimeAxisVisible(bool visible);
    bool timeAxisVisible() const;
    HorizontalAxisItem *timeAxis() const;

public slots:
    void plotZoomed(double min, double max);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void renderRows();

    QList<PlotItem *> _rows;
    HorizontalAxisItem *_timeAxis;
    bool _keyboardEnabled;
    bool _timeAxisVisible;
    bool _replotPending = false;
};

} // namespace ostrel
