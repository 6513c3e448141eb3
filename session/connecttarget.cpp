/*
 * Turns the text given to --connect into a channel slot and a bit rate. parseConnectTarget()
 * judges the text alone, and chooseConnectChannel() then matches its result against the slots that
 * are there; only the ConnectTarget passes between them. Both tell failure by their return value
 * and put one line in `error`, which must not be null and is left alone on success.
 */
#include "session/connecttarget.h"

#include "can/bitrates.h"

#include <QRegularExpression>

namespace {
const int MaxChannels = 16;

// Slots count from 0 but are shown from 1: slots 0 and 2 with the single name can0 read "1 (can0),
// 3".
QString channelList(const QVector<QByteArray> &names, const QList<int> &available)
{
    QStringList shown;
    for (int slot : available) {
        const QByteArray name = slot < names.size() ? names.at(slot) : QByteArray();
        shown << (name.isEmpty() ? QString::number(slot + 1)
                                 : QStringLiteral("%1 (%2)").arg(slot + 1).arg(QString::fromLatin1(name)));
    }
    return shown.isEmpty() ? QStringLiteral("none") : shown.join(QStringLiteral(", "));
}
} // namespace

bool parseConnectTarget(const QString &text, ConnectTarget *target, QString *error)
{
    // Filled apart from `target`, which stays untouched when any part is bad.
    ConnectTarget t;
    const int at = text.indexOf(QLatin1Char('@'));
    t.channel = at < 0 ? text : text.left(at);
    if (at >= 0) {
        const QString rateName = text.mid(at + 1);
        const BitRate *rate = BitRates::ofName(rateName);
        if (!rate) {
            *error = QStringLiteral("bad --connect rate '%1': use %2").arg(rateName, BitRates::namesText());
            return false;
        }
        t.rate = rate->bus.value;
    }
    // A number or an interface name as the kernel allows them.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_.\\-]{0,15}$"));
    // An empty channel passes, so that "@1M" can leave the choice open.
    if (!valid.match(t.channel).hasMatch()) {
        *error = QStringLiteral("bad --connect channel '%1': give its number (1, 2, ...) or its name (can0)")
                     .arg(t.channel);
        return false;
    }
    *target = t;
    return true;
}

int chooseConnectChannel(const ConnectTarget &target, const QVector<QByteArray> &names, const QList<int> &available,
                         int fallback, QString *error)
{
    if (target.channel.isEmpty()) {
        if (available.contains(fallback))
            return fallback;
        if (!available.isEmpty())
            return available.first();
        *error = QStringLiteral("--connect: no channel is there to connect to");
        return -1;
    }
    bool isNumber = false;
    const int number = target.channel.toInt(&isNumber, 10);
    int slot = -1;
    // Only 1 to 16 count as numbers, so 2 gives slot 1; 0 or 17 is looked up as a name instead.
    if (isNumber && number >= 1 && number <= MaxChannels) {
        slot = number - 1;
    } else {
        // Should two slots carry the same name, the later one is taken.
        for (int i = 0; i < names.size(); ++i) {
            if (QString::fromLatin1(names.at(i)) == target.channel)
                slot = i;
        }
    }
    if (slot < 0 || !available.contains(slot)) {
        *error = QStringLiteral("--connect: channel '%1' is not there (available: %2)")
                     .arg(target.channel, channelList(names, available));
        return -1;
    }
    return slot;
}
