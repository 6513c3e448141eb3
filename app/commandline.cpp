/*
 * Turns the argument list into CommandLineOptions and tells the caller whether to run, show the
 * help or version, or report an error. One pass over the arguments stores each option and checks
 * its own value; rules between options are checked after the loop, because options may come in any
 * order. The first error ends the parsing with its message in *error. Bus names and their spelling
 * in help and messages come from the bus registry, so a new row there is accepted and listed
 * without a change to the parser.
 */
#include "app/commandline.h"

#include "app/busregistry.h"
#include "can/bitrates.h"
#include "publish/mqtturl.h"

#include <QRegularExpression>
#include <QSet>

namespace {

// Longest --retry: a day.
const int MaxRetrySeconds = 86400;
// Readings a second per module --publish-rate takes at most.
const double MaxPublishRate = 1000.0;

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

// Expects the name without dashes or "=value". *takesValue is written only on a match, so the
// caller sets it beforehand.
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

// A --bus value: a registry row's name, or "name:ARGUMENT" for a row that takes one.
bool parseBus(const QString &value, CommandLineOptions *options)
{
    // "replay:a:b.log" matches the prefix "replay:", which sets the bus to "replay" and passes on
    // "a:b.log"; later colons belong to the argument. A bare "replay" lacks the colon and a
    // "sim:x" is not an exact match, so both are refused.
    for (const BusEntry &entry : busEntries()) {
        const QString name = QLatin1String(entry.name);
        if (entry.argument) {
            const QString prefix = name + QLatin1Char(':');
            if (!value.startsWith(prefix))
                continue;
            options->bus = name;
            return entry.parseArgument(value.mid(prefix.size()), options);
        }
        if (value == name) {
            options->bus = name;
            return true;
        }
    }
    return false;
}

// "a, b or c"
QString listText(const QStringList &items, const QString &lastJoin)
{
    // A single item comes back as it is and an empty list as an empty text, so lastJoin only ever
    // stands between two items.
    if (items.size() < 2)
        return items.join(QString());
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + lastJoin + items.last();
}

// Every bus as the help spells it: "auto, pcan, ... or replay:FILE".
QString busChoices(const QString &lastJoin)
{
    QStringList spellings;
    for (const BusEntry &entry : busEntries())
        spellings << entry.spelling();
    // An empty lastJoin asks for the compact form of the usage line,
    // "auto|pcan|socketcan|sim|replay:FILE".
    return lastJoin.isEmpty() ? spellings.join(QLatin1Char('|')) : listText(spellings, lastJoin);
}

// The buses an option applies to, the default last: "socketcan or auto".
QString busesTaking(bool BusEntry::*takes)
{
    QStringList names;
    for (const BusEntry &entry : busEntries()) {
        // `takes` selects which flag of the row is read. The default row is recognised by its
        // address, which works because both calls refer to the same table. For takesSimModules
        // only one row qualifies and the result is "sim".
        if (entry.*takes && &entry != &defaultBusEntry())
            names << QLatin1String(entry.name);
    }
    if (defaultBusEntry().*takes)
        names << QLatin1String(defaultBusEntry().name);
    return listText(names, QStringLiteral(" or "));
}

// Interface names as the kernel allows them: 1..15 characters, no '/', blanks or ':'.
bool isInterfaceName(const QString &name)
{
    // Compiled once and kept. The anchors make the whole name count, so an empty name fails as
    // well.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_.\\-]{1,15}$"));
    return valid.match(name).hasMatch();
}

} // namespace

// %1 stands for the bit rate names and appears twice; %2 is the list of buses. Both go in through
// a single arg() call, which does not search the inserted texts for further markers. A percent
// sign followed by a digit in this text would be taken for a marker.
QString commandLineUsage()
{
    return QStringLiteral(
        "Usage: korvane-manager [--bus %2] [--interfaces can0,vcan0]\n"
        "                       [--sim-modules LIST] [--record DIR] [--reset-settings]\n"
        "                       [--connect [CHANNEL][@RATE]] [--headless [--retry SECONDS]]\n"
        "                       [--publish URL [--mqtt-ca FILE] [--mqtt-password-file FILE]\n"
        "                       [--publish-rate HZ]]\n"
        "                       [--help] [--version]\n"
        "       korvane-manager --convert LOG --out DIR\n"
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
        "                      (default: imu,ovira8,kelvo8 at 1M with current firmware;\n"
        "                      at most 128 modules)\n"
        "  --record DIR        record every frame, reading and event into a new folder\n"
        "                      in DIR from the first Initialize on\n"
        "  --connect [CHANNEL][@RATE]\n"
        "                      Refresh and Initialize at start: CHANNEL by number (1, 2, ...)\n"
        "                      or name (can0), RATE %1 (default: the\n"
        "                      remembered channel and rate, else the first channel at 1M);\n"
        "                      exit status 2 when the channel is not there\n"
        "  --headless          no window and no display: discovery, health and recording,\n"
        "                      events and a status line every 10 s on standard error;\n"
        "                      implies --connect; SIGINT or SIGTERM stop, SIGHUP starts a\n"
        "                      new recording folder\n"
        "  --retry SECONDS     with --headless: a lost bus is initialized again for this\n"
        "                      long before the run ends with exit status 1 (default: 0)\n"
        "  --convert LOG       decode a candump log (ours or candump -l's) as fast as the\n"
        "  --out DIR           disk allows into a new recording folder in DIR, then exit\n"
        "  --publish URL       publish readings, settings, health and events to an MQTT\n"
        "                      broker: mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts:// for TLS;\n"
        "                      the password comes from --mqtt-password-file or the\n"
        "                      KORVANE_MQTT_PASSWORD environment variable, never the command line\n"
        "  --mqtt-ca FILE      the CA certificate that signed the broker's (mqtts; default:\n"
        "                      the system's CAs)\n"
        "  --mqtt-password-file FILE  the password's file (its first line)\n"
        "  --publish-rate HZ   at most HZ readings a second per module (default: every set)\n"
        "  --reset-settings    forget the remembered bus, channel, bit rate, window and plot\n"
        "                      scales, then go on\n"
        "  --help              show this help and exit\n"
        "  --version           show the version and exit\n"
        "\n"
        "--interfaces and --sim-modules may be given more than once: their lists add up.\n"
        "Any other option is given once.\n")
        .arg(BitRates::namesText(), busChoices(QString()));
}

// *options is reset first, so nothing from an earlier call survives. After an Error it may be
// partly filled and is not meant to be used; *error is written only in that case.
CommandLineResult parseCommandLine(const QStringList &args, CommandLineOptions *options, QString *error)
{
    *options = CommandLineOptions();
    // Tells a --bus that was typed from the default name in options->bus. retryGiven does the same
    // for --retry, so that "--retry 0" without --headless is noticed too.
    bool busGiven = false;
    bool interfacesGiven = false;
    bool retryGiven = false;
    // Options that take one value: a second one would silently win.
    QSet<QString> onceSeen;

    // Starts at 1 because the first argument is the program itself. Options that take the next
    // argument move i on: for "--record out --headless", i goes from 1 to 2 while the value is
    // read, and the loop continues at 3.
    for (int i = 1; i < args.size(); ++i) {
        const QString arg = args.at(i);
        // Each argument here must be an option or an option's value. A lone "-" or "--" is refused
        // too; "--" does not end the options.
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-") || arg == QLatin1String("--")) {
            *error = QStringLiteral("unexpected argument '%1' (see --help)").arg(arg);
            return CommandLineResult::Error;
        }
        // One dash is as good as two, so "-bus" equals "--bus", and Qt's own options are
        // recognised in both forms.
        QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        QString value;
        bool hasInlineValue = false;
        // Only the first "=" splits: "--record=a=b" has the value "a=b". "--record=" has an inline
        // value that is empty, which is not the same as having none; hasInlineValue keeps the two
        // apart.
        const int eq = name.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasInlineValue = true;
        }

        // The short forms count as the long ones, so "-h --help" is a repetition as well.
        const QString once = name == QLatin1String("h") ? QStringLiteral("help")
            : name == QLatin1String("v")                ? QStringLiteral("version")
                                                        : name;
        // A new option with a single value has to be added here, unless its name starts with
        // "publish" or "mqtt-", or repeating it goes unnoticed. Qt's options are left out, since
        // repeating those is not checked here.
        if (once == QLatin1String("help") || once == QLatin1String("version") || once == QLatin1String("bus")
            || once == QLatin1String("record") || once == QLatin1String("reset-settings")
            || once == QLatin1String("connect") || once == QLatin1String("headless")
            || once == QLatin1String("retry") || once == QLatin1String("convert") || once == QLatin1String("out")
            || once.startsWith(QLatin1String("publish")) || once.startsWith(QLatin1String("mqtt-"))) {
            if (onceSeen.contains(once)) {
                *error = QStringLiteral("--%1 given more than once (only --interfaces and --sim-modules "
                                        "may repeat)")
                             .arg(once);
                return CommandLineResult::Error;
            }
            onceSeen.insert(once);
        }

        // Prefers the text after "=", otherwise uses up the next argument by moving i. It fails
        // only when the arguments have run out. The next argument is taken even when it starts
        // with a dash, so "--retry -5" gets as far as the range check.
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
            // Only noted here: the rest is still parsed, so an error further on wins over the
            // help.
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
                *error = QStringLiteral("--bus needs a value: %1").arg(busChoices(QStringLiteral(" or ")));
                return CommandLineResult::Error;
            }
            // parseBus fills in the bus name and, for replay, the file, so nothing more is stored
            // here.
            if (!parseBus(v, options)) {
                *error = QStringLiteral("bad --bus value '%1': use %2").arg(v, busChoices(QStringLiteral(" or ")));
                return CommandLineResult::Error;
            }
            busGiven = true;
        } else if (name == QLatin1String("interfaces")) {
            QString v;
            if (!takeValue(&v)) {
                *error = QStringLiteral("--interfaces needs a comma-separated list such as can0,vcan0");
                return CommandLineResult::Error;
            }
            // Empty parts are kept by the split, so "can0,,can1" or a comma at the end fails the
            // name check instead of being skipped.
            const QStringList names = v.split(QLatin1Char(','));
            for (const QString &n : names) {
                if (!isInterfaceName(n)) {
                    *error = QStringLiteral("bad interface name '%1' in --interfaces").arg(n);
                    return CommandLineResult::Error;
                }
                // The list grows over repeated options, so this also finds a name given in an
                // earlier --interfaces.
                if (options->interfaces.contains(n)) {
                    *error = QStringLiteral("interface '%1' named twice in --interfaces").arg(n);
                    return CommandLineResult::Error;
                }
                options->interfaces << n;
            }
            // Counts the total: 10 names in one option and 7 in the next make 17 and are refused,
            // while 16 pass.
            if (options->interfaces.size() > 16) {
                *error = QStringLiteral("--interfaces names more than 16 interfaces");
                return CommandLineResult::Error;
            }
            interfacesGiven = true;
        } else if (name == QLatin1String("record")) {
            // An empty folder is refused here because the checks after the loop read an empty
            // recordFolder as the option not being given.
            if (!takeValue(&options->recordFolder) || options->recordFolder.isEmpty()) {
                *error = QStringLiteral("--record needs the folder recordings are made in");
                return CommandLineResult::Error;
            }
        } else if (name == QLatin1String("connect")) {
            // The value is optional: the next argument is one unless it is an option.
            QString v;
            // "--connect 2" takes the "2", while "--connect --headless" leaves v empty and the
            // next argument to the loop. A value that starts with a dash can only be given after
            // "=".
            if (hasInlineValue)
                v = value;
            else if (i + 1 < args.size() && !args.at(i + 1).startsWith(QLatin1Char('-')))
                v = args.at(++i);
            if (!parseConnectTarget(v, &options->connectTarget, error))
                return CommandLineResult::Error;
            options->connect = true;
        } else if (name == QLatin1String("headless")) {
            if (hasInlineValue) {
                *error = QStringLiteral("--headless takes no value");
                return CommandLineResult::Error;
            }
            options->headless = true;
        } else if (name == QLatin1String("retry")) {
            QString v;
            bool ok = false;
            // A missing value leaves ok false, so one message covers a value that is missing, not
            // a number or out of range. Both 0 and MaxRetrySeconds are allowed.
            const int seconds = takeValue(&v) ? v.toInt(&ok, 10) : 0;
            if (!ok || seconds < 0 || seconds > MaxRetrySeconds) {
                *error = QStringLiteral("--retry needs a number of seconds from 0 to %1").arg(MaxRetrySeconds);
                return CommandLineResult::Error;
            }
            options->retrySeconds = seconds;
            retryGiven = true;
        } else if (name == QLatin1String("convert")) {
            // Whether --out came with it is checked after the loop, as either of the two may be
            // given first.
            if (!takeValue(&options->convertLog) || options->convertLog.isEmpty()) {
                *error = QStringLiteral("--convert needs the candump log to decode");
                return CommandLineResult::Error;
            }
        } else if (name == QLatin1String("out")) {
            if (!takeValue(&options->convertOut) || options->convertOut.isEmpty()) {
                *error = QStringLiteral("--out needs the folder the conversion is made in");
                return CommandLineResult::Error;
            }
        } else if (name == QLatin1String("publish")) {
            QString v;
            if (!takeValue(&v) || v.isEmpty()) {
                *error = QStringLiteral("--publish needs an address such as mqtt://localhost/korvane");
                return CommandLineResult::Error;
            }
            // Parsed only to find a bad address before anything starts; the result is dropped and
            // the text itself is kept.
            MqttTarget target;
            if (!parseMqttUrl(v, &target, error))
                return CommandLineResult::Error;
            options->publishUrl = v;
        } else if (name == QLatin1String("mqtt-ca") || name == QLatin1String("mqtt-password-file")) {
            // Both options store a file name and differ only in the field it goes to.
            QString *file = name == QLatin1String("mqtt-ca") ? &options->mqttCaFile : &options->mqttPasswordFile;
            if (!takeValue(file) || file->isEmpty()) {
                *error = QStringLiteral("--%1 needs a file").arg(name);
                return CommandLineResult::Error;
            }
        } else if (name == QLatin1String("mqtt-password")) {
            // Every user of the machine can read a command line.
            *error = QStringLiteral("the MQTT password is never given on the command line: use "
                                    "--mqtt-password-file FILE or KORVANE_MQTT_PASSWORD");
            return CommandLineResult::Error;
        } else if (name == QLatin1String("publish-rate")) {
            QString v;
            bool ok = false;
            const double rate = takeValue(&v) ? v.toDouble(&ok) : 0.0;
            // Written as !(rate > 0.0) so that "nan" is refused too: it converts without an error,
            // but each comparison with it is false. An infinite rate fails the upper limit.
            if (!ok || !(rate > 0.0) || rate > MaxPublishRate) {
                *error = QStringLiteral("--publish-rate needs readings a second, more than 0 and at most %1")
                             .arg(MaxPublishRate);
                return CommandLineResult::Error;
            }
            options->publishRate = rate;
        } else if (name == QLatin1String("sim-modules")) {
            QString v;
            if (!takeValue(&v) || v.isEmpty()) {
                *error = QStringLiteral("--sim-modules needs a list such as imu,ovira8,kelvo8");
                return CommandLineResult::Error;
            }
            // Repeated lists are joined by a comma, so "imu" and then "ovira8" become
            // "imu,ovira8". The modules in the list are not checked here but when the simulated
            // bus is made.
            options->simModules = options->simModules.isEmpty() ? v : options->simModules + QLatin1Char(',') + v;
            options->simModulesGiven = true;
        } else {
            bool qtTakesValue = false;
            // Reached only by names that are none of the program's own options, which therefore
            // come before Qt's.
            if (!isQtOption(name, &qtTakesValue)) {
                *error = QStringLiteral("unknown option '%1' (see --help)").arg(arg);
                return CommandLineResult::Error;
            }
            // For "--style fusion" this steps over "fusion", which the loop would otherwise report
            // as an unexpected argument. When the option comes last, the step just ends the loop.
            if (qtTakesValue && !hasInlineValue)
                ++i;
        }
    }

    // The result is used without a null check, so options->bus must name a row: parseBus sees to
    // that for a typed bus, and the default in CommandLineOptions has to do the same.
    const BusEntry *bus = busEntry(options->bus);
    if (interfacesGiven && !bus->takesInterfaces) {
        *error = QStringLiteral("--interfaces applies to --bus %1, not %2")
                     .arg(busesTaking(&BusEntry::takesInterfaces), options->bus);
        return CommandLineResult::Error;
    }
    if (options->simModulesGiven && !bus->takesSimModules) {
        // With "--bus pcan" typed, the message says that the option applies to sim only; with no
        // --bus at all, it says that "--bus sim" is needed.
        const QString buses = busesTaking(&BusEntry::takesSimModules);
        *error = busGiven ? QStringLiteral("--sim-modules applies to --bus %1 only").arg(buses)
                          : QStringLiteral("--sim-modules needs --bus %1").arg(buses);
        return CommandLineResult::Error;
    }
    if (retryGiven && !options->headless) {
        *error = QStringLiteral("--retry applies to --headless only");
        return CommandLineResult::Error;
    }
    const bool converting = !options->convertLog.isEmpty();
    // True when exactly one of --convert and --out was given; the message then names the other
    // one.
    if (converting != !options->convertOut.isEmpty()) {
        *error = converting ? QStringLiteral("--convert needs --out DIR") : QStringLiteral("--out needs --convert LOG");
        return CommandLineResult::Error;
    }
    // Tests busGiven and not options->bus, which has a value even when no bus was typed.
    if (converting && (options->headless || options->connect || !options->recordFolder.isEmpty() || busGiven)) {
        *error = QStringLiteral("--convert reads a log, not a bus: it takes no --bus, --connect, --headless or "
                                "--record");
        return CommandLineResult::Error;
    }
    // connectTarget stays at its default unless --connect was typed too, so --headless alone
    // leaves the choice of channel and rate open.
    if (options->headless)
        options->connect = true;
    // A typed rate is more than 0, so that comparison is enough to tell that --publish-rate was
    // given.
    if (options->publishUrl.isEmpty()
        && (!options->mqttCaFile.isEmpty() || !options->mqttPasswordFile.isEmpty() || options->publishRate > 0)) {
        *error = QStringLiteral("--mqtt-ca, --mqtt-password-file and --publish-rate need --publish");
        return CommandLineResult::Error;
    }
    // A CA file without --publish was refused just above, so publishUrl holds an address when this
    // test matters.
    if (!options->mqttCaFile.isEmpty() && !options->publishUrl.startsWith(QLatin1String("mqtts://"))) {
        *error = QStringLiteral("--mqtt-ca needs an mqtts:// address");
        return CommandLineResult::Error;
    }
    options->busGiven = busGiven;
    // Reached only when all the checks above have passed. Help comes before version when both were
    // asked for.
    if (options->help)
        return CommandLineResult::Help;
    if (options->version)
        return CommandLineResult::Version;
    return CommandLineResult::Run;
}
