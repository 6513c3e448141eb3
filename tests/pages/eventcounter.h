#pragma once

#include <QEvent>
#include <QObject>

// Counts the events of one type the objects it is installed on are sent.
class EventCounter : public QObject
{
public:
    explicit EventCounter(QEvent::Type type) : _type(type) {}

    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == _type)
            ++count;
        return false;
    }

private:
    QEvent::Type _type;
};
