// A 1024×600 screen: the window fits, and on every page each control of the
// settings column can be scrolled into view at its full size, none squeezed.
#include "tests/e2e/rig.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QScrollArea>

class TestSmallScreen : public QObject
{
    Q_OBJECT

private slots:
    void everyControlReachable();
};

void TestSmallScreen::everyControlReachable()
{
    Rig rig;
    rig.connectBus();
    rig.run(1500);
    QCOMPARE(rig.tabs()->count(), 4);

    QVERIFY(rig.window->minimumSizeHint().height() <= 600);
    rig.window->resize(1024, 600);
    QCoreApplication::processEvents();
    QCOMPARE(rig.window->size(), QSize(1024, 600));

    for (int tab = 1; tab < rig.tabs()->count(); ++tab) {
        rig.tabs()->setCurrentIndex(tab);
        QWidget *page = rig.tabs()->widget(tab);
        const QString title = rig.tabs()->tabText(tab);
        QCoreApplication::processEvents();
        // The health line may have changed its text during those events (its
        // timer runs there): lay out again before measuring, nothing runs
        // in between.
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto *column = page->findChild<QGroupBox *>("_gbConfiguration");
        auto *area = page->findChild<QScrollArea *>();
        QVERIFY2(column && area, qPrintable(title));
        QCOMPARE(area->widget(), column);
        // The column is not squeezed: it has the height it asks for, at least.
        QVERIFY2(column->height() >= column->minimumSizeHint().height(), qPrintable(title));
        for (QGroupBox *box : column->findChildren<QGroupBox *>())
            QVERIFY2(box->height() >= box->minimumSizeHint().height(), qPrintable(title + box->objectName()));
        QList<QWidget *> controls;
        for (QAbstractButton *w : column->findChildren<QAbstractButton *>())
            controls << w;
        for (QAbstractSpinBox *w : column->findChildren<QAbstractSpinBox *>())
            controls << w;
        for (QComboBox *w : column->findChildren<QComboBox *>())
            controls << w;
        for (QLineEdit *w : column->findChildren<QLineEdit *>()) {
            if (!qobject_cast<QAbstractSpinBox *>(w->parentWidget()))
                controls << w;
        }
        QVERIFY(controls.size() >= 8);
        for (QWidget *w : qAsConst(controls)) {
            const QString name = title + QLatin1Char(' ') + w->objectName();
            // The whole control (ensureWidgetVisible shows only a line edit's
            // cursor). The events after the scroll may lay the column out
            // again (a line's text changed): scroll again until it stays.
            QRect inViewport;
            for (int attempt = 0; attempt < 5; ++attempt) {
                const QPoint centre = w->mapTo(column, w->rect().center());
                area->ensureVisible(centre.x(), centre.y(), w->width() / 2 + 1, w->height() / 2 + 1);
                QCoreApplication::processEvents();
                const QRect now(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
                if (now == inViewport)
                    break;
                inViewport = now;
            }
            QVERIFY2(area->viewport()->rect().contains(inViewport),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in %6x%7")
                                    .arg(name)
                                    .arg(inViewport.x())
                                    .arg(inViewport.y())
                                    .arg(inViewport.width())
                                    .arg(inViewport.height())
                                    .arg(area->viewport()->width())
                                    .arg(area->viewport()->height())));
            QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(name));
        }
        // The plots keep most of the height.
        auto *view = static_cast<DevicePage *>(page)->plotView();
        QVERIFY2(view->height() > 400, qPrintable(title));
    }
}

QTEST_MAIN(TestSmallScreen)
#include "tst_smallscreen.moc"
