#include "app/rememberedbus.h"

#include "app/busregistry.h"
#include "pages/appsettings.h"

namespace {

const char BusKindKey[] = "Bus/kind";
const char InterfacesKey[] = "Bus/interfaces";

// Kinds a later run falls back to (the registry says which).
bool isRememberedKind(const QString &bus)
{
    const BusEntry *entry = busEntry(bus);
    return entry && entry->remembered;
}

} // namespace

void applyRememberedBus(CommandLineOptions *options)
{
    if (options->busGiven || !options->interfaces.isEmpty() || !AppSettings::remembering())
        return;
    AppSettings settings;
    const QString kind = settings.value(QLatin1String(BusKindKey)).toString();
    if (kind.isEmpty())
        return;
    // Read back through the parser, so a damaged file passes the same checks
    // as a typed command line; anything it refuses is ignored.
    QStringList args{QStringLiteral("korvane-manager"), QStringLiteral("--bus"), kind};
    const QStringList interfaces = settings.value(QLatin1String(InterfacesKey)).toStringList();
    if (!interfaces.isEmpty())
        args << QStringLiteral("--interfaces") << interfaces.join(QLatin1Char(','));
    CommandLineOptions remembered;
    QString error;
    if (parseCommandLine(args, &remembered, &error) != CommandLineResult::Run
        || !isRememberedKind(remembered.bus))
        return;
    options->bus = remembered.bus;
    options->interfaces = remembered.interfaces;
}

void rememberBus(const CommandLineOptions &options)
{
    if (!options.busGiven || !isRememberedKind(options.bus) || !AppSettings::remembering())
        return;
    AppSettings settings;
    settings.setValue(QLatin1String(BusKindKey), options.bus);
    if (options.interfaces.isEmpty())
        settings.remove(QLatin1String(InterfacesKey));
    else
        settings.setValue(QLatin1String(InterfacesKey), options.interfaces);
}
