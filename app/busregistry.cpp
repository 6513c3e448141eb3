/*
 * Defines the table of buses the program can run on, together with the functions its rows point
 * to. A caller finds a row by name or by driver, then calls create to make the bus and, where the
 * row has them, channelName and problem to ask about it. Those two cast the bus to the row's own
 * driver type without a check, so they may only be given a bus that the row owns, as busEntryOf
 * finds it. The auto row owns no bus: it hands back a driver that belongs to another row.
 */
#include "app/busregistry.h"

#include "can/busdriver.h"
#include "can/pcan/pcanlibrarydriver.h"
#include "can/pcanstatus.h"
#include "can/socketcan/socketcandriver.h"
#include "record/replaydriver.h"
#include "sim/modules/foreignnodes.h"
#include "sim/modules/moduleset.h"
#include "sim/simbus.h"

namespace {

const int SimChannels = 2;

// Serves as the owns function of a row, made once per driver type. A class derived from Driver
// matches as well, and null does not.
template<class Driver>
bool isA(const BusDriver *bus)
{
    return dynamic_cast<const Driver *>(bus) != nullptr;
}

// Stops at the first slot that is available. A query that fails counts as not available, and the
// test looks at the Available bit alone, so other bits may be set beside it.
bool listsAnyChannel(BusDriver *driver)
{
    for (int slot = 0; slot < PcanChannelSlots; ++slot) {
        quint32 condition = PcanCondition::Unavailable;
        if (driver->getValue(pcanHandleOfSlot(slot), PcanChannelCondition, &condition, sizeof condition) == PcanStatus::Ok
            && (condition & PcanCondition::Available))
            return true;
    }
    return false;
}

// ---- vendor library ----

std::unique_ptr<BusDriver> createPcan(const CommandLineOptions &, QString *, Clock *)
{
    // A library that does not load still gives a window: every operation
    // then answers NODRIVER and Refresh lists no channel.
    return std::make_unique<PcanLibraryDriver>();
}

QString pcanProblem(BusDriver *bus)
{
    // Missing functions are checked first, so a library that lacks some is reported with their
    // names and not as one that cannot be loaded.
    auto *pcan = static_cast<PcanLibraryDriver *>(bus);
    if (!pcan->missingFunctions().isEmpty())
        return QStringLiteral("the vendor library %1 lacks %2")
            .arg(pcan->libraryFileName(), pcan->missingFunctions().join(QStringLiteral(", ")));
    if (!pcan->loaded())
        return QStringLiteral("cannot load the vendor library libpcanbasic.so");
    return QString();
}

// ---- SocketCAN ----

std::unique_ptr<BusDriver> createSocketCan(const CommandLineOptions &options, QString *, Clock *)
{
    return std::make_unique<SocketCanDriver>(options.interfaces);
}

QByteArray socketCanChannelName(BusDriver *bus, int slot)
{
    const QStringList names = static_cast<SocketCanDriver *>(bus)->interfaces();
    // Slot 0 is the first interface; with two interfaces, slot 2 gives an empty name.
    return slot >= 0 && slot < names.size() ? names.at(slot).toLatin1() : QByteArray();
}

QString socketCanProblem(BusDriver *bus)
{
    // Goes from the general to the particular: without kernel support or without an interface,
    // there is nothing more to check.
    if (!SocketCanDriver::canSocketsAvailable())
        return QStringLiteral("this kernel has no CAN sockets");
    const QStringList interfaces = static_cast<SocketCanDriver *>(bus)->interfaces();
    if (interfaces.isEmpty())
        return QStringLiteral("no CAN network interface found");
    QStringList problems;
    // Interfaces in order add nothing, so the joined text is empty when all of them are, which is
    // how a row says that no problem is known.
    for (const QString &interface : interfaces) {
        const QString problem = SocketCanDriver::interfaceProblem(interface);
        if (!problem.isEmpty())
            problems << problem;
    }
    return problems.join(QStringLiteral("; "));
}

// ---- auto: the vendor library when it lists a channel, SocketCAN otherwise ----

std::unique_ptr<BusDriver> createAuto(const CommandLineOptions &options, QString *error, Clock *clock)
{
    // Naming interfaces already decides for SocketCAN, so the vendor library is not even tried.
    if (options.interfaces.isEmpty()) {
        auto pcan = std::make_unique<PcanLibraryDriver>();
        // A library driver that is not returned here is destroyed at the end of this block, before
        // the SocketCAN driver is made.
        if (pcan->loaded() && listsAnyChannel(pcan.get()))
            return pcan;
    }
    return createSocketCan(options, error, clock);
}

// ---- simulated bus ----

std::unique_ptr<BusDriver> createSim(const CommandLineOptions &options, QString *error, Clock *clock)
{
    // Used as it is unless --sim-modules was given; a list that does not parse gives no bus at
    // all.
    QVector<ModuleConfig> modules = defaultModuleList();
    if (options.simModulesGiven && !parseModuleList(options.simModules, &modules, error))
        return nullptr;
    auto bus = std::make_unique<SimBus>(clock, SimChannels);
    // qAsConst keeps the loop from detaching the vector, which could copy it.
    for (const ModuleConfig &config : qAsConst(modules))
        bus->addModule(createModule(config));
    // Other nodes beside ours, for the bus monitor.
    if (qEnvironmentVariableIntValue(ForeignNodesVariable) == 1)
        bus->addModule(std::make_unique<ForeignNodes>());
    return bus;
}

QByteArray simChannelName(BusDriver *, int slot)
{
    // The slot number is used as it comes, from 0 and without a limit: slot 1 is "sim1".
    return QByteArray("sim") + QByteArray::number(slot);
}

// ---- replay of a candump log ----

bool parseReplayFile(const QString &argument, CommandLineOptions *options)
{
    options->replayFile = argument;
    // "replay:" with nothing after the colon is refused.
    return !argument.isEmpty();
}

std::unique_ptr<BusDriver> createReplay(const CommandLineOptions &options, QString *error, Clock *clock)
{
    auto replay = std::make_unique<ReplayDriver>(clock);
    // The log is loaded before the driver is handed out, so a bus that is returned has its log,
    // and a failed load gives null.
    if (!replay->load(options.replayFile, error))
        return nullptr;
    return replay;
}

QByteArray replayChannelName(BusDriver *bus, int slot)
{
    const QVector<QByteArray> names = static_cast<ReplayDriver *>(bus)->channelNames();
    return slot >= 0 && slot < names.size() ? names.at(slot) : QByteArray();
}

} // namespace

// The table is built on the first call and never changes, so pointers to its rows stay valid and
// rows can be compared by address. The values in a row are matched to the fields of BusEntry by
// position, so a new field there needs its value at the same place in each row.
const QVector<BusEntry> &busEntries()
{
    // In the order the help and the messages list them; the first is the default.
    static const QVector<BusEntry> entries = {
        {"auto", nullptr, true, true, false, nullptr, createAuto, nullptr, nullptr, nullptr},
        {"pcan", nullptr, true, false, false, nullptr, createPcan, isA<PcanLibraryDriver>, nullptr, pcanProblem},
        {"socketcan", nullptr, true, true, false, nullptr, createSocketCan, isA<SocketCanDriver>,
         socketCanChannelName, socketCanProblem},
        {"sim", nullptr, true, false, true, nullptr, createSim, isA<SimBus>, simChannelName, nullptr},
        // A file to replay is a one-off: not remembered.
        {"replay", "FILE", false, false, false, parseReplayFile, createReplay, isA<ReplayDriver>,
         replayChannelName, nullptr},
    };
    return entries;
}

QString BusEntry::spelling() const
{
    return argument ? QStringLiteral("%1:%2").arg(QLatin1String(name), QLatin1String(argument))
                    : QString::fromLatin1(name);
}

const BusEntry *busEntry(const QString &name)
{
    for (const BusEntry &entry : busEntries()) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

const BusEntry *busEntryOf(const BusDriver *bus)
{
    if (!bus)
        return nullptr;
    for (const BusEntry &entry : busEntries()) {
        // The auto row has no owns function and is passed over; a bus made through it is found
        // under pcan or socketcan.
        if (entry.owns && entry.owns(bus))
            return &entry;
    }
    return nullptr;
}

const BusEntry &defaultBusEntry()
{
    return busEntries().front();
}
