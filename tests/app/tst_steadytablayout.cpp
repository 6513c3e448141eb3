/*
 * Checks that a tab widget guarded by SteadyTabLayout repaints less than a plain QTabWidget yet
 * ends up laid out the same. Both tests build their windows through one fixture whose flag decides
 * whether the guard is attached, so the guard is the only difference. The repaint test changes a
 * label and reads paint counts gathered by an event filter; the placement test applies one change
 * to a guarded and a plain window and compares sizes, positions and rendered pixels. Both drain
 * the event queue after each change, because Qt lays out and paints through posted events and an
 * earlier look would see the old state.
 */
#include "app/steadytablayout.h"

#include <QtTest>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject
{
public:
    void watch(QWidget *widget) { widget->installEventFilter(this); }
    int count(QObject *widget) const { return _counts.value(widget); }
    void clear() { _counts.clear(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++_counts[watched];
        // Returning false passes the event on; true would swallow the paint and change the very
        // behaviour being measured.
        return false;
    }

private:
    QHash<QObject *, int> _counts;
};

// A tab widget as the window's: a corner widget, a page whose width a wide
// entry sets, with a reading label and a word-wrapped line under it, and a
// second page.
struct Tabs
{
    // Owns the whole widget tree through Qt parents, so the raw pointers below are valid only as
    // long as the window is.
    std::unique_ptr<QWidget> window;
    QTabWidget *tabs = nullptr;
    QLabel *reading = nullptr;
    QLabel *wrapped = nullptr;
    QToolButton *corner = nullptr;

    explicit Tabs(bool steady)
    {
        window = std::make_unique<QWidget>();
        auto *outer = new QVBoxLayout(window.get());
        tabs = new QTabWidget;
        outer->addWidget(tabs);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *entry = new QLineEdit;
        // At 300 pixels the entry outweighs the short labels, so a reading of ordinary length
        // leaves the page's width hint alone.
        entry->setMinimumWidth(300);
        column->addWidget(entry);
        reading = new QLabel(QStringLiteral("Port 1: 2.09 kpa"));
        column->addWidget(reading);
        wrapped = new QLabel(QStringLiteral("Data: 500 frames/s"));
        wrapped->setWordWrap(true);
        column->addWidget(wrapped);
        column->addStretch();
        tabs->addTab(page, QStringLiteral("Ovira8: 2001"));
        tabs->addTab(new QLabel(QStringLiteral("second")), QStringLiteral("IMU: 1001"));
        corner = new QToolButton;
        corner->setText(QStringLiteral("CSV"));
        tabs->setCornerWidget(corner);
        if (steady)
            new SteadyTabLayout(tabs);
        window->resize(520, 400);
        window->show();
    }

    QStackedWidget *stack() const
    {
        // QTabWidget keeps its pages in an internal stack with no public accessor; looking at
        // direct children only avoids a stack nested in some page.
        return tabs->findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
    }
};

// Lets every posted layout request and paint run.
void settle()
{
    // One round is not enough: handling a layout request can post another to the parent, and
    // paints follow after that.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

using Change = std::function<void(Tabs &)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class TestSteadyTabLayout : public QObject
{
    Q_OBJECT

private slots:
    void newReadingRepaintsTheLabelOnly_data();
    void newReadingRepaintsTheLabelOnly();
    void placesAsQtDoes_data();
    void placesAsQtDoes();
};

void TestSteadyTabLayout::newReadingRepaintsTheLabelOnly_data()
{
    QTest::addColumn<bool>("steady");
    QTest::newRow("steady") << true;
    // The fault it mends: without it, every new reading repaints the tab bar.
    QTest::newRow("Qt alone") << false;
}

void TestSteadyTabLayout::newReadingRepaintsTheLabelOnly()
{
    QFETCH(bool, steady);
    Tabs t(steady);
    QVERIFY(QTest::qWaitForWindowExposed(t.window.get()));
    // Paints from the first show must be over before counting starts.
    settle();
    PaintCounter counter;
    counter.watch(t.reading);
    counter.watch(t.tabs->tabBar());
    counter.watch(t.corner);
    const QRect bar = t.tabs->tabBar()->geometry();
    const QRect page = t.stack()->geometry();
    // The texts go from 16 characters at the start to 17, back to 16 and to 17 again, so the
    // label's own width hint moves while the page's does not.
    for (const char *text : {"Port 1: 10.04 kpa", "Port 1: 9.98 kpa", "Port 1: -0.01 kpa"}) {
        counter.clear();
        t.reading->setText(QString::fromLatin1(text));
        settle();
        QCOMPARE(t.reading->text(), QString::fromLatin1(text));
        // Guards against an empty pass: zero paints elsewhere mean something only if the label
        // itself was painted.
        QVERIFY(counter.count(t.reading) > 0);
        if (steady) {
            QCOMPARE(counter.count(t.tabs->tabBar()), 0);
            QCOMPARE(counter.count(t.corner), 0);
        } else {
            // Shows that the counter does see tab bar paints when nothing holds them back.
            QVERIFY(counter.count(t.tabs->tabBar()) > 0);
        }
        QCOMPARE(t.tabs->tabBar()->geometry(), bar);
        QCOMPARE(t.stack()->geometry(), page);
    }
}

void TestSteadyTabLayout::placesAsQtDoes_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("same hints") << Change([](Tabs &t) { t.reading->setText(QStringLiteral("Port 1: 3.00 kpa")); });
    QTest::newRow("page grows wider") << Change([](Tabs &t) {
        t.reading->setText(QStringLiteral("Port 1: a reading far wider than the entry above it, and more"));
    });
    // Twelve copies wrap onto more lines, which exercises height-for-width rather than width.
    QTest::newRow("wrapped line grows") << Change([](Tabs &t) {
        t.wrapped->setText(QString(QStringLiteral("Data: 500 frames/s of 500 expected; ")).repeated(12));
    });
    QTest::newRow("tab renamed") << Change([](Tabs &t) { t.tabs->setTabText(1, QStringLiteral("IMU: 1001 and a long name")); });
    QTest::newRow("tab added") << Change([](Tabs &t) { t.tabs->addTab(new QWidget, QStringLiteral("Kelvo8: 3001")); });
    QTest::newRow("tab removed") << Change([](Tabs &t) { t.tabs->removeTab(1); });
    QTest::newRow("other tab shown") << Change([](Tabs &t) { t.tabs->setCurrentIndex(1); });
    QTest::newRow("corner grows") << Change([](Tabs &t) { t.corner->setText(QStringLiteral("CSV and PNG")); });
    QTest::newRow("corner hidden") << Change([](Tabs &t) { t.corner->hide(); });
    QTest::newRow("window resized") << Change([](Tabs &t) { t.window->resize(700, 500); });
    // Settling while hidden lets the requests be handled with nothing on screen, before the show
    // brings its own.
    QTest::newRow("hidden, changed, shown") << Change([](Tabs &t) {
        t.window->hide();
        t.tabs->setTabText(0, QStringLiteral("Ovira8: 2001 renamed"));
        t.reading->setText(QStringLiteral("Port 1: a reading far wider than the entry above it, and more"));
        settle();
        t.window->show();
    });
}

void TestSteadyTabLayout::placesAsQtDoes()
{
    // Whatever changes, the guarded tab widget ends up placed as Qt alone places it.
    QFETCH(Change, change);
    Tabs steady(true);
    Tabs plain(false);
    QVERIFY(QTest::qWaitForWindowExposed(steady.window.get()));
    QVERIFY(QTest::qWaitForWindowExposed(plain.window.get()));
    // Some dropped requests first, so the guard holds a state to compare with.
    for (Tabs *t : {&steady, &plain}) {
        t->reading->setText(QStringLiteral("Port 1: 1.00 kpa"));
        settle();
        t->reading->setText(QStringLiteral("Port 1: 2.00 kpa"));
        settle();
    }
    for (Tabs *t : {&steady, &plain}) {
        change(*t);
        settle();
    }
    // Matters for the row that hides and shows the window again; where it stayed visible this
    // returns at once.
    QVERIFY(QTest::qWaitForWindowExposed(steady.window.get()));
    QVERIFY(QTest::qWaitForWindowExposed(plain.window.get()));
    settle();
    QCOMPARE(steady.window->size(), plain.window->size());
    QCOMPARE(steady.tabs->geometry(), plain.tabs->geometry());
    // Equal hints show that the guard leaves no stale size for outer layouts to read.
    QCOMPARE(steady.tabs->sizeHint(), plain.tabs->sizeHint());
    QCOMPARE(steady.tabs->minimumSizeHint(), plain.tabs->minimumSizeHint());
    QCOMPARE(steady.tabs->tabBar()->geometry(), plain.tabs->tabBar()->geometry());
    QCOMPARE(steady.stack()->geometry(), plain.stack()->geometry());
    QCOMPARE(steady.corner->geometry(), plain.corner->geometry());
    QCOMPARE(steady.reading->geometry(), plain.reading->geometry());
    QCOMPARE(steady.wrapped->geometry(), plain.wrapped->geometry());
    // And looks the same.
    QCOMPARE(steady.window->grab().toImage(), plain.window->grab().toImage());
}

QTEST_MAIN(TestSteadyTabLayout)
#include "tst_steadytablayout.moc"
