#include "app/busfactory.h"

#include "can/busdriver.h"
#include "sim/modules/moduleset.h"
#include "can/pcan/pcanlibrarydriver.h"
#include "can/pcanstatus.h"
#include "record/replaydriver.h"
#include "sim/simbus.h"
#include "can/socketcan/socketcandriver.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcManager)

namespace {

const int SimChannels = 2;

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

std::unique_ptr<BusDriver> createSim(const CommandLineOptions &options, QString *error, Clock *clock)
{
    QVector<ModuleConfig> modules = defaultModuleList();
    if (options.simModulesGiven && !parseModuleList(options.simModules, &modules, error))
        return nullptr;
    auto bus = std::make_unique<SimBus>(clock, SimChannels);
    for (const ModuleConfig &config : qAsConst(modules))
        bus->addModule(createModule(config));
    return bus;
}

std::unique_ptr<BusDriver> createReplay(const CommandLineOptions &options, QString *error, Clock *clock)
{
    auto replay = std::make_unique<ReplayDriver>(clock);
    if (!replay->load(options.replayFile, error))
        return nullptr;
    return replay;
}

} // namespace

std::unique_ptr<BusDriver> createBus(const CommandLineOptions &options, QString *error, Clock *clock)
{
    switch (options.bus) {
    case CommandLineOptions::Sim:
        return createSim(options, error, clock);
    case CommandLineOptions::Replay:
        return createReplay(options, error, clock);
    case CommandLineOptions::Pcan:
        // A library that does not load still gives a window: every operation
        // then answers NODRIVER and Refresh lists no channel.
        return std::make_unique<PcanLibraryDriver>();
    case CommandLineOptions::SocketCan:
        return std::make_unique<SocketCanDriver>(options.interfaces);
    case CommandLineOptions::Auto: {
        if (options.interfaces.isEmpty()) {
            auto pcan = std::make_unique<PcanLibraryDriver>();
            if (pcan->loaded() && listsAnyChannel(pcan.get()))
                return pcan;
        }
        return std::make_unique<SocketCanDriver>(options.interfaces);
    }
    }
    *error = QStringLiteral("unknown bus");
    return nullptr;
}

QByteArray busChannelName(BusDriver *bus, int slot)
{
    if (auto *socketCan = dynamic_cast<SocketCanDriver *>(bus)) {
        const QStringList names = socketCan->interfaces();
        if (slot >= 0 && slot < names.size())
            return names.at(slot).toLatin1();
    }
    if (auto *replay = dynamic_cast<ReplayDriver *>(bus)) {
        const QVector<QByteArray> names = replay->channelNames();
        if (slot >= 0 && slot < names.size())
            return names.at(slot);
    }
    const char *prefix = dynamic_cast<SimBus *>(bus) ? "sim" : "pcan";
    return QByteArray(prefix) + QByteArray::number(slot);
}

QString busProblem(BusDriver *bus)
{
    if (auto *pcan = dynamic_cast<PcanLibraryDriver *>(bus)) {
        if (!pcan->missingFunctions().isEmpty())
            return QStringLiteral("the vendor library %1 lacks %2")
                .arg(pcan->libraryFileName(), pcan->missingFunctions().join(QStringLiteral(", ")));
        if (!pcan->loaded())
            return QStringLiteral("cannot load the vendor library libpcanbasic.so");
        return QString();
    }
    if (auto *socketCan = dynamic_cast<SocketCanDriver *>(bus)) {
        if (!SocketCanDriver::canSocketsAvailable())
            return QStringLiteral("this kernel has no CAN sockets");
        const QStringList interfaces = socketCan->interfaces();
        if (interfaces.isEmpty())
            return QStringLiteral("no CAN network interface found");
        QStringList problems;
        for (const QString &interface : interfaces) {
            const QString problem = SocketCanDriver::interfaceProblem(interface);
            if (!problem.isEmpty())
                problems << problem;
        }
        return problems.join(QStringLiteral("; "));
    }
    return QString();
}
