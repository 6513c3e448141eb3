#pragma once

class QWidget;

// The platform's Quit key (Ctrl+Q where it has none) closes `window` as its
// close button does.
void addQuitShortcut(QWidget *window);
