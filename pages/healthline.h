#pragma once

#include <QLabel>

// The compact health line under a device page's settings: the data rate
// against the announced one, what was last sent and whether it took, and an
// overlap warning. Rewritten only when a text changed.
class HealthLine : public QLabel
{
    Q_OBJECT

public:
    explicit HealthLine(QWidget *parent = nullptr);
    void setLines(const QString &data, const QString &check, const QString &warning);

    QString dataText() const { return _data; }
    QString checkText() const { return _check; }
    QString warningText() const { return _warning; }

private:
    QString _data;
    QString _check;
    QString _warning;
};
