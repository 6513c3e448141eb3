#include "app/bitrateswitch.h"

#include "app/busconnection.h"
#include "app/buspage.h"
#include "app/scanpanel.h"
#include "can/bitrates.h"
#include "can/clock.h"
#include "health/bitratescan.h"
#include "record/recorder.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

BitRateSwitch::BitRateSwitch(BitRateScan *scan, BusPage *page, Recorder *recorder, const ElapsedClock *clock,
                             BusConnection *connection, QObject *parent)
    : QObject(parent), _scan(scan), _page(page), _recorder(recorder), _clock(clock), _connection(connection)
{
    connect(_page, &BusPage::scanRequested, this, &BitRateSwitch::startScan);
    connect(_page, &BusPage::connectRequested, this, &BitRateSwitch::connectAt);
}

qint64 BitRateSwitch::nowNs() const
{
    return _clock->nsecsElapsed();
}

void BitRateSwitch::connectAt(int rate)
{
    if (_scan->running() || _moving)
        return;
    _connection->reconnectAt(rate, [this, rate](bool connected) {
        if (connected)
            _page->scanPanel()->showResult(*_scan, _page->rateNames(), rate);
    });
}

void BitRateSwitch::follow(int rate)
{
    _recorder->note(QStringLiteral("following a bit-rate change"), _page->rateNames().value(rate));
    QTimer::singleShot(FollowDelayMs, this, [this, rate] {
        if (_connection->connected() && !_scan->running() && !_moving)
            _connection->reconnectAt(rate);
    });
}

void BitRateSwitch::followModuleRate(int baudIndex)
{
    follow(BitRates::toBus(ModuleRateIndex{baudIndex}).value);
}

void BitRateSwitch::startScan()
{
    if (_scan->running() || _moving)
        return;
    // Held from the press on, also while the channels are listed first.
    _page->scanButton()->setEnabled(false);
    if (_page->hasChannels())
        beginScan();
    else
        _connection->listChannels([this] { beginScan(); });
}

void BitRateSwitch::beginScan()
{
    if (_scan->running() || _moving)
        return;
    if (!_page->hasChannels()) {
        _page->scanButton()->setEnabled(true);
        _page->scanPanel()->show();
        _page->scanPanel()->summary()->setText(tr("No channel to scan: connect an adapter and press Refresh."));
        return;
    }
    _scan->start(nowNs());
    scanConnect();
}

// Opens the channel at the scan's current rate; a rate that will not open is
// passed over at once.
void BitRateSwitch::scanConnect()
{
    if (!_scan->running())
        return;
    _moving = true;
    _connection->reconnectAt(_scan->currentRate(), [this](bool opened) {
        _moving = false;
        _scan->connected(opened, nowNs());
        _page->scanPanel()->showProgress(*_scan, _page->rateNames());
        if (opened)
            return;
        if (_scan->poll(nowNs()) == BitRateScan::Step::Finished)
            finishScan();
        else
            scanConnect();
    });
}

void BitRateSwitch::stepScan()
{
    if (_moving)
        return;
    switch (_scan->poll(nowNs())) {
    case BitRateScan::Step::Stay:
        return;
    case BitRateScan::Step::NextRate:
        scanConnect();
        return;
    case BitRateScan::Step::Finished:
        finishScan();
        return;
    }
}

void BitRateSwitch::finishScan()
{
    const int rate = _scan->suggestedRate();
    _moving = true;
    auto show = [this](int connectedRate) {
        _moving = false;
        _page->scanButton()->setEnabled(true);
        _page->scanPanel()->showResult(*_scan, _page->rateNames(), connectedRate);
    };
    if (rate < 0) {
        _connection->release([show] { show(-1); });
        return;
    }
    _connection->reconnectAt(rate, [show, rate](bool opened) { show(opened ? rate : -1); });
}
