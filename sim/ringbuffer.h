#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// A first-in first-out queue with a hard limit on its length. Storage grows by
// doubling up to the limit and is then reused, so a queue that is pushed and
// popped at a steady rate allocates nothing. Not locked: the owner locks.
template<class T>
class RingBuffer
{
public:
    explicit RingBuffer(int limit = 1) : _limit(std::max(1, limit)) {}

    int limit() const { return _limit; }
    int size() const { return _count; }
    bool isEmpty() const { return _count == 0; }
    bool isFull() const { return _count >= _limit; }

    // Shrinking below the current length drops the newest entries.
    void setLimit(int limit)
    {
        _limit = std::max(1, limit);
        if (_count > _limit)
            _count = _limit;
    }

    // False (and nothing stored) when the queue is at its limit.
    bool push(const T &value)
    {
        if (_count >= _limit)
            return false;
        if (_count == int(_entries.size()))
            grow();
        _entries[index(_count)] = value;
        ++_count;
        return true;
    }

    // The oldest entry; only valid when not empty.
    const T &front() const { return _entries[_head]; }
    T &front() { return _entries[_head]; }

    void pop()
    {
        if (_count == 0)
            return;
        _head = (_head + 1) % int(_entries.size());
        --_count;
    }

    // Entry i counted from the oldest, 0 <= i < size().
    const T &at(int i) const { return _entries[index(i)]; }
    T &at(int i) { return _entries[index(i)]; }

    // Empties the queue but keeps the storage for reuse.
    void clear()
    {
        _head = 0;
        _count = 0;
    }

private:
    static constexpr int FirstCapacity = 16;

    int index(int i) const { return (_head + i) % int(_entries.size()); }

    void grow()
    {
        const int capacity = std::min(_limit, std::max(FirstCapacity, int(_entries.size()) * 2));
        std::vector<T> storage(static_cast<std::size_t>(capacity));
        for (int i = 0; i < _count; ++i)
            storage[static_cast<std::size_t>(i)] = _entries[index(i)];
        _entries.swap(storage);
        _head = 0;
    }

    std::vector<T> _entries;
    int _limit;
    int _head = 0;
    int _count = 0;
};
