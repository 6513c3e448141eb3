#include "app/commandline.h"

#include "can/bitrates.h"

#include <QRegularExpression>

namespace {

// Options QApplication takes for itself; those with a value swallow the next argument.
const char *const QtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "style", "stylesheet", "display",
    "geometry", "title", "name", "fn", "font", "bg", "background", "fg", "foreground",
    "btn", "button", "visual", "ncols", "cmap", "im", "inputstyle",
};
const char *const QtFlags[] = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "qmljsdebugger",
};

bool isQtOption(const QString &name, bool *takesValue)
{
    for (const char *o : QtOptionsWithValue) {
        if (name == QLatin1String(o)) {
            *takesValue = true;
            return true;
        }
    }
    for (const char *o : QtFlags) {
        if (name == QLatin1String(o)) {
            *takesValue = false;
            return true;
        }
    }
    return false;
}

const char ReplayPrefix[] = "replay:";

bool parseBus(const QString &value, CommandLineOptions::Bus *bus, QString *replayFile)
{
    if (value.startsWith(QLatin1String(ReplayPrefix))) {
        *replayFile = value.mid(int(sizeof ReplayPrefix) - 1);
        *bus = CommandLineOptions::Replay;
        return !replayFile->isEmpty();
    }
    if (value == QLatin1String("auto"))
        *bus = CommandLineOptions::Auto;
    else if (value == QLatin1String("pcan"))
        *bus = CommandLineOptions::Pcan;
    else if (value == QLatin1String("socketcan"))
        *bus = CommandLineOptions::SocketCan;
    else if (value == QLatin1String("sim"))
        *bus = CommandLineOptions::Sim;
    else
        return false;
    return true;
}

// Interface names as the kernel allows them: 1..15 characters, no '/', blanks or ':'.
bool isInterfaceName(const QString &name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_.\\-]{1,15}$"));
    return valid.match(name).hasMatch();
}

} // namespace

QString busName(CommandLineOptions::Bus bus)
{
    switch (bus) {
    case CommandLineOptions::Auto: return QStringLiteral("auto");
    case CommandLineOptions::Pcan: return QStringLiteral("pcan");
    case CommandLineOptions::SocketCan: return QStringLiteral("socketcan");
    case CommandLineOptions::Sim: return QStringLiteral("sim");
    case CommandLineOptions::Replay: return QStringLiteral("replay");
    }
    return QString();
}

QString commandLineUsage()
{
    return QStringLiteral(
        "Usage: korvane-manager [--bus auto|pcan|socketcan|sim|replay:FILE] [--interfaces can0,vcan0]\n"
        "                       [--sim-modules LIST] [--record DIR] [--reset-settings]\n"
        "                       [--help] [--version]\n"
        "\n"
        "  --bus BUS           auto (default): the vendor library when it loads and lists a\n"
        "                      channel, SocketCAN otherwise; pcan; socketcan; sim (simulated\n"
        "                      bus with virtual modules, no adapter needed); replay:FILE\n"
        "                      (a candump log played back as the bus)\n"
        "  --interfaces LIST   SocketCAN interfaces for channels 1, 2, ... (default: every CAN\n"
        "                      interface of the machine, in natural order)\n"
        "  --sim-modules LIST  modules on the simulated bus, comma-separated\n"
        "                      KIND[:SERIAL[:FIRMWARE[:BITRATE]]] with KIND imu, ovira8 or\n"
        "                      kelvo8 and BITRATE %1\n"
        "                      (default: imu,ovira8,kelvo8 at 1M with current firmware)\n"
        "  --record DIR        record every frame, reading and event into a new folder\n"
        "                      in DIR from the first Initialize on\n"
        "  --reset-settings    forget the remembered bus, channel, bit rate, window and plot\n"
        "                      scales, then go on\n"
        "  --help              show this help and exit\n"
        "  --version           show the version and exit\n")
        .arg(BitRates::namesText());
}

CommandLineResult parseCommandLine(const QStringList &args, CommandLineOptions *options, QString *error)
{
    *options = CommandLineOptions();
    bool busGiven = false;
    bool interfacesGiven = false;

    for (int i = 1; i < args.size(); ++i) {
        const QString arg = args.at(i);
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-") || arg == QLatin1String("--")) {
            *error = QStringLiteral("unexpected argument '%1' (see --help)").arg(arg);
            return CommandLineResult::Error;
        }
        QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        QString value;
        bool hasInlineValue = false;
        const int eq = name.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasInlineValue = true;
        }

        auto takeValue = [&](QString *out) {
            if (hasInlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            *out = args.at(++i);
            return true;
        };

        if (name == QLatin1String("help") || name == QLatin1String("h")) {
            options->help = true;
        } else if (name == QLatin1String("version") || name == QLatin1String("v")) {
            options->version = true;
        } else if (name == QLatin1String("reset-settings")) {
            if (hasInlineValue) {
                *error = QStringLiteral("--reset-settings takes no value");
                return CommandLineResult::Error;
            }
            options->resetSettings = true;
        } else if (name == QLatin1String("bus")) {
            QString v;
            if (!takeValue(&v)) {
                *error = QStringLiteral("--bus needs a value: auto, pcan, socketcan, sim or replay:FILE");
                return CommandLineResult::Error;
            }
            if (!parseBus(v, &options->bus, &options->replayFile)) {
                *error = QStringLiteral("bad --bus value '%1': use auto, pcan, socketcan, sim or replay:FILE").arg(v);
                return CommandLineResult::Error;
            }
            busGiven = true;
        } else if (name == QLatin1String("interfaces")) {
            QString v;
            if (!takeValue(&v)) {
                *error = QStringLiteral("--interfaces needs a comma-separated list such as can0,vcan0");
                return CommandLineResult::Error;
            }
            const QStringList names = v.split(QLatin1Char(','));
            for (const QString &n : names) {
                if (!isInterfaceName(n)) {
                    *error = QStringLiteral("bad interface name '%1' in --interfaces").arg(n);
                    return CommandLineResult::Error;
                }
                if (options->interfaces.contains(n)) {
                    *error = QStringLiteral("interface '%1' named twice in --interfaces").arg(n);
                    return CommandLineResult::Error;
                }
                options->interfaces << n;
            }
            if (options->interfaces.size() > 16) {
                *error = QStringLiteral("--interfaces names more than 16 interfaces");
                return CommandLineResult::Error;
            }
            interfacesGiven = true;
        } else if (name == QLatin1String("record")) {
            if (!takeValue(&options->recordFolder) || options->recordFolder.isEmpty()) {
                *error = QStringLiteral("--record needs the folder recordings are made in");
                return CommandLineResult::Error;
            }
        } else if (name == QLatin1String("sim-modules")) {
            QString v;
            if (!takeValue(&v) || v.isEmpty()) {
                *error = QStringLiteral("--sim-modules needs a list such as imu,ovira8,kelvo8");
                return CommandLineResult::Error;
            }
            options->simModules = v;
            options->simModulesGiven = true;
        } else {
            bool qtTakesValue = false;
            if (!isQtOption(name, &qtTakesValue)) {
                *error = QStringLiteral("unknown option '%1' (see --help)").arg(arg);
                return CommandLineResult::Error;
            }
            if (qtTakesValue && !hasInlineValue)
                ++i;
        }
    }

    if (interfacesGiven && options->bus != CommandLineOptions::SocketCan && options->bus != CommandLineOptions::Auto) {
        *error = QStringLiteral("--interfaces applies to --bus socketcan or auto, not %1").arg(busName(options->bus));
        return CommandLineResult::Error;
    }
    if (options->simModulesGiven && options->bus != CommandLineOptions::Sim) {
        *error = busGiven ? QStringLiteral("--sim-modules applies to --bus sim only")
                          : QStringLiteral("--sim-modules needs --bus sim");
        return CommandLineResult::Error;
    }
    options->busGiven = busGiven;
    if (options->help)
        return CommandLineResult::Help;
    if (options->version)
        return CommandLineResult::Version;
    return CommandLineResult::Run;
}
