/*
 * Turns an MQTT address into an MqttTarget, and an MqttTarget back into text for messages.
 * parseMqttUrl() takes the scheme first, since it sets TLS and the default port, then splits the
 * rest at the first '/' into the part with user, host and port and the topic prefix. Each part
 * must pass its own check before it is kept. A target is built up locally and copied out at the
 * end, so a refused address leaves the caller's *target as it was and fills *error.
 */
#include "publish/mqtturl.h"

#include <QRegularExpression>

#include <arpa/inet.h>

namespace {

const char PlainScheme[] = "mqtt://";
const char TlsScheme[] = "mqtts://";
// An MQTT topic is at most 65535 bytes; the prefix leaves room for the rest.
const int MaxPrefixBytes = 1024;

bool isHostName(const QString &host)
{
    // Labels of letters, digits and '-', joined by dots; at most 253 characters.
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return name.match(host).hasMatch();
}

bool isUserName(const QString &user)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9._~-]{1,64}$"));
    return valid.match(user).hasMatch();
}

// Levels of printable characters without the wildcards, none empty.
bool isPrefix(const QString &prefix, QString *why)
{
    // Tested first: splitting an empty text gives one empty level, so the last check would refuse
    // it too, but with a less helpful reason.
    if (prefix.isEmpty()) {
        *why = QStringLiteral("it needs a topic prefix after the host, such as /korvane");
        return false;
    }
    // Counts UTF-8 bytes, not characters: 600 times 'é' is 1200 bytes and is refused.
    if (prefix.toUtf8().size() > MaxPrefixBytes) {
        *why = QStringLiteral("its topic prefix is longer than %1 bytes").arg(MaxPrefixBytes);
        return false;
    }
    // MQTT allows wildcards in subscriptions only; a topic published to must not hold them.
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#'))) {
        *why = QStringLiteral("its topic prefix holds a wildcard (+ or #)");
        return false;
    }
    for (const QChar c : prefix) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            *why = QStringLiteral("its topic prefix holds a control character");
            return false;
        }
    }
    // "a//b" splits into "a", "" and "b", and the empty level matches QString().
    if (prefix.split(QLatin1Char('/')).contains(QString())) {
        *why = QStringLiteral("its topic prefix has an empty level (a '/' at its end or two in a row)");
        return false;
    }
    return true;
}

// `url` as messages may show it: a password in it is masked.
QString shownUrl(const QString &url)
{
    const int scheme = url.indexOf(QStringLiteral("://"));
    const int start = scheme < 0 ? 0 : scheme + 3;
    int end = url.indexOf(QLatin1Char('/'), start);
    if (end < 0)
        end = url.size();
    const int at = url.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start)
        return url;
    // A first colon behind the '@' belongs to the port, as in "ann@host:1883", and nothing is
    // masked.
    const int colon = url.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at)
        return url;
    return url.left(colon) + QStringLiteral(":***") + url.mid(at);
}

} // namespace

QString MqttTarget::text() const
{
    // An IPv6 host is stored without brackets; they come back here so that its colons stay apart
    // from the port's.
    const QString shownHost = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    // The port is written even when it is the default. One arg() call fills all places in a single
    // pass, so a '%1' inside the prefix is not replaced in turn.
    return QStringLiteral("%1%2%3:%4/%5")
        .arg(QLatin1String(tls ? TlsScheme : PlainScheme), user.isEmpty() ? QString() : user + QLatin1Char('@'),
             shownHost, QString::number(port), prefix);
}

bool parseMqttUrl(const QString &url, MqttTarget *target, QString *error)
{
    MqttTarget t;
    QString rest;
    if (url.startsWith(QLatin1String(PlainScheme))) {
        rest = url.mid(int(qstrlen(PlainScheme)));
    } else if (url.startsWith(QLatin1String(TlsScheme))) {
        t.tls = true;
        t.port = MqttTarget::TlsPort;
        rest = url.mid(int(qstrlen(TlsScheme)));
    } else {
        *error = QStringLiteral("'%1' is no MQTT address: use mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...")
                     .arg(shownUrl(url));
        return false;
    }
    const auto bad = [&](const QString &why) {
        *error = QStringLiteral("bad MQTT address '%1': %2").arg(shownUrl(url), why);
        return false;
    };

    const int slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash < 0 ? rest : rest.left(slash);
    const QString prefix = slash < 0 ? QString() : rest.mid(slash + 1);

    const int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QString user = authority.left(at);
        // isUserName() would refuse the ':' as well; testing it first lets the message say where a
        // password belongs.
        if (user.contains(QLatin1Char(':')))
            return bad(QStringLiteral("a password is never given in the address: use --mqtt-password-file "
                                      "or KORVANE_MQTT_PASSWORD"));
        if (!isUserName(user))
            return bad(QStringLiteral("the user name must be 1 to 64 letters, digits or . _ ~ -"));
        t.user = user;
        authority = authority.mid(at + 1);
    }

    QString host = authority;
    QString portText;
    if (authority.startsWith(QLatin1Char('['))) {
        const int close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            return bad(QStringLiteral("an IPv6 address needs its closing ']'"));
        // "[::1]:8883" has close at 4, so the host is "::1" and portText "8883".
        host = authority.mid(1, close - 1);
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return bad(QStringLiteral("unexpected text after the IPv6 address"));
            portText = after.mid(1);
        }
        in6_addr address;
        if (inet_pton(AF_INET6, host.toLatin1().constData(), &address) != 1)
            return bad(QStringLiteral("'%1' is no IPv6 address").arg(host));
    } else {
        // Without brackets the first colon ends the host. "a:1:2" leaves "1:2" as the port, which
        // is then refused as no number.
        const int colon = authority.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            host = authority.left(colon);
            portText = authority.mid(colon + 1);
        }
        if (host.isEmpty())
            return bad(QStringLiteral("it names no host"));
        if (!isHostName(host))
            return bad(QStringLiteral("'%1' is no host name or address").arg(host));
    }
    // Catches "host:" and "[::1]:". A plain "[::1]" also has colons but ends with ']', so it keeps
    // the default port.
    if (authority.contains(QLatin1Char(':')) && portText.isEmpty() && !authority.endsWith(QLatin1Char(']')))
        return bad(QStringLiteral("the port after ':' is missing"));
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok, 10);
        // toUInt() accepts a leading '+', hence the extra test. The range is checked before the
        // cast, where 65536 would wrap to 0.
        if (!ok || port < 1 || port > 65535 || portText.startsWith(QLatin1Char('+')))
            return bad(QStringLiteral("the port must be a number from 1 to 65535"));
        t.port = quint16(port);
    }
    t.host = host;

    QString why;
    if (!isPrefix(prefix, &why))
        return bad(why);
    t.prefix = prefix;
    *target = t;
    return true;
}
