#include "pages/scrollcolumn.h"

#include <QtTest>

#include "tests/pages/eventcounter.h"
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

namespace {

// A page as the device pages lay out: a settings column with a wide entry,
// a word-wrapped line (its height follows its width) and buttons, beside a
// plot area that takes the rest.
struct Page
{
    std::unique_ptr<QWidget> page;
    QGroupBox *column = nullptr;
    ScrollColumn *area = nullptr;

    Page()
    {
        page = std::make_unique<QWidget>();
        auto *row = new QHBoxLayout(page.get());
        row->setContentsMargins(0, 0, 0, 0);
        column = new QGroupBox(QStringLiteral("Configuration"));
        column->setObjectName(QStringLiteral("_gbConfiguration"));
        auto *box = new QVBoxLayout(column);
        auto *entry = new QLineEdit;
        entry->setMinimumWidth(220);
        box->addWidget(entry);
        auto *line = new QLabel(QStringLiteral("Data: 100 frames/s (50 sets/s; rate not announced); no gaps; "
                                               "last 0.0 s ago"));
        line->setWordWrap(true);
        box->addWidget(line);
        for (int i = 0; i < 6; ++i)
            box->addWidget(new QPushButton(QStringLiteral("Button %1").arg(i)));
        row->addWidget(column);
        row->addWidget(new QWidget, 1);
        area = ScrollColumn::wrap(column);
    }
};

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

enum class Height { Tall, AtMinimum, WrappedLineShort, Short };

} // namespace

Q_DECLARE_METATYPE(Height)

class TestScrollColumn : public QObject
{
    Q_OBJECT

private slots:
    void columnNeverCutAtTheSide_data();
    void columnNeverCutAtTheSide();
    void pageLaidOutAgainOnlyForANewSize();
};

void TestScrollColumn::columnNeverCutAtTheSide_data()
{
    QTest::addColumn<Height>("height");
    QTest::addColumn<bool>("bar");
    QTest::newRow("tall") << Height::Tall << false;
    QTest::newRow("at the column's height") << Height::AtMinimum << false;
    // Above the column's minimum height, below what its wrapped line needs at
    // its width: the scroll area shows its bar here too.
    QTest::newRow("short for the wrapped line") << Height::WrappedLineShort << true;
    QTest::newRow("short") << Height::Short << true;
}

void TestScrollColumn::columnNeverCutAtTheSide()
{
    // Whether the bar shows or not, the column is as wide as it wants and the
    // bar never covers it.
    QFETCH(Height, height);
    QFETCH(bool, bar);
    Page p;
    QVERIFY(p.area);
    p.page->resize(700, 900);
    p.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.page.get()));
    settle();
    const int width = p.column->sizeHint().width();
    const int minimum = p.column->minimumSizeHint().height();
    const int wrapped = p.column->heightForWidth(width);
    // The fixture has the band the last row needs.
    QVERIFY2(minimum + 4 < wrapped, qPrintable(QStringLiteral("%1 %2").arg(minimum).arg(wrapped)));
    int h = 900;
    switch (height) {
    case Height::Tall: h = wrapped + 40; break;
    case Height::AtMinimum: h = wrapped; break;
    case Height::WrappedLineShort: h = (minimum + wrapped) / 2; break;
    case Height::Short: h = minimum / 2; break;
    }
    p.page->resize(700, h);
    settle();
    QCOMPARE(p.area->height(), h);
    QCOMPARE(p.area->verticalScrollBar()->isVisible(), bar);
    QCOMPARE(p.area->viewport()->width(), width);
    QCOMPARE(p.column->width(), width);
    QCOMPARE(p.area->width(), width + (bar ? p.area->verticalScrollBar()->sizeHint().width() : 0));
}

// A reading in the column gets a new text many times a second: the page beside
// is laid out again only when the column then asks for another size.
void TestScrollColumn::pageLaidOutAgainOnlyForANewSize()
{
    Page p;
    auto *reading = new QLabel(QStringLiteral("Port 1: 10.00 kpa"));
    p.column->layout()->addWidget(reading);
    p.page->resize(700, 900);
    p.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.page.get()));
    settle();
    EventCounter requests(QEvent::LayoutRequest);
    p.page->installEventFilter(&requests);
    const int width = p.area->width();
    for (int i = 1; i < 6; ++i) {
        reading->setText(QStringLiteral("Port 1: %1 kpa").arg(10.0 + 1.11 * i, 0, 'f', 2));
        settle();
    }
    QCOMPARE(requests.count, 0);
    QCOMPARE(p.area->width(), width);

    // Wider than the column: the page makes room, as before.
    reading->setText(QStringLiteral("Port 1: 123456789012345678901234567890.00 kpa"));
    settle();
    QVERIFY(requests.count > 0);
    QVERIFY(p.area->width() > width);
    QCOMPARE(p.column->width(), p.column->sizeHint().width());
}

QTEST_MAIN(TestScrollColumn)
#include "tst_scrollcolumn.moc"
