/*
 * Paints a stored picture beneath each registered label, driven by an event filter on the labels
 * and their ancestors. An entry is either without a copy or has one and an opaque label; copy,
 * flag and attribute must change together, since Qt paints nothing beneath an opaque label. Paint
 * events draw the copy and then reach the label, while events that may alter the background
 * discard copies. The owner has to call prepare() for new ones to be taken.
 */
#include "readingbackdrops.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

namespace {

// What can change the pixels under a label without a paint of the label telling us.
bool changesBackdrop(QEvent::Type type)
{
    switch (type) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::ZOrderChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::WindowStateChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ContentsRectChange:
    case QEvent::ScreenChangeInternal:
        return true;
    default:
        return false;
    }
}

} // namespace

ReadingBackdrops::ReadingBackdrops(QObject *parent) : QObject(parent) {}

void ReadingBackdrops::add(QLabel *label)
{
    Entry entry;
    entry.label = label;
    _entries.append(entry);
    label->installEventFilter(this);
    watchAncestors(label->parentWidget());
}

// Changes above a label, such as a moved group box, do not all send the label an event, so the
// whole parent chain is watched.
void ReadingBackdrops::watchAncestors(QWidget *widget)
{
    // Installing twice keeps one filter.
    for (; widget; widget = widget->parentWidget())
        widget->installEventFilter(this);
}

bool ReadingBackdrops::holdsCopy(const QLabel *label) const
{
    for (const Entry &entry : _entries) {
        if (entry.label == label)
            return entry.valid;
    }
    return false;
}

// Clearing the attribute makes Qt paint the background again. The label may already be deleted,
// which leaves a null pointer in its entry.
void ReadingBackdrops::drop(Entry &entry)
{
    entry.valid = false;
    entry.copy = QPixmap();
    if (entry.label)
        entry.label->setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ReadingBackdrops::dropAll()
{
    for (Entry &entry : _entries)
        drop(entry);
}

void ReadingBackdrops::prepare()
{
    for (Entry &entry : _entries) {
        // A hidden or empty label stays without a copy and is tried again at the next call.
        if (!entry.valid && entry.label && entry.label->isVisible() && !entry.label->size().isEmpty())
            take(entry);
    }
}

void ReadingBackdrops::take(Entry &entry)
{
    QLabel *label = entry.label;
    QWidget *window = label->window();
    if (!window->isVisible())
        return;
    // Its ancestors may have changed since it was added.
    watchAncestors(label->parentWidget());
    const qreal ratio = label->devicePixelRatioF();
    // The copy is sized in device pixels: a 100 by 20 label at ratio 1.5 needs 150 by 30.
    QPixmap copy(label->size() * ratio);
    copy.setDevicePixelRatio(ratio);
    // The window painted as the screen shows it there, less the label itself.
    _taking = label;
    // The region picks the label's rectangle in window coordinates, and the empty target offset
    // puts it at the copy's origin.
    window->render(&copy, QPoint(), QRegion(QRect(label->mapTo(window, QPoint()), label->size())),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    _taking = nullptr;
    entry.copy = copy;
    entry.valid = true;
    // Set only once the copy is complete, because from here on the label must cover its own
    // background.
    label->setAttribute(Qt::WA_OpaquePaintEvent, true);
}

bool ReadingBackdrops::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Paint) {
        // Swallowing this paint keeps the label's current text out of its copy.
        if (watched == _taking)
            return true;
        for (Entry &entry : _entries) {
            if (entry.label != watched || !entry.valid)
                continue;
            if (entry.copy.size() != entry.label->size() * entry.label->devicePixelRatioF()) {
                // Never painted over a copy of another size: the next paint is Qt's own.
                drop(entry);
                // The label is no longer opaque, so the repaint requested here includes what lies
                // beneath it.
                entry.label->update();
                break;
            }
            // The painter ends with this block, before the label opens its own on the same widget.
            QPainter painter(entry.label);
            painter.drawPixmap(0, 0, entry.copy);
            break;
        }
        // Letting the event through has the label draw its text over the copy.
        return false;
    }
    if (changesBackdrop(type)) {
        // A label's own event costs only its copy. Entries do not record their ancestors, so an
        // event from above drops them all.
        bool isLabel = false;
        for (Entry &entry : _entries) {
            if (entry.label == watched) {
                drop(entry);
                isLabel = true;
            }
        }
        // Above the labels: every copy may have changed.
        if (!isLabel)
            dropAll();
    }
    return false;
}
