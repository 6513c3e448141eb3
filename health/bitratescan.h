#pragma once

#include "can/bitrates.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

// "Scan bit rates": the connection is opened at every rate of can/bitrates.h
// in turn, discovery runs at each for DwellNs, and what answered is kept per
// rate. The main window connects and releases when told; this class only
// keeps the sequence and the findings, on the time it is given.
class BitRateScan
{
public:
    static constexpr qint64 DwellNs = 1500000000;
    // Rates in the bus page's order (BusRateIndex values).
    static constexpr int RateCount = BitRates::Count;

    struct Module
    {
        int kind = 0;
        quint16 serialNumber = 0;
        bool operator==(const Module &other) const
        {
            return kind == other.kind && serialNumber == other.serialNumber;
        }
    };
    struct RateResult
    {
        bool tried = false;
        bool opened = false; // false: the channel could not be opened at this rate
        QVector<Module> modules;
    };

    // Begins at the first rate: the caller connects at currentRate().
    void start(qint64 nowNs);
    bool running() const { return _current >= 0; }
    // The rate being scanned, -1 when no scan runs.
    int currentRate() const { return _current; }

    // The connection at currentRate() is open (true) or could not be opened.
    void connected(bool opened, qint64 nowNs);
    // An announcement heard while scanning, at currentRate().
    void announced(int kind, quint16 serialNumber);

    enum class Step { Stay, NextRate, Finished };
    // After the dwell at a rate: NextRate (currentRate() moved on; connect
    // there) or Finished (running() is false now).
    Step poll(qint64 nowNs);
    void cancel();

    const RateResult &result(int rate) const { return _results[rate]; }
    // The rate with most modules; among equals the first that answered;
    // -1 when nothing answered.
    int suggestedRate() const;
    // Why suggestedRate() was picked, e.g. "most modules answered there".
    QString suggestionReason() const;

private:
    RateResult _results[RateCount];
    int _current = -1;
    qint64 _dwellStartNs = 0;
};
