#include "app/bitrateswitch.h"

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
                             Connection connection, QObject *parent)
    : QObject(parent), _scan(scan), _page(page), _recorder(recorder), _clock(clock), _connection(std::move(connection))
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
    if (!_scan->running() && _connection.reconnectAt(rate))
        _page->scanPanel()->showResult(*_scan, _page->rateNames(), rate);
}

void BitRateSwitch::follow(int rate)
{
    _recorder->note(QStringLiteral("following a bit-rate change"), _page->rateNames().value(rate));
    QTimer::singleShot(FollowDelayMs, this, [this, rate] {
        if (_connection.connected() && !_scan->running())
            _connection.reconnectAt(rate);
    });
}

void BitRateSwitch::followModuleRate(int baudIndex)
{
    follow(BitRates::toBus(ModuleRateIndex{baudIndex}).value);
}

void BitRateSwitch::startScan()
{
    if (_scan->running())
        return;
    if (!_page->hasChannels())
        _connection.refreshChannels();
    if (!_page->hasChannels()) {
        _page->scanPanel()->show();
        _page->scanPanel()->summary()->setText(tr("No channel to scan: connect an adapter and press Refresh."));
        return;
    }
    _page->scanButton()->setEnabled(false);
    _scan->start(nowNs());
    scanConnect();
}

// Opens the channel at the scan's current rate; a rate that will not open is
// passed over at once.
void BitRateSwitch::scanConnect()
{
    while (_scan->running()) {
        const bool opened = _connection.reconnectAt(_scan->currentRate());
        _scan->connected(opened, nowNs());
        _page->scanPanel()->showProgress(*_scan, _page->rateNames());
        if (opened)
            return;
        if (_scan->poll(nowNs()) == BitRateScan::Step::Finished)
            finishScan();
    }
}

void BitRateSwitch::stepScan()
{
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
    _page->scanButton()->setEnabled(true);
    const int rate = _scan->suggestedRate();
    if (rate < 0) {
        if (_connection.connected())
            _connection.release();
        _page->scanPanel()->showResult(*_scan, _page->rateNames(), -1);
        return;
    }
    const bool opened = _connection.reconnectAt(rate);
    _page->scanPanel()->showResult(*_scan, _page->rateNames(), opened ? rate : -1);
}
