// Our DBC files in other tools' hands: canmatrix loads the family's installed
// file and the bus page's export without a warning, canconvert turns them into
// KCD, and python-can with canmatrix decodes a recording on the simulated bus
// to the values of the module CSV files, for every kind in every layout mode.
#include "tests/e2e/rig.h"

#include "app/buspage.h"
#include "dbc/dbcwriter.h"
#include "devices/imu.h"
#include "devices/kelvo8.h"
#include "devices/modulekind.h"
#include "devices/ovira.h"
#include "record/recorder.h"
#include "sim/modules/virtualimu.h"
#include "sim/modules/virtualkelvo8.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <memory>

Q_DECLARE_METATYPE(QVector<int>)

namespace {

const char Python[] = "/usr/bin/python3";
const int SkipCode = 77;

// One simulated module: kind, serial number, own base identifier, and its
// settings byte as it would announce them.
struct ModuleSetup
{
    int kind;
    quint16 serial;
    quint16 canId;
    quint8 settings;
};

// Three buses that between them show every layout mode of the kind table;
// the D888 modes use identifiers of their own, so four Kelvo8s share a bus.
const QVector<QVector<ModuleSetup>> &runs()
{
    static const QVector<QVector<ModuleSetup>> all = {
        {{Device::KindImu, 1001, 0x470, 0x01}, {Device::KindOvira, 2001, 0x430, 0x02},
         {Device::KindKelvo8, 3001, 0x480, 4}},
        {{Device::KindImu, 1001, 0x470, 0x1B}, {Device::KindOvira, 2001, 0x430, 0x0A},
         {Device::KindKelvo8, 3001, 0x480, 5}},
        {{Device::KindImu, 1001, 0x470, 0x04}, {Device::KindImu, 1002, 0x460, 0x12},
         {Device::KindOvira, 2001, 0x430, 0x12}, {Device::KindKelvo8, 3001, 0x480, 0},
         {Device::KindKelvo8, 3002, 0x480, 1}, {Device::KindKelvo8, 3003, 0x480, 2},
         {Device::KindKelvo8, 3004, 0x480, 3}},
    };
    return all;
}

std::unique_ptr<Device> recordOf(const ModuleSetup &setup)
{
    const ModuleKind *kind = moduleKind(setup.kind);
    std::unique_ptr<Device> record(kind->create());
    Announcement a;
    a.kind = setup.kind;
    a.serialNumber = setup.serial;
    a.baseId = setup.canId;
    a.settings = setup.settings;
    kind->applyAnnouncement(record.get(), a);
    return record;
}

// The simulated module of a setup, its settings read off the record the
// announcement would make.
std::unique_ptr<VirtualModule> moduleOf(const ModuleSetup &setup)
{
    ModuleIdentity identity;
    identity.serialNumber = setup.serial;
    identity.seed = setup.serial;
    const std::unique_ptr<Device> record = recordOf(setup);
    if (const auto *imu = dynamic_cast<const IMU *>(record.get())) {
        identity.firmware = DefaultImuFirmware;
        ImuSettings s;
        s.canId = setup.canId;
        s.canMode = imu->canMode;
        s.gyroRange = imu->gyroRange;
        s.accelRange = imu->accelRange;
        return std::make_unique<VirtualImu>(identity, s);
    }
    if (const auto *ovira = dynamic_cast<const Ovira *>(record.get())) {
        identity.firmware = DefaultOviraFirmware;
        Ovira8Settings s;
        s.canId = setup.canId;
        s.canMode = ovira->canMode;
        s.transmitRate = ovira->transmitRate;
        return std::make_unique<VirtualOvira8>(identity, s);
    }
    const auto *kelvo8 = dynamic_cast<const Kelvo8 *>(record.get());
    identity.firmware = DefaultKelvo8Firmware;
    Kelvo8Settings s;
    s.canId = setup.canId;
    s.outputMode = kelvo8->outputMode;
    return std::make_unique<VirtualKelvo8>(identity, s);
}

bool havePython(const char *module)
{
    QProcess python;
    python.start(QLatin1String(Python), {"-c", QStringLiteral("import %1").arg(QLatin1String(module))});
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// Runs the checker; its output lines, or a failure with what it said.
struct Checked
{
    int code = -1;
    QStringList lines;
    QString said;
};

Checked check(const QStringList &args)
{
    QProcess python;
    python.start(QLatin1String(Python), QStringList{QStringLiteral(KORVANE_CHECK_DBC)} + args);
    Checked out;
    if (!python.waitForFinished(240000))
        return out;
    out.code = python.exitCode();
    out.lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    out.said = QString::fromUtf8(python.readAllStandardError());
    return out;
}

int messageCount(const QByteArray &text)
{
    int n = 0;
    for (const QByteArray &line : text.split('\n'))
        n += line.startsWith("BO_ ");
    return n;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCanmatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void familyFile();
    void everyLayoutModeRecorded();
    void recordingDecodes_data();
    void recordingDecodes();
};

void TestCanmatrix::initTestCase()
{
    if (!havePython("canmatrix") || !havePython("can"))
        QSKIP("python3-canmatrix or python3-can is not installed (tools/deps.sh test installs them)");
}

void TestCanmatrix::familyFile()
{
    // The file the build wrote is the writer's family file.
    const Dbc::Family family;
    const Dbc::Result written = Dbc::write(family.modules(), QStringLiteral("every module kind at its factory identifiers"));
    const QByteArray built = readAll(QStringLiteral(KORVANE_FAMILY_DBC_FILE));
    QCOMPARE(built, written.text);
    QCOMPARE(messageCount(built), written.frames);

    const Checked loaded = check({"load", QStringLiteral(KORVANE_FAMILY_DBC_FILE "=%1").arg(written.frames)});
    QVERIFY2(loaded.code == 0, qPrintable(loaded.said));
    QCOMPARE(loaded.lines, QStringList{QStringLiteral("korvane-family.dbc|%1").arg(written.frames)});

    QTemporaryDir dir;
    const Checked converted = check({"convert", QStringLiteral(KORVANE_FAMILY_DBC_FILE), dir.path()});
    if (converted.code == SkipCode)
        QSKIP(qPrintable(converted.lines.value(0)));
    QVERIFY2(converted.code == 0, qPrintable(converted.said));
    QVERIFY(QFileInfo(dir.filePath("korvane-family.kcd")).size() > 0);
    QVERIFY(QFileInfo(dir.filePath("korvane-family.sym")).size() > 0);
}

void TestCanmatrix::everyLayoutModeRecorded()
{
    QSet<QPair<int, int>> recorded;
    for (const QVector<ModuleSetup> &run : runs()) {
        for (const ModuleSetup &setup : run)
            recorded.insert({setup.kind, setup.settings});
    }
    for (const ModuleKind *kind : ModuleKinds) {
        for (int i = 0; i < kind->layoutModeCount; ++i)
            QVERIFY2(recorded.contains({kind->code, kind->layoutModes[i]}),
                     qPrintable(QStringLiteral("%1 0x%2").arg(QLatin1String(kind->name)).arg(kind->layoutModes[i], 2, 16)));
    }
}

void TestCanmatrix::recordingDecodes_data()
{
    QTest::addColumn<int>("run");
    for (int i = 0; i < runs().size(); ++i)
        QTest::addRow("bus %d", i + 1) << i;
}

void TestCanmatrix::recordingDecodes()
{
    QFETCH(int, run);
    const QVector<ModuleSetup> &setups = runs().at(run);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // KORVANE_KEEP_RECORDINGS=1 keeps the files to look at.
    dir.setAutoRemove(!qEnvironmentVariableIsSet("KORVANE_KEEP_RECORDINGS"));
    Rig rig(NoModules);
    for (const ModuleSetup &setup : setups)
        rig.bus.addModule(moduleOf(setup));
    rig.connectBus();
    rig.run(1500);
    QCOMPARE(rig.tabs()->count(), 1 + setups.size());
    // Recorded once every module has its page, so every CSV row comes from
    // frames the module sent since or values the log shows.
    QVERIFY(rig.window->startRecording(dir.path()));
    rig.run(2000);
    Recorder *recorder = rig.window->recorder();
    recorder->stop();
    const QDir folder(recorder->folder());

    // The bus page's export, of the modules as they are now.
    auto *page = rig.window->findChild<BusPage *>();
    QVERIFY(page && page->exportDbcButton());
    const QString dbc = dir.filePath("modules.dbc");
    QVERIFY(page->exportDbc(dbc));
    QVERIFY2(page->findChild<QLabel *>("_lblExportDbc")->text().startsWith("Wrote modules.dbc: "),
             qPrintable(page->findChild<QLabel *>("_lblExportDbc")->text()));
    const QByteArray text = readAll(dbc);
    const Checked loaded = check({"load", QStringLiteral("%1=%2").arg(dbc).arg(messageCount(text))});
    QVERIFY2(loaded.code == 0, qPrintable(loaded.said));
    const Checked converted = check({"convert", dbc, dir.path()});
    QVERIFY2(converted.code == 0 || converted.code == SkipCode, qPrintable(converted.said));

    QStringList args = {"decode", dbc, folder.filePath("bus.log")};
    QStringList expected;
    for (const ModuleSetup &setup : setups) {
        const std::unique_ptr<Device> record = recordOf(setup);
        const ModuleKind *kind = moduleKind(setup.kind);
        QStringList decimals;
        for (int d : kind->decimals(*record))
            decimals << QString::number(d);
        const QString node = Dbc::nodeName(*record);
        const QString csv = folder.filePath(QStringLiteral("%1-%2.csv").arg(QLatin1String(kind->name)).arg(setup.serial));
        QVERIFY2(QFile::exists(csv), qPrintable(csv));
        args << QStringLiteral("%1=%2=%3").arg(node, csv, decimals.join(','));
        expected << node + QLatin1Char('|') + kind->columns(*record).join(',');
    }
    const Checked decoded = check(args);
    QVERIFY2(decoded.code == 0, qPrintable(decoded.said));
    QCOMPARE(decoded.lines.size(), setups.size() + 1);
    for (int i = 0; i < setups.size(); ++i) {
        const QStringList parts = decoded.lines.at(i).split('|');
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts.at(0) + '|' + parts.at(2), expected.at(i));
        QVERIFY2(parts.at(1).toInt() >= 20, qPrintable(decoded.lines.at(i)));
    }
    // What the file leaves undecoded is discovery's, never a module's data.
    QSet<QString> discovery;
    for (const ModuleKind *kind : ModuleKinds) {
        discovery.insert(QString::number(kind->announcementId, 16).toUpper().rightJustified(3, '0'));
        if (kind->infoId)
            discovery.insert(QString::number(kind->infoId, 16).toUpper().rightJustified(3, '0'));
    }
    const QString unknown = decoded.lines.last();
    QVERIFY(unknown.startsWith("unknown|"));
    for (const QString &id : unknown.mid(8).split(',', Qt::SkipEmptyParts))
        QVERIFY2(discovery.contains(id), qPrintable(id));
}

QTEST_MAIN(TestCanmatrix)
#include "tst_canmatrix.moc"
