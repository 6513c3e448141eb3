// The terminal stays quiet: a session on the simulated bus with every kind of
// page plotting writes no debug line unless QT_LOGGING_RULES asks for them,
// and warnings always show. Run with "rules" to check that the rules do turn
// the lines on.
#include "tests/e2e/rig.h"

#include "can/lockguard.h"
#include "app/logdefaults.h"

#include <QMutex>

#include <cstring>

namespace {

struct Logged
{
    QtMsgType type;
    QString category;
};

// The worker thread logs too. LockGuard, not QMutexLocker: the thread
// sanitizer cannot see a lock taken inside Qt.
QMutex loggedMutex;
QVector<Logged> logged;

void countMessage(QtMsgType type, const QMessageLogContext &context, const QString &)
{
    LockGuard lock(loggedMutex);
    logged.append({type, QString::fromLatin1(context.category ? context.category : "")});
}

int countOf(QtMsgType type, const QString &prefix)
{
    LockGuard lock(loggedMutex);
    int n = 0;
    for (const Logged &l : qAsConst(logged))
        n += l.type == type && l.category.startsWith(prefix);
    return n;
}

} // namespace

class TestQuiet : public QObject
{
    Q_OBJECT

public:
    explicit TestQuiet(bool rulesGiven) : _rulesGiven(rulesGiven) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessionLogs();

private:
    bool _rulesGiven;
};

void TestQuiet::initTestCase()
{
    installQuietLogging();
    qInstallMessageHandler(countMessage);
}

void TestQuiet::cleanupTestCase()
{
    qInstallMessageHandler(nullptr);
}

void TestQuiet::sessionLogs()
{
    {
        Rig rig;
        rig.connectBus();
        rig.run(1500);
        QCOMPARE(rig.tabs()->count(), 4);
        rig.release();
    }
    QLoggingCategory can("korvane.can");
    qCWarning(can) << "a warning";

    const int plotLines = countOf(QtDebugMsg, QStringLiteral("ostrel."));
    const int ownLines = countOf(QtDebugMsg, QStringLiteral("korvane."));
    if (_rulesGiven) {
        QVERIFY2(plotLines > 0, "QT_LOGGING_RULES turned on no plot line");
        QVERIFY2(ownLines > 0, "QT_LOGGING_RULES turned on no korvane line");
    } else {
        QCOMPARE(plotLines, 0);
        QCOMPARE(ownLines, 0);
    }
    QCOMPARE(countOf(QtWarningMsg, QStringLiteral("korvane.can")), 1);
}

// ctest gives every test its own QT_LOGGING_RULES: this one sets its own
// before the application reads it.
int main(int argc, char *argv[])
{
    const bool rulesGiven = argc > 1 && std::strcmp(argv[1], "rules") == 0;
    if (rulesGiven) {
        qputenv("QT_LOGGING_RULES", "ostrel.plot.debug=true;korvane.*.debug=true");
        argv[1] = argv[0];
        ++argv;
        --argc;
    } else {
        qunsetenv("QT_LOGGING_RULES");
    }
    QApplication app(argc, argv);
    TestQuiet test(rulesGiven);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quiet.moc"
