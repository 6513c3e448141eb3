#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Every message box of the program goes through show(), so that tests can
// answer the boxes by installing a handler instead of hunting for windows.
// GUI thread only.
namespace MessageBoxSeam {

using Handler = std::function<QMessageBox::StandardButton(
    QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)>;

// Shows a modal box and returns the button that closed it, as the static
// QMessageBox functions do (closing the window counts as the escape button).
// NoButton as defaultButton lets Qt choose, as those functions do.
QMessageBox::StandardButton show(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                 const QString &text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Replaces the real boxes; an empty handler brings them back.
void setHandler(Handler handler);

// A box with one check box below its text, and an informative text under it
// when not empty. `checked` goes in as the box's initial state and comes out
// as the user left it.
struct CheckBox
{
    QString text;
    QString informative;
    bool checked = false;
};
QMessageBox::StandardButton show(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                 const QString &text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton, CheckBox *checkBox);
// Under a handler, decides how a box's check box is left; without one the
// check box keeps its initial state.
using CheckBoxHandler = std::function<bool(const QString &title, const CheckBox &checkBox)>;
void setCheckBoxHandler(CheckBoxHandler handler);

// Boxes open right now. A box runs its own event loop, in which timers go on
// firing: whatever is deleted there must not be a box's parent or the code
// that waits for it.
int openCount();

// The box Qt's static functions would show; what show() does without a handler.
QMessageBox::StandardButton showRealBox(QMessageBox::Icon icon, QWidget *parent,
                                        const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton);

} // namespace MessageBoxSeam
