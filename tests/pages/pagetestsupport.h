#pragma once

// Shared fixtures of the page tests: a bus driver that records what the
// worker writes, a running worker on it, a scripted answer to message boxes,
// a page inside a tab widget, and the checks every device page repeats.

#include "can/busdriver.h"
#include "can/cancontrol.h"
#include "can/canmessage.h"
#include "can/clock.h"
#include "devices/device.h"
#include "pages/devicepage.h"
#include "pages/messagebox.h"
#include "can/pcanstatus.h"

#include "plot/lineplot.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QVector>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// Accepts every channel, never has a frame to read and records every write.
// The worker writes while the test thread reads: one std::mutex (the thread
// sanitizer sees through it, not through QMutex) and a copy made under it,
// so no shared buffer is left behind for the next write.
class RecordingDriver : public BusDriver
{
public:
    quint32 initialize(quint16, quint16) override { return PcanStatus::Ok; }
    quint32 uninitialize(quint16) override { return PcanStatus::Ok; }
    quint32 getStatus(quint16) override { return PcanStatus::Ok; }
    quint32 read(quint16, PcanRecord *) override
    {
        ++_reads;
        return PcanStatus::QRcvEmpty;
    }
    quint32 write(quint16, const PcanRecord *record) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _written.push_back(*record);
        return PcanStatus::Ok;
    }
    quint32 getValue(quint16, quint8, void *buffer, quint32 length) override
    {
        const quint32 available = PcanCondition::Available;
        std::memcpy(buffer, &available, qMin<quint32>(length, sizeof available));
        return PcanStatus::Ok;
    }
    QString name() const override { return QStringLiteral("Recording bus"); }

    int reads() const { return _reads.load(); }
    QVector<PcanRecord> written() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        QVector<PcanRecord> copy;
        copy.reserve(int(_written.size()));
        for (const PcanRecord &record : _written)
            copy.append(record);
        return copy;
    }

private:
    mutable std::mutex _mutex;
    std::vector<PcanRecord> _written;
    std::atomic<int> _reads{0};
};

// A worker with channel 0 open, running on a RecordingDriver. Frames reach
// the driver asynchronously, in the order they were sent; takeFrames() puts
// a marker frame behind them and waits for it, so "nothing was sent" is
// checked without guessing a delay.
class BusFixture
{
public:
    static constexpr quint32 MarkerId = 0x7FF;

    BusFixture() : can(&driver)
    {
        can.initializeChannel(0);
        can.start();
        // run() empties the queues when it begins: wait for its first pass.
        QTRY_VERIFY(driver.reads() > 0);
    }
    ~BusFixture()
    {
        can.stop();
        can.wait();
    }

    // Every frame written since the last call, in order.
    QVector<PcanRecord> takeFrames()
    {
        CANMessage marker(MarkerId);
        marker.data[0] = quint8(++_markers);
        can.send(-1, marker);
        QVector<PcanRecord> all;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(lastIsMarker(all = driver.written()), 10000); }();
        QVector<PcanRecord> frames = all.mid(_consumed, all.size() - _consumed - 1);
        _consumed = all.size();
        return frames;
    }

    RecordingDriver driver;
    CANControl can;

private:
    bool lastIsMarker(const QVector<PcanRecord> &all) const
    {
        return !all.isEmpty() && all.last().id == MarkerId && all.last().data[0] == quint8(_markers);
    }

    int _consumed = 0;
    int _markers = 0;
};

// The bytes of a written record, for QCOMPARE.
inline QByteArray frameBytes(const PcanRecord &record)
{
    return QByteArray(reinterpret_cast<const char *>(record.data), record.len);
}
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Answers every box with `answer` and remembers what was shown.
class BoxRecorder
{
public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };

    explicit BoxRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer(answer)
    {
        MessageBoxSeam::setHandler([this](QMessageBox::Icon icon, QWidget *, const QString &title,
                                          const QString &text, QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton defaultButton) {
            boxes.append({icon, title, text, buttons, defaultButton});
            return this->answer;
        });
    }
    ~BoxRecorder() { MessageBoxSeam::setHandler(nullptr); }

    QMessageBox::StandardButton answer;
    QVector<Box> boxes;
};

const char CanIdWarningText[] =
    "CAN ID must be in hexidecimal format. IE: 0x470 would be input as 470 in the text field.";
const char BaudChangeText[] =
    "You are about to change to a baud rate and you will lose communication to this device until "
    "you reinitialize your PCAN to match. Any additional devices on the bus that do not "
    "switch over to the new baud rate may cause conflicts and could crash the bus. It is "
    "recommended to disconnect all other devices before making this change.\n\nDo you wish to proceed?";

// The "Warning" box of an empty CAN ID field. A macro, so that a failed
// check ends the test function itself.
#define VERIFY_CAN_ID_WARNING(boxes)                                                     \
    do {                                                                                 \
        QCOMPARE((boxes).boxes.size(), 1);                                               \
        QCOMPARE((boxes).boxes[0].icon, QMessageBox::Warning);                           \
        QCOMPARE((boxes).boxes[0].title, QStringLiteral("Warning"));                     \
        QCOMPARE((boxes).boxes[0].text, QString::fromLatin1(CanIdWarningText));          \
        QCOMPARE((boxes).boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok)); \
    } while (false)

// The confirmation box of a bit-rate change, shown once.
#define VERIFY_BAUD_CHANGE_BOX(boxes)                                                    \
    do {                                                                                 \
        QCOMPARE((boxes).boxes.size(), 1);                                               \
        QCOMPARE((boxes).boxes[0].icon, QMessageBox::Warning);                           \
        QCOMPARE((boxes).boxes[0].title, QStringLiteral("Baud Rate Change"));            \
        QCOMPARE((boxes).boxes[0].text, QString::fromLatin1(BaudChangeText));            \
        QCOMPARE((boxes).boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);          \
        QCOMPARE((boxes).boxes[0].defaultButton, QMessageBox::NoButton);                 \
    } while (false)

// Line 0 of plot row `row` of a page, and how many samples it holds.
inline const ostrel::LinePlot *series(const DevicePage &page, int row)
{
    return page.plotView()->plotItem(row)->surface()->line(0);
}
inline int sampleCount(const DevicePage &page, int row)
{
    return series(page, row)->times().size();
}
inline QString labelText(const QWidget &page, const char *name)
{
    return page.findChild<QLabel *>(name)->text();
}

inline QStringList comboItems(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The form row of a page: child `name` of class `className`, titled (group
// boxes) or labelled (labels, buttons) `text`.
inline void verifyFormWidget(const QWidget &page, const QString &name, const QString &className,
                             const QString &text)
{
    QWidget *w = page.findChild<QWidget *>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    if (auto *box = qobject_cast<QGroupBox *>(w))
        QCOMPARE(box->title(), text);
    else if (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w))
        QCOMPARE(w->property("text").toString(), text);
}

// Combo `name` of a page lists `items` and starts on the first.
inline void verifyComboItems(const QWidget &page, const QString &name, const QStringList &items)
{
    auto *combo = page.findChild<QComboBox *>(name);
    QVERIFY2(combo, qPrintable(name));
    QCOMPARE(comboItems(combo), items);
    QCOMPARE(combo->currentIndex(), 0);
}

// A page of type `Page` on a ManualClock, as the second tab behind a "bus"
// tab, the way the main window holds it. Not shown yet, and not current.
template <class Page>
struct TabbedPage
{
    TabbedPage(CANControl *can, quint16 tag, const char *tabName)
    {
        tabs.addTab(new QWidget, "bus");
        page = new Page(can, tag, &tabs, &clock);
        tabs.addTab(page, tabName);
    }
    ManualClock clock;
    QTabWidget tabs;
    Page *page;
};

// A tabbed page that is current and shown, fed from its own `Record`.
template <class Page, class Record>
struct RecordPage : TabbedPage<Page>
{
    RecordPage(std::unique_ptr<Record> owned, CANControl *can, quint16 tag, const char *tabName)
        : TabbedPage<Page>(can, tag, tabName), record(std::move(owned))
    {
        this->tabs.setCurrentWidget(this->page);
        this->page->setDevice(record.get());
        this->tabs.show();
        // Pages refresh what is on screen only: the window must be exposed first.
        QVERIFY(QTest::qWaitForWindowExposed(&this->tabs));
    }

    // `times` readings, each `ms` after the one before on the page clock.
    void tick(int ms, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            this->clock.advanceMs(ms);
            this->page->updateReadings();
        }
    }

    std::unique_ptr<Record> record;
};

// One row of a Set test (columns index, answer, boxShown, sent), fetched in
// the running test function.
struct BaudRow
{
    int index;
    QMessageBox::StandardButton answer;
    bool boxShown;
    bool sent;

    static BaudRow fetch()
    {
        QFETCH(int, index);
        QFETCH(int, answer);
        QFETCH(bool, boxShown);
        QFETCH(bool, sent);
        return {index, QMessageBox::StandardButton(answer), boxShown, sent};
    }
};

// What follows a click on Set for `row`: the confirmation box when due, and
// only when sent the "CANSP" frame on `commandId` with the page's `tag` and
// the new index in `record` (which otherwise keeps `oldIndex`).
inline void verifyBaudChange(const BaudRow &row, BusFixture &bus, const BoxRecorder &boxes,
                             const Device &record, quint8 oldIndex, quint32 commandId, quint16 tag)
{
    if (row.boxShown)
        VERIFY_BAUD_CHANGE_BOX(boxes);
    else
        QCOMPARE(boxes.boxes.size(), 0);
    const QVector<PcanRecord> frames = bus.takeFrames();
    if (!row.sent) {
        QCOMPARE(frames.size(), 0);
        QCOMPARE(record.baudIndex, oldIndex);
        return;
    }
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].id, commandId);
    QCOMPARE(frameBytes(frames[0]),
             bytes({'C', 'A', 'N', 'S', 'P', row.index, tag >> 8, tag & 0xFF}));
    QCOMPARE(int(record.baudIndex), row.index);
}
