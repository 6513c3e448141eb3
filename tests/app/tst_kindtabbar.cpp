// Device tab titles shorten at the right but keep the module kind, and the
// replaced bar keeps every setting of the form's.
#include "app/kindtabbar.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

// Covers the shortening rule by itself, its effect on the width of real tabs, and the exchange of
// the bar on a widget that already has tabs.
class TestKindTabBar : public QObject
{
    Q_OBJECT

private slots:
    void shortestTitle_data();
    void shortestTitle();
    void narrowTabsKeepTheKind();
    void settingsAndTabsCarriedOver();
};

void TestKindTabBar::shortestTitle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortest");
    // Kind, colon, space and two digits stay, followed by the ellipsis U+2026. A serial of two
    // digits has nothing to cut, and a title without a kind stays whole.
    QTest::newRow("Kelvo8") << "Kelvo8: 3001" << QString("Kelvo8: 30") + QChar(0x2026);
    QTest::newRow("IMU") << "IMU: 1001" << QString("IMU: 10") + QChar(0x2026);
    QTest::newRow("short serial") << "Ovira8: 12" << "Ovira8: 12";
    QTest::newRow("no kind") << "PCAN Control" << "PCAN Control";
}

void TestKindTabBar::shortestTitle()
{
    QFETCH(QString, text);
    QFETCH(QString, shortest);
    QCOMPARE(KindTabBar::shortestTitle(text), shortest);
}

void TestKindTabBar::narrowTabsKeepTheKind()
{
    QTabWidget tabs;
    tabs.setUsesScrollButtons(true);
    tabs.setDocumentMode(true);
    tabs.setTabsClosable(true);
    // Installed on an empty widget here; the last test installs on a filled one.
    KindTabBar::install(&tabs);
    const QStringList titles{"PCAN Control", "IMU: 1001", "Kelvo8: 3001", "Ovira8: 2001", "Kelvo8: 3002"};
    for (const QString &title : titles)
        tabs.addTab(new QWidget, title);
    tabs.resize(300, 200);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));

    QTabBar *bar = tabs.tabBar();
    QVERIFY(qobject_cast<KindTabBar *>(bar));
    const QFontMetrics fm(bar->font());
    // What a tab needs beside its text, from the first tab, which never shortens.
    const int extra = bar->tabRect(0).width() - fm.horizontalAdvance(titles[0]);
    bool shortened = false;
    // Starts at 1 because tab 0 served as the measure: its width less its text is taken as the
    // overhead of each tab.
    for (int i = 1; i < titles.size(); ++i) {
        const int room = bar->tabRect(i).width() - extra;
        // Room for at least the kind, the serial's first two digits and "…".
        QVERIFY2(room >= fm.horizontalAdvance(KindTabBar::shortestTitle(titles[i])), qPrintable(titles[i]));
        // At least one title must really be cut, or the widths above prove nothing.
        shortened = shortened || room < fm.horizontalAdvance(titles[i]);
    }
    QVERIFY2(shortened, "the tabs fitted anyway; the test shows nothing");
}

void TestKindTabBar::settingsAndTabsCarriedOver()
{
    QTabWidget tabs;
    auto *first = new QWidget;
    auto *second = new QWidget;
    tabs.addTab(first, "PCAN Control");
    tabs.addTab(second, "Kelvo8: 1");
    tabs.setTabToolTip(1, "tip");
    // Index 1 instead of the default 0, so a selection lost in the exchange would show.
    tabs.setCurrentIndex(1);
    tabs.setUsesScrollButtons(true);
    tabs.setDocumentMode(true);
    tabs.setTabsClosable(true);
    tabs.setIconSize(QSize(12, 12));
    tabs.setElideMode(Qt::ElideLeft);
    KindTabBar::install(&tabs);

    QCOMPARE(tabs.count(), 2);
    QCOMPARE(tabs.widget(0), first);
    QCOMPARE(tabs.widget(1), second);
    QCOMPARE(tabs.tabText(1), QString("Kelvo8: 1"));
    QCOMPARE(tabs.tabToolTip(1), QString("tip"));
    QCOMPARE(tabs.currentIndex(), 1);
    QVERIFY(tabs.usesScrollButtons());
    QVERIFY(tabs.documentMode());
    QVERIFY(tabs.tabsClosable());
    QCOMPARE(tabs.iconSize(), QSize(12, 12));
    // The elide mode is the exception: ElideLeft was set above, but install puts ElideRight in its
    // place, since the kind stands at the left.
    QCOMPARE(tabs.elideMode(), Qt::ElideRight);

    // A close button asks once.
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    QSignalSpy closing(&tabs, &QTabWidget::tabCloseRequested);
    // The result is null if the style puts close buttons on the left, so it is checked before the
    // click.
    auto *close = qobject_cast<QAbstractButton *>(tabs.tabBar()->tabButton(1, QTabBar::RightSide));
    QVERIFY(close);
    close->click();
    // A bar connected twice to the widget would give 2 here.
    QCOMPARE(closing.size(), 1);
    QCOMPARE(closing.at(0).at(0).toInt(), 1);
}

QTEST_MAIN(TestKindTabBar)
#include "tst_kindtabbar.moc"
