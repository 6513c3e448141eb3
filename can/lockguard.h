#pragma once

#include <QMutex>

#if defined(__SANITIZE_THREAD__)
#define KORVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_TSAN 1
#endif
#endif

#ifdef KORVANE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

// The locks of can/ are QMutexes taken through LockGuard, one per object
// that threads share (the worker's, each driver's), each saying at its
// declaration what it guards. A std::mutex appears only where a condition
// variable waits on it. Counters that any thread reads are atomics.
//
// Scoped lock of a QMutex that a ThreadSanitizer build can see through: QMutex
// is locked inside the uninstrumented Qt library, so without the annotations
// every access it guards would look like a race.
class LockGuard
{
public:
    explicit LockGuard(QMutex &mutex) : _mutex(mutex) { lock(); }
    ~LockGuard() { unlock(); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

    void lock()
    {
        if (_locked)
            return;
        _mutex.lock();
#ifdef KORVANE_TSAN
        __tsan_acquire(&_mutex);
#endif
        _locked = true;
    }

    void unlock()
    {
        if (!_locked)
            return;
        _locked = false;
#ifdef KORVANE_TSAN
        __tsan_release(&_mutex);
#endif
        _mutex.unlock();
    }

private:
    QMutex &_mutex;
    bool _locked = false;
};
