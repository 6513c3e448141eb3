// A removed tab's page is hidden at once and deleted only while no message
// box is open, whatever the box's event loop runs meanwhile.
#include "app/retiredpages.h"
#include "pages/messagebox.h"

#include <QPointer>
#include <QtTest>

class TestRetiredPages : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { MessageBoxSeam::setHandler(nullptr); }
    void deletedWhenNoBoxIsOpen();
    void keptWhileABoxIsOpen();
};

namespace {

// Runs the deletions deleteLater() asked for.
void runDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

void TestRetiredPages::deletedWhenNoBoxIsOpen()
{
    RetiredPages retired;
    QPointer<QWidget> page = new QWidget;
    page->show();
    retired.retire(page);
    QVERIFY(page);
    QVERIFY(page->isHidden());
    QCOMPARE(retired.count(), 0);
    runDeletions();
    QVERIFY(!page);

    // No page: only a sweep.
    retired.retire(nullptr);
    QCOMPARE(retired.count(), 0);
}

void TestRetiredPages::keptWhileABoxIsOpen()
{
    RetiredPages retired;
    QPointer<QWidget> page = new QWidget;
    bool aliveInBox = false;
    // A timeout in the box's event loop removes the tab of the box's parent.
    MessageBoxSeam::setHandler([&](QMessageBox::Icon, QWidget *parent, const QString &, const QString &,
                                   QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        retired.retire(parent);
        retired.sweep();
        runDeletions();
        aliveInBox = !parent->isVisible() && page;
        return QMessageBox::Ok;
    });
    page->show();
    MessageBoxSeam::show(QMessageBox::Information, page, "Title", "Text");
    QVERIFY(aliveInBox);
    QVERIFY(page);
    QCOMPARE(retired.count(), 1);

    retired.sweep();
    QCOMPARE(retired.count(), 0);
    runDeletions();
    QVERIFY(!page);
}

QTEST_MAIN(TestRetiredPages)
#include "tst_retiredpages.moc"
