/*
 * Checks both ways MessageBoxSeam::show can get its answer: from an installed handler, or from a
 * real modal QMessageBox when the handler is null. The handler is state shared between tests, so
 * realBox clears it before it starts. Because a real box blocks the caller, whenBoxShows must be
 * armed first and then acts from inside the box's own event loop.
 */
#include "pages/messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void handlerAnswersInsteadOfTheBox();
    void realBox_data();
    void realBox();

private:
    // Runs `act` on the first message box that comes up modal.
    static void whenBoxShows(std::function<void(QMessageBox *)> act)
    {
        // The timer is on the heap and the lambda copies its captures, because this function
        // returns before the box appears. It polls every 10 ms until a message box is the active
        // modal widget.
        auto *timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                // Stopping first keeps act from running twice. deleteLater is used because the
                // timer is still emitting its own signal here.
                timer->stop();
                timer->deleteLater();
                act(box);
            }
        });
        timer->start(10);
    }
};

void TestMessageBox::handlerAnswersInsteadOfTheBox()
{
    QWidget parent;
    int calls = 0;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QWidget *seenParent = nullptr;
    QString seenTitle, seenText;
    QMessageBox::StandardButtons seenButtons;
    QMessageBox::StandardButton seenDefault = QMessageBox::NoButton;
    MessageBoxSeam::setHandler([&](QMessageBox::Icon icon, QWidget *p, const QString &title,
                                   const QString &text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton) {
        ++calls;
        seenIcon = icon;
        seenParent = p;
        seenTitle = title;
        seenText = text;
        seenButtons = buttons;
        seenDefault = defaultButton;
        return QMessageBox::No;
    });
    QCOMPARE(MessageBoxSeam::show(QMessageBox::Critical, &parent, "Title", "Text",
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
             QMessageBox::No);
    QCOMPARE(seenIcon, QMessageBox::Critical);
    QCOMPARE(seenParent, &parent);
    QCOMPARE(seenTitle, QStringLiteral("Title"));
    QCOMPARE(seenText, QStringLiteral("Text"));
    QCOMPARE(seenButtons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(seenDefault, QMessageBox::No);
    QCOMPARE(calls, 1);

    // A handler may remove itself while it runs.
    MessageBoxSeam::setHandler([&](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                   QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        // The count is raised before the reset, since the closure and its captures may not outlive
        // setHandler(nullptr).
        ++calls;
        MessageBoxSeam::setHandler(nullptr);
        return QMessageBox::Ok;
    });
    QCOMPARE(MessageBoxSeam::show(QMessageBox::Information, nullptr, "a", "b"), QMessageBox::Ok);
    QCOMPARE(calls, 2);
}

// Closing the window gives the box's escape answer: No where Yes and No are offered, and Ok where
// it is the sole button.
void TestMessageBox::realBox_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("closeWindow");
    QTest::addColumn<int>("expected");
    QTest::newRow("warning, Yes clicked") << int(QMessageBox::Warning) << false << int(QMessageBox::Yes);
    QTest::newRow("warning, closed") << int(QMessageBox::Warning) << true << int(QMessageBox::No);
    QTest::newRow("information, closed") << int(QMessageBox::Information) << true << int(QMessageBox::Ok);
}

void TestMessageBox::realBox()
{
    QFETCH(int, icon);
    QFETCH(bool, closeWindow);
    QFETCH(int, expected);
    MessageBoxSeam::setHandler(nullptr);
    const bool yesNo = icon == QMessageBox::Warning;
    const QMessageBox::StandardButtons buttons =
        yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::StandardButtons(QMessageBox::Ok);

    QString seenTitle, seenText;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons seenButtons;
    // Values are copied out while the box is alive and compared after show returns, so a failed
    // check can't leave the box open.
    whenBoxShows([&](QMessageBox *box) {
        seenTitle = box->windowTitle();
        seenText = box->text();
        seenIcon = box->icon();
        seenButtons = box->standardButtons();
        // The else branch needs a Yes button, so rows with closeWindow false must use the Warning
        // icon, which selects the Yes and No pair.
        if (closeWindow)
            box->close(); // the window's close button
        else
            box->button(QMessageBox::Yes)->click();
    });
    const QMessageBox::StandardButton answer = MessageBoxSeam::show(
        QMessageBox::Icon(icon), nullptr, "Baud Rate Change", "Proceed?", buttons, QMessageBox::NoButton);

    QCOMPARE(int(answer), expected);
    QCOMPARE(seenTitle, QStringLiteral("Baud Rate Change"));
    QCOMPARE(seenText, QStringLiteral("Proceed?"));
    QCOMPARE(int(seenIcon), icon);
    QCOMPARE(seenButtons, buttons);
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
