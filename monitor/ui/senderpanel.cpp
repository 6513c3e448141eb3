/*
 * Holds rows of hand-entered CAN frames and sends them once or at a period. pressSend() checks a
 * row, asks first if the frame would configure modules, then sends it or hands it to _schedule. A
 * single-shot timer drives the repeats: sendDue() sends what is due and scheduleNext() arms the
 * timer for the next due time. A row's handle ties it to its repeat and is 0 when it has none, so
 * code that stops a repeat must also zero the handle.
 */
#include "monitor/ui/senderpanel.h"

#include "can/clock.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {
const qint64 NsPerMs = 1000000;
const int MaxRows = 16;
}

SenderPanel::SenderPanel(SendFunction send, KindsFunction presentKinds, Clock *clock, QWidget *parent)
    : QWidget(parent), _send(std::move(send)), _presentKinds(std::move(presentKinds)),
      _clock(clock ? clock : Clock::system())
{
    _ask = [this](const QString &question) {
        return QMessageBox::question(this, tr("Send frame"), question) == QMessageBox::Yes;
    };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _rowsLayout = new QVBoxLayout;
    column->addLayout(_rowsLayout);
    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(tr("Add row"), this);
    add->setObjectName(QStringLiteral("_pbAddSendRow"));
    auto *stop = new QPushButton(tr("Stop all"), this);
    stop->setObjectName(QStringLiteral("_pbStopAll"));
    buttons->addWidget(add);
    buttons->addWidget(stop);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, &SenderPanel::addRow);
    connect(stop, &QPushButton::clicked, this, &SenderPanel::stopAll);
    // Single shot, because the wait differs from one due time to the next; scheduleNext() arms it
    // anew each time.
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &SenderPanel::sendDue);
    addRow();
}

void SenderPanel::addRow()
{
    if (_rows.size() >= MaxRows)
        return;
    Row row;
    auto *line = new QHBoxLayout;
    row.identifier = new QLineEdit(this);
    row.identifier->setPlaceholderText(tr("Identifier (hex)"));
    row.identifier->setMaximumWidth(110);
    row.extended = new QCheckBox(tr("29-bit"), this);
    row.data = new QLineEdit(this);
    row.data->setPlaceholderText(tr("Data: 0-8 bytes hex, e.g. 01 02 A0"));
    row.remote = new QCheckBox(tr("Remote"), this);
    row.period = new QLineEdit(this);
    row.period->setPlaceholderText(tr("once"));
    row.period->setToolTip(tr("Empty: send once; a number: every so many ms"));
    row.period->setMaximumWidth(70);
    row.send = new QPushButton(tr("Send"), this);
    row.send->setMinimumWidth(row.send->fontMetrics().horizontalAdvance(tr("Start")) + 24);
    // A fixed width: a refusal appears without moving anything.
    row.problem = new QLabel(this);
    row.problem->setFixedWidth(330);
    row.problem->setStyleSheet(QStringLiteral("color: #b00020"));
    line->addWidget(row.identifier);
    line->addWidget(row.extended);
    line->addWidget(row.data, 1);
    line->addWidget(row.remote);
    line->addWidget(new QLabel(tr("every (ms)"), this));
    line->addWidget(row.period);
    line->addWidget(row.send);
    line->addWidget(row.problem);
    _rowsLayout->addLayout(line);
    // The lambdas keep the index and not a reference, since appending to _rows can move the rows
    // in memory. Rows are only ever appended here, so an index stays right.
    const int index = _rows.size();
    _rows.append(row);
    connect(row.send, &QPushButton::clicked, this, [this, index] { pressSend(index); });
    connect(row.period, &QLineEdit::textChanged, this, [this, index] {
        Row &r = _rows[index];
        // While the row repeats its button reads "Stop", and setRow() changing the period text
        // must not overwrite that.
        if (!r.handle)
            r.send->setText(r.period->text().trimmed().isEmpty() ? tr("Send") : tr("Start"));
    });
}

// Fills in the inputs only and sends nothing. `row` must be an existing row, as it is not checked.
void SenderPanel::setRow(int row, const SendForm &form)
{
    Row &r = _rows[row];
    r.identifier->setText(form.identifier);
    r.extended->setChecked(form.extended);
    r.data->setText(form.data);
    r.remote->setChecked(form.remote);
    r.period->setText(form.periodMs);
}

QString SenderPanel::rowProblem(int row) const
{
    return _rows.at(row).problem->text();
}

bool SenderPanel::isRepeating(int row) const
{
    return _rows.at(row).handle != 0;
}

SendForm SenderPanel::formOf(const Row &row) const
{
    SendForm form;
    form.identifier = row.identifier->text();
    form.extended = row.extended->isChecked();
    form.data = row.data->text();
    form.remote = row.remote->isChecked();
    form.periodMs = row.period->text();
    return form;
}

// Locks the inputs during a repeat, since edits would not reach the frame already handed to
// _schedule. The button stays enabled, as it is the way to stop.
void SenderPanel::showRepeating(Row &row, bool repeating)
{
    for (QWidget *w : {static_cast<QWidget *>(row.identifier), static_cast<QWidget *>(row.extended),
                       static_cast<QWidget *>(row.data), static_cast<QWidget *>(row.remote),
                       static_cast<QWidget *>(row.period)})
        w->setEnabled(!repeating);
    row.send->setText(repeating ? tr("Stop") : row.period->text().trimmed().isEmpty() ? tr("Send") : tr("Start"));
}

// One button, three uses: it stops a running repeat, sends once, or starts a repeat.
void SenderPanel::pressSend(int index)
{
    Row &row = _rows[index];
    if (row.handle) {
        _schedule.stop(row.handle);
        row.handle = 0;
        showRepeating(row, false);
        // The timer may have been armed for the repeat just stopped, so it is set again for those
        // that remain.
        scheduleNext();
        return;
    }
    SendRow checked;
    const QString problem = checkSendForm(formOf(row), &checked);
    // Set in either case, so a form that passes clears an earlier refusal.
    row.problem->setText(problem);
    if (!problem.isEmpty())
        return;
    // Asked before anything goes out, and for a repeat only at its start, not for each frame.
    if (configuresModules(checked.frame, _presentKinds ? _presentKinds() : QVector<int>())
        && !_ask(configuresModulesQuestion()))
        return;
    if (checked.periodMs == 0) {
        row.problem->setText(_send(checked.frame));
        return;
    }
    row.handle = _schedule.start(checked, _clock->nowNs());
    showRepeating(row, true);
    // Sends whatever is due without waiting for the timer, and arms the timer. If the frame is
    // refused, the repeat ends again right here.
    sendDue();
}

void SenderPanel::sendDue()
{
    for (const CANMessage &frame : _schedule.takeDue(_clock->nowNs())) {
        const QString problem = _send(frame);
        if (!problem.isEmpty()) {
            // A repeat that cannot go out stops, and says why.
            for (Row &row : _rows) {
                // One refusal ends all running repeats, not just the one whose frame was refused,
                // and each of their rows shows the reason.
                if (row.handle && !_schedule.isRunning(row.handle))
                    continue;
                if (row.handle) {
                    _schedule.stop(row.handle);
                    row.handle = 0;
                    showRepeating(row, false);
                    row.problem->setText(problem);
                }
            }
            // The other frames due in this round are dropped, as their repeats have just been
            // stopped.
            break;
        }
    }
    scheduleNext();
}

void SenderPanel::scheduleNext()
{
    const qint64 next = _schedule.nextDueNs();
    // A negative time means that no repeat is left.
    if (next < 0) {
        _timer.stop();
        return;
    }
    const qint64 waitNs = std::max<qint64>(0, next - _clock->nowNs());
    // Rounds up to whole ms: 1,200,000 ns becomes 2 ms. Rounded down to 1 ms, the timer could fire
    // before the frame is due. An overdue frame gives 0 and goes out as soon as the event loop
    // runs.
    _timer.start(int((waitNs + NsPerMs - 1) / NsPerMs));
}

// Ends every repeat and frees the inputs of all rows; the problem texts stay as they are.
void SenderPanel::stopAll()
{
    _schedule.stopAll();
    for (Row &row : _rows) {
        row.handle = 0;
        showRepeating(row, false);
    }
    _timer.stop();
}
