#pragma once

#include <QColor>
#include <QFont>
#include <QSize>
#include <QVector>
#include <QWidget>

class QPixmap;

namespace ostrel {

// Scale of one series on the value axis.
struct AxisEntry
{
    double min = 0.0;   // value at the bottom grid line
    double max = 0.0;   // value at the top grid line
    QColor color;
    int decimals = 0;
};

// Value axis at the left of a plot row: ticks matching the row's major grid
// lines, labelled with the scale of one selected series in its colour.
class VerticalAxisItem : public QWidget
{
    Q_OBJECT

public:
    explicit VerticalAxisItem(QWidget *parent = nullptr);
    ~VerticalAxisItem() override;

    void addLine();
    int lineCount() const;
    // Invalid indices are ignored.
    void setLineRange(int i, double min, double max);
    void setLineColor(int i, const QColor &color);
    void setLineDecimals(int i, int decimals);
    void setAxisLine(int i);
    int axisLine() const;
    void setGridDivisions(int major, int minor);
    void setMargin(double margin);

    // Measures the widest range label.
    void determineSize();
    QSize labelSize() const;
    int preferredWidth() const;

    void render();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _majorDivisions = 2;
    int _minorDivisions = 0;
    double _margin = 0.0;
    bool _dirty = true;
    QSize _labelSize;
    QFont _font;
    int _axisLine = -1;
    QPixmap *_pixmap = nullptr;
    QVector<AxisEntry> _entries;
};

} // namespace ostrel
