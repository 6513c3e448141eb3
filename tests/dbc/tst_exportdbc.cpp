// "Export DBC…" on the bus page: it writes the modules present as they are
// configured now, says what it wrote in a line that moves nothing, and says
// so when there is nothing to write or the file cannot be made.
#include "tests/e2e/rig.h"

#include "app/buspage.h"
#include "app/moduletable.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QTemporaryDir>

namespace {

// A file that cannot be opened reads as empty, so the caller's content checks fail rather than
// this function.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes a snapshot of the visible buttons and combo boxes, in page coordinates, to compare before
// and after an action. Labels are left out. A widget counts as visible only while its page is
// shown, so the page must be the current tab or the map comes out empty.
QMap<QWidget *, QRect> placesOf(QWidget *page)
{
    QMap<QWidget *, QRect> out;
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (w->isVisible() && (qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w)))
            out.insert(w, QRect(w->mapTo(page, QPoint(0, 0)), w->size()));
    }
    return out;
}

} // namespace

class TestExportDbc : public QObject
{
    Q_OBJECT

private slots:
    void nothingBeforeModules();
    void writesModulesAsConfigured();
    void unwritableFileSaysWhy();
};

// The bus is not connected here, so there is no module to write. The export must return false,
// explain itself in the label and leave no empty file behind.
void TestExportDbc::nothingBeforeModules()
{
    Rig rig;
    auto *page = rig.window->findChild<BusPage *>();
    QTemporaryDir dir;
    QVERIFY(!page->exportDbc(dir.filePath("none.dbc")));
    QCOMPARE(page->findChild<QLabel *>("_lblExportDbc")->text(), QString("No modules found yet: nothing to export"));
    QVERIFY(!QFile::exists(dir.filePath("none.dbc")));
}

void TestExportDbc::writesModulesAsConfigured()
{
    Rig rig;
    rig.connectBus();
    // The modules have to be found before anything can be exported.
    rig.run(1500);
    auto *page = rig.window->findChild<BusPage *>();
    QPushButton *button = page->exportDbcButton();
    QCOMPARE(button->text(), QString("Export DBC…"));
    // Must come before the visibility check and the snapshots below, since the widgets of a tab
    // that is not current are not visible.
    rig.tabs()->setCurrentWidget(page);
    QVERIFY(button->isVisible() && button->isEnabled());
    // Below the page's own rows and the module table.
    const QWidget *table = page->moduleTable();
    // A y equal to the table's height is the first row below it, so the button's top may touch
    // that line but not lie above it.
    QVERIFY(button->mapTo(page, QPoint(0, 0)).y() >= table->mapTo(page, QPoint(0, table->height())).y());

    // The Ovira8 told Both mode at 0x500 before the export.
    auto *ovira = rig.page<OviraWidget>("Ovira8: 2001");
    QVERIFY(ovira);
    // The field is read as hexadecimal: 500 becomes base 0x500, as the node comment checked at the
    // end shows.
    ovira->findChild<QLineEdit *>("_leCanID")->setText("500");
    ovira->findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(2);
    ovira->findChild<QPushButton *>("_pbSendConfig")->click();
    // The new settings need time to take effect before the export reads them.
    rig.run(300);

    const QMap<QWidget *, QRect> before = placesOf(page);
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.dbc");
    QVERIFY(page->exportDbc(path));
    // Layout changes caused by the new label text are only posted as events; without this call the
    // second snapshot could miss a move.
    QApplication::processEvents();
    QCOMPARE(placesOf(page), before);
    const QString said = page->findChild<QLabel *>("_lblExportDbc")->text();
    QVERIFY2(said.startsWith("Wrote bench.dbc: ") && said.endsWith(" of 3 modules"), qPrintable(said));

    const QByteArray text = readAll(path);
    // Either order of the last two nodes will do. The closing newline rules out a fourth node.
    QVERIFY(text.contains("BU_: Host IMU_1001 Kelvo8_3001 Ovira8_2001\n")
            || text.contains("BU_: Host IMU_1001 Ovira8_2001 Kelvo8_3001\n"));
    // 1284 is 0x504, base + 4, a frame that exists only in Both mode at the new base.
    QVERIFY2(text.contains("\nBO_ 1284 Ovira8_2001_Volts5to8: 8 Ovira8_2001\n"), text.constData());
    // 1072 is 0x430, the base before the change; finding it would mean that old settings were
    // exported.
    QVERIFY(!text.contains("BO_ 1072 "));
    QVERIFY(text.contains("\nBO_ 1136 IMU_1001_Accelerations: 8 IMU_1001\n"));
    QVERIFY(text.contains("\nBO_ 1152 Kelvo8_3001_Channels1to4: 8 Kelvo8_3001\n"));
    QVERIFY(text.contains("CM_ BU_ Ovira8_2001 \"Ovira8 serial 2001, firmware 1.55, Mode Both, Rate 250 Hz, base 0x500\";"));
}

void TestExportDbc::unwritableFileSaysWhy()
{
    Rig rig;
    rig.connectBus();
    rig.run(1500);
    auto *page = rig.window->findChild<BusPage *>();
    QTemporaryDir dir;
    QVERIFY(!page->exportDbc(dir.filePath("missing/folder/x.dbc")));
    // Only the start is compared, because the reason after the colon depends on the system.
    QVERIFY2(page->findChild<QLabel *>("_lblExportDbc")->text().startsWith("Cannot write x.dbc: "),
             qPrintable(page->findChild<QLabel *>("_lblExportDbc")->text()));
}

QTEST_MAIN(TestExportDbc)
#include "tst_exportdbc.moc"
