#pragma once

#include <QObject>


class BitRateScan;
class BusConnection;
class BusPage;
class ElapsedClock;
class Recorder;

// Moves the connection to another bit rate on the user's or a module's
// behalf: "Scan bit rates" over every rate of the bus page, a rate picked
// from what the scan found, and a module's bit-rate change followed. The
// connection is BusConnection's, whose moves answer later: a scan step
// waits for its reconnection before it listens. The scan's sequence and
// findings are BitRateScan's. GUI thread only.
class BitRateSwitch : public QObject
{
    Q_OBJECT

public:
    // A bit-rate change frame is written by the worker's next pass; the
    // channel is reopened at the new rate only after it has surely left.
    static const int FollowDelayMs = 200;

    // `scan`, `page`, `recorder`, `clock` and `connection` are not owned and outlive this.
    BitRateSwitch(BitRateScan *scan, BusPage *page, Recorder *recorder, const ElapsedClock *clock,
                  BusConnection *connection, QObject *parent = nullptr);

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
    void beginScan();
    void scanConnect();
    void finishScan();
    qint64 nowNs() const;

    BitRateScan *_scan;
    BusPage *_page;
    Recorder *_recorder;
    const ElapsedClock *_clock;
    BusConnection *_connection;
    bool _moving = false; // a reconnection of the scan is under way
};
