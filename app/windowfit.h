#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Grows `window` (never shrinks it) so that `page`, about to be shown in the
// place `shown` takes now, fits without its settings column scrolling, as far
// as the screen allows. A window the user maximised or made full screen is
// left alone. On a short screen the column scrolls instead.
void growWindowToFit(QWidget *window, QWidget *page, const QWidget *shown);

namespace WindowFit {

// Where a window asking for `wanted` (its inside, as QWidget::geometry)
// goes on a screen whose free area is `available`, with `frame` the window
// manager's frame around it. A size the screen can hold, at least in part,
// is kept and shrunk to fit; a position is moved until the whole frame is on
// the screen. An absurd wish (isAbsurd()) is replaced by `formSize`, shrunk
// to fit and centred. Never below `minimum`, the least the window can take.
QRect fitted(const QRect &wanted, const QMargins &frame, const QRect &available, const QSize &formSize,
             const QSize &minimum = QSize());

// True when `wanted` is no size or place to open a window at on `available`:
// an empty size, one far larger than the screen, a window wholly off it.
bool isAbsurd(const QRect &wanted, const QMargins &frame, const QRect &available);
// The free area of the screen holding the centre of `rect`, else of the
// primary screen; null when there is no screen.
QRect availableAround(const QRect &rect);

// Fits `window` to the screen it opens on (fitted() with its own frame, the
// form's size `formSize`); again once it is on screen and its frame is known,
// unless its size was set in between.
// A maximised or full-screen window is left alone.
void fitToScreen(QWidget *window, const QSize &formSize);

} // namespace WindowFit
