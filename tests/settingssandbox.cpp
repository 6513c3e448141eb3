// Linked into every test: settings go to a folder of this run's own, empty at
// the start, so no test reads or writes the user's settings or depends on
// what another test left behind.
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace {

void useScratchSettings()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("cannot create a folder for the test's settings");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, dir.filePath(QStringLiteral("user")));
        QSettings::setPath(format, QSettings::SystemScope, dir.filePath(QStringLiteral("system")));
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(useScratchSettings)
