/*
 * Does the work the device pages have in common, from building plot rows and controls to checking
 * a CAN ID and sending frames. createPlotView() has to come first, since the row methods,
 * finishPlotView() and addPlotControls() all use the view it makes. Readings go through keepSet(),
 * which gathers sets into whole rows and trims the history to the span the plots still hold. A
 * bit-rate change passes a confirmation box, leaves through sendFrame() and then updates the
 * record.
 */
#include "pages/devicepage.h"

#include "can/cancontrol.h"
#include "can/canmessage.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "pages/healthline.h"
#include "pages/messagebox.h"
#include "devices/protocol.h"
#include "pages/scrollcolumn.h"

#include "plot/lineplot.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Row i of every page's plot view draws in entry i.
const QColor TraceColors[DevicePage::TraceColorCount] = {
    QColor(255, 255, 0),
    QColor(102, 255, 102),
    QColor(255, 0, 102),
    QColor(204, 0, 204),
    QColor(0, 204, 255),
    QColor(0, 153, 204),
    QColor(255, 0, 0),
    QColor(0, 255, 0),
};

const int LiveDataMargin = 2;
const int GridMajorDivisions = 3;
const int GridMinorDivisions = 1;
const double RowMargin = 8.0;
const double PlotLineWidth = 2.0;
const int CanIdBase = 16;
// Three hex places allow up to FFF, above the last 11-bit identifier 7FF, so the mask alone does
// not keep an ID in the standard range; fitsStandardIds() tests that.
const char CanIdInputMask[] = "HHH";
const int AllEnabledChannels = -1;

// The titles and the CAN ID warning are shown untranslated.
const char CanIdWarningTitle[] = "Warning";
const char CanIdWarningText[] =
    "CAN ID must be in hexidecimal format. IE: 0x470 would be input as 470 in the text field.";
// Translated in the context "DevicePage".
const char CanIdRangeText[] =
    "CAN ID 0x%1 leaves no room for the module's frames: in this mode they use 0x%1 to 0x%2, "
    "past 0x%3, the last standard identifier. Enter a CAN ID from 0 to %4.";
const char BaudChangeTitle[] = "Baud Rate Change";
const char FollowText[] = "Reconnect at the new bit rate and find the module again";
// Translated piece by piece in the page's own context, then joined
// without separators.
const char *const BaudChangeText[] = {
    "You are about to change to a baud rate and you will lose communication to this device until ",
    "you reinitialize your PCAN to match. Any additional devices on the bus that do not ",
    "switch over to the new baud rate may cause conflicts and could crash the bus. It is ",
    "recommended to disconnect all other devices before making this change.",
    "\n\nDo you wish to proceed?",
};

} // namespace

DevicePage::DevicePage(CANControl *can, quint16 discoveryTag, QWidget *parent, Clock *clock)
    : QWidget(parent),
      _can(can),
      _discoveryTag(discoveryTag),
      _plotView(nullptr),
      _liveTrace(true),
      _clock(clock)
{
    // Page time counts from construction, so both now() and pageTime() measure from this moment.
    _clock.start();
}

QColor DevicePage::traceColor(int row)
{
    if (row < 0 || row >= TraceColorCount)
        return QColor();
    return TraceColors[row];
}

QString DevicePage::canIdText(quint16 canId)
{
    return QStringLiteral("%1").arg(canId, 0, CanIdBase);
}

QString DevicePage::versionText(float version) const
{
    return translated("Version %1").arg(double(version), 0, 'f', 2);
}

double DevicePage::now() const
{
    return double(_clock.elapsed()) / 1000.0;
}

double DevicePage::pageTime(qint64 clockNs) const
{
    // A stamp later than the clock's present reading is held to it, so no set lands ahead of
    // now(). Dividing to whole milliseconds first gives the same steps as now(): 1234567890 ns
    // becomes 1234 ms, then 1.234 s.
    const qint64 ns = std::min(clockNs, _clock.clock()->nowNs()) - _clock.startNs();
    return double(ns / 1000000) / 1000.0;
}

void DevicePage::keepSet(const Device *device, int set, double arrived)
{
    const ModuleKind *kind = device ? moduleKind(device->kind()) : nullptr;
    // The order of the tests matters: the assembler is fed only while live tracing is on and the
    // kind is known. A set that does not complete a row ends here, and the values are read once
    // the row is whole.
    if (!_liveTrace || !kind || _rowSets.add(kind->rowSets, set) != RowAssembler::Step::Whole)
        return;
    const QVector<double> values = kind->values(*device, set);
    // The settings byte sits in the low 8 bits and the value count above it, so a change in either
    // gives a new key. Settings 0x05 with 6 values make 0x605.
    const quint32 layoutKey = kind->settingsByte(*device) | quint32(values.size()) << 8;
    // Columns and decimals go in as functions, so add() can leave them uncomputed when it has no
    // need of them.
    _history.add(
        arrived, layoutKey, [&] { return kind->columns(*device); }, [&] { return kind->decimals(*device); }, values);
    // As far back as the oldest sample a plot row still holds.
    double oldest = arrived;
    // With no plot view, or no samples in any row, `oldest` stays at `arrived`. Rows whose first
    // samples are at 12.0, 10.5 and 11.0 s give 10.5, so the history reaches as far back as the
    // longest row.
    for (int r = 0; _plotView && r < _plotView->plotCount(); ++r) {
        const ostrel::LinePlot *line = _plotView->plotItem(r)->surface()->line(0);
        if (line && line->count() > 0)
            oldest = std::min(oldest, line->timeData()[0]);
    }
    _history.discardBefore(oldest);
}

void DevicePage::createPlotView(QGroupBox *liveData, bool keyboardEnabled)
{
    auto *layout = new QVBoxLayout(liveData);
    layout->setContentsMargins(LiveDataMargin, LiveDataMargin, LiveDataMargin, LiveDataMargin);
    layout->setSpacing(0);
    _plotView = new ostrel::PlotView(this);
    // True leaves the view's own default in place rather than forcing the keys on.
    if (!keyboardEnabled)
        _plotView->setKeyboardEnabled(false);
    layout->addWidget(_plotView);
}

void DevicePage::addPlotRow(const QString &name, int decimals)
{
    addRow(name, decimals, false, 0.0, 0.0);
}

void DevicePage::addPlotRow(const QString &name, int decimals, double min, double max)
{
    addRow(name, decimals, true, min, max);
}

void DevicePage::addRow(const QString &name, int decimals, bool withRange, double min, double max)
{
    // The count before adding is the new row's index, and it also picks the colour: the third row
    // has index 2 and takes entry 2. A ninth row would get an invalid colour.
    const int row = _plotView->plotCount();
    _plotView->addPlot();
    ostrel::PlotItem *item = _plotView->plotItem(row);
    if (!item)
        return;
    item->addLine();
    if (withRange)
        item->setLineRange(0, min, max);
    item->setLineDecimals(0, decimals);
    item->setLineColor(0, traceColor(row));
    item->setGridDivisions(GridMajorDivisions, GridMinorDivisions);
    item->setLineName(0, name);
    item->setAxisLine(0);
    item->setMargin(RowMargin);
    item->updateLayout();
}

void DevicePage::finishPlotView()
{
    _plotView->alignAxes();
    _plotView->setTimeAxisVisible(false);
    _plotView->setLineWidth(PlotLineWidth);
}

void DevicePage::setRowRange(int row, double min, double max)
{
    ostrel::PlotItem *item = _plotView->plotItem(row);
    if (!item)
        return;
    item->setLineRange(0, min, max);
    // A new range can bring axis labels of another length, so the width is worked out again.
    item->updateAxisWidth();
}

void DevicePage::addPlotControls(QWidget *column)
{
    _pauseButton = new QPushButton(translated("Pause"), this);
    _pauseButton->setObjectName(QStringLiteral("_pbPause"));
    _pauseButton->setCheckable(true);
    _pauseButton->setToolTip(translated("Freeze the plots while samples are still stored (P); "
                                        "while paused the wheel zooms and a middle drag pans"));
    _fitButton = new QPushButton(translated("Fit"), this);
    _fitButton->setObjectName(QStringLiteral("_pbFit"));
    _fitButton->setToolTip(translated("Set each row's range from its samples in view (F)"));

    connect(_fitButton, &QPushButton::clicked, _plotView, &ostrel::PlotView::fitToData);
    // This link and the next run both ways, so a pause made in the view also checks the button.
    // They do not circle, because setChecked() emits toggled only when the state changes.
    connect(_pauseButton, &QPushButton::toggled, _plotView, &ostrel::PlotView::setPaused);
    connect(_plotView, &ostrel::PlotView::pausedChanged, _pauseButton, &QPushButton::setChecked);

    // What the page adds stands below the form's own widgets, in a space of
    // fixed height that asks for no width: nothing of the form moves when
    // a text there comes or grows.
    auto *additions = new QWidget(column);
    additions->setObjectName(QStringLiteral("_wAdditions"));
    additions->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *box = new QVBoxLayout(additions);
    box->setContentsMargins(0, 0, 0, 0);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(_pauseButton);
    buttons->addWidget(_fitButton);
    buttons->addStretch();
    box->addLayout(buttons);
    _healthLine = new HealthLine(additions);
    box->addWidget(_healthLine);
    if (auto *columnLayout = qobject_cast<QBoxLayout *>(column->layout())) {
        // Before the form's closing spacer, if it has one.
        int at = columnLayout->count();
        // With five items, the last a spacer, `at` goes from 5 to 4 and the additions land just
        // above the spacer.
        if (at > 0 && columnLayout->itemAt(at - 1)->spacerItem())
            --at;
        columnLayout->insertWidget(at, additions);
    }

    // Wrapped last, when the column already holds the additions, so they scroll with the form.
    ScrollColumn::wrap(column);
}

QString DevicePage::followText()
{
    // Uses the fixed context "DevicePage" because a static method has no object whose class could
    // name one, as translated() does.
    return QCoreApplication::translate("DevicePage", FollowText);
}

void DevicePage::setCanIdMask(QLineEdit *edit)
{
    edit->setInputMask(QString::fromLatin1(CanIdInputMask));
}

bool DevicePage::readCanId(const QLineEdit *edit, quint16 *canId)
{
    bool ok = false;
    // Typed "470" is read as hex, giving 0x470 (1136). On failure `*canId` keeps its old value.
    const quint16 value = edit->text().toUShort(&ok, CanIdBase);
    if (!ok) {
        MessageBoxSeam::show(QMessageBox::Warning, this, QString::fromLatin1(CanIdWarningTitle),
                             QString::fromLatin1(CanIdWarningText), QMessageBox::Ok);
        return false;
    }
    *canId = value;
    return true;
}

bool DevicePage::fitsStandardIds(const CANMessage &configuration)
{
    const Device *device = currentDevice();
    const ModuleKind *kind = device ? moduleKind(device->kind()) : nullptr;
    SentConfiguration sent;
    // With no record, no configuration reader for the kind, a frame the reader does not take, or
    // an empty settings mask, there is nothing to judge and the answer is true without a box.
    if (!kind || !kind->readConfiguration || !kind->readConfiguration(configuration, &sent)
        || sent.settingsMask == 0)
        return true;
    const qint64 highest = highestFrameId(kind->code, sent.baseId, sent.settings);
    if (highest <= qint64(LastStandardId))
        return true;
    // Only a base the user typed can be too high; a fixed one always fits.
    const quint16 base = kind->baseId ? kind->baseId(sent.settings, sent.baseId) : sent.baseId;
    // The distance from the base to the highest frame identifier also gives the largest base that
    // works. A base of 0x7FC with a highest of 0x803 has a span of 7, so the box names 7F8 as the
    // limit.
    const qint64 span = highest - base;
    const auto hex = [](qint64 id) { return QString::number(id, CanIdBase).toUpper(); };
    MessageBoxSeam::show(QMessageBox::Warning, this, QString::fromLatin1(CanIdWarningTitle),
                         QCoreApplication::translate("DevicePage", CanIdRangeText)
                             .arg(hex(base), hex(highest), hex(LastStandardId), hex(LastStandardId - span)),
                         QMessageBox::Ok);
    return false;
}

void DevicePage::requestBaudChange(int newIndex)
{
    const Device *device = currentDevice();
    // A combo box without a current entry reports -1, which ends here. So does the index the
    // record already has, so setting the control to the record's own rate asks nothing.
    if (!device || newIndex < 0 || newIndex == device->baudIndex)
        return;
    QString text;
    for (const char *piece : BaudChangeText)
        text += translated(piece);
    MessageBoxSeam::CheckBox follow;
    follow.text = followText();
    // Calling an unset std::function throws, so the lister is tested first; without one the box
    // names no other modules.
    const QStringList peers = _bitRatePeers ? _bitRatePeers(device) : QStringList();
    if (!peers.isEmpty())
        follow.informative = QCoreApplication::translate("DevicePage", "These modules take the change too: %1.")
                                 .arg(peers.join(QStringLiteral(", ")));
    const QMessageBox::StandardButton answer =
        MessageBoxSeam::show(QMessageBox::Warning, this, QString::fromLatin1(BaudChangeTitle), text,
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, &follow);
    // The box runs its own event loop, in which the main window may have
    // detached the page from a record it dropped.
    Device *target = currentDevice();
    if (answer != QMessageBox::Yes || !target)
        return;
    sendFrame(bitRateChangeFrame(bitRateCommandId(target->kind()), quint8(newIndex), _discoveryTag));
    target->baudIndex = quint8(newIndex);
    // Emitted last, so a receiver that looks at the record already finds the new index there.
    if (follow.checked)
        emit followBitRate(newIndex);
}

void DevicePage::sendFrame(const CANMessage &frame)
{
    // Without a worker nothing is sent and frameSent stays silent, so listeners hear only of
    // frames that were handed over.
    if (!_can)
        return;
    _can->send(AllEnabledChannels, frame);
    emit frameSent(frame);
}

void DevicePage::toggleVisibility(QWidget *box)
{
    // isHidden() tells the box's own state, while isVisible() is also false when a parent is
    // hidden. The toggle therefore works even when the page itself is not on screen.
    box->setHidden(!box->isHidden());
}

QString DevicePage::translated(const char *text) const
{
    // metaObject() is virtual, so the context is the class name of the concrete page. A subclass
    // needs Q_OBJECT for its own name, and a call from this class's constructor would still get
    // "DevicePage".
    return QCoreApplication::translate(metaObject()->className(), text);
}

int DevicePage::selectedOr(const QComboBox *combo, int current)
{
    const int index = combo->currentIndex();
    // Index 0 is a real choice, so only a negative one falls back: -1 with a current setting of 3
    // returns 3.
    return index >= 0 ? index : current;
}
