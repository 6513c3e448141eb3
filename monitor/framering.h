#pragma once

#include "monitor/monitorframe.h"

#include <vector>

// The last `capacity` frames, oldest first. Every frame gets a sequence
// number that never repeats, clear() included, so a view can say which frames
// it has seen and find those that fell out. GUI thread only.
class FrameRing
{
public:
    explicit FrameRing(int capacity);

    void append(const MonitorFrame &frame);
    // Keeps the newest frames that fit.
    void setCapacity(int capacity);
    void clear();

    int capacity() const { return _capacity; }
    int size() const { return _size; }
    // Sequence numbers of the oldest frame held and one past the newest.
    quint64 firstSeq() const { return _next - quint64(_size); }
    quint64 endSeq() const { return _next; }
    bool holds(quint64 seq) const { return seq >= firstSeq() && seq < _next; }
    // The frame of sequence number `seq`; holds(seq) must be true.
    const MonitorFrame &at(quint64 seq) const;

private:
    std::vector<MonitorFrame> _frames;
    int _capacity;
    int _size = 0;
    int _head = 0; // where the next frame goes
    quint64 _next = 0;
};
