#pragma once

#include <QString>
#include <QtGlobal>

// Where readings are published: mqtt://[USER@]HOST[:PORT]/PREFIX, or
// mqtts:// for TLS. A password never rides in the address: it comes from a
// file or the environment (see MqttPublisher::Config).
struct MqttTarget
{
    static const quint16 PlainPort = 1883;
    static const quint16 TlsPort = 8883;

    bool tls = false;
    QString user; // empty: no user name
    QString host; // a name, an IPv4 address or an IPv6 address without brackets
    quint16 port = PlainPort;
    QString prefix; // topic levels without a leading or trailing '/': "korvane/rig1"

    // The address as the user gave it, without a password: for messages.
    QString text() const;
};

// Reads `url`; false with a one-line *error (naming what is wrong) when it
// is not a usable address.
bool parseMqttUrl(const QString &url, MqttTarget *target, QString *error);
