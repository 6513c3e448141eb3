#pragma once

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QVector>

class QLabel;
class QWidget;

// Reading labels are given new texts many times a second. A label is
// see-through, so each new text has Qt paint what lies under it first: the group
// box's frame and title through the style, which looks its frame picture up anew
// every time. Here a label paints a copy of what lies under it and counts as
// opaque, so nothing under it is painted again. The copy is taken before new
// texts are set (`prepare`), once things have settled; any change of place, size,
// palette, style, font or activation on the label or above it drops the copy, and
// the label is painted the usual way until the next one.
// For labels no other widget overlaps.
class ReadingBackdrops : public QObject
{
    Q_OBJECT

public:
    explicit ReadingBackdrops(QObject *parent = nullptr);

    void add(QLabel *label);
    // Takes the copies that are missing, for labels on screen.
    void prepare();
    // Whether the label paints its copy (for tests).
    bool holdsCopy(const QLabel *label) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        QPointer<QLabel> label;
        QPixmap copy;
        bool valid = false;
    };

    void watchAncestors(QWidget *widget);
    void drop(Entry &entry);
    void dropAll();
    void take(Entry &entry);

    QVector<Entry> _entries;
    // The label whose copy is being taken: it paints nothing meanwhile.
    const QLabel *_taking = nullptr;
};
