#include "app/buspage.h"

#include "app/bushealthline.h"
#include "app/moduletable.h"
#include "app/recordingpanel.h"
#include "app/replaypanel.h"
#include "app/scanpanel.h"
#include "can/bitrates.h"
#include "pages/appsettings.h"
#include "pages/settingsbinder.h"
#include "record/replaydriver.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {

const char ChannelKey[] = "Bus/channel";

// The row of `column` that holds `widget`, null when none does.
QBoxLayout *rowOf(QLayout *column, QWidget *widget)
{
    for (int i = 0; i < column->count(); ++i) {
        auto *row = qobject_cast<QBoxLayout *>(column->itemAt(i)->layout());
        if (row && row->indexOf(widget) >= 0)
            return row;
    }
    return nullptr;
}

void fitWidthToTexts(QPushButton *button, const QStringList &texts)
{
    const QString shown = button->text();
    int width = 0;
    for (const QString &text : texts) {
        button->setText(text);
        width = qMax(width, button->sizeHint().width());
    }
    button->setText(shown);
    button->setMinimumWidth(width);
}

} // namespace

BusPage::BusPage(QWidget *parent)
    : QWidget(parent)
{
}

void BusPage::addPanels(CANControl *can, Recorder *recorder, BusDriver *driver, Clock *clock)
{
    _refresh = findChild<QPushButton *>(QStringLiteral("_pbCANChannelsRefresh"));
    _channels = findChild<QComboBox *>(QStringLiteral("_cmbCANChannels"));
    _rates = findChild<QComboBox *>(QStringLiteral("_cmbPCanBaud"));
    _enable = findChild<QPushButton *>(QStringLiteral("_pbCANEnable"));
    _status = findChild<QLabel *>(QStringLiteral("_lblStatus"));
    // The form's column of rows; the panels go between its rows and the
    // stretch that closes it.
    auto *column = qobject_cast<QBoxLayout *>(_enable->parentWidget()->layout());
    auto addPanel = [column](QWidget *panel, int stretch = 0) {
        column->insertWidget(column->count() - 1, panel, stretch);
    };

    _healthLine = new BusHealthLine(can, clock, this);
    _healthLine->setRecorder(recorder);
    addPanel(_healthLine);
    _recordingPanel = new RecordingPanel(recorder, this);
    addPanel(_recordingPanel);
    connect(_recordingPanel, &RecordingPanel::recordRequested, this, &BusPage::recordRequested);
    if (auto *replay = dynamic_cast<ReplayDriver *>(driver))
        addPanel(new ReplayPanel(replay, this));

    _scanButton = new QPushButton(tr("Scan bit rates"), this);
    _scanButton->setObjectName(QStringLiteral("_pbScanBitRates"));
    _scanButton->setToolTip(tr("Open the channel at %1 in turn and list the modules "
                               "that answer at each").arg(BitRates::namesText(tr(" and "))));
    QBoxLayout *rateRow = rowOf(column, _enable);
    rateRow->insertWidget(rateRow->indexOf(_enable) + 1, _scanButton);
    connect(_scanButton, &QPushButton::clicked, this, &BusPage::scanRequested);
    _scanPanel = new ScanPanel(this);
    addPanel(_scanPanel);
    connect(_scanPanel, &ScanPanel::connectRequested, this, &BusPage::connectRequested);
    _moduleTable = new ModuleTable(this);
    addPanel(_moduleTable, 1);

    // Wide enough for every text they show, so nothing next to them moves
    // when an action says what it does.
    fitWidthToTexts(_refresh, {tr("Refresh"), tr("Refreshing…")});
    fitWidthToTexts(_enable, {tr("Initialize"), tr("Release"), tr("Initializing…"), tr("Releasing…")});
}

void BusPage::showChannels(const QList<int> &available)
{
    _channels->clear();
    for (int i : available)
        _channels->addItem(tr("Channel %1").arg(i + 1));
    if (!AppSettings::remembering())
        return;
    const int number = AppSettings().value(QLatin1String(ChannelKey)).toInt();
    const int entry = _channels->findText(tr("Channel %1").arg(number));
    if (number > 0 && entry >= 0)
        _channels->setCurrentIndex(entry);
}

bool BusPage::hasChannels() const
{
    return _channels->count() > 0;
}

int BusPage::chosenChannel(int channelCount) const
{
    const QStringList parts = _channels->currentText().split(QLatin1Char(' '));
    bool ok = false;
    const int number = parts.size() > 1 ? parts.at(1).toInt(&ok, 10) : 0;
    const int index = number - 1;
    return ok && index >= 0 && index < channelCount ? index : -1;
}

void BusPage::showConnected(bool connected)
{
    _enable->setText(connected ? tr("Release") : tr("Initialize"));
}

void BusPage::showAction(Action action)
{
    const bool idle = action == Action::None;
    _refresh->setEnabled(idle);
    _enable->setEnabled(idle);
    _refresh->setText(action == Action::Refreshing ? tr("Refreshing…") : tr("Refresh"));
    if (action == Action::Initializing)
        _enable->setText(tr("Initializing…"));
    else if (action == Action::Releasing)
        _enable->setText(tr("Releasing…"));
}

QStringList BusPage::rateNames() const
{
    QStringList names;
    for (int i = 0; i < _rates->count(); ++i)
        names << _rates->itemText(i);
    return names;
}

int BusPage::chosenRate() const
{
    return _rates->currentIndex();
}

QString BusPage::chosenRateName() const
{
    return _rates->currentText();
}

void BusPage::chooseRate(int rate)
{
    _rates->setCurrentIndex(rate);
}

void BusPage::showStatus(const QString &status)
{
    _status->setText(status);
}

void BusPage::restoreSettings()
{
    if (!AppSettings::remembering())
        return;
    auto *remembered = new SettingsBinder(QStringLiteral("Bus"), this);
    remembered->bind(_rates, QStringLiteral("bitRate"));
}

void BusPage::rememberChannel(int channel)
{
    if (AppSettings::remembering())
        AppSettings().setValue(QLatin1String(ChannelKey), channel + 1);
}

void BusPage::refreshModules(const QVector<Device *> &devices, const HealthMonitor &health, qint64 nowNs)
{
    if (isVisible())
        _moduleTable->refresh(devices, health, nowNs);
}

void BusPage::addPublishLine(QWidget *line)
{
    auto *column = qobject_cast<QBoxLayout *>(_enable->parentWidget()->layout());
    column->insertWidget(column->indexOf(_moduleTable), line);
}
