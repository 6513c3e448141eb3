#include "app/busfactory.h"

#include "app/busregistry.h"
#include "can/busdriver.h"

std::unique_ptr<BusDriver> createBus(const CommandLineOptions &options, QString *error, Clock *clock)
{
    const BusEntry *entry = busEntry(options.bus);
    if (!entry) {
        *error = QStringLiteral("unknown bus");
        return nullptr;
    }
    return entry->create(options, error, clock);
}

QByteArray busChannelName(BusDriver *bus, int slot)
{
    const BusEntry *entry = busEntryOf(bus);
    const QByteArray name = entry && entry->channelName ? entry->channelName(bus, slot) : QByteArray();
    // The vendor library's channels, and any driver's without a name of their own.
    return name.isEmpty() ? QByteArray("pcan") + QByteArray::number(slot) : name;
}

QString busProblem(BusDriver *bus)
{
    const BusEntry *entry = busEntryOf(bus);
    return entry && entry->problem ? entry->problem(bus) : QString();
}
