#pragma once

class QWidget;

namespace ostrel {

// Whether anything of the widget can be seen: it and its parents are shown and
// its window is exposed (not minimised, not hidden, not reported fully covered).
bool isOnScreen(const QWidget *widget);

} // namespace ostrel
