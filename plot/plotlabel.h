#pragma once

#include <QColor>
#include <QPixmap>
#include <QFont>
#include <QString>
#include <QWidget>

class QPaintDevice;

namespace ostrel {

class NumberGlyphs;

// Clickable name/value label over the top left of a plot surface.
// Renders into a cached pixmap; paintEvent only copies it.
class PlotLabel : public QWidget
{
    Q_OBJECT

public:
    explicit PlotLabel(QWidget *parent = nullptr);
    ~PlotLabel() override;

    void setName(const QString &name);
    void setValue(double value);
    void setDecimals(int decimals);
    void setFont(const QFont &font);
    void setColor(const QColor &color);

    QString name() const;
    // The largest finite double means "no value"; it is not drawn.
    double value() const;
    int decimals() const;
    QColor color() const;

    // Re-renders the pixmap when a setter marked it dirty (a new value or
    // number of decimals only when the digits shown change).
    void render();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    // Kept from the surface too: a release there would reset the zoom, a drag move the datum.
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Where the text stands in a pixmap of this label.
    double baseline(QPaintDevice *device) const;

    QString _name;
    double _value;
    int _decimals = 0;
    QFont _font;
    QColor _color;
    bool _dirty = true;
    bool _valueDirty = false;
    // The digits the pixmap shows.
    QString _valueText;
    QPixmap _pixmap;
    // Background and name: a new value is drawn over a copy, so the name's
    // text is laid out only when it changes.
    QPixmap _base;
    // The value's glyphs, looked up for this font and pixel ratio.
    const NumberGlyphs *_glyphs = nullptr;
    qreal _glyphsRatio = 0.0;
};

} // namespace ostrel
