// What a page adds to its form (the Pause and Fit buttons, the health line with
// its confirmation and warning texts) moves no control of the form: every
// named widget of the form stands where the form alone puts it, and stays
// there when a text appears, however long.
#include "pages/healthline.h"
#include "pages/imutabwidget.h"
#include "pages/kelvo8tabwidget.h"
#include "pages/ovirawidget.h"
#include "ui_imutabwidget.h"
#include "ui_kelvo8tabwidget.h"
#include "ui_ovirawidget.h"

#include <QGroupBox>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>

namespace {

const quint16 Tag = 0x2A17;
// The page's size in a window on a 1280x900 screen (the tallest column may
// scroll there) and on a 1280x1024 screen (no column scrolls).
const QSize PageSizes[] = {QSize(1100, 800), QSize(1250, 940)};
const QSize NoBarSize = PageSizes[1];

// The form alone, as its .ui lays it out.
template <class Ui>
std::unique_ptr<QWidget> bareForm()
{
    auto form = std::make_unique<QWidget>();
    Ui ui;
    ui.setupUi(form.get());
    return form;
}

std::unique_ptr<QWidget> makeBare(const QString &kind)
{
    if (kind == QLatin1String("IMU"))
        return bareForm<Ui::IMUTabWidget>();
    if (kind == QLatin1String("Ovira8"))
        return bareForm<Ui::OviraWidget>();
    return bareForm<Ui::Kelvo8TabWidget>();
}

std::unique_ptr<DevicePage> makePage(const QString &kind)
{
    if (kind == QLatin1String("IMU"))
        return std::make_unique<IMUTabWidget>(nullptr, Tag);
    if (kind == QLatin1String("Ovira8"))
        return std::make_unique<OviraWidget>(nullptr, Tag);
    return std::make_unique<Kelvo8TabWidget>(nullptr, Tag);
}

// The names the form gives its widgets.
QStringList formNames(const QString &kind)
{
    const std::unique_ptr<QWidget> form = makeBare(kind);
    QStringList names;
    for (const QWidget *w : form->findChildren<QWidget *>()) {
        if (w->objectName().startsWith(QLatin1Char('_')))
            names << w->objectName();
    }
    names.sort();
    return names;
}

// Settings column, the form's group box at the page's left.
QWidget *columnOf(QWidget *page)
{
    return page->findChild<QGroupBox *>(QStringLiteral("_gbConfiguration"));
}

void settle(QWidget *page)
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    if (page->layout())
        page->layout()->activate();
}

// Where each of `names` stands: inside the settings column relative to it,
// the others relative to the page, with the column's width.
QMap<QString, QRect> geometryOf(QWidget *page, const QStringList &names)
{
    QMap<QString, QRect> out;
    QWidget *column = columnOf(page);
    for (const QString &name : names) {
        auto *w = page->findChild<QWidget *>(name);
        if (!w) {
            out.insert(name, QRect(-1, -1, -1, -1));
            continue;
        }
        if (w == column)
            out.insert(name, QRect(0, 0, w->width(), 0));
        else if (column->isAncestorOf(w))
            out.insert(name, QRect(w->mapTo(column, QPoint(0, 0)), w->size()));
        else
            out.insert(name, QRect(w->mapTo(page, QPoint(0, 0)), w->size()));
    }
    return out;
}

// A failure names the widget that moved.
void compareGeometry(const QMap<QString, QRect> &actual, const QMap<QString, QRect> &expected)
{
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QRect got = actual.value(it.key());
        QVERIFY2(got == it.value(), qPrintable(QStringLiteral("%1: %2,%3 %4x%5, form %6,%7 %8x%9")
                                                   .arg(it.key())
                                                   .arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())
                                                   .arg(it.value().x()).arg(it.value().y())
                                                   .arg(it.value().width()).arg(it.value().height())));
    }
}

const char *const Kinds[] = {"IMU", "Ovira8", "Kelvo8"};

} // namespace

class TestFormGeometry : public QObject
{
    Q_OBJECT

private slots:
    void controlsWhereTheFormPutsThem_data();
    void controlsWhereTheFormPutsThem();
    void textsMoveNoControl_data();
    void textsMoveNoControl();
};

void TestFormGeometry::controlsWhereTheFormPutsThem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    for (const char *kind : Kinds) {
        for (const QSize &size : PageSizes)
            QTest::newRow(qPrintable(QStringLiteral("%1 %2x%3").arg(QLatin1String(kind)).arg(size.width()).arg(size.height())))
                << QString::fromLatin1(kind) << size;
    }
}

// The page beside the form alone at the same size: every control of the
// settings column in the same place, the column as wide (the IMU's Baud row
// where the form puts it), and no scroll bar on a 1280x1024 screen.
void TestFormGeometry::controlsWhereTheFormPutsThem()
{
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    const QStringList names = formNames(kind);
    QVERIFY(names.size() > 10);

    std::unique_ptr<QWidget> form = makeBare(kind);
    std::unique_ptr<DevicePage> page = makePage(kind);
    for (QWidget *w : {form.get(), static_cast<QWidget *>(page.get())}) {
        w->resize(size);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        settle(w);
    }
    QStringList inColumn;
    for (const QString &name : names) {
        QWidget *w = form->findChild<QWidget *>(name);
        if (w == columnOf(form.get()) || columnOf(form.get())->isAncestorOf(w))
            inColumn << name;
    }
    compareGeometry(geometryOf(page.get(), inColumn), geometryOf(form.get(), inColumn));
    if (size == NoBarSize) {
        for (const QScrollArea *area : page->findChildren<QScrollArea *>())
            QVERIFY2(!area->verticalScrollBar()->isVisible(), qPrintable(area->objectName()));
    }
}

void TestFormGeometry::textsMoveNoControl_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("warning");
    const QString data = QStringLiteral("Data: 499 frames/s of 500 expected (250 sets/s); gaps 3 (1234 frames "
                                        "missing, longest 1.52 s); last 0.0 s ago");
    const QString check = QStringLiteral("Sent at 14:02:11: CAN ID 0x430, Pressure, 500 Hz. Not confirmed after "
                                         "2 s: the module still reports CAN ID 0x430, Voltage, 250 Hz");
    const QString warning = QStringLiteral("shares 0x430-0x437 with Ovira8 65535, Kelvo8 65535, IMU 65535 and "
                                           "Ovira8 65534 (a module whose name is long)");
    for (const char *kind : Kinds) {
        const QString k = QString::fromLatin1(kind);
        QTest::newRow(qPrintable(k + QStringLiteral(": health text"))) << k << data << QString() << QString();
        QTest::newRow(qPrintable(k + QStringLiteral(": confirmation text"))) << k << QString() << check << QString();
        QTest::newRow(qPrintable(k + QStringLiteral(": long module name"))) << k << QString() << QString() << warning;
        QTest::newRow(qPrintable(k + QStringLiteral(": all three"))) << k << data << check << warning;
    }
}

// A confirmation text, a health text and a long module name come: no named
// widget of the form moves or changes size, and the texts are all there.
void TestFormGeometry::textsMoveNoControl()
{
    QFETCH(QString, kind);
    QFETCH(QString, data);
    QFETCH(QString, check);
    QFETCH(QString, warning);
    const QStringList names = formNames(kind);

    std::unique_ptr<DevicePage> page = makePage(kind);
    page->resize(NoBarSize);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    settle(page.get());
    const QMap<QString, QRect> before = geometryOf(page.get(), names);
    const int lineHeight = page->healthLine()->height();

    page->healthLine()->setLines(data, check, warning);
    settle(page.get());
    compareGeometry(geometryOf(page.get(), names), before);
    QCOMPARE(page->healthLine()->height(), lineHeight);
    for (const QString &text : {data, check, warning}) {
        if (!text.isEmpty())
            QVERIFY(page->healthLine()->toolTip().contains(text));
    }
    // Below the form's last control.
    QWidget *column = columnOf(page.get());
    int formBottom = 0;
    for (const QString &name : names) {
        QWidget *w = page->findChild<QWidget *>(name);
        if (w && w != column && column->isAncestorOf(w))
            formBottom = std::max(formBottom, w->mapTo(column, QPoint(0, w->height())).y());
    }
    QVERIFY(page->healthLine()->mapTo(column, QPoint(0, 0)).y() >= formBottom);
    QVERIFY(page->pauseButton()->mapTo(column, QPoint(0, 0)).y() >= formBottom);
}

QTEST_MAIN(TestFormGeometry)
#include "tst_formgeometry.moc"
