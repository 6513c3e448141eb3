#pragma once

#include <QColor>
#include <QWidget>

namespace ostrel {

class NumberGlyphs;

// A small arrow with a value at the top or bottom edge of a plot surface:
// the line's samples in view all lie above (or below) its range, so nothing
// of it is drawn, and this says where it went. Lets mouse input through.
class OffScaleMarker : public QWidget
{
    Q_OBJECT

public:
    enum Direction { Above, Below };

    explicit OffScaleMarker(QWidget *parent = nullptr);

    // Sizes the marker for the text; the caller places it.
    void set(Direction direction, double value, int decimals, const QColor &color, const QFont &font);
    Direction direction() const { return _direction; }
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const NumberGlyphs &glyphs();

    Direction _direction = Above;
    QString _text;
    QColor _color;
    // The text's glyphs, looked up for this font and pixel ratio.
    const NumberGlyphs *_glyphs = nullptr;
    qreal _glyphsRatio = 0.0;
};

} // namespace ostrel
