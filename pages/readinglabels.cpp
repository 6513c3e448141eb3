#include "pages/readinglabels.h"

#include "plot/numberglyphs.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

namespace {

// What can change the size a label would be laid out at, besides its text.
bool changesLayout(QEvent::Type type)
{
    switch (type) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ContentsRectChange:
    case QEvent::ScreenChangeInternal:
        return true;
    default:
        return false;
    }
}

// What can change the pixels under a label without a paint of the label telling
// us: whatever changes its layout, and these.
bool changesBackdrop(QEvent::Type type)
{
    switch (type) {
    case QEvent::Move:
    case QEvent::ZOrderChange:
    case QEvent::PaletteChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::WindowStateChange:
        return true;
    default:
        return changesLayout(type);
    }
}

bool isNumberChar(QChar c)
{
    return c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char(' ');
}

// Whether `after` is laid out as wide as `before` in a font whose digits are alike:
// the same text but for digits, each between number characters or at an end.
bool sameWidth(const QString &before, const QString &after)
{
    if (before.size() != after.size())
        return false;
    for (int i = 0; i < before.size(); ++i) {
        if (before.at(i) == after.at(i))
            continue;
        const QChar a = before.at(i);
        const QChar b = after.at(i);
        if (a.unicode() > '9' || a.unicode() < '0' || b.unicode() > '9' || b.unicode() < '0')
            return false;
        // Kerning and joining were checked between number characters only.
        if (i > 0 && (!isNumberChar(before.at(i - 1)) || !isNumberChar(after.at(i - 1))))
            return false;
        if (i + 1 < before.size() && (!isNumberChar(before.at(i + 1)) || !isNumberChar(after.at(i + 1))))
            return false;
    }
    return true;
}

} // namespace

ReadingLabels::ReadingLabels(QObject *parent) : QObject(parent) {}

void ReadingLabels::add(QLabel *label)
{
    Entry entry;
    entry.label = label;
    _entries.append(entry);
    label->installEventFilter(this);
    watchAncestors(label->parentWidget());
}

void ReadingLabels::watchAncestors(QWidget *widget)
{
    // Installing twice keeps one filter.
    for (; widget; widget = widget->parentWidget())
        widget->installEventFilter(this);
}

const ReadingLabels::Entry *ReadingLabels::entryFor(const QObject *label) const
{
    for (const Entry &entry : _entries) {
        if (entry.label == label)
            return &entry;
    }
    return nullptr;
}

ReadingLabels::Entry *ReadingLabels::entryFor(const QObject *label)
{
    return const_cast<Entry *>(static_cast<const ReadingLabels *>(this)->entryFor(label));
}

bool ReadingLabels::holdsCopy(const QLabel *label) const
{
    const Entry *entry = entryFor(label);
    return entry && entry->valid;
}

bool ReadingLabels::holdsSize(const QLabel *label) const
{
    const Entry *entry = entryFor(label);
    return entry && entry->held;
}

void ReadingLabels::drop(Entry &entry)
{
    entry.valid = false;
    entry.copy = QPixmap();
    if (entry.label)
        entry.label->setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ReadingLabels::dropAll()
{
    for (Entry &entry : _entries)
        drop(entry);
}

void ReadingLabels::prepare()
{
    for (Entry &entry : _entries) {
        if (!entry.label || !entry.label->isVisible() || entry.label->size().isEmpty())
            continue;
        if (!entry.held && entry.settled)
            hold(entry, true);
        if (!entry.valid)
            take(entry);
    }
}

// Held at the size it asks for, a label offers its box's layout the same
// minimum and hint as before and a maximum it was not given more than, so the
// box and everything around it are laid out as before. Only a label laid out at
// that size (nothing stretched it) and whose text sets its size is held.
void ReadingLabels::hold(Entry &entry, bool laidOut)
{
    QLabel *label = entry.label;
    const QSize hint = label->sizeHint();
    if (label->wordWrap() || label->textFormat() == Qt::RichText || label->hasScaledContents()
        || label->minimumSizeHint() != hint
        || (laidOut && (label->height() != hint.height() || label->width() < hint.width()))
        || label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored
        || label->sizePolicy().verticalPolicy() == QSizePolicy::Ignored
        || !ostrel::NumberGlyphs::shared(label->font(), label).digitsAlike())
        return;
    entry.minimum = label->minimumSize();
    entry.maximum = label->maximumSize();
    entry.held = true;
    label->setFixedSize(hint);
}

void ReadingLabels::letGo(Entry &entry)
{
    if (!entry.held)
        return;
    entry.held = false;
    entry.settled = false;
    if (QLabel *label = entry.label) {
        label->setMinimumSize(entry.minimum);
        label->setMaximumSize(entry.maximum);
    }
}

void ReadingLabels::setText(QLabel *label, const QString &text)
{
    Entry *entry = entryFor(label);
    if (entry && entry->held && !sameWidth(label->text(), text)) {
        // Another width: held again at the size the new text asks for, in the
        // same layout pass the new size needs anyway. Nothing around it changed
        // since it was laid out at its size (that would have let it go).
        letGo(*entry);
        label->setText(text);
        hold(*entry, false);
        entry->settled = entry->held;
        return;
    }
    label->setText(text);
}

void ReadingLabels::take(Entry &entry)
{
    QLabel *label = entry.label;
    QWidget *window = label->window();
    if (!window->isVisible())
        return;
    // Its ancestors may have changed since it was added.
    watchAncestors(label->parentWidget());
    const qreal ratio = label->devicePixelRatioF();
    QPixmap copy(label->size() * ratio);
    copy.setDevicePixelRatio(ratio);
    // The window painted as the screen shows it there, less the label itself.
    _taking = label;
    window->render(&copy, QPoint(), QRegion(QRect(label->mapTo(window, QPoint()), label->size())),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    _taking = nullptr;
    entry.copy = copy;
    entry.valid = true;
    label->setAttribute(Qt::WA_OpaquePaintEvent, true);
}

bool ReadingLabels::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Paint) {
        if (watched == _taking)
            return true;
        Entry *entry = entryFor(watched);
        if (!entry)
            return false;
        entry->settled = true;
        if (!entry->valid)
            return false;
        if (entry->copy.size() != entry->label->size() * entry->label->devicePixelRatioF()) {
            // Never painted over a copy of another size: the next paint is Qt's own.
            drop(*entry);
            entry->label->update();
            return false;
        }
        QPainter painter(entry->label);
        painter.drawPixmap(0, 0, entry->copy);
        return false;
    }
    if (changesBackdrop(type)) {
        Entry *entry = entryFor(watched);
        if (entry) {
            drop(*entry);
            if (type == QEvent::Move || type == QEvent::Resize)
                entry->settled = false;
            // Its own resize is the layout's or the hold's doing, not a new space.
            if (changesLayout(type) && type != QEvent::Resize)
                letGo(*entry);
        } else {
            // Above the labels: every copy may have changed, and a new space lets every label go.
            dropAll();
            if (changesLayout(type)) {
                for (Entry &each : _entries)
                    letGo(each);
            }
        }
    }
    return false;
}
