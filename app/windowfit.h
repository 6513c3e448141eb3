#pragma once

class QWidget;

// Grows `window` (never shrinks it) so that `page`, about to be shown in the
// place `shown` takes now, fits without its settings column scrolling, as far
// as the screen allows. A window the user maximised or made full screen is
// left alone. On a short screen the column scrolls instead.
void growWindowToFit(QWidget *window, QWidget *page, const QWidget *shown);
