#pragma once

#include "monitor/framesender.h"

#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>

class Clock;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The sender: rows of identifier, 29-bit, data, remote and period (empty:
// once), each with its Send (Start/Stop when it repeats) and the word that
// refuses it; "Add row" and "Stop all". The rules are framesender.h's.
class SenderPanel : public QWidget
{
    Q_OBJECT

public:
    // Sends `frame`; the empty string, or why it could not ("Not connected").
    using SendFunction = std::function<QString(const CANMessage &frame)>;
    using KindsFunction = std::function<QVector<int>()>;
    using AskFunction = std::function<bool(const QString &question)>;

    // `clock` (not owned; null: the system clock) times the repeats.
    SenderPanel(SendFunction send, KindsFunction presentKinds, Clock *clock, QWidget *parent = nullptr);

    // Replaces the confirmation box (tests).
    void setAsk(AskFunction ask) { _ask = std::move(ask); }
    int rowCount() const { return _rows.size(); }
    void addRow();
    // Fills row `row` (tests and the first row's example).
    void setRow(int row, const SendForm &form);
    // What row `row` refused it with, empty when fine.
    QString rowProblem(int row) const;
    // Presses the row's Send / Start / Stop.
    void pressSend(int row);
    bool isRepeating(int row) const;
    // Sends what is due now; the timer calls it.
    void sendDue();
    void stopAll();

private:
    struct Row
    {
        QLineEdit *identifier;
        QCheckBox *extended;
        QLineEdit *data;
        QCheckBox *remote;
        QLineEdit *period;
        QPushButton *send;
        QLabel *problem;
        int handle = 0; // of the schedule while repeating
    };
    SendForm formOf(const Row &row) const;
    void showRepeating(Row &row, bool repeating);
    void scheduleNext();

    SendFunction _send;
    KindsFunction _presentKinds;
    AskFunction _ask;
    Clock *_clock;
    SendSchedule _schedule;
    QTimer _timer;
    QVector<Row> _rows;
    QVBoxLayout *_rowsLayout;
};
