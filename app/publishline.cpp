/*
 * Polls the publisher's status on a timer and writes it into a label whose size is fixed first and
 * whose text is filled in before the first tick.
 */
#include "app/publishline.h"

#include "publish/mqttpublisher.h"

#include <QTimer>

namespace {
// Room for the line wrapped once: a long refusal reason.
const int TextLines = 2;
}

PublishLine::PublishLine(const MqttPublisher *publisher, QWidget *parent)
    : QLabel(parent), _publisher(publisher), _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("_lblPublish"));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFixedHeight(fontMetrics().lineSpacing() * TextLines + contentsMargins().top() + contentsMargins().bottom());
    // With the width hint ignored, a long target wraps or is cut instead of widening the page.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _timer->setInterval(RefreshMs);
    connect(_timer, &QTimer::timeout, this, &PublishLine::refresh);
    _timer->start();
    refresh();
}

void PublishLine::refresh()
{
    const MqttPublisher::Status s = _publisher->status();
    const QString text = tr("MQTT %1: %2; %3 sent, %4 dropped")
                             .arg(_publisher->target().text(), MqttPublisher::stateText(s))
                             .arg(s.sent)
                             .arg(s.dropped);
    if (text == this->text())
        return;
    setText(text);
    // Holds the whole text where the fixed height cuts it.
    setToolTip(text);
}
