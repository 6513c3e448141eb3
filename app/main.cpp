/*
 * Starts the program in one of three ways: converting a log offline, running without a window, or
 * showing the manager window. Options are parsed first, then the bus and the optional publisher
 * are built, and only then does the chosen mode create its application object and enter the event
 * loop. main owns the bus and the publisher, while the run or window merely borrows them and is
 * deleted before they go. The exit code is that of the event loop or conversion, or UsageError
 * when setup fails.
 */
#include "can/busdriver.h"
#include "can/cancontrol.h"
#include "app/busfactory.h"
#include "app/busconnection.h"
#include "can/canmessage.h"
#include "pages/appsettings.h"
#include "app/commandline.h"
#include "plot/coveredwindows.h"
#include "app/logdefaults.h"
#include "app/gatherpace.h"
#include "app/manager.h"
#include "app/rememberedbus.h"
#include "headless/convert.h"
#include "headless/headlessrun.h"
#include "app/modulewatch.h"
#include "publish/mqttpublisher.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {
const char ProgramName[] = "korvane-manager";
const char VersionText[] = "Korvane Manager " KORVANE_VERSION;
const int UsageError = 2;
// Slots 0 to 15 are asked for a name in a headless run.
const int MaxChannelSlots = 16;

// No QApplication and no widget: runs where no display exists.
int runHeadless(int &argc, char **argv, std::unique_ptr<BusDriver> &bus, const CommandLineOptions &options,
                MqttPublisher *publisher)
{
    // Created on the heap so that the run, then the application, can be deleted explicitly before
    // abandoned calls are counted below.
    auto *app = new QCoreApplication(argc, argv);
    HeadlessRun::Settings settings;
    settings.target = options.connectTarget;
    if (AppSettings::remembering()) {
        AppSettings remembered;
        // The bus page's keys: the channel's number, the rate's place in the list.
        settings.rememberedChannel = remembered.value(QStringLiteral("Bus/channel")).toInt() - 1;
        // The rate is stored from 0, so a missing key must read as -1. The channel is stored from
        // 1: a saved 3 becomes slot 2, and a missing key reads 0 and becomes -1 as well.
        settings.rememberedRate = remembered.value(QStringLiteral("Bus/bitRate"), -1).toInt();
    }
    for (int slot = 0; slot < MaxChannelSlots; ++slot)
        settings.channelNames << busChannelName(bus.get(), slot);
    settings.recordFolder = options.recordFolder;
    settings.retrySeconds = options.retrySeconds;
    auto *run = new HeadlessRun(bus.get(), settings);
    if (publisher) {
        publisher->start();
        run->publishTo(publisher, options.publishRate);
    }
    run->start();
    const int result = app->exec();
    delete run;
    delete app;
    // release() gives up the driver without destroying it, as an abandoned call may still be using
    // it. The pointer is main's own, taken by reference, so main will not destroy the driver on
    // return either.
    if (CANControl::reapAbandoned() > 0)
        (void)bus.release();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    registerCANMessageType();
    installQuietLogging();
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppSettings::Organization));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppSettings::Application));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.korvane.Manager"));
    AppSettings::setRemembering(true);

    // Options are read before the application object exists so that --help,
    // --version and a bad option answer without a display.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    CommandLineOptions options;
    QString error;
    const CommandLineResult parsed = parseCommandLine(args, &options, &error);
    // Done before the remembered bus is applied, so this run already starts from cleared settings.
    // It also happens together with --help or --version, but not when the command line was wrong.
    if (parsed != CommandLineResult::Error && options.resetSettings)
        AppSettings::reset();
    switch (parsed) {
    case CommandLineResult::Help:
        std::fputs(qPrintable(commandLineUsage()), stdout);
        return 0;
    case CommandLineResult::Version:
        std::printf("%s\n", VersionText);
        return 0;
    case CommandLineResult::Error:
        std::fprintf(stderr, "%s: %s\n", ProgramName, qPrintable(error));
        return UsageError;
    case CommandLineResult::Run:
        break;
    }
    // Conversion ends the program here, before a bus is created or the remembered one is touched.
    if (!options.convertLog.isEmpty()) {
        QCoreApplication app(argc, argv);
        return convertLog(options.convertLog, options.convertOut);
    }
    applyRememberedBus(&options);

    std::unique_ptr<BusDriver> bus = createBus(options, &error);
    if (!bus) {
        std::fprintf(stderr, "%s: %s\n", ProgramName, qPrintable(error));
        return UsageError;
    }

    std::unique_ptr<MqttPublisher> publisher;
    if (!options.publishUrl.isEmpty()) {
        MqttPublisher::Config config;
        // A bad publisher option ends the start before rememberBus(), so the bus of a failed start
        // is not stored.
        if (!mqttConfig(options.publishUrl, options.mqttCaFile, options.mqttPasswordFile, &config, &error)) {
            std::fprintf(stderr, "%s: %s\n", ProgramName, qPrintable(error));
            return UsageError;
        }
        publisher.reset(new MqttPublisher(config));
    }

    rememberBus(options);

    // A problem with the bus is reported but does not stop the start; with a window it is also
    // passed on to be shown there.
    const QString problem = busProblem(bus.get());
    if (!problem.isEmpty())
        std::fprintf(stderr, "%s: %s: %s\n", ProgramName, qPrintable(bus->name()), qPrintable(problem));

    if (options.headless)
        return runHeadless(argc, argv, bus, options, publisher.get());

    auto *app = new QApplication(argc, argv);
    // Before the first window is mapped, so its visibility is followed from the start.
    ostrel::CoveredWindows::instance();
    auto *window = new Manager(bus.get());
    window->setBusProblem(problem);
    // Frames may wait a little: far fewer wakes, nothing visible later.
    window->gatherWhileUnseen(GatherPace::UnseenGatherMs, GatherPace::ShownGatherMs);
    if (!options.recordFolder.isEmpty())
        window->recordAtFirstInitialize(options.recordFolder);
    // The publisher was built earlier, but it is started only now that the application object
    // exists, as in the headless run.
    if (publisher) {
        publisher->start();
        window->watch()->publishTo(publisher.get(), options.publishRate);
    }
    window->show();
    // A failed connection leaves the event loop with UsageError, which exec() returns, so the
    // cleanup below still runs.
    if (options.connect)
        window->connection()->connectAtStart(options.connectTarget, [](const QString &error) {
            std::fprintf(stderr, "%s: %s\n", ProgramName, qPrintable(error));
            QCoreApplication::exit(UsageError);
        });
    const int result = app->exec();
    // Widgets must be gone before the QApplication they depend on.
    delete window;
    delete app;
    // A call stuck in the driver still uses it: it goes with the process.
    if (CANControl::reapAbandoned() > 0)
        (void)bus.release();
    return result;
}
