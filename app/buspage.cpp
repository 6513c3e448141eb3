/*
 * Wires up the bus connection page around widgets that a form has already built. addPanels comes
 * first: it looks those widgets up by object name, inserts the panels between the form's rows and
 * the closing stretch, and sets the pointers the later calls rely on. Record, scan and connect
 * requests leave the page as signals, while the show and choose methods bring state in. Channels
 * are passed as indexes from 0 but listed and remembered as numbers from 1, with the combo box
 * text as the link. The bus monitor window is made on first use.
 */
#include "app/buspage.h"

#include "app/bushealthline.h"
#include "app/busfactory.h"
#include "app/moduletable.h"
#include "app/recordingpanel.h"
#include "app/replaypanel.h"
#include "app/scanpanel.h"
#include "can/bitrates.h"
#include "dbc/dbcwriter.h"
#include "can/cancontrol.h"
#include "monitor/ui/monitorwindow.h"
#include "pages/appsettings.h"
#include "pages/settingsbinder.h"
#include "record/replaydriver.h"

#include <QBoxLayout>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {

// Holds the channel number counted from 1, so the 0 that a missing value reads as means that none
// is remembered.
const char ChannelKey[] = "Bus/channel";

// The row of `column` that holds `widget`, null when none does.
QBoxLayout *rowOf(QLayout *column, QWidget *widget)
{
    // Items that are widgets or spacers have no layout, so the cast gives null and they are passed
    // over. Only widgets placed directly in a row are found, not those in a layout nested deeper.
    for (int i = 0; i < column->count(); ++i) {
        auto *row = qobject_cast<QBoxLayout *>(column->itemAt(i)->layout());
        if (row && row->indexOf(widget) >= 0)
            return row;
    }
    return nullptr;
}

// Measures by giving the button each text in turn and keeping the widest size hint, so style, font
// and padding are counted in. The text it had is put back at the end.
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

// Nothing can be looked up yet, because the form adds its rows after construction; the widget
// pointers stay null until addPanels.
BusPage::BusPage(QWidget *parent)
    : QWidget(parent)
{
}

void BusPage::addPanels(CANControl *can, Recorder *recorder, BusDriver *driver, Clock *clock)
{
    // These names have to match the object names in the form: findChild gives null for one that is
    // missing, and _enable is used right below to reach the column.
    _refresh = findChild<QPushButton *>(QStringLiteral("_pbCANChannelsRefresh"));
    _channels = findChild<QComboBox *>(QStringLiteral("_cmbCANChannels"));
    _rates = findChild<QComboBox *>(QStringLiteral("_cmbPCanBaud"));
    _enable = findChild<QPushButton *>(QStringLiteral("_pbCANEnable"));
    _status = findChild<QLabel *>(QStringLiteral("_lblStatus"));
    // The form's column of rows; the panels go between its rows and the
    // stretch that closes it.
    auto *column = qobject_cast<QBoxLayout *>(_enable->parentWidget()->layout());
    auto addPanel = [column](QWidget *panel, int stretch = 0) {
        // With three rows and the stretch, count() is 4, so the first panel goes in at 3 and the
        // next at 4. The panels therefore appear in the order of the calls, with the stretch still
        // last.
        column->insertWidget(column->count() - 1, panel, stretch);
    };

    _healthLine = new BusHealthLine(can, clock, this);
    _healthLine->setRecorder(recorder);
    addPanel(_healthLine);
    _recordingPanel = new RecordingPanel(recorder, this);
    addPanel(_recordingPanel);
    connect(_recordingPanel, &RecordingPanel::recordRequested, this, &BusPage::recordRequested);
    // The cast also gives null for a null driver, so the replay controls appear only when the bus
    // really is a replayed log.
    if (auto *replay = dynamic_cast<ReplayDriver *>(driver))
        addPanel(new ReplayPanel(replay, this));

    _scanButton = new QPushButton(tr("Scan bit rates"), this);
    _scanButton->setObjectName(QStringLiteral("_pbScanBitRates"));
    _scanButton->setToolTip(tr("Open the channel at %1 in turn and list the modules "
                               "that answer at each").arg(BitRates::namesText(tr(" and "))));
    // The scan button goes straight after Initialize, which must therefore sit in a row that is a
    // direct item of the column.
    QBoxLayout *rateRow = rowOf(column, _enable);
    rateRow->insertWidget(rateRow->indexOf(_enable) + 1, _scanButton);
    connect(_scanButton, &QPushButton::clicked, this, &BusPage::scanRequested);
    _scanPanel = new ScanPanel(this);
    addPanel(_scanPanel);
    connect(_scanPanel, &ScanPanel::connectRequested, this, &BusPage::connectRequested);
    // Kept for openMonitor, which may need them long after this call.
    _can = can;
    _recorder = recorder;
    _clock = clock;
    _moduleTable = new ModuleTable(this);
    // The panels above were added with stretch 0; the table's 1 lets it grow with the page.
    addPanel(_moduleTable, 1);
    addPanel(makeExportRow());

    // Wide enough for every text they show, so nothing next to them moves
    // when an action says what it does.
    fitWidthToTexts(_refresh, {tr("Refresh"), tr("Refreshing…")});
    // A text that showConnected or showAction starts to use belongs in this list too, or the row
    // could shift when it appears.
    fitWidthToTexts(_enable, {tr("Initialize"), tr("Release"), tr("Initializing…"), tr("Releasing…")});
}

QWidget *BusPage::makeExportRow()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The tools that look at the whole bus share the page's foot.
    _monitorButton = new QPushButton(tr("Bus monitor…"), row);
    _monitorButton->setObjectName(QStringLiteral("_pbBusMonitor"));
    _monitorButton->setToolTip(tr("Every frame on the bus, by identifier, and sending frames"));
    connect(_monitorButton, &QPushButton::clicked, this, &BusPage::openMonitor);
    layout->addWidget(_monitorButton);
    _exportDbc = new QPushButton(tr("Export DBC…"), row);
    _exportDbc->setObjectName(QStringLiteral("_pbExportDbc"));
    _exportDbc->setToolTip(tr("Write a CAN database (DBC) file of the modules present, with their "
                              "identifiers and modes as they are now, for other CAN tools"));
    connect(_exportDbc, &QPushButton::clicked, this, [this] {
        // A cancelled dialog returns an empty path and nothing happens. The result of exportDbc is
        // not needed here, since it reports beside the button itself.
        const QString path = QFileDialog::getSaveFileName(this, tr("Export DBC"),
                                                          QDir::home().filePath(QStringLiteral("korvane-modules.dbc")),
                                                          tr("CAN database (*.dbc)"));
        if (!path.isEmpty())
            exportDbc(path);
    });
    layout->addWidget(_exportDbc);
    // One line of fixed height beside the button: what a text says moves nothing.
    _exportDbcResult = new QLabel(row);
    _exportDbcResult->setObjectName(QStringLiteral("_lblExportDbc"));
    _exportDbcResult->setFixedHeight(_exportDbcResult->fontMetrics().height());
    // Ignored keeps a long message from widening the page: the label takes the width that is left
    // and cuts off the rest.
    _exportDbcResult->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(_exportDbcResult, 1);
    // Taken once the buttons and the label are in, since the size hint depends on them.
    row->setFixedHeight(row->sizeHint().height());
    return row;
}

// Keeps the pointer, not a copy, so an export sees the list as it is at that moment, including
// modules added since.
void BusPage::setModules(const QVector<Device *> *devices)
{
    _modules = devices;
}

// Picks the modules present, writes them and reports each outcome in the label. With no list set,
// or none present, it returns before a file is touched.
bool BusPage::exportDbc(const QString &path)
{
    const QVector<Dbc::Module> modules = Dbc::presentModules(_modules ? *_modules : QVector<Device *>());
    const QString name = QFileInfo(path).fileName();
    if (modules.isEmpty()) {
        _exportDbcResult->setText(tr("No modules found yet: nothing to export"));
        return false;
    }
    Dbc::Result result;
    QString error;
    // Used in both the file's title and the closing message: 1 gives "1 module", 3 gives "3
    // modules".
    const QString count = modules.size() == 1 ? tr("1 module") : tr("%1 modules").arg(modules.size());
    const QString title = tr("%1 as configured on %2").arg(count, QDateTime::currentDateTime().toString(Qt::ISODate));
    if (!Dbc::writeFile(path, modules, title, &result, &error)) {
        _exportDbcResult->setText(tr("Cannot write %1: %2").arg(name, error));
        return false;
    }
    QString text = tr("Wrote %1: %2 frames of %3").arg(name).arg(result.frames).arg(count);
    if (!result.leftOut.isEmpty())
        text += tr("; left out, identifier taken: %1").arg(result.leftOut.join(QStringLiteral(", ")));
    _exportDbcResult->setText(text);
    // The label may cut the text short, so the tooltip carries all of it.
    _exportDbcResult->setToolTip(text);
    return true;
}

void BusPage::showChannels(const QList<int> &available)
{
    // Clearing drops the choice, and the first item added to an empty combo box becomes the
    // current one. That one stays chosen when no remembered channel is found.
    _channels->clear();
    for (int i : available)
        _channels->addItem(tr("Channel %1").arg(i + 1));
    if (!AppSettings::remembering())
        return;
    const int number = AppSettings().value(QLatin1String(ChannelKey)).toInt();
    // Looked up by text because the list can have gaps: for indexes 0 and 2 it holds "Channel 1"
    // and "Channel 3", so a remembered 3 is entry 1.
    const int entry = _channels->findText(tr("Channel %1").arg(number));
    if (number > 0 && entry >= 0)
        _channels->setCurrentIndex(entry);
}

bool BusPage::hasChannels() const
{
    return _channels->count() > 0;
}

// Reads the number back from the entry's text: "Channel 3" splits into two parts, 3 becomes index
// 2, and a channelCount of 2 would turn that into -1. An empty list gives a single empty part and
// so -1. The number must stay the second word of the text, in translations too.
int BusPage::chosenChannel(int channelCount) const
{
    const QStringList parts = _channels->currentText().split(QLatin1Char(' '));
    bool ok = false;
    const int number = parts.size() > 1 ? parts.at(1).toInt(&ok, 10) : 0;
    const int index = number - 1;
    return ok && index >= 0 && index < channelCount ? index : -1;
}

bool BusPage::chooseChannel(int slot)
{
    // The text must be built exactly as in showChannels; slot 0 looks for "Channel 1".
    const int entry = _channels->findText(tr("Channel %1").arg(slot + 1));
    if (entry >= 0)
        _channels->setCurrentIndex(entry);
    return entry >= 0;
}

void BusPage::showConnected(bool connected)
{
    _enable->setText(connected ? tr("Release") : tr("Initialize"));
}

// Both buttons are held during each action, whichever one started it. None enables them again but
// leaves the text of _enable alone, so showConnected has to follow to replace "Initializing…" or
// "Releasing…".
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
    // The position in this list is the same index that chosenRate returns and chooseRate takes.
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
    // A child of the page, so it lives on to keep later choices. The channel is not bound here:
    // rememberChannel stores it and showChannels picks it again.
    auto *remembered = new SettingsBinder(QStringLiteral("Bus"), this);
    remembered->bind(_rates, QStringLiteral("bitRate"));
}

void BusPage::rememberChannel(int channel)
{
    if (AppSettings::remembering())
        AppSettings().setValue(QLatin1String(ChannelKey), channel + 1);
}

// Needs addPanels to have run, for _can is used to reach the driver. Later calls show the same
// window again instead of making another.
void BusPage::openMonitor()
{
    if (!_monitor) {
        _monitor = new MonitorWindow(_can, _recorder, _clock, this);
        BusDriver *driver = _can->driver();
        // The function holds the driver pointer taken now, so that driver must live as long as the
        // window asks for names.
        _monitor->setChannelNamer([driver](int slot) { return busChannelName(driver, slot); });
    }
    _monitor->show();
    // An open window may lie behind others, where show() alone would change nothing.
    _monitor->raise();
    _monitor->activateWindow();
}

void BusPage::refreshModules(const QVector<Device *> &devices, const HealthMonitor &health, qint64 nowNs)
{
    // The monitor is a window of its own and gets the modules even while this page is hidden; the
    // table is redrawn only when it can be seen.
    if (_monitor)
        _monitor->setModules(devices);
    if (isVisible())
        _moduleTable->refresh(devices, health, nowNs);
}

void BusPage::addPublishLine(QWidget *line)
{
    auto *column = qobject_cast<QBoxLayout *>(_enable->parentWidget()->layout());
    // Inserting at the table's index pushes the table down, so a second line would land below the
    // first. The table must already be there, which means after addPanels.
    column->insertWidget(column->indexOf(_moduleTable), line);
}
