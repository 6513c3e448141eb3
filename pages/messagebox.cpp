#include "pages/messagebox.h"

#include <QCheckBox>

namespace MessageBoxSeam {

namespace {
// Built on first use, so a handler can be installed even during static initialisation. The
// reference lets setHandler assign to it.
Handler &currentHandler()
{
    static Handler handler;
    return handler;
}

CheckBoxHandler &currentCheckBoxHandler()
{
    static CheckBoxHandler handler;
    return handler;
}

// A count, not a flag, because a box opened from another box's event loop makes it 2.
int openBoxes = 0;

// Counts a box for as long as it is open, however show() is left.
struct OpenBox
{
    OpenBox() { ++openBoxes; }
    ~OpenBox() { --openBoxes; }
};
}

int openCount()
{
    return openBoxes;
}

QMessageBox::StandardButton show(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                 const QString &text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton)
{
    // Needs a name: an unnamed temporary would be destroyed at once and the box not counted. Calls
    // answered by a handler count too.
    const OpenBox open;
    // A copy, so that a handler may replace itself while it runs.
    const Handler handler = currentHandler();
    if (handler)
        return handler(icon, parent, title, text, buttons, defaultButton);
    return showRealBox(icon, parent, title, text, buttons, defaultButton);
}

void setHandler(Handler handler)
{
    currentHandler() = std::move(handler);
}

// Consulted only while a main handler is installed too; on its own it has no effect on real boxes.
void setCheckBoxHandler(CheckBoxHandler handler)
{
    currentCheckBoxHandler() = std::move(handler);
}

QMessageBox::StandardButton show(QMessageBox::Icon icon, QWidget *parent, const QString &title,
                                 const QString &text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton, CheckBox *checkBox)
{
    // Delegates before counting, since the other overload counts the box itself.
    if (!checkBox)
        return show(icon, parent, title, text, buttons, defaultButton);
    const OpenBox open;
    const Handler handler = currentHandler();
    if (handler) {
        const CheckBoxHandler decide = currentCheckBoxHandler();
        if (decide)
            checkBox->checked = decide(title, *checkBox);
        return handler(icon, parent, title, text, buttons, defaultButton);
    }
    QMessageBox box(icon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (!checkBox->informative.isEmpty())
        box.setInformativeText(checkBox->informative);
    // Owned by the box, so its state has to be read before the box goes out of scope.
    auto *check = new QCheckBox(checkBox->text, &box);
    check->setChecked(checkBox->checked);
    box.setCheckBox(check);
    const int result = box.exec();
    checkBox->checked = check->isChecked();
    // Without a clicked button the answer is Cancel, even if buttons did not include it, so
    // callers must be ready for that value.
    if (result == -1 || !box.clickedButton())
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

QMessageBox::StandardButton showRealBox(QMessageBox::Icon icon, QWidget *parent,
                                        const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    switch (icon) {
    case QMessageBox::Information:
        return QMessageBox::information(parent, title, text, buttons, defaultButton);
    case QMessageBox::Warning:
        return QMessageBox::warning(parent, title, text, buttons, defaultButton);
    case QMessageBox::Critical:
        return QMessageBox::critical(parent, title, text, buttons, defaultButton);
    case QMessageBox::Question:
        return QMessageBox::question(parent, title, text, buttons, defaultButton);
    case QMessageBox::NoIcon:
        break;
    }
    // Qt has no static function for a box without an icon, so it is built by hand.
    QMessageBox box(QMessageBox::NoIcon, title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

} // namespace MessageBoxSeam
