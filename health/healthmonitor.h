#pragma once

#include "health/configcheck.h"
#include "health/modulehealth.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

class Device;
struct Announcement;

// Health of every known module: its rate meter, the check of what was last
// sent to it, and whether its data identifiers overlap another module's.
// Fed by the main window's discovery and routing; GUI thread only.
class HealthMonitor
{
public:
    struct Entry
    {
        ModuleHealth health;
        ConfigCheck check;
        QString overlap; // "shares CAN ID 0x430 with Kelvo8 3001", empty when alone
    };

    void track(const Device *device, qint64 nowNs);
    // How long frames may be held up before they reach the window
    // (ModuleHealth::setHeldUpNs), for every module.
    void setHeldUpNs(qint64 ns);
    void forget(const Device *device);
    const Entry *entry(const Device *device) const;

    // One routed data frame: a hash look-up and a few compares.
    // `readNs` on the worker's clock, `nowNs` on the window's (ModuleHealth::frame).
    void frame(const Device *device, quint32 id, qint64 readNs, qint64 nowNs)
    {
        const auto it = _entries.find(device);
        if (it == _entries.end())
            return;
        it->health.frame(id, readNs, nowNs);
        if (it->check.measuresRate())
            it->check.dataFrame(id, readNs, nowNs);
    }
    void announced(const Device *device, const Announcement &announcement, qint64 nowNs);
    void sent(const Device *device, const CANMessage &frame, qint64 nowNs, const QTime &at);
    // An information frame of a known module (the IMU's filters).
    void info(const Device *device, const quint8 *data, qint64 nowNs);

    // The connection's rate in the modules' order (ModuleRateIndex).
    void connectionOpened(int baudIndex, qint64 nowNs);
    void connectionClosed(qint64 nowNs);
    int connectionBaud() const { return _baud; }

    // Moves every meter and check on; looks for overlapping identifiers among
    // `devices` and returns a warning for each pair not warned about before.
    // `heardThroughNs` as ModuleHealth::tick has it.
    QStringList tick(const QVector<Device *> &devices, qint64 nowNs, qint64 heardThroughNs = -1);

    // "Ovira8 2001" and the like.
    static QString moduleName(const Device &device);
    // "IMU", "Ovira8" or "Kelvo8" for a Device kind code.
    static QString kindName(int kind);

private:
    void updateStream(const Device &device, Entry &entry, const Announcement *announcement, qint64 nowNs);

    QHash<const Device *, Entry> _entries;
    // Pairs already warned about, by kind and serial number, so a module that
    // comes back is not warned about again.
    QSet<QString> _warnedPairs;
    int _baud = -1;
    qint64 _heldUpNs = 0;
};
