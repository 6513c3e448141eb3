/*
 * Builds the bus monitor window and moves frames through it. Received batches and sent frames go
 * into _monitor as their signals come, but only while the window is visible. A timer that runs
 * between show and hide calls refreshViews(), which polls the bus health, lets both models catch
 * up and updates the count. applyFilter() gathers the filter inputs into one FrameFilter for both
 * models. Times come from nowNs(), counted from the start of reading, and _wallAtZeroMs ties that
 * scale to the wall clock for the trace and for saved logs.
 */
#include "monitor/ui/monitorwindow.h"

#include "can/cancontrol.h"
#include "can/clock.h"
#include "can/pcanstatus.h"
#include "monitor/tracesave.h"
#include "monitor/ui/identifiermodel.h"
#include "monitor/ui/senderpanel.h"
#include "monitor/ui/tracemodel.h"
#include "pages/appsettings.h"
#include "record/recorder.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>

namespace {

const char CapacityKey[] = "Monitor/frames";
// Both limits bound the spin box and also a remembered value, which may have been edited outside
// the program.
const int MinCapacity = 1000;
const int MaxCapacity = 10000000;
// The bus health is asked this many refreshes apart (about 4 times a second).
const int HealthEvery = 8;
const qint64 NsPerMs = 1000000;

// The by-identifier bytes, those that changed in the last second in bold red.
class ChangedBytesDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the cell in two passes: the style draws it without text, then each byte is drawn on
    // top in its own font and colour.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QByteArray bytes = index.data(IdentifierModel::BytesRole).toByteArray();
        const int changed = index.data(IdentifierModel::ChangedRole).toInt();
        // Without bytes there is nothing to mark, so the normal painting shows the model's display
        // text, such as "remote".
        if (bytes.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        // Only the text is removed; the background and the selection are still drawn by the style.
        plain.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter);
        // The view uses the same painter for other cells, so the font and pen set below must not
        // leak out.
        painter->save();
        QFont bold = option.font;
        bold.setBold(true);
        // Every byte is spaced by the bold font's width, marked or not, so bytes do not shift
        // sideways when a mark comes or goes.
        const QFontMetrics metrics(bold);
        int x = option.rect.left() + 4;
        for (int i = 0; i < bytes.size(); ++i) {
            const QString text = QStringLiteral("%1").arg(quint8(bytes.at(i)), 2, 16, QLatin1Char('0')).toUpper();
            // The shift binds before the &, so this tests bit i: a mask of 0x05 marks bytes 0 and
            // 2.
            const bool marked = changed >> i & 1;
            painter->setFont(marked ? bold : option.font);
            painter->setPen(marked ? QColor(0xC0, 0x10, 0x10) : option.palette.color(QPalette::Text));
            painter->drawText(QRect(x, option.rect.top(), metrics.horizontalAdvance(text) + 2, option.rect.height()),
                              Qt::AlignVCenter | Qt::AlignLeft, text);
            x += metrics.horizontalAdvance(QStringLiteral("00 "));
        }
        painter->restore();
    }
};

// Sets up what both tables share. Rows have one fixed height taken from the font, so the view need
// not measure the contents of a long trace. The view is a child of `parent`; the model is only
// referenced.
QTableView *tableView(QAbstractItemModel *model, QWidget *parent)
{
    auto *view = new QTableView(parent);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setWordWrap(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    return view;
}

} // namespace

MonitorWindow::MonitorWindow(CANControl *can, Recorder *recorder, Clock *clock, QWidget *parent)
    : QWidget(parent, Qt::Window), _can(can), _recorder(recorder), _clock(clock ? clock : Clock::system())
{
    setWindowTitle(tr("Bus monitor"));
    setObjectName(QStringLiteral("MonitorWindow"));
    int capacity = BusMonitor::DefaultCapacity;
    // A stored value that is not a number reads as 0 and so becomes MinCapacity. When settings are
    // not remembered, the default stands.
    if (AppSettings::remembering())
        capacity = qBound(MinCapacity, AppSettings().value(QLatin1String(CapacityKey), capacity).toInt(), MaxCapacity);
    _monitor.setCapacity(capacity);
    // Frame times count from when the worker began reading.
    _wallAtZeroMs = QDateTime::currentMSecsSinceEpoch() - nowNs() / NsPerMs;

    _trace = new TraceModel(&_monitor, &_decoder, this);
    _trace->setWallAtZeroMs(_wallAtZeroMs);
    _trace->setTimeOrigin(nowNs());
    _identifiers = new IdentifierModel(&_monitor, &_decoder, this);

    auto *column = new QVBoxLayout(this);
    auto *actions = new QHBoxLayout;
    _pause = new QPushButton(tr("Pause"), this);
    _pause->setObjectName(QStringLiteral("_pbPause"));
    _pause->setCheckable(true);
    _pause->setToolTip(tr("Hold the views still; capture goes on"));
    auto *clear = new QPushButton(tr("Clear"), this);
    clear->setObjectName(QStringLiteral("_pbClear"));
    auto *copy = new QPushButton(tr("Copy rows"), this);
    copy->setObjectName(QStringLiteral("_pbCopyRows"));
    auto *save = new QPushButton(tr("Save…"), this);
    save->setObjectName(QStringLiteral("_pbSaveLog"));
    save->setToolTip(tr("Save the shown frames as a candump log"));
    _capacity = new QSpinBox(this);
    _capacity->setRange(MinCapacity, MaxCapacity);
    _capacity->setSingleStep(10000);
    // Set before valueChanged is connected, so opening the window does not write the setting back.
    _capacity->setValue(capacity);
    _capacity->setSuffix(tr(" frames"));
    _status = new QLabel(this);
    // Room for two eight-digit counts, so the label does not push the buttons about as the numbers
    // grow.
    _status->setMinimumWidth(_status->fontMetrics().horizontalAdvance(tr("%1 frames, %2 shown").arg(99999999).arg(99999999)));
    actions->addWidget(_pause);
    actions->addWidget(clear);
    actions->addWidget(copy);
    actions->addWidget(save);
    actions->addSpacing(12);
    actions->addWidget(new QLabel(tr("Keep the last"), this));
    actions->addWidget(_capacity);
    actions->addStretch(1);
    actions->addWidget(_status);
    column->addLayout(actions);

    auto *filters = new QHBoxLayout;
    _idFilter = new QLineEdit(this);
    _idFilter->setObjectName(QStringLiteral("_leIdFilter"));
    _idFilter->setPlaceholderText(tr("e.g. 100, 200-2FF, 18FF0000/1FFF0000, !7DF"));
    _module = new QComboBox(this);
    _module->addItem(tr("Any module"));
    _module->setMinimumContentsLength(14);
    _direction = new QComboBox(this);
    // The order matters: applyFilter() casts the chosen index straight to
    // FrameFilter::DirectionChoice.
    _direction->addItems({tr("Rx and Tx"), tr("Rx"), tr("Tx")});
    filters->addWidget(new QLabel(tr("Identifiers:"), this));
    filters->addWidget(_idFilter, 1);
    filters->addWidget(_module);
    filters->addWidget(_direction);
    // In the order of MonitorFrame::Kind, because applyFilter() turns box k into bit k of the
    // kinds mask.
    const char *kindNames[3] = {QT_TR_NOOP("Data"), QT_TR_NOOP("Remote"), QT_TR_NOOP("Error")};
    for (int k = 0; k < 3; ++k) {
        _kinds[k] = new QCheckBox(tr(kindNames[k]), this);
        // Checked before toggled is connected: applyFilter() uses the problem label and the views,
        // which do not exist yet at this point.
        _kinds[k]->setChecked(true);
        filters->addWidget(_kinds[k]);
        connect(_kinds[k], &QCheckBox::toggled, this, &MonitorWindow::applyFilter);
    }
    column->addLayout(filters);
    // Its own line of fixed height: a refusal moves nothing.
    _filterProblem = new QLabel(this);
    _filterProblem->setObjectName(QStringLiteral("_lblFilterProblem"));
    _filterProblem->setFixedHeight(_filterProblem->fontMetrics().height() + 2);
    _filterProblem->setStyleSheet(QStringLiteral("color: #b00020"));
    column->addWidget(_filterProblem);

    _tabs = new QTabWidget(this);
    _traceView = tableView(_trace, _tabs);
    _idView = tableView(_identifiers, _tabs);
    // A view does not take ownership of a column delegate, so the delegate is given the view as
    // its parent.
    _idView->setItemDelegateForColumn(IdentifierModel::Bytes, new ChangedBytesDelegate(_idView));
    _tabs->addTab(_traceView, tr("Trace"));
    _tabs->addTab(_idView, tr("By identifier"));
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Widths are counted in digits of the window's font and so grow with it: with digits 8 pixels
    // wide, 14 digits give 112 pixels.
    for (auto [col, digits] : {std::pair<int, int>{TraceModel::Time, 14}, {TraceModel::Clock, 14},
                               {TraceModel::Channel, 4}, {TraceModel::Direction, 4}, {TraceModel::Identifier, 11},
                               {TraceModel::Kind, 8}, {TraceModel::Length, 4}, {TraceModel::Bytes, 26}})
        _traceView->setColumnWidth(col, digit * digits);
    for (auto [col, digits] : {std::pair<int, int>{IdentifierModel::Channel, 4}, {IdentifierModel::Direction, 4},
                               {IdentifierModel::Identifier, 11},
                               {IdentifierModel::Count, 10}, {IdentifierModel::Period, 12},
                               {IdentifierModel::Jitter, 12}, {IdentifierModel::Bytes, 26}})
        _idView->setColumnWidth(col, digit * digits);
    column->addWidget(_tabs, 1);

    auto *sendBox = new QGroupBox(tr("Send frames"), this);
    auto *sendColumn = new QVBoxLayout(sendBox);
    // The panel gets two callbacks and needs to know neither the CAN control nor the decoder. The
    // kinds are collected anew at each call, so they match the modules last given to setModules().
    _sender = new SenderPanel([this](const CANMessage &frame) { return sendFrame(frame); },
                              [this] {
                                  QVector<int> kinds;
                                  for (const FrameDecoder::Module &m : _decoder.modules())
                                      kinds << m.kind;
                                  return kinds;
                              },
                              _clock, sendBox);
    sendColumn->addWidget(_sender);
    column->addWidget(sendBox);

    // Pausing stops only the two models. _monitor keeps taking frames, and the next timer tick
    // after resuming shows them.
    connect(_pause, &QPushButton::toggled, this, [this](bool paused) {
        _trace->setPaused(paused);
        _identifiers->setPaused(paused);
        _pause->setText(paused ? tr("Resume") : tr("Pause"));
    });
    // Wide enough for either label, so the buttons beside it stay put when the text changes.
    _pause->setMinimumWidth(qMax(_pause->sizeHint().width(),
                                 _pause->fontMetrics().horizontalAdvance(tr("Resume")) + 24));
    connect(clear, &QPushButton::clicked, this, [this] {
        _monitor.clear();
        refreshViews();
    });
    connect(copy, &QPushButton::clicked, this, &MonitorWindow::copyRows);
    connect(save, &QPushButton::clicked, this, &MonitorWindow::askSave);
    // The filter inputs are connected only now, when all they lead to is built. Filling the combo
    // boxes above already changed their index, which would have run applyFilter() too early.
    connect(_idFilter, &QLineEdit::textChanged, this, &MonitorWindow::applyFilter);
    connect(_module, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MonitorWindow::applyFilter);
    connect(_direction, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MonitorWindow::applyFilter);
    connect(_capacity, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int frames) {
        _monitor.setCapacity(frames);
        if (AppSettings::remembering())
            AppSettings().setValue(QLatin1String(CapacityKey), frames);
    });

    // A closed window costs nothing: it takes frames only while shown.
    connect(_can, &CANControl::messages, this, [this](const FrameBatch &frames) {
        if (isVisible())
            _monitor.addReceived(frames);
    });
    // Sent frames are stamped here with nowNs(), which puts them on the same scale as the received
    // ones.
    connect(_recorder, &Recorder::sentFrame, this, [this](int channel, const CANMessage &msg) {
        if (isVisible())
            _monitor.addSent(channel, msg, nowNs());
    });
    connect(&_refresh, &QTimer::timeout, this, &MonitorWindow::refreshViews);
    resize(1100, 700);
}

MonitorWindow::~MonitorWindow() = default;

// Starts the redraw timer. Showing the window again resumes with what _monitor still holds; frames
// that passed while it was hidden were not taken.
void MonitorWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _refresh.start(RefreshMs);
}

// Closed, it asks nothing of the driver and draws nothing.
void MonitorWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _refresh.stop();
}

// The present time on the frames' scale: with the clock at 5 s and reading begun at 2 s, this
// gives 3 s, in ns. It holds only if _clock is the clock that readStartNs() was taken from.
qint64 MonitorWindow::nowNs() const
{
    return _clock->nowNs() - _can->readStartNs();
}

// Hands the devices to the decoder each time, but rebuilds the module list and the filter only
// when a name or an identifier range has changed. The comparison uses one string, such as "A
// 256-271;" for a module A with identifiers 256 to 271.
void MonitorWindow::setModules(const QVector<Device *> &devices)
{
    _decoder.setModules(devices);
    QStringList names;
    QString listed;
    for (const FrameDecoder::Module &m : _decoder.modules()) {
        names << m.name;
        listed += QStringLiteral("%1 %2-%3;").arg(m.name).arg(m.firstId).arg(m.lastId);
    }
    // A module filter follows its module's identifiers.
    if (listed == _modulesListed)
        return;
    _modulesListed = listed;
    // Kept by name, since a module's position in the list may differ after the rebuild.
    const QString chosen = _module->currentText();
    {
        // Clearing and refilling would each fire currentIndexChanged and run applyFilter() on a
        // half-built list. The block ends with this scope, and the filter is then applied once.
        const QSignalBlocker block(_module);
        _module->clear();
        _module->addItem(tr("Any module"));
        _module->addItems(names);
        // findText() gives -1 for a module that is gone, which becomes entry 0, "Any module".
        _module->setCurrentIndex(qMax(0, _module->findText(chosen)));
    }
    applyFilter();
}

// Builds a new filter from all the inputs rather than changing the old one. If the identifier text
// is refused, it shows why and returns early, so both models keep the last filter that was
// accepted, even if another input has changed too.
void MonitorWindow::applyFilter()
{
    FrameFilter filter;
    QString problem;
    if (!filter.setIdentifiers(_idFilter->text(), &problem)) {
        _filterProblem->setText(problem);
        return;
    }
    _filterProblem->clear();
    filter.setDirection(FrameFilter::DirectionChoice(_direction->currentIndex()));
    unsigned kinds = 0;
    // With Data and Error checked and Remote not, bits 0 and 2 are set and the mask is 5.
    for (int k = 0; k < 3; ++k)
        kinds |= _kinds[k]->isChecked() ? 1u << k : 0u;
    filter.setKinds(kinds);
    // Entry 0 is "Any module", so it gives -1 here and no module range is set; entry 1 is the
    // decoder's module 0.
    const int module = _module->currentIndex() - 1;
    if (module >= 0 && module < _decoder.modules().size())
        filter.setModule(_decoder.modules().at(module).firstId, _decoder.modules().at(module).lastId);
    _trace->setFilter(filter);
    _identifiers->setFilter(filter);
    // Redraws at once rather than at the next tick, since the models take up a filter only when
    // refreshed.
    refreshViews();
}

// Asks the driver for the state of each enabled channel and passes it to _monitor, stamped with
// the present time. Without a driver, or when the driver gives no answer for a channel, nothing is
// added.
void MonitorWindow::pollHealth()
{
    BusDriver *driver = _can->driver();
    if (!driver)
        return;
    for (int channel : _can->enabledChannels()) {
        BusHealth health;
        if (driver->health(pcanHandleOfSlot(channel), &health))
            _monitor.addHealth(channel, health, nowNs());
    }
}

void MonitorWindow::refreshViews()
{
    // Each call counts, also those from a filter change or a clear, so the polls can come closer
    // together than eight timer ticks. Polling comes before the models refresh, so a new report
    // can show in the same redraw.
    if (++_healthTick >= HealthEvery) {
        _healthTick = 0;
        pollHealth();
    }
    QScrollBar *bar = _traceView->verticalScrollBar();
    // Must be read before the refresh, because new rows raise the maximum: a bar at 500 of 500
    // follows, but after twenty more rows it could stand at 500 of 520 and look scrolled back.
    const bool following = bar->value() >= bar->maximum();
    // A user who has scrolled up to read is left in place, as is a view whose model did not
    // change.
    if (_trace->refresh() && following)
        _traceView->scrollToBottom();
    _identifiers->refresh(nowNs());
    _status->setText(tr("%1 frames, %2 shown").arg(_monitor.ring().size()).arg(_trace->rowCount()));
}

void MonitorWindow::copyRows()
{
    QVector<int> rows;
    for (const QModelIndex &index : _traceView->selectionModel()->selectedRows())
        rows << index.row();
    // The selection may list rows in the order they were picked; sorting puts the copied text in
    // trace order.
    std::sort(rows.begin(), rows.end());
    // Without a selection the clipboard keeps what it had.
    if (rows.isEmpty())
        return;
    QApplication::clipboard()->setText(_trace->rowsText(rows));
}

bool MonitorWindow::saveShown(const QString &path)
{
    QVector<QByteArray> names;
    // The position in the list is the channel slot, so every slot needs an entry. Without a namer,
    // slot 0 becomes "can0".
    for (int slot = 0; slot < _can->channelCount(); ++slot)
        names << (_namer ? _namer(slot) : QByteArray("can") + QByteArray::number(slot));
    QString problem;
    // The log wants µs: the wall clock at zero is kept in ms, hence the factor 1000. The frames
    // come from the trace model, not from _monitor.
    const bool saved = saveCandumpLog(path, _trace->frames(), names, _wallAtZeroMs * 1000, &problem);
    // After a success the text is empty, which clears the line.
    _filterProblem->setText(problem);
    return saved;
}

void MonitorWindow::askSave()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Save the shown frames"), QStringLiteral("monitor.log"),
                                                      tr("candump logs (*.log);;All files (*)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        saveShown(path);
}

// The sender panel's way out. An empty string means the frame was passed on; any other text is the
// reason for a refusal, which the panel shows in the row and which ends its repeats.
QString MonitorWindow::sendFrame(const CANMessage &frame)
{
    const QList<int> channels = _can->enabledChannels();
    if (channels.isEmpty())
        return tr("Not connected: Initialize a channel first");
    // The connected channel, as the pages send on.
    const int channel = channels.first();
    _can->send(channel, frame);
    // Tells the recorder as well; its sentFrame signal is what brings sent frames into the trace,
    // not this method.
    _recorder->frameSent(channel, frame);
    return QString();
}
