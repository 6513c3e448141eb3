/*
 * Plays a CAN driver from a script and logs the calls made to it. Tests set the answers per
 * channel handle through the set and queue methods; the driver calls then record themselves and
 * take their answer from that channel's script, where queued answers are used up in order and an
 * empty queue falls back to a default. Scripts and log are shared between the test's thread and
 * the thread calling the driver, so both are reached under one mutex.
 */
#include "tests/can/scripteddriver.h"

#include "can/lockguard.h"
#include "can/pcanstatus.h"

#include <QThread>

#include <cstring>

void ScriptedDriver::setInitializeStatus(quint16 handle, quint32 status)
{
    LockGuard lock(_mutex);
    _scripts[handle].initializeStatus = status;
}

void ScriptedDriver::queueRead(quint16 handle, quint32 status, const PcanRecord &record)
{
    LockGuard lock(_mutex);
    _scripts[handle].reads.enqueue({status, record});
}

// Repeats for as long as the read queue is empty and the channel open, unlike a queued read, which
// is served once.
void ScriptedDriver::setIdleRead(quint16 handle, quint32 status, const PcanRecord &record)
{
    LockGuard lock(_mutex);
    _scripts[handle].idleRead = {status, record};
}

void ScriptedDriver::queueStatus(quint16 handle, quint32 status)
{
    LockGuard lock(_mutex);
    _scripts[handle].statuses.enqueue(status);
}

void ScriptedDriver::queueWriteStatus(quint16 handle, quint32 status)
{
    LockGuard lock(_mutex);
    _scripts[handle].writeStatuses.enqueue(status);
}

void ScriptedDriver::setCondition(quint16 handle, const Condition &condition)
{
    LockGuard lock(_mutex);
    _scripts[handle].condition = condition;
}

void ScriptedDriver::setReadHook(const ReadHook &hook)
{
    LockGuard lock(_mutex);
    _readHook = hook;
}

QVector<ScriptedDriver::Call> ScriptedDriver::calls() const
{
    // A deep copy under the lock: a shared one would be detached outside it
    // while the worker appends.
    LockGuard lock(_mutex);
    return QVector<Call>(_calls.constBegin(), _calls.constEnd());
}

// Filters the snapshot taken by calls(), so no lock is needed here.
QVector<ScriptedDriver::Call> ScriptedDriver::calls(Op op) const
{
    QVector<Call> matching;
    for (const Call &call : calls()) {
        if (call.op == op)
            matching.append(call);
    }
    return matching;
}

QVector<ScriptedDriver::Call> ScriptedDriver::calls(Op op, quint16 handle) const
{
    QVector<Call> matching;
    for (const Call &call : calls(op)) {
        if (call.handle == handle)
            matching.append(call);
    }
    return matching;
}

int ScriptedDriver::count(Op op, quint16 handle) const
{
    return calls(op, handle).size();
}

// The caller must hold _mutex; the returned reference lets it fill in details and is good only
// until the next append.
ScriptedDriver::Call &ScriptedDriver::record(Op op, quint16 handle)
{
    Call call = {};
    call.op = op;
    call.handle = handle;
    call.thread = QThread::currentThread();
    _calls.append(call);
    return _calls.last();
}

quint32 ScriptedDriver::initialize(quint16 channel, quint16 btr0btr1)
{
    LockGuard lock(_mutex);
    record(Initialize, channel).btr0btr1 = btr0btr1;
    Script &script = _scripts[channel];
    // Any other status leaves the channel closed, even if it was open before.
    script.open = script.initializeStatus == PcanStatus::Ok;
    return script.initializeStatus;
}

quint32 ScriptedDriver::uninitialize(quint16 channel)
{
    LockGuard lock(_mutex);
    record(Uninitialize, channel);
    Script &script = _scripts[channel];
    const bool wasOpen = script.open;
    script.open = false;
    // Only the first close after a successful open gives Ok; a second one gives Initialize.
    return wasOpen ? PcanStatus::Ok : PcanStatus::Initialize;
}

quint32 ScriptedDriver::getStatus(quint16 channel)
{
    LockGuard lock(_mutex);
    record(GetStatus, channel);
    Script &script = _scripts[channel];
    return script.statuses.isEmpty() ? PcanStatus::Ok : script.statuses.dequeue();
}

quint32 ScriptedDriver::read(quint16 channel, PcanRecord *out)
{
    LockGuard lock(_mutex);
    record(Read, channel);
    Script &script = _scripts[channel];
    const int count = ++script.readCount;
    // A closed channel answers Initialize and uses up nothing from the queue.
    ReadResult result = {PcanStatus::Initialize, PcanRecord()};
    if (script.open)
        result = script.reads.isEmpty() ? script.idleRead : script.reads.dequeue();
    const ReadHook hook = _readHook;
    // The hook runs unlocked so that it may call back into this object; the answer is already
    // taken, so what it queues goes to the next read at the earliest.
    lock.unlock();

    if (hook)
        hook(channel, count);
    *out = result.record;
    return result.status;
}

quint32 ScriptedDriver::write(quint16 channel, const PcanRecord *in)
{
    LockGuard lock(_mutex);
    record(Write, channel).record = *in;
    Script &script = _scripts[channel];
    return script.writeStatuses.isEmpty() ? PcanStatus::Ok : script.writeStatuses.dequeue();
}

quint32 ScriptedDriver::getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length)
{
    LockGuard lock(_mutex);
    Call &call = record(GetValue, channel);
    call.parameter = parameter;
    call.length = length;
    const Condition condition = _scripts[channel].condition;
    // A buffer too short is left untouched, yet the scripted status is still returned.
    if (condition.writesValue && length >= sizeof condition.value)
        std::memcpy(buffer, &condition.value, sizeof condition.value);
    return condition.status;
}

QString ScriptedDriver::name() const
{
    return QStringLiteral("Scripted bus");
}
