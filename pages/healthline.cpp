#include "pages/healthline.h"

namespace {
const char WarningColor[] = "#b05000";
}

HealthLine::HealthLine(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("_lblHealth"));
    setWordWrap(true);
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void HealthLine::setLines(const QString &data, const QString &check, const QString &warning)
{
    if (data == _data && check == _check && warning == _warning)
        return;
    _data = data;
    _check = check;
    _warning = warning;
    QString html = data.toHtmlEscaped();
    if (!check.isEmpty())
        html += QStringLiteral("<br>") + check.toHtmlEscaped();
    if (!warning.isEmpty())
        html += QStringLiteral("<br><span style=\"color:%1\">%2</span>")
                    .arg(QLatin1String(WarningColor), warning.toHtmlEscaped());
    setText(html);
}
