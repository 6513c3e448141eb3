#pragma once

#include <QLabel>

class MqttPublisher;
class QTimer;

// The publisher's line on the bus page, shown only when publishing:
// "MQTT mqtt://host:1883/korvane: connected; 1520 sent, 0 dropped". Of a
// fixed height, so nothing below it moves when its text changes. Reads the
// publisher's status once a second. GUI thread only.
class PublishLine : public QLabel
{
    Q_OBJECT

public:
    static const int RefreshMs = 1000;

    // `publisher` is not owned and outlives the line.
    explicit PublishLine(const MqttPublisher *publisher, QWidget *parent = nullptr);

    void refresh();

private:
    const MqttPublisher *_publisher;
    QTimer *_timer;
};
