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

    // Each row's lines get the range of their samples in the shown window,
    // with FitMargin of the span added at each end; a line without samples
    // there keeps its range. Re-renders and repaints.
    void fitToData();
    static constexpr double FitMargin = 0.1;

    // Paused, the window stays where it is: setTimeRange is only noted (and
    // applied on resume), samples are still appended and nothing from the
    // paused window on is discarded, so resuming leaves no gap. While paused
    // the wheel zooms the time axis and a middle drag or Shift + left drag pans.
    void setPaused(bool paused);
    bool isPaused() const;
    // Moves the shown window of every row (paused zoom and pan), kept within
    // the samples and the window at the pause.
    void showWindow(double start, double end);

    // The mouse and key actions, as the view's tooltip lists them.
    QString actionsHelp() const;

signals:
    void pausedChanged(bool paused);

public slots:
    void plotZoomed(double min, double max);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void renderRows();
    bool inCoveredWindow() const;
    void windowUncovered(QWindow *window);
    bool shownWindow(double *start, double *end) const;
    bool startsPan(const QMouseEvent *event) const;

    QList<PlotItem *> _rows;
    HorizontalAxisItem *_timeAxis;
    bool _keyboardEnabled;
    bool _timeAxisVisible;
    bool _replotPending = false;

    bool _paused = false;
    // The window the page asked for last, and the one shown when paused.
    double _liveStart = 0.0;
    double _liveEnd = 0.0;
    bool _liveTicks = false;
    double _pausedStart = 0.0;
    double _pausedEnd = 0.0;
    // A pan in progress: where it started, in surface pixels, and the window then.
    bool _panning = false;
    int _panStartX = 0;
    double _panWindowStart = 0.0;
    double _panWindowEnd = 0.0;
};

} // namespace ostrel
