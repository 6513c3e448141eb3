#include "readingbackdrops.h"

#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// A settings column as the pages have it: labels in a box in a box on a tab.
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
        readingsLayout->addWidget(label);
        column->labels.append(label);
    }
    column->window->resize(320, 360);
    column->window->show();
    return column;
}

// Readings of as many digits as the last ones, unless `longer`.
void setTexts(Column &column, int round, bool longer = false)
{
    for (int i = 0; i < column.labels.size(); ++i)
        column.labels[i]->setText(
            QStringLiteral("Port %1: %2 kpa").arg(i + 1).arg((longer ? 1000.0 : 10.0) + round + 0.37 * i, 0, 'f', 2));
}

} // namespace

class TestReadingBackdrops : public QObject
{
    Q_OBJECT

private slots:
    void pixelsOfSeeThroughLabels_data();
    void pixelsOfSeeThroughLabels();
};

void TestReadingBackdrops::pixelsOfSeeThroughLabels_data()
{
    QTest::addColumn<QString>("change");
    for (const char *change : {"none", "palette", "disabled", "style", "box font", "window size", "box hidden and shown"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

// Labels that paint a copy of their backdrop look exactly like plain
// see-through ones, also after a change above them that alters what lies under
// them (a stale copy would show the old pixels), before and after the next copy.
void TestReadingBackdrops::pixelsOfSeeThroughLabels()
{
    QFETCH(QString, change);
    auto plain = makeColumn();
    auto ours = makeColumn();
    ReadingBackdrops backdrops;
    for (QLabel *label : qAsConst(ours->labels))
        backdrops.add(label);
    QVERIFY(QTest::qWaitForWindowExposed(plain->window.get()));
    QVERIFY(QTest::qWaitForWindowExposed(ours->window.get()));

    auto sameAsPlain = [&](const char *when) {
        QCoreApplication::processEvents();
        if (plain->window->grab().toImage() != ours->window->grab().toImage())
            QFAIL(qPrintable(change + QStringLiteral(", ") + QLatin1String(when)));
    };
    for (int round = 0; round < 3; ++round) {
        backdrops.prepare();
        // A longer text in between, which may move and size the labels anew.
        setTexts(*plain, round, round == 1);
        setTexts(*ours, round, round == 1);
        sameAsPlain("before the change");
    }
    QVERIFY(backdrops.holdsCopy(ours->labels.first()));

    for (Column *column : {plain.get(), ours.get()}) {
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
        QVERIFY(!backdrops.holdsCopy(ours->labels.first()));
    setTexts(*plain, 5);
    setTexts(*ours, 5);
    sameAsPlain("after the change");
    backdrops.prepare();
    setTexts(*plain, 6);
    setTexts(*ours, 6);
    sameAsPlain("with a new copy");
    QVERIFY(backdrops.holdsCopy(ours->labels.first()));
}

QTEST_MAIN(TestReadingBackdrops)
#include "tst_readingbackdrops.moc"
