// Each module kind is called by one name wherever the program shows or
// writes it: the simulator's description, the bit-rate scan, the tab, the
// recorded files, the events, the health lines, the status bar and the bus
// page's module table.
#include "tests/e2e/rig.h"

#include "app/moduletable.h"
#include "devices/device.h"
#include "pages/healthline.h"
#include "record/recorder.h"
#include "sim/modules/simmodule.h"
#include "sim/modules/virtualkelvo8.h"

#include <QDir>
#include <QListWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

ModuleConfig module(int kind, quint16 serial)
{
    ModuleConfig c;
    c.kind = kind;
    c.serialNumber = serial;
    c.firmware = kind == Device::KindImu ? DefaultImuFirmware
               : kind == Device::KindOvira ? DefaultOviraFirmware
                                           : DefaultKelvo8Firmware;
    return c;
}

// A Kelvo8 in Celsius mode at its own base identifier `canId`.
std::unique_ptr<VirtualModule> kelvo8At(quint16 serial, quint16 canId)
{
    ModuleIdentity id;
    id.serialNumber = serial;
    id.firmware = DefaultKelvo8Firmware;
    Kelvo8Settings settings;
    settings.canId = canId;
    return std::unique_ptr<VirtualModule>(new VirtualKelvo8(id, settings));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestKindNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void oneNamePerKind_data();
    void oneNamePerKind();

private:
    // Shown, written and said while the bus ran.
    QStringList _described;
    QStringList _scanned;
    QStringList _statusMessages;
    QMap<QString, QString> _healthWarnings; // tab title -> its health line's warning
    QStringList _tabs;
    QString _folder;
    QMap<int, QString> _tableKinds; // serial -> the module table's Kind cell
    QString _overlaps;

    std::unique_ptr<QTemporaryDir> _dir;
};

// One bus for every row: an IMU, an Ovira8 and two Kelvo8s, each Kelvo8
// sharing an identifier with one of the others, so that every kind is named
// in another module's health line too.
void TestKindNames::initTestCase()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    Rig rig(NoModules);
    std::vector<std::unique_ptr<VirtualModule>> modules;
    modules.push_back(createModule(module(Device::KindImu, 1001)));     // 0x470-0x471
    modules.push_back(createModule(module(Device::KindOvira, 2001)));   // 0x430-0x432
    modules.push_back(kelvo8At(3001, 0x431));
    modules.push_back(kelvo8At(3002, 0x471));
    for (std::unique_ptr<VirtualModule> &m : modules) {
        QVERIFY(m);
        _described << m->describe();
        rig.bus.addModule(std::move(m));
    }
    QObject::connect(rig.window->statusBar(), &QStatusBar::messageChanged, [this](const QString &m) {
        if (!m.isEmpty())
            _statusMessages << m;
    });

    QVERIFY(rig.window->startRecording(_dir->path()));
    // The scan ends connected at 1M, where every module answers.
    rig.button("_pbScanBitRates")->click();
    rig.run(7000);
    QVERIFY(rig.button("_pbScanBitRates")->isEnabled());
    auto *list = rig.window->findChild<QListWidget *>("_lwScan");
    QVERIFY(list);
    for (int i = 0; i < list->count(); ++i)
        _scanned << list->item(i)->text();
    QCOMPARE(rig.status(), QString("OK"));

    for (int t = 0; t < 3000; t += 500) {
        rig.run(500);
        QMetaObject::invokeMethod(rig.window, "onHealthTimer");
    }
    rig.window->recorder()->stop();
    _folder = rig.window->recorder()->folder();
    _tabs = rig.tabTitles();

    // Health lines are filled for the page in view.
    for (int i = 1; i < rig.tabs()->count(); ++i) {
        auto *page = qobject_cast<DevicePage *>(rig.tabs()->widget(i));
        QVERIFY(page && page->healthLine());
        rig.tabs()->setCurrentIndex(i);
        QMetaObject::invokeMethod(rig.window, "onHealthTimer");
        _healthWarnings[rig.tabs()->tabText(i)] = page->healthLine()->warningText();
    }
    // And the module table while the bus page is.
    rig.tabs()->setCurrentIndex(0);
    QMetaObject::invokeMethod(rig.window, "onHealthTimer");
    auto *table = rig.window->findChild<QTableWidget *>("_twModules");
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 4);
    for (int row = 0; row < table->rowCount(); ++row)
        _tableKinds[table->item(row, ModuleTable::Serial)->text().toInt()] = table->item(row, ModuleTable::Kind)->text();
    _overlaps = rig.window->findChild<QLabel *>("_lblOverlaps")->text();
}

void TestKindNames::cleanupTestCase()
{
    _dir.reset();
}

void TestKindNames::oneNamePerKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("serial");
    // The page whose health line names this module.
    QTest::addColumn<QString>("partner");
    QTest::newRow("IMU") << "IMU" << 1001 << "Kelvo8: 3002";
    QTest::newRow("Ovira8") << "Ovira8" << 2001 << "Kelvo8: 3001";
    QTest::newRow("Kelvo8") << "Kelvo8" << 3001 << "Ovira8: 2001";
}

void TestKindNames::oneNamePerKind()
{
    QFETCH(QString, kind);
    QFETCH(int, serial);
    QFETCH(QString, partner);
    const QString spaced = QStringLiteral("%1 %2").arg(kind).arg(serial);
    const QString dashed = QStringLiteral("%1-%2").arg(kind).arg(serial);
    const QString serialText = QString::number(serial);

    // The simulator's own description of the module.
    const QStringList described = _described.filter(QRegularExpression(QStringLiteral(" %1 ").arg(serial)));
    QCOMPARE(described.size(), 1);
    QVERIFY2(described.at(0).startsWith(spaced + QLatin1Char(' ')), qPrintable(described.at(0)));

    // The scan's list: "1M: IMU 1001, ...".
    QCOMPARE(_scanned.filter(QStringLiteral("1M: ")).size(), 1);
    QVERIFY2(_scanned.filter(QStringLiteral("1M: ")).at(0).contains(spaced), qPrintable(_scanned.join(" | ")));

    // The tab.
    QVERIFY2(_tabs.contains(QStringLiteral("%1: %2").arg(kind).arg(serial)), qPrintable(_tabs.join(" | ")));

    // The recorded file: named, and headed, by the same name.
    const QDir folder(_folder);
    const QStringList files = folder.entryList({QStringLiteral("*-%1*.csv").arg(serial)}, QDir::Files);
    QCOMPARE(files, QStringList{dashed + QStringLiteral(".csv")});
    const QList<QByteArray> lines = readAll(folder.filePath(files.at(0))).split('\n');
    QVERIFY(lines.contains("# Kind," + kind.toLatin1()));
    QVERIFY(lines.contains("# Serial," + serialText.toLatin1()));
    // The events.
    QVERIFY(readAll(folder.filePath("events.csv")).contains(",module found," + dashed.toLatin1() + ","));

    // The health lines: the other module's says whom it shares with, and the
    // bus page says it once, in the status bar and under the table.
    QVERIFY2(_healthWarnings.value(partner).contains(QStringLiteral(" with ") + spaced),
             qPrintable(_healthWarnings.value(partner)));
    QCOMPARE(_statusMessages.filter(spaced).size(), 1);
    const QStringList overlaps = _overlaps.split(QLatin1Char('\n'));
    QVERIFY2(overlaps.filter(QRegularExpression(QStringLiteral("^%1 shares ").arg(spaced))).size() == 1,
             qPrintable(_overlaps));
    QCOMPARE(_tableKinds.value(serial), kind);
}

QTEST_MAIN(TestKindNames)
#include "tst_kindnames.moc"
