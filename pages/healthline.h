#pragma once

#include <QString>
#include <QWidget>

// The compact health line under a device page's settings: the data rate
// against the announced one, what was last sent and whether it took, and an
// overlap warning. Its height is fixed (Lines rows of text, empty or not), so
// nothing around it moves when a text comes, goes or grows: a text wraps
// within its rows and is elided at their end, whole in the tool tip. It asks
// for no width of its own. Repainted only when a text changed.
class HealthLine : public QWidget
{
    Q_OBJECT

public:
    static const int Lines = 4;

    explicit HealthLine(QWidget *parent = nullptr);
    void setLines(const QString &data, const QString &check, const QString &warning);

    QString dataText() const { return _data; }
    QString checkText() const { return _check; }
    QString warningText() const { return _warning; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString _data;
    QString _check;
    QString _warning;
};
