#pragma once

#include <QByteArray>

// Where the feed hands its messages: the publisher, or a test's list.
class MessageSink
{
public:
    virtual ~MessageSink() = default;
    // Must return at once: the caller is the window or the bus path.
    virtual void publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain) = 0;
};
