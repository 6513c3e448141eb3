#include "monitor/framering.h"

#include <algorithm>

FrameRing::FrameRing(int capacity)
    : _capacity(std::max(1, capacity))
{
}

void FrameRing::append(const MonitorFrame &frame)
{
    // Grown as frames come, so a large setting costs nothing until used.
    if (int(_frames.size()) < _capacity) {
        _frames.push_back(frame);
        _head = int(_frames.size()) % _capacity;
    } else {
        _frames[size_t(_head)] = frame;
        _head = (_head + 1) % _capacity;
    }
    _size = std::min(_size + 1, _capacity);
    ++_next;
}

const MonitorFrame &FrameRing::at(quint64 seq) const
{
    const int back = int(_next - seq); // 1 for the newest
    const int index = (_head - back + _capacity) % _capacity;
    return _frames[size_t(index)];
}

void FrameRing::setCapacity(int capacity)
{
    capacity = std::max(1, capacity);
    if (capacity == _capacity)
        return;
    const int kept = std::min(_size, capacity);
    std::vector<MonitorFrame> frames;
    frames.reserve(size_t(kept));
    for (quint64 seq = _next - quint64(kept); seq < _next; ++seq)
        frames.push_back(at(seq));
    _frames.swap(frames);
    _capacity = capacity;
    _size = kept;
    _head = kept % capacity;
}

void FrameRing::clear()
{
    _frames.clear();
    _size = 0;
    _head = 0;
}
