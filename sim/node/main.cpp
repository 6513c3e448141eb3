// korvane-sim-node: the virtual modules on a SocketCAN interface, e.g.
//   korvane-sim-node --interface vcan0 --sim-modules imu,ovira8,kelvo8
#include "sim/modulenode.h"
#include "sim/modules/moduleset.h"
#include "can/bitrates.h"
#include "can/pcanstatus.h"
#include "can/socketcan/socketcandriver.h"

#include <QLoggingCategory>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {
const char ProgramName[] = "korvane-sim-node";
const int UsageError = 2;
const int BusError = 1;
const quint16 NodeChannel = 0x51; // slot 0: the one interface given
const unsigned long IdleSleepUs = 1000;

// %1: the bit-rate names, %2: the default one.
const char Usage[] =
    "Usage: korvane-sim-node --interface NAME [--sim-modules LIST] [--bitrate RATE]\n"
    "Runs the virtual IMU, Ovira8 and Kelvo8 modules on a SocketCAN interface:\n"
    "they answer discovery and configuration and stream data as on the\n"
    "simulated bus.\n"
    "  --interface NAME   the CAN interface, e.g. vcan0 or can1\n"
    "  --sim-modules LIST KIND[:SERIAL[:FIRMWARE[:BITRATE]]],... with KIND imu,\n"
    "                     ovira8 or kelvo8 (default: one of each)\n"
    "  --bitrate RATE     %1 (default %2); a real controller\n"
    "                     is set to it when the program may (CAP_NET_ADMIN)\n"
    "Stops on SIGINT or SIGTERM.\n";

// Written by the signal handler and polled by the main loop; atomic so that the write is seen
// there.
std::atomic<bool> stopRequested{false};

void requestStop(int)
{
    // Setting a flag is all a signal handler may reasonably do here. Closing the bus and printing
    // wait until the loop has ended.
    stopRequested.store(true);
}

struct Options
{
    QString interface;
    QString modules;
    // Tells an empty --sim-modules value from a missing option; only the missing one selects the
    // default modules.
    bool modulesGiven = false;
    int bitRate = DefaultModuleBitRate;
};

// 0: run, 1: help shown, -1: error in *error.
int parse(const QStringList &args, Options *options, QString *error)
{
    // Options are handled left to right, so a repeated option takes its last value, and an error
    // before --help wins over the help. On failure *options may be partly filled.
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return 1;
        const bool takesValue = arg == QLatin1String("--interface") || arg == QLatin1String("--sim-modules")
            || arg == QLatin1String("--bitrate");
        if (!takesValue) {
            *error = QStringLiteral("unknown option '%1'").arg(arg);
            return -1;
        }
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("%1 needs a value").arg(arg);
            return -1;
        }
        // Takes the next argument whatever it looks like, so "--interface --help" names an
        // interface called --help.
        const QString value = args.at(++i);
        if (arg == QLatin1String("--interface")) {
            options->interface = value;
        } else if (arg == QLatin1String("--sim-modules")) {
            options->modules = value;
            options->modulesGiven = true;
        } else if (!parseBitRateName(value, &options->bitRate)) {
            *error = QStringLiteral("bad --bitrate '%1': use %2").arg(value, BitRates::namesText());
            return -1;
        }
    }
    // Checked after the loop, so the options may come in any order and an empty name counts as
    // missing.
    if (options->interface.isEmpty()) {
        *error = QStringLiteral("--interface is required");
        return -1;
    }
    return 0;
}

// Returns the status it is given, so callers can report and leave in one statement.
int fail(const QString &text, int status)
{
    std::fprintf(stderr, "%s: %s\n", ProgramName, qPrintable(text));
    return status;
}
}

int main(int argc, char *argv[])
{
    // Quiet unless asked: the one-line messages below say what matters.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("korvane.*.debug=false"));
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    Options options;
    QString error;
    switch (parse(args, &options, &error)) {
    case 1:
        // DefaultModuleBitRate has to be an entry of BitRates, since the looked-up entry is used
        // directly for its name. Help goes to stdout with status 0, while errors go to stderr.
        std::fputs(qPrintable(QString::fromLatin1(Usage).arg(BitRates::namesText(), BitRates::ofBitsPerSecond(DefaultModuleBitRate)->name)), stdout);
        return 0;
    case -1:
        return fail(error, UsageError);
    default:
        break;
    }
    QVector<ModuleConfig> modules = defaultModuleList();
    if (options.modulesGiven && !parseModuleList(options.modules, &modules, &error))
        return fail(error, UsageError);

    // Installed before the bus is opened: a signal during start-up then only sets the flag, the
    // loop is skipped, and the closing steps still run.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    // Declared before the node, which keeps a pointer to it, so that it is destroyed after the
    // node.
    SocketCanDriver driver(QStringList{options.interface});
    ModuleNode node(&driver, NodeChannel, options.bitRate);
    QStringList described;
    for (const ModuleConfig &config : qAsConst(modules)) {
        std::unique_ptr<VirtualModule> module = createModule(config);
        // Describe the module before the move below, which leaves the pointer empty.
        described << module->describe();
        node.addModule(std::move(module));
    }
    const quint32 opened = node.open();
    if (opened != PcanStatus::Ok)
        return fail(driver.lastErrorText(NodeChannel), BusError);
    std::fprintf(stderr, "%s: %s on %s at %d bit/s\n", ProgramName,
                 qPrintable(described.join(QStringLiteral(", "))), qPrintable(options.interface),
                 options.bitRate);

    int result = 0;
    // Each round polls first and then reads. The flag is checked once per round, so a stop request
    // takes effect after the current round.
    while (!stopRequested.load()) {
        const quint32 status = node.poll();
        if (status != PcanStatus::Ok) {
            const QString text = driver.lastErrorText(NodeChannel);
            // Falls back to the raw status in hexadecimal when the driver has no text; a status of
            // 16 reads "bus status 0x10".
            result = fail(text.isEmpty() ? QStringLiteral("bus status 0x%1").arg(status, 0, 16) : text,
                          BusError);
            // Leaves the loop instead of returning, so the node is still closed and the frame
            // counts are printed after an error.
            break;
        }
        // Sleeps 1 ms only when nothing was read. Waiting traffic is handled without a pause, and
        // an idle bus does not keep a processor core busy.
        if (!node.readSomething())
            QThread::usleep(IdleSleepUs);
    }
    node.close();
    std::fprintf(stderr, "%s: received %llu, sent %llu, dropped %llu frames\n", ProgramName,
                 static_cast<unsigned long long>(node.framesReceived()),
                 static_cast<unsigned long long>(node.framesSent()),
                 static_cast<unsigned long long>(node.framesDropped()));
    // 0 after a requested stop, BusError when polling failed.
    return result;
}
