#include "pages/readinglabels.h"

#include "plot/numberglyphs.h"

#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

#include "tests/pages/eventcounter.h"

#include <memory>

namespace {

// A settings column as the pages have it: reading labels (two of fixed width
// policy with a minimum, as the port readings, two stretching, as the board's)
// in a box in a box on a tab.
struct Column
{
    // A style set on a widget stays its owner's: it outlives the window.
    std::unique_ptr<QStyle> style;
    std::unique_ptr<QTabWidget> window;
    QGroupBox *outer = nullptr;
    QGroupBox *readings = nullptr;
    QVector<QLabel *> labels;
};

std::unique_ptr<Column> makeColumn()
{
    auto column = std::make_unique<Column>();
    column->window = std::make_unique<QTabWidget>();
    auto *page = new QWidget;
    column->window->addTab(page, QStringLiteral("Ovira8: 2001"));
    auto *pageLayout = new QVBoxLayout(page);
    column->outer = new QGroupBox(QStringLiteral("Configuration"));
    pageLayout->addWidget(column->outer);
    auto *outerLayout = new QVBoxLayout(column->outer);
    outerLayout->addWidget(new QLabel(QStringLiteral("Version 1.55")));
    column->readings = new QGroupBox(QStringLiteral("Device Readings"));
    outerLayout->addWidget(column->readings);
    outerLayout->addStretch();
    auto *readingsLayout = new QVBoxLayout(column->readings);
    for (int i = 0; i < 4; ++i) {
        auto *label = new QLabel(QStringLiteral("TextLabel"));
        if (i < 2) {
            label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            label->setMinimumWidth(160);
        }
        readingsLayout->addWidget(label);
        column->labels.append(label);
    }
    column->window->resize(320, 360);
    column->window->show();
    return column;
}

// Readings of as many digits as the last ones, unless `longer`.
void setTexts(Column &column, int round, bool longer = false, ReadingLabels *readings = nullptr)
{
    for (int i = 0; i < column.labels.size(); ++i) {
        const QString text =
            QStringLiteral("Port %1: %2 kpa").arg(i + 1).arg((longer ? 1000.0 : 10.0) + round + 0.37 * i, 0, 'f', 2);
        if (readings)
            readings->setText(column.labels[i], text);
        else
            column.labels[i]->setText(text);
    }
}

// The same pixels, and every box and every label's text where the plain column has them.
QString differences(Column &plain, Column &ours)
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    if (plain.window->grab().toImage() != ours.window->grab().toImage())
        return QStringLiteral("pixels");
    if (plain.outer->geometry() != ours.outer->geometry() || plain.readings->geometry() != ours.readings->geometry())
        return QStringLiteral("boxes");
    for (int i = 0; i < plain.labels.size(); ++i) {
        const QRect a = plain.labels[i]->geometry();
        const QRect b = ours.labels[i]->geometry();
        // A held label may end where its text ends rather than where the box does.
        if (a.topLeft() != b.topLeft() || a.height() != b.height() || b.width() > a.width()
            || b.width() < plain.labels[i]->sizeHint().width())
            return QStringLiteral("label %1: %2,%3 %4x%5 against %6,%7 %8x%9")
                .arg(i).arg(b.x()).arg(b.y()).arg(b.width()).arg(b.height())
                .arg(a.x()).arg(a.y()).arg(a.width()).arg(a.height());
    }
    return QString();
}

// A column of plain labels beside one whose labels are ReadingLabels'.
struct Columns
{
    std::unique_ptr<Column> plain = makeColumn();
    std::unique_ptr<Column> ours = makeColumn();
    ReadingLabels readings;

    Columns()
    {
        for (QLabel *label : qAsConst(ours->labels))
            readings.add(label);
    }
    bool shown()
    {
        return QTest::qWaitForWindowExposed(plain->window.get()) && QTest::qWaitForWindowExposed(ours->window.get());
    }
};

bool digitsAlike(const QLabel *label)
{
    return ostrel::NumberGlyphs::shared(label->font(), label).digitsAlike();
}

} // namespace

class TestReadingLabels : public QObject
{
    Q_OBJECT

private slots:
    void asPlainLabels_data();
    void asPlainLabels();
    void heldLabelsAskForNoNewLayout();
};

void TestReadingLabels::asPlainLabels_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("letsGo");
    QTest::newRow("none") << "none" << false;
    QTest::newRow("palette") << "palette" << false;
    QTest::newRow("disabled") << "disabled" << false;
    QTest::newRow("style") << "style" << true;
    QTest::newRow("box font") << "box font" << true;
    QTest::newRow("window size") << "window size" << true;
    QTest::newRow("box hidden and shown") << "box hidden and shown" << true;
}

// Labels that paint a copy of their backdrop and are held at their size look
// and lie exactly like plain ones, also after a change above them that alters
// what lies under them (a stale copy would show the old pixels) or the space
// they have (a held label would keep its old size), before and after the next
// copy and hold.
void TestReadingLabels::asPlainLabels()
{
    QFETCH(QString, change);
    QFETCH(bool, letsGo);
    Columns columns;
    QVERIFY(columns.shown());
    Column *plain = columns.plain.get();
    Column *ours = columns.ours.get();
    ReadingLabels &readings = columns.readings;

    auto check = [&](const char *when) {
        const QString found = differences(*plain, *ours);
        if (!found.isEmpty())
            QFAIL(qPrintable(change + QStringLiteral(", ") + QLatin1String(when) + QStringLiteral(": ") + found));
    };
    for (int round = 0; round < 4; ++round) {
        readings.prepare();
        // A longer text in between, which lays the labels out anew.
        setTexts(*plain, round, round == 1);
        setTexts(*ours, round, round == 1, &readings);
        check("before the change");
    }
    for (QLabel *label : qAsConst(ours->labels)) {
        QVERIFY(readings.holdsCopy(label));
        QCOMPARE(readings.holdsSize(label), digitsAlike(label));
    }

    for (Column *column : {plain, ours}) {
        if (change == QLatin1String("palette")) {
            QPalette palette = column->outer->palette();
            palette.setColor(QPalette::Window, QColor(200, 170, 120));
            palette.setColor(QPalette::WindowText, Qt::darkBlue);
            column->outer->setPalette(palette);
            column->outer->setAutoFillBackground(true);
        } else if (change == QLatin1String("disabled")) {
            column->readings->setEnabled(false);
        } else if (change == QLatin1String("style")) {
            column->style.reset(QStyleFactory::create(QStringLiteral("Windows")));
            column->readings->setStyle(column->style.get());
        } else if (change == QLatin1String("box font")) {
            QFont font = column->readings->font();
            font.setPointSize(font.pointSize() + 6);
            column->readings->setFont(font);
        } else if (change == QLatin1String("window size")) {
            column->window->resize(260, 300);
        } else if (change == QLatin1String("box hidden and shown")) {
            column->readings->hide();
            QCoreApplication::processEvents();
            column->readings->show();
        }
    }
    if (change != QLatin1String("none"))
        QVERIFY(!readings.holdsCopy(ours->labels.first()));
    if (letsGo)
        QVERIFY(!readings.holdsSize(ours->labels.first()));
    setTexts(*plain, 5);
    setTexts(*ours, 5, false, &readings);
    check("after the change");
    for (int round = 6; round < 8; ++round) {
        readings.prepare();
        setTexts(*plain, round);
        setTexts(*ours, round, false, &readings);
        check("with a new copy");
    }
    QVERIFY(readings.holdsCopy(ours->labels.first()));
    QCOMPARE(readings.holdsSize(ours->labels.first()), digitsAlike(ours->labels.first()));
}

// The point of holding: a reading whose digits change asks its box for no new
// layout; one that changes its width is laid out as a plain one, and held again.
void TestReadingLabels::heldLabelsAskForNoNewLayout()
{
    Columns columns;
    QVERIFY(columns.shown());
    Column *plain = columns.plain.get();
    Column *ours = columns.ours.get();
    ReadingLabels &readings = columns.readings;
    if (!digitsAlike(ours->labels.first()))
        QSKIP("this machine's label font has digits of different widths: labels are not held");
    for (int round = 0; round < 3; ++round) {
        readings.prepare();
        setTexts(*plain, round);
        setTexts(*ours, round, false, &readings);
        QCOMPARE(differences(*plain, *ours), QString());
    }
    QVERIFY(readings.holdsSize(ours->labels.first()));

    EventCounter requests(QEvent::LayoutRequest);
    ours->readings->installEventFilter(&requests);
    for (int round = 3; round < 8; ++round) {
        readings.prepare();
        setTexts(*plain, round);
        setTexts(*ours, round, false, &readings);
        QCOMPARE(differences(*plain, *ours), QString());
    }
    QCOMPARE(requests.count, 0);

    // Wider, then back: held at the new size each time, laid out as the plain column.
    for (const char *text : {"Port 2: 123456.00 kpa", "Port 2: 1.00 kpa", "Port 2: -10.00 kpa"}) {
        readings.prepare();
        plain->labels[1]->setText(QString::fromLatin1(text));
        readings.setText(ours->labels[1], QString::fromLatin1(text));
        QVERIFY(readings.holdsSize(ours->labels[1]));
        QCOMPARE(ours->labels[1]->size(), ours->labels[1]->sizeHint());
        QCOMPARE(differences(*plain, *ours), QString());
    }
    QVERIFY(requests.count > 0);
    QVERIFY(readings.holdsSize(ours->labels[0]));
}

QTEST_MAIN(TestReadingLabels)
#include "tst_readinglabels.moc"
