#pragma once

#include <QObject>

#include <functional>

class BitRateScan;
class BusPage;
class ElapsedClock;
class Recorder;

// Moves the connection to another bit rate on the user's or a module's
// behalf: "Scan bit rates" over every rate of the bus page, a rate picked
// from what the scan found, and a module's bit-rate change followed. The
// connection stays the main window's, reached through `Connection`; the
// scan's sequence and findings are BitRateScan's. GUI thread only.
class BitRateSwitch : public QObject
{
    Q_OBJECT

public:
    struct Connection
    {
        std::function<bool()> connected;
        // Releases (when connected) and initialises at bus page rate `rate`;
        // true when connected.
        std::function<bool(int rate)> reconnectAt;
        std::function<void()> release;
        // Lists the channels again, as Refresh does.
        std::function<void()> refreshChannels;
    };

    // A bit-rate change frame is written by the worker's next pass; the
    // channel is reopened at the new rate only after it has surely left.
    static const int FollowDelayMs = 200;

    // `scan`, `page`, `recorder` and `clock` are not owned and outlive this.
    BitRateSwitch(BitRateScan *scan, BusPage *page, Recorder *recorder, const ElapsedClock *clock,
                  Connection connection, QObject *parent = nullptr);

    // "Scan bit rates": the page's button.
    void startScan();
    // A rate (bus page index) picked from what the scan found.
    void connectAt(int rate);
    // The scan's next step; from the discovery timer while a scan runs.
    void stepScan();
    // Reconnects at bus page rate `rate` a little later, unless the
    // connection was released meanwhile or a scan runs.
    void follow(int rate);
    // The same for `baudIndex` in the modules' order, as a page asks it.
    void followModuleRate(int baudIndex);

private:
    void scanConnect();
    void finishScan();
    qint64 nowNs() const;

    BitRateScan *_scan;
    BusPage *_page;
    Recorder *_recorder;
    const ElapsedClock *_clock;
    Connection _connection;
};
