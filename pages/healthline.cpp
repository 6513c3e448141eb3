#include "pages/healthline.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace {

const QColor WarningColor(0xb0, 0x50, 0x00);

struct Paragraph
{
    QString text;
    bool warning;
};

// Rows `paragraph` needs at `width`, wrapped at word boundaries.
int rowsNeeded(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    int rows = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++rows;
    }
    layout.endLayout();
    return rows;
}

} // namespace

HealthLine::HealthLine(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("_lblHealth"));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

QSize HealthLine::sizeHint() const
{
    return QSize(0, fontMetrics().lineSpacing() * Lines);
}

QSize HealthLine::minimumSizeHint() const
{
    return sizeHint();
}

void HealthLine::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        setFixedHeight(sizeHint().height());
    QWidget::changeEvent(event);
}

void HealthLine::setLines(const QString &data, const QString &check, const QString &warning)
{
    if (data == _data && check == _check && warning == _warning)
        return;
    _data = data;
    _check = check;
    _warning = warning;
    QStringList whole;
    for (const QString &text : {data, check, warning}) {
        if (!text.isEmpty())
            whole << text;
    }
    setToolTip(whole.join(QLatin1Char('\n')));
    update();
}

void HealthLine::paintEvent(QPaintEvent *)
{
    QVector<Paragraph> paragraphs;
    if (!_data.isEmpty())
        paragraphs.append({_data, false});
    if (!_check.isEmpty())
        paragraphs.append({_check, false});
    if (!_warning.isEmpty())
        paragraphs.append({_warning, true});
    if (paragraphs.isEmpty())
        return;

    // Every text gets a row; rows left over go to the texts in order, as far
    // as each needs them.
    const int width = std::max(1, this->width());
    const QFontMetrics metrics = fontMetrics();
    QVector<int> rows(paragraphs.size(), 1);
    int left = Lines - paragraphs.size();
    for (int i = 0; i < paragraphs.size() && left > 0; ++i) {
        const int more = std::min(left, rowsNeeded(paragraphs[i].text, font(), width) - 1);
        if (more > 0) {
            rows[i] += more;
            left -= more;
        }
    }

    QPainter painter(this);
    int y = 0;
    for (int i = 0; i < paragraphs.size() && i < Lines; ++i) {
        painter.setPen(paragraphs[i].warning ? WarningColor : palette().color(QPalette::WindowText));
        QTextLayout layout(paragraphs[i].text, font());
        layout.beginLayout();
        int row = 0;
        for (QTextLine line = layout.createLine(); line.isValid() && row < rows[i]; line = layout.createLine(), ++row) {
            line.setLineWidth(width);
            const bool last = row == rows[i] - 1;
            QString piece = paragraphs[i].text.mid(line.textStart(), last ? -1 : line.textLength());
            if (last)
                piece = metrics.elidedText(piece.trimmed(), Qt::ElideRight, width);
            painter.drawText(0, y + metrics.ascent(), piece.trimmed());
            y += metrics.lineSpacing();
        }
        layout.endLayout();
    }
}
