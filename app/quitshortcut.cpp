/*
 * Gives the window an action without a menu entry or button, whose shortcut closes it.
 */
#include "app/quitshortcut.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

void addQuitShortcut(QWidget *window)
{
    auto *quit = new QAction(window);
    quit->setObjectName(QStringLiteral("_actQuit"));
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (keys.isEmpty())
        keys << QKeySequence(Qt::CTRL | Qt::Key_Q);
    quit->setShortcuts(keys);
    quit->setShortcutContext(Qt::WindowShortcut);
    // close() sends a close event, which the window may still refuse.
    QObject::connect(quit, &QAction::triggered, window, &QWidget::close);
    window->addAction(quit);
}
