// A recording that cannot start says why on the recording panel, and a
// failed start leaves no folder behind (a file where a folder should be; a
// full disk, made by a file size limit of zero bytes).
#include "app/busconnection.h"
#include "app/manager.h"
#include "app/recordingpanel.h"
#include "pages/messagebox.h"
#include "record/recorder.h"
#include "sim/simbus.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// Every file and folder under `root`, relative to it.
QStringList contents(const QString &root)
{
    QStringList out;
    QDir dir(root);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        out << entry.fileName();
        if (entry.isDir()) {
            for (const QString &inner : contents(entry.filePath()))
                out << entry.fileName() + "/" + inner;
        }
    }
    return out;
}

// While it lives, no file of this process may grow: writes fail as on a full disk.
class FullDisk
{
public:
    FullDisk()
    {
        _signal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_old);
        rlimit none = _old;
        none.rlim_cur = 0;
        _ok = setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _signal);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;
    bool ok() const { return _ok; }

private:
    rlimit _old{};
    void (*_signal)(int) = nullptr;
    bool _ok = false;
};

} // namespace

class TestRecordStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void folderCannotBeMade_data();
    void folderCannotBeMade();
    void fullDiskLeavesNoFolder_data();
    void fullDiskLeavesNoFolder();
    void startAtInitializeTellsThePanel();

private:
    QLabel *state() const { return _window->findChild<QLabel *>("_lblRecordState"); }

    std::unique_ptr<SimBus> _bus;
    std::unique_ptr<Manager> _window;
    std::unique_ptr<QTemporaryDir> _dir;
};

void TestRecordStart::init()
{
    registerCANMessageType();
    MessageBoxSeam::setHandler([](QMessageBox::Icon, QWidget *, const QString &, const QString &,
                                  QMessageBox::StandardButtons, QMessageBox::StandardButton) {
        return QMessageBox::Ok;
    });
    _bus = std::make_unique<SimBus>(nullptr, 2);
    _window = std::make_unique<Manager>(_bus.get());
    _window->show();
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    QFile file(_dir->filePath("notes.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a folder\n");
}

void TestRecordStart::cleanup()
{
    _window.reset();
    _bus.reset();
    _dir.reset();
    MessageBoxSeam::setHandler(nullptr);
}

void TestRecordStart::folderCannotBeMade_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("why");
    QTest::newRow("a file where the folder should be") << "notes.txt" << "notes.txt is a file, not a folder";
    QTest::newRow("a file on the way") << "notes.txt/runs" << "notes.txt is a file, not a folder";
    QTest::newRow("a file deeper on the way") << "notes.txt/runs/today" << "notes.txt is a file, not a folder";
}

void TestRecordStart::folderCannotBeMade()
{
    QFETCH(QString, folder);
    QFETCH(QString, why);
    QVERIFY(state()->text().isEmpty());
    QCoreApplication::processEvents();
    auto *table = _window->findChild<QWidget *>("_twModules");
    QVERIFY(table);
    const QPoint tableAt = table->mapTo(_window.get(), QPoint(0, 0));
    QVERIFY(!_window->startRecording(_dir->filePath(folder)));
    QVERIFY(!_window->recorder()->isRecording());
    // The panel says it, with the reason, where the user pressed Record...
    QVERIFY(state()->isVisible());
    // ... in room kept for it: nothing below moves.
    QCoreApplication::processEvents();
    QCOMPARE(table->mapTo(_window.get(), QPoint(0, 0)), tableAt);
    QVERIFY2(state()->text().startsWith("Cannot record: the folder "), qPrintable(state()->text()));
    QVERIFY2(state()->text().endsWith(why), qPrintable(state()->text()));
    QCOMPARE(contents(_dir->path()), QStringList{"notes.txt"});
    // A later start elsewhere says its own state.
    QVERIFY(_window->startRecording(_dir->filePath("runs")));
    QVERIFY2(state()->text().startsWith("Recording "), qPrintable(state()->text()));
    _window->recorder()->stop();
}

void TestRecordStart::fullDiskLeavesNoFolder_data()
{
    QTest::addColumn<QString>("parent");
    QTest::newRow("into a folder that exists") << "runs";
    QTest::newRow("into folders still to make") << "runs/rig 4/today";
}

void TestRecordStart::fullDiskLeavesNoFolder()
{
    QFETCH(QString, parent);
    // One good recording first; then the disk is full and Record is pressed again.
    QVERIFY(QDir(_dir->path()).mkpath("runs"));
    QVERIFY(_window->startRecording(_dir->filePath("runs")));
    _window->recorder()->stop();
    const QStringList before = contents(_dir->path());
    QCOMPARE(before.size(), 5); // notes.txt, runs, its recording and two files
    auto *record = _window->findChild<QPushButton *>("_pbRecord");
    QVERIFY(record);
    {
        FullDisk full;
        QVERIFY(full.ok());
        _window->findChild<RecordingPanel *>()->setParentFolder(_dir->filePath(parent));
        record->click();
        record->click();
    }
    QVERIFY(!_window->recorder()->isRecording());
    QCOMPARE(contents(_dir->path()), before);
    QVERIFY(state()->isVisible());
    QVERIFY2(state()->text().startsWith("Cannot record: "), qPrintable(state()->text()));
    QVERIFY2(state()->text().contains("File too large"), qPrintable(state()->text()));
}

void TestRecordStart::startAtInitializeTellsThePanel()
{
    // --record DIR with a file in the way: told on the panel at Initialize.
    _window->recordAtFirstInitialize(_dir->filePath("notes.txt/runs"));
    // Refresh and Initialize answer later, from the driver thread.
    const auto settled = [this] { return !_window->connection()->busy(); };
    _window->findChild<QPushButton *>("_pbCANChannelsRefresh")->click();
    QVERIFY(QTest::qWaitFor(settled, 10000));
    _window->findChild<QPushButton *>("_pbCANEnable")->click();
    QVERIFY(QTest::qWaitFor(settled, 10000));
    QVERIFY(!_window->recorder()->isRecording());
    QVERIFY(state()->isVisible());
    QVERIFY2(state()->text().endsWith("notes.txt is a file, not a folder"), qPrintable(state()->text()));
    _window->findChild<QPushButton *>("_pbCANEnable")->click();
    QVERIFY(QTest::qWaitFor(settled, 10000));
}

QTEST_MAIN(TestRecordStart)
#include "tst_recordstart.moc"
