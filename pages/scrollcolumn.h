#pragma once

#include <QScrollArea>

// Holds a page's settings column so that, on a short screen, the column
// scrolls instead of squeezing its boxes. It is as wide as the column wants,
// plus the scroll bar's width only while the bar shows, and follows the
// column's own hiding and showing.
class ScrollColumn : public QScrollArea
{
    Q_OBJECT

public:
    // Takes `column` out of its place in the parent's box layout and stands
    // there in its stead, with the same stretch.
    static ScrollColumn *wrap(QWidget *column);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    explicit ScrollColumn(QWidget *column, QWidget *parent);
    bool needsBar() const;
    int barWidth() const;
    void tellLayout(bool always);

    QWidget *_column;
    bool _barShown = false;
    // What the page's layout was last told; a new layout is asked for only when it changes.
    QSize _toldHint;
    QSize _toldMinimum;
};
