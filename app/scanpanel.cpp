/*
 * Lists a bit-rate scan's results and lets the user pick a rate from them. showProgress() and
 * showResult() both reveal the panel and have fill() rebuild the list from the scan; they differ
 * in the summary and in the row selected. Rows are added in rate order, one for each rate, so a
 * row number is the rate index that connectRequested() carries. Sorting or filtering the list
 * would break that.
 */
#include "app/scanpanel.h"

#include "health/bitratescan.h"
#include "health/healthmonitor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

ScanPanel::ScanPanel(QWidget *parent)
    : QWidget(parent),
      _summary(new QLabel(this)),
      _list(new QListWidget(this)),
      _connect(new QPushButton(tr("Connect at this rate"), this))
{
    setObjectName(QStringLiteral("_scanPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _summary->setObjectName(QStringLiteral("_lblScan"));
    _summary->setWordWrap(true);
    layout->addWidget(_summary);
    _list->setObjectName(QStringLiteral("_lwScan"));
    _list->setMaximumHeight(_list->fontMetrics().height() * 6);
    layout->addWidget(_list);
    auto *row = new QHBoxLayout;
    _connect->setObjectName(QStringLiteral("_pbScanConnect"));
    _connect->setEnabled(false);
    row->addWidget(_connect);
    row->addStretch();
    layout->addLayout(row);
    hide();

    connect(_list, &QListWidget::currentRowChanged, this, [this](int row) { _connect->setEnabled(row >= 0); });
    connect(_connect, &QPushButton::clicked, this, [this] {
        if (_list->currentRow() >= 0)
            emit connectRequested(_list->currentRow());
    });
    connect(_list, &QListWidget::itemDoubleClicked, this, [this] { emit connectRequested(_list->currentRow()); });
}

// Rewrites the whole list. The tests go from least to most known: not tried, not opened, no
// modules, modules found.
void ScanPanel::fill(const BitRateScan &scan, const QStringList &rateNames)
{
    // clear() loses the selection. A row stands for the same rate after the refill, so the number
    // is enough to restore it; -1 selects nothing.
    const int keep = _list->currentRow();
    _list->clear();
    for (int rate = 0; rate < BitRateScan::RateCount; ++rate) {
        const BitRateScan::RateResult &r = scan.result(rate);
        QString text;
        if (!r.tried) {
            // value() gives an empty name for a missing entry, where an index operator would
            // require the entry to exist.
            text = tr("%1: not tried yet").arg(rateNames.value(rate));
        } else if (!r.opened && scan.currentRate() != rate) {
            // The rate being scanned is excepted: while it is not open yet and has no modules, it
            // reads as listening, not as failed.
            text = tr("%1: the channel could not be opened").arg(rateNames.value(rate));
        } else if (r.modules.isEmpty()) {
            text = scan.currentRate() == rate ? tr("%1: listening...").arg(rateNames.value(rate))
                                              : tr("%1: nothing answered").arg(rateNames.value(rate));
        } else {
            QStringList names;
            for (const BitRateScan::Module &m : r.modules)
                names << QStringLiteral("%1 %2").arg(HealthMonitor::kindName(m.kind)).arg(m.serialNumber);
            text = tr("%1: %2").arg(rateNames.value(rate), names.join(QStringLiteral(", ")));
        }
        _list->addItem(text);
    }
    _list->setCurrentRow(keep);
}

void ScanPanel::showProgress(const BitRateScan &scan, const QStringList &rateNames)
{
    show();
    _connect->setEnabled(false);
    _summary->setText(tr("Scanning bit rates: listening at %1 ...").arg(rateNames.value(scan.currentRate())));
    fill(scan, rateNames);
}

void ScanPanel::showResult(const BitRateScan &scan, const QStringList &rateNames, int connectedRate)
{
    show();
    fill(scan, rateNames);
    const int suggested = scan.suggestedRate();
    // Only a connection at the suggested rate is explained by the scan's reason. With 2 suggested
    // and 3 connected, the text says that the user picked it.
    if (connectedRate < 0)
        _summary->setText(tr("Scan done: %1.").arg(scan.suggestionReason()));
    else if (connectedRate == suggested)
        _summary->setText(tr("Scan done: connected at %1, %2. Pick another rate and press Connect to change.")
                              .arg(rateNames.value(connectedRate), scan.suggestionReason()));
    else
        _summary->setText(tr("Connected at %1, the rate you picked.").arg(rateNames.value(connectedRate)));
    // Overrides the row fill() restored; -1 clears the selection.
    _list->setCurrentRow(connectedRate);
    // Set directly as well, since currentRowChanged is not emitted when the row stays the same.
    _connect->setEnabled(_list->currentRow() >= 0);
}
