#include "pages/scrollcolumn.h"

#include <QBoxLayout>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

// Rows of text the column keeps in view however short the window.
const int MinimumVisibleLines = 4;

} // namespace

ScrollColumn *ScrollColumn::wrap(QWidget *column)
{
    QWidget *page = column->parentWidget();
    auto *layout = page ? qobject_cast<QBoxLayout *>(page->layout()) : nullptr;
    const int index = layout ? layout->indexOf(column) : -1;
    if (index < 0)
        return nullptr;
    const int stretch = layout->stretch(index);
    layout->removeWidget(column);
    auto *area = new ScrollColumn(column, page);
    layout->insertWidget(index, area, stretch);
    return area;
}

ScrollColumn::ScrollColumn(QWidget *column, QWidget *parent)
    : QScrollArea(parent), _column(column)
{
    setObjectName(column->objectName() + QStringLiteral("Scroll"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    const bool hidden = column->isHidden();
    setWidget(column);
    // setWidget shows the column; keep it as it was.
    column->setHidden(hidden);
    setHidden(hidden);
    column->installEventFilter(this);
}

int ScrollColumn::barWidth() const
{
    return verticalScrollBar()->sizeHint().width();
}

bool ScrollColumn::needsBar() const
{
    // As the scroll area decides: a column whose height follows its width (a
    // wrapped line) needs that height at the width it is given.
    int needed = _column->minimumSizeHint().height();
    if (_column->hasHeightForWidth())
        needed = std::max(needed, _column->heightForWidth(_column->sizeHint().width()));
    return height() < needed;
}

QSize ScrollColumn::sizeHint() const
{
    const QSize column = _column->sizeHint();
    return QSize(column.width() + (_barShown ? barWidth() : 0), column.height());
}

QSize ScrollColumn::minimumSizeHint() const
{
    return QSize(sizeHint().width(), fontMetrics().height() * MinimumVisibleLines);
}

bool ScrollColumn::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _column) {
        switch (event->type()) {
        case QEvent::ShowToParent:
            show();
            break;
        case QEvent::HideToParent:
            hide();
            break;
        case QEvent::LayoutRequest:
            // A label's new text relays the column out many times a second; if the column
            // still asks for the same size, the page's layout would come out the same.
            tellLayout(false);
            break;
        default:
            break;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void ScrollColumn::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // The bar's width is asked for only while the bar shows, so a column that
    // fits looks as it did without the scroll area.
    const bool shown = needsBar();
    if (shown != _barShown) {
        _barShown = shown;
        tellLayout(true);
    }
}

void ScrollColumn::tellLayout(bool always)
{
    const QSize hint = sizeHint();
    const QSize minimum = minimumSizeHint();
    if (!always && hint == _toldHint && minimum == _toldMinimum)
        return;
    _toldHint = hint;
    _toldMinimum = minimum;
    updateGeometry();
}
