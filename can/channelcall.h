#pragma once

#include "can/pcanstatus.h"

#include <optional>
#include <utility>

// The check a driver with channel slots starts every call on a channel with,
// said once: the handle must name one of its `slotCount` slots (else ILLHW),
// and, asked under the driver's lock, that slot must be open (else
// INITIALIZE). The lock is then held until the call ends. `Guard` is the
// driver's scoped lock (LockGuard for a QMutex, std::unique_lock for a
// std::mutex). Checks a call makes between the two steps go between slot()
// and open().
//
//   ChannelCall<LockGuard> call(handle, _channels.size());
//   if (!call.hasSlot())
//       return PcanStatus::IllHw;
//   if (call.open(_mutex, [this](int slot) { return _channels[slot].fd >= 0; }) != PcanStatus::Ok)
//       return call.status();
template<class Guard>
class ChannelCall
{
public:
    ChannelCall(quint16 handle, int slotCount)
    {
        const int slot = pcanSlotOfHandle(handle);
        _slot = slot >= 0 && slot < slotCount ? slot : -1;
        _status = _slot >= 0 ? PcanStatus::Ok : PcanStatus::IllHw;
    }
    ChannelCall(const ChannelCall &) = delete;
    ChannelCall &operator=(const ChannelCall &) = delete;

    bool hasSlot() const { return _slot >= 0; }
    int slot() const { return _slot; }
    quint32 status() const { return _status; }

    // Takes the lock, and asks `isOpen(slot)` with it held. Returns the
    // status the call goes on with: OK, or INITIALIZE for a slot not open
    // (ILLHW when there is no slot, without locking).
    template<class Mutex, class IsOpen>
    quint32 open(Mutex &mutex, IsOpen isOpen)
    {
        if (_slot < 0)
            return _status;
        lock(mutex);
        _status = isOpen(_slot) ? PcanStatus::Ok : PcanStatus::Initialize;
        return _status;
    }
    // Takes the lock only, for calls that need the slot but not that it is open.
    template<class Mutex>
    void lock(Mutex &mutex)
    {
        if (!_guard)
            _guard.emplace(mutex);
    }

private:
    int _slot = -1;
    quint32 _status = PcanStatus::IllHw;
    std::optional<Guard> _guard;
};
