#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QVector>

class QLabel;
class QString;
class QWidget;

// Reading labels, given new texts many times a second, without the work Qt's
// see-through, self-sizing labels cost for each one, and with the same pixels
// and layout:
// - a label paints a copy of what lies under it and counts as opaque, so the
//   group box beneath (its frame and title, through the style) is not painted
//   again for every text. The copy is taken before new texts are set
//   (`prepare`), once things have settled; any change of place, size, palette,
//   style, font or activation on the label or above it drops it, and the label
//   is painted the usual way until the next one;
// - a label whose size is what it asks for is held at that size, so a new text
//   does not lay its box, the settings column and the page out again, as long
//   as the text keeps its width (only digits changed, in a font whose digits are
//   all alike); any other text, and any resize above the label, lets it go.
// For plain single-line labels no other widget overlaps.
class ReadingLabels : public QObject
{
    Q_OBJECT

public:
    explicit ReadingLabels(QObject *parent = nullptr);

    void add(QLabel *label);
    // Before new texts are set: takes the copies that are missing and holds the
    // labels that have settled, for labels on screen.
    void prepare();
    void setText(QLabel *label, const QString &text);

    // For tests.
    bool holdsCopy(const QLabel *label) const;
    bool holdsSize(const QLabel *label) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        QPointer<QLabel> label;
        QPixmap copy;
        bool valid = false;
        // Held at its size; the sizes it had before.
        bool held = false;
        QSize minimum;
        QSize maximum;
        // Painted since its size or place last changed: laid out.
        bool settled = false;
    };

    const Entry *entryFor(const QObject *label) const;
    Entry *entryFor(const QObject *label);
    void watchAncestors(QWidget *widget);
    void drop(Entry &entry);
    void dropAll();
    void take(Entry &entry);
    // `laidOut`: only if the layout gave it the size it asks for.
    void hold(Entry &entry, bool laidOut);
    void letGo(Entry &entry);

    QVector<Entry> _entries;
    // The label whose copy is being taken: it paints nothing meanwhile.
    const QLabel *_taking = nullptr;
};
