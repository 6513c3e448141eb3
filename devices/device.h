#pragma once

#include <QtGlobal>

class QWidget;

// What the host knows about one discovered module. The main window owns the
// records; a record points at its page without owning it.
class Device
{
public:
    // Kind codes, as returned by kind().
    static constexpr int KindImu = 1;
    static constexpr int KindKelvo8 = 2;
    static constexpr int KindOvira = 3;

    virtual ~Device();

    // What decode() returns for a frame that completed no set.
    static constexpr int NoSet = -1;

    // True when a received frame with this identifier is one of the module's data frames.
    virtual bool accepts(quint32 id) const = 0;
    // Decodes one data frame (8 bytes) into the record: the set it completed
    // (an IMU's IMU::DecodedAccel or DecodedRate, 0 for the other kinds) or NoSet.
    virtual int decode(quint32 id, const quint8 *data) = 0;

    int kind() const { return _kind; }
    // Seconds on the main window's clock at the module's last announcement.
    double lastSeen() const { return _lastSeen; }
    void setLastSeen(double seconds) { _lastSeen = seconds; }

    QWidget *page;
    bool infoReceived;
    quint16 serialNumber;
    quint8 baudIndex; // the modules' order (ModuleRateIndex, can/bitrates.h)
    quint16 canId;
    float version;

protected:
    explicit Device(int kind);

private:
    int _kind;
    double _lastSeen;
};
