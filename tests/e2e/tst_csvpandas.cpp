// The CSV files of a recording on the simulated bus, and a page export, read
// back by pandas as a rig engineer would: every column named with its unit,
// none empty, one row per set at the module's rate, a file per setting.
#include "tests/e2e/rig.h"

#include "pages/pageexport.h"
#include "record/recorder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const char Python[] = "/usr/bin/python3";

// Arguments: FILE=RATE..., RATE 0 for the file's own "# Rate,N Hz" line.
// Prints one line per file; exits 1 with the reason at the first fault.
const char PandasCheck[] =
    "import re, sys\n"
    "import pandas as pd\n"
    "for arg in sys.argv[1:]:\n"
    "    path, rate = arg.rsplit('=', 1)\n"
    "    rate = float(rate)\n"
    "    settings = {}\n"
    "    with open(path) as f:\n"
    "        for line in f:\n"
    "            if line.startswith('# '):\n"
    "                key, _, value = line[2:].rstrip('\\n').partition(',')\n"
    "                settings[key] = value\n"
    "    if rate == 0:\n"
    "        rate = float(re.fullmatch(r'([0-9.]+) Hz', settings['Rate']).group(1))\n"
    "    df = pd.read_csv(path, comment='#')\n"
    "    def fail(why):\n"
    "        sys.exit('%s: %s' % (path, why))\n"
    "    if df.columns[0] != 'Time [s]':\n"
    "        fail('first column %r' % df.columns[0])\n"
    "    for c in df.columns:\n"
    "        if not re.fullmatch(r'.+ \\[.+\\]', c):\n"
    "            fail('no unit in %r' % c)\n"
    "        if df[c].isna().all():\n"
    "            fail('column %r is empty' % c)\n"
    "        if df[c].isna().any():\n"
    "            fail('column %r has empty cells' % c)\n"
    "        if df[c].dtype.kind != 'f' and df[c].dtype.kind != 'i':\n"
    "            fail('column %r is not numeric' % c)\n"
    "    if len(df) < 10:\n"
    "        fail('%d rows' % len(df))\n"
    "    span = df['Time [s]'].iloc[-1] - df['Time [s]'].iloc[0]\n"
    "    measured = (len(df) - 1) / span\n"
    "    if abs(measured - rate) > 0.1 * rate:\n"
    "        fail('%.1f rows/s, the module sends %g sets/s' % (measured, rate))\n"
    "    print('%s|%s|%s|%s' % (path.rsplit('/', 1)[-1], settings.get('Bit rate', ''), settings.get('Rate', ''),\n"
    "                           ','.join(df.columns[1:])))\n";

bool havePandas()
{
    QProcess python;
    python.start(QLatin1String(Python), {"-c", "import pandas"});
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// Confirms every box: bit-rate changes need a Yes.
void answerYes()
{
    MessageBoxSeam::setHandler([](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                  QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) {
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
}

void sendOviraConfig(OviraWidget *page, int mode, int rate)
{
    page->findChild<QComboBox *>("_cmbCanMode")->setCurrentIndex(mode);
    page->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(rate);
    page->findChild<QPushButton *>("_pbSendConfig")->click();
}

} // namespace

class TestCsvPandas : public QObject
{
    Q_OBJECT

private slots:
    void pandasReadsEveryFile();
};

void TestCsvPandas::pandasReadsEveryFile()
{
    if (!havePandas())
        QSKIP("python3-pandas is not installed (tools/deps.sh test installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Rig rig;
    answerYes();
    QVERIFY(rig.window->startRecording(dir.path()));
    rig.connectBus();
    rig.run(1500);
    auto *ovira = rig.page<OviraWidget>("Ovira8: 2001");
    auto *kelvo8 = rig.page<Kelvo8TabWidget>("Kelvo8: 3001");
    QVERIFY(ovira && kelvo8);
    // The Ovira8 in each mode: Voltage at 250 Hz, Both at 100 Hz.
    sendOviraConfig(ovira, 1, 2);
    rig.run(1500);
    sendOviraConfig(ovira, 2, 4);
    rig.run(1500);
    // The Kelvo8 told 10 Hz, which its announcement never says.
    kelvo8->findChild<QComboBox *>("_cmbTransRate")->setCurrentIndex(2);
    kelvo8->findChild<QPushButton *>("_pbSendConfig")->click();
    rig.run(2500);
    // The Ovira8's plot rows as they stand, exported.
    const QString exported = QDir(dir.path()).filePath("ovira-page.csv");
    {
        QFile out(exported);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(PageExport::writePlotCsv(ovira, &out));
    }
    // Then the Kelvo8 to 500K, and the bus after it before it times out.
    kelvo8->findChild<QComboBox *>("_cmbBaud")->setCurrentIndex(2);
    kelvo8->findChild<QPushButton *>("_pbSetBaud")->click();
    rig.run(200);
    rig.release();
    rig.connectBus(1);
    rig.run(2500);
    QVERIFY(rig.page<Kelvo8TabWidget>("Kelvo8: 3001"));
    Recorder *recorder = rig.window->recorder();
    recorder->stop();

    const QDir folder(recorder->folder());
    // The simulated IMU sends 100 sets/s, the Kelvo8 50 until told otherwise;
    // the page's export has every set of the Ovira8 at its last rate (Both, 100 Hz),
    // although its plot keeps one in two (its 16 ms sample interval).
    const QStringList files = {
        "IMU-1001.csv=100",      "Ovira8-2001.csv=0",  "Ovira8-2001-2.csv=0", "Ovira8-2001-3.csv=0",
        "Kelvo8-3001.csv=50",    "Kelvo8-3001-2.csv=0", "Kelvo8-3001-3.csv=0",
    };
    QStringList args = {"-c", PandasCheck};
    for (const QString &file : files)
        args << folder.filePath(file);
    args << exported + QStringLiteral("=100");
    QProcess python;
    python.start(QLatin1String(Python), args);
    QVERIFY(python.waitForFinished(120000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QStringList seen = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(seen.size(), files.size() + 1);
    const QString accel = "Lateral [g],Longitude [g],Vertical [g]";
    QCOMPARE(seen.at(0), "IMU-1001.csv|1M||" + accel + ",Yaw [deg/s],Pitch [deg/s],Roll [deg/s]");
    QVERIFY2(seen.at(1).startsWith("Ovira8-2001.csv|1M|250 Hz|Port 1 [kPa],Port 2 [kPa],"), qPrintable(seen.at(1)));
    QVERIFY2(seen.at(2).startsWith("Ovira8-2001-2.csv|1M|250 Hz|Port 1 [V],Port 2 [V],"), qPrintable(seen.at(2)));
    QVERIFY2(seen.at(3).startsWith("Ovira8-2001-3.csv|1M|100 Hz|Port 1 [kPa],Port 1 [V],Port 2 [kPa],"),
             qPrintable(seen.at(3)));
    QVERIFY2(seen.at(4).startsWith("Kelvo8-3001.csv|1M|not announced|Port 1 [deg C],"), qPrintable(seen.at(4)));
    QVERIFY2(seen.at(5).startsWith("Kelvo8-3001-2.csv|1M|10 Hz|Port 1 [deg C],"), qPrintable(seen.at(5)));
    QVERIFY2(seen.at(6).startsWith("Kelvo8-3001-3.csv|500K|10 Hz|Port 1 [deg C],"), qPrintable(seen.at(6)));
    QVERIFY2(seen.at(7).startsWith("ovira-page.csv|||Port 1 [kPa],Port 1 [V],Port 2 [kPa],"), qPrintable(seen.at(7)));
}

QTEST_MAIN(TestCsvPandas)
#include "tst_csvpandas.moc"
