#pragma once

#include "can/busdriver.h"

#include <QHash>
#include <QMutex>
#include <QQueue>
#include <QVector>

#include <functional>

class QThread;

// A bus driver whose answers a test scripts per channel handle and which
// records every call with the thread it came from. Like the adapter library,
// reading a handle that is not open answers INITIALIZE.
// Internally locked; safe to call from any thread.
class ScriptedDriver : public BusDriver
{
public:
    enum Op { Initialize, Uninitialize, GetStatus, Read, Write, GetValue };

    struct Call
    {
        Op op;
        quint16 handle;
        QThread *thread;
        quint16 btr0btr1;   // Initialize
        PcanRecord record;  // Write: the record written
        quint8 parameter;   // GetValue
        quint32 length;     // GetValue
    };

    struct Condition
    {
        quint32 status = 0;
        quint32 value = 0;
        bool writesValue = true;
    };

    // Called on the reading thread, without the driver's lock, after the
    // read is recorded and before it returns; `count` counts this handle's reads.
    using ReadHook = std::function<void(quint16 handle, int count)>;

    void setInitializeStatus(quint16 handle, quint32 status);
    // Reads answer the queued results first, then the idle result
    // (QRCVEMPTY unless set).
    void queueRead(quint16 handle, quint32 status, const PcanRecord &record = PcanRecord());
    void setIdleRead(quint16 handle, quint32 status, const PcanRecord &record = PcanRecord());
    // getStatus answers the queued statuses first, then OK.
    void queueStatus(quint16 handle, quint32 status);
    // write answers the queued statuses first, then OK.
    void queueWriteStatus(quint16 handle, quint32 status);
    void setCondition(quint16 handle, const Condition &condition);
    void setReadHook(const ReadHook &hook);

    QVector<Call> calls() const;
    QVector<Call> calls(Op op) const;
    QVector<Call> calls(Op op, quint16 handle) const;
    int count(Op op, quint16 handle) const;

    quint32 initialize(quint16 channel, quint16 btr0btr1) override;
    quint32 uninitialize(quint16 channel) override;
    quint32 getStatus(quint16 channel) override;
    quint32 read(quint16 channel, PcanRecord *record) override;
    quint32 write(quint16 channel, const PcanRecord *record) override;
    quint32 getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length) override;
    QString name() const override;

private:
    struct ReadResult
    {
        quint32 status;
        PcanRecord record;
    };
    struct Script
    {
        bool open = false;
        quint32 initializeStatus = 0;
        QQueue<ReadResult> reads;
        ReadResult idleRead = {0x20, PcanRecord()};
        QQueue<quint32> statuses;
        QQueue<quint32> writeStatuses;
        Condition condition;
        int readCount = 0;
    };

    Call &record(Op op, quint16 handle);

    mutable QMutex _mutex;
    QHash<quint16, Script> _scripts;
    QVector<Call> _calls;
    ReadHook _readHook;
};
