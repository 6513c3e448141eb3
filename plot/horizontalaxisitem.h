#pragma once

#include <QFont>
#include <QVector>
#include <QWidget>

class QPixmap;

namespace ostrel {

// Time axis under the rows of a view: a rounded tick step for the window,
// tick marks with time labels, and the ticks' x positions for the rows.
class HorizontalAxisItem : public QWidget
{
    Q_OBJECT

public:
    explicit HorizontalAxisItem(QWidget *parent = nullptr);
    ~HorizontalAxisItem() override;

    void setTickCount(int count);
    void updateHeight();
    double axisHeight() const;
    void setLeftOffset(int offset);
    int leftOffset() const;
    // Keeps the current tick step.
    void setTimeRange(double a, double b);
    void determineNiceTickStep();
    void render();
    // In plot-surface coordinates (measured from the left offset).
    QVector<double> tickPositions() const;

    double tickStep() const;
    double firstTick() const;
    int decimals() const;

public slots:
    virtual void onZoom(double min, double max);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _tickCount = 5;
    double _rangeStart = 0.0;
    double _rangeEnd = 0.0;
    double _tickStep = 0.0;
    double _firstTick = 0.0;
    double _axisHeight = 0.0;
    int _leftOffset = 0;
    int _decimals = 0;
    QVector<double> _tickPositions;
    QFont _font;
    QPixmap *_pixmap = nullptr;
};

} // namespace ostrel
