#pragma once

#include <QCoreApplication>

// The main window's helpers show its texts in its translation context,
// "Manager", as if the window said them.
class WindowTexts
{
    Q_DECLARE_TR_FUNCTIONS(Manager)
};
