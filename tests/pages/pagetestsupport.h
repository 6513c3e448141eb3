#pragma once

// Shared fixtures of the page tests: a bus driver that records what the
// worker writes, a running worker on it, and a scripted answer to message boxes.

#include "busdriver.h"
#include "cancontrol.h"
#include "canmessage.h"
#include "messagebox.h"
#include "pcanstatus.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QTest>
#include <QVector>

#include <atomic>
#include <cstring>

// Accepts every channel, never has a frame to read and records every write.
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
        QMutexLocker lock(&_mutex);
        _written.append(*record);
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
        QMutexLocker lock(&_mutex);
        return _written;
    }

private:
    mutable QMutex _mutex;
    QVector<PcanRecord> _written;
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
