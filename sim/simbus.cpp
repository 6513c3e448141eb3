/*
 * Simulates a CAN bus in process, with one wire per supported bit rate. Driver calls take the
 * mutex, and most first bring the bus up to the clock: due modules run, the frames they send
 * collect in a pending list, and these are put on their wires in time order. Each wire then
 * settles arbitration, times one frame after another and delivers the ended ones to the receive
 * queues that reads empty. Host writes go onto the wire directly and are also handed to the
 * modules at once, whose answers take the pending route. A waiting reader sleeps on a condition
 * variable until the next computed arrival or a change.
 */
#include "sim/simbus.h"

#include "can/bitrates.h"
#include "can/pcanstatus.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
// The category starts at info level, so the qCDebug messages below stay silent until debug output
// is enabled for it.
Q_LOGGING_CATEGORY(lcSimBus, "korvane.sim", QtInfoMsg)

const char *const BusName = "Simulated bus";

const qint64 NsPerSecond = 1000000000;
const int MaxLength = 8;
const quint32 MaxStandardId = 0x7FF;
const quint32 MaxExtendedId = 0x1FFFFFFF;
const quint32 ConditionLength = 4; // getValue() writes a 32-bit condition

// Frame layout on the wire. Stuffable: SOF, arbitration, control and CRC
// fields (standard 1+11+1+1+1+4+15, extended 1+11+1+1+18+1+2+4+15) plus the
// data. Overhead adds CRC delimiter, ACK slot and delimiter, end of frame and
// the interframe space (1+2+7+3). A standard 8-byte frame is 111 bits, 135
// with the worst case of stuff bits.
const int StandardStuffableBits = 34;
const int ExtendedStuffableBits = 54;
const int UnstuffedTailBits = 13;
// After five equal bits comes a stuff bit that starts the next run itself,
// so at worst one bit in four after the first is a stuff bit.
const int StuffRunBits = 4;

// write() copies the frame's bytes only after this check, so the length limit also bounds that
// copy.
bool isValidFrame(quint32 id, bool extended, int length)
{
    return length >= 0 && length <= MaxLength && id <= (extended ? MaxExtendedId : MaxStandardId);
}

// Rank in arbitration, lower first: the 11 base bits, then the bit after
// them (a standard data frame's dominant RTR against an extended frame's
// recessive SRR), then an extended frame's 18 further bits.
quint64 arbitrationRank(quint32 id, bool extended)
{
    const int extensionBits = 18;
    if (!extended)
        return quint64(id) << (extensionBits + 1);
    const quint64 base = id >> extensionBits;
    const quint64 extension = id & ((1u << extensionBits) - 1);
    // A standard frame 0x123 ranks 0x9180000. An extended one with the same base and a zero
    // extension (0x48C0000) ranks 0x91C0000, still ahead of standard 0x124 at 0x9200000.
    return base << (extensionBits + 1) | quint64(1) << extensionBits | extension;
}
}

// The system clock test reads _clock, which works because _clock is declared before _systemClock
// in the class. Channels and wires are created only here, so their indices and references stay
// valid for the life of the bus.
SimBus::SimBus(Clock *clock, int channelCount)
    : _clock(clock ? clock : Clock::system()),
      _systemClock(_clock == Clock::system()),
      _channelCount(qBound(0, channelCount, PcanChannelSlots)),
      _hostFrames(HostFrameLogLimit)
{
    _nowNs = _clock->nowNs();
    _floorNs = _nowNs;
    _channels.resize(size_t(_channelCount));
    // A default RingBuffer holds a single entry, so each queue needs the real limit before its
    // first frame. Storage is allocated only as frames arrive.
    for (Channel &channel : _channels)
        channel.queue.setLimit(_receiveQueueLimit);
    // One wire per rate.
    for (const BitRate &rate : BitRates::Rows) {
        Wire wire;
        wire.bitRate = rate.bitsPerSecond;
        // Whole nanoseconds: 500000 bit/s gives 2000 ns per bit. A rate that does not divide
        // evenly is rounded down.
        wire.bitNs = NsPerSecond / wire.bitRate;
        wire.freeNs = _nowNs;
        _wires.push_back(std::move(wire));
    }
}

SimBus::~SimBus() = default;

// An extended 8-byte frame has 54 + 64 = 118 stuffable bits, a tail of 13 and at most 117 / 4 = 29
// stuff bits, 160 in all. Lengths outside 0 to 8 are clamped.
int SimBus::frameBits(int length, bool extended)
{
    const int bytes = qBound(0, length, MaxLength);
    const int stuffable = (extended ? ExtendedStuffableBits : StandardStuffableBits) + 8 * bytes;
    return stuffable + UnstuffedTailBits + (stuffable - 1) / StuffRunBits;
}

QString SimBus::name() const
{
    return QString::fromLatin1(BusName);
}

quint32 SimBus::initialize(quint16 channel, quint16 btr0btr1)
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (_removed)
        return PcanStatus::IllHw;
    // Catch up while the channel is still closed, so that frames which ended before the opening
    // are not delivered to it.
    advanceLocked();
    const int slot = pcanSlotOfHandle(channel);
    if (slot < 0 || slot >= _channelCount)
        return PcanStatus::IllHw;
    Channel &c = _channels[size_t(slot)];
    if (c.open)
        return PcanStatus::Initialize;
    const int bitRate = BitRates::bitsPerSecondOfCode(btr0btr1);
    if (bitRate == 0)
        return PcanStatus::IllParamVal;
    // The reset leaves bitRate alone, so the new rate is set separately. Nothing is changed until
    // every check has passed, and a refused call leaves the channel as it was.
    resetChannel(c, true);
    c.bitRate = bitRate;
    qCDebug(lcSimBus) << "channel" << slot << "open at" << bitRate << "bit/s";
    return PcanStatus::Ok;
}

quint32 SimBus::uninitialize(quint16 channel)
{
    std::lock_guard<std::mutex> locker(_mutex);
    int slot = -1;
    const quint32 status = enterOpenChannel(channel, &slot);
    if (status != PcanStatus::Ok)
        return status;
    resetChannel(_channels[size_t(slot)], false);
    qCDebug(lcSimBus) << "channel" << slot << "closed";
    return PcanStatus::Ok;
}

quint32 SimBus::getStatus(quint16 channel)
{
    std::lock_guard<std::mutex> locker(_mutex);
    int slot = -1;
    const quint32 status = enterOpenChannel(channel, &slot);
    if (status != PcanStatus::Ok)
        return status;
    // Only bus off shows here. A pending overrun is neither reported nor cleared; that is left to
    // the next read.
    return _channels[size_t(slot)].busOff ? PcanStatus::BusOff : PcanStatus::Ok;
}

quint32 SimBus::read(quint16 channel, PcanRecord *record)
{
    qint64 ageNs;
    return readStamped(channel, record, &ageNs);
}

// The order of the checks decides what the caller sees: bus off hides everything, then an overrun,
// then the frames. The age is -1 unless a frame is returned, and ageNs must not be null.
quint32 SimBus::readStamped(quint16 channel, PcanRecord *record, qint64 *ageNs)
{
    *ageNs = -1;
    std::lock_guard<std::mutex> locker(_mutex);
    int slot = -1;
    const quint32 status = enterOpenChannel(channel, &slot);
    if (status != PcanStatus::Ok)
        return status;
    if (!record)
        return PcanStatus::IllParamVal;
    Channel &c = _channels[size_t(slot)];
    if (c.busOff)
        return PcanStatus::BusOff;
    // Told once per overrun, ahead of the frames still queued. Those are older than the lost ones,
    // because a full queue refuses the newcomer. lostFrames keeps its count.
    if (c.overrun) {
        c.overrun = false;
        return PcanStatus::QOverrun;
    }
    if (c.queue.isEmpty())
        return PcanStatus::QRcvEmpty;
    *record = c.queue.front().record;
    *ageNs = std::max<qint64>(_nowNs - c.queue.front().endNs, 0);
    c.queue.pop();
    ++c.framesRead;
    return PcanStatus::Ok;
}

int SimBus::queuedFrames(int slot)
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (slot < 0 || slot >= _channelCount)
        return 0;
    // While the adapter is removed the bus is not moved on here; its channels are closed, so the
    // answer is 0 anyway.
    if (!_removed)
        advanceLocked();
    const Channel &c = _channels[size_t(slot)];
    return c.open ? int(c.queue.size()) : 0;
}

// Does not move the bus on. The count outlives closing and reopening because resetChannel() leaves
// it alone.
quint64 SimBus::framesRead(int slot) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (slot < 0 || slot >= _channelCount)
        return 0;
    return _channels[size_t(slot)].framesRead;
}

quint32 SimBus::write(quint16 channel, const PcanRecord *record)
{
    std::lock_guard<std::mutex> locker(_mutex);
    int slot = -1;
    const quint32 status = enterOpenChannel(channel, &slot);
    if (status != PcanStatus::Ok)
        return status;
    // The bus carries frames, standard or extended, data or remote; no status records.
    const quint8 shape = record ? quint8(record->msgType & ~PcanMessageType::Rtr) : quint8(0xFF);
    // A null record was given the shape 0xFF and is turned away here, before the lines below
    // dereference it.
    if (shape != PcanMessageType::Standard && shape != PcanMessageType::Extended)
        return PcanStatus::IllParamVal;
    const bool extended = shape == PcanMessageType::Extended;
    const bool remote = (record->msgType & PcanMessageType::Rtr) != 0;
    if (!isValidFrame(record->id, extended, record->len))
        return PcanStatus::IllParamVal;
    Channel &c = _channels[size_t(slot)];
    if (c.busOff)
        return PcanStatus::BusOff;
    if (c.transmitFull)
        return PcanStatus::QXmtFull;
    // The index is used unchecked: a channel may only be open at a rate that has a wire.
    Wire &wire = _wires[size_t(wireOfBitRate(c.bitRate))];
    // Counts the host frames still waiting plus the one on the wire if the host sent it. Modules'
    // frames do not use up this limit, and frames from all channels at this rate share it.
    if (wire.backlog(wire.hostWaiting, true) >= AdapterBacklogLimit)
        return PcanStatus::QXmtFull;

    CANMessage frame;
    frame.id = record->id;
    frame.extended = extended ? 1 : 0;
    frame.type = record->msgType;
    frame.length = record->len;
    std::memset(frame.data, 0, sizeof frame.data);
    // A remote frame keeps its length but carries no bytes, so its data stays zero.
    if (!remote)
        std::memcpy(frame.data, record->data, record->len);

    SimHostFrame logged;
    logged.slot = slot;
    logged.frame = frame;
    logged.writtenNs = _nowNs;
    // Makes room by forgetting the oldest entry, so the push below always succeeds and the log
    // holds the latest numbers without a gap. start() relies on that to find an entry.
    if (_hostFrames.isFull())
        _hostFrames.pop();
    _hostFrames.push(logged);
    putOnWire(wire, frame, _nowNs, slot, _hostFramesLogged++);
    // On a free wire it starts now, against what was sent by now: an answer
    // to it comes after it.
    deliverUpTo(wire, _nowNs, true);

    // Modules hear it at the time of the write, in order with their own advance.
    for (int i = 0; i < int(_modules.size()); ++i) {
        VirtualModule *module = _modules[size_t(i)].get();
        // The modules answer no remote requests.
        if (module->bitRate() != c.bitRate || remote)
            continue;
        // transmit() stamps each answer with this index, which orders frames sent at the same
        // time.
        _transmitting = i;
        module->receive(frame, _nowNs, *this);
        // A request may make it answer sooner.
        reschedule(i);
    }
    _transmitting = -1;
    // The answers were only collected in _pending. They go on the wire after the loop, when every
    // module has heard the request.
    schedulePending();
    // A module may answer: a waiting worker looks again at what is due.
    _changed.notify_all();
    return PcanStatus::Ok;
}

quint32 SimBus::getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length)
{
    std::lock_guard<std::mutex> locker(_mutex);
    advanceLocked();
    if (parameter != PcanChannelCondition)
        return PcanStatus::IllParamType;
    if (!buffer || length != ConditionLength)
        return PcanStatus::IllParamVal;
    const int slot = pcanSlotOfHandle(channel);
    // A removed adapter is asked like any absent one: the query works, the channel is not there.
    const quint32 condition = !_removed && slot >= 0 && slot < _channelCount
        ? PcanCondition::Available
        : PcanCondition::Unavailable;
    // Copied bytewise, so the caller's buffer needs no particular alignment.
    std::memcpy(buffer, &condition, sizeof condition);
    return PcanStatus::Ok;
}

void SimBus::addModule(std::unique_ptr<VirtualModule> module)
{
    if (!module)
        return;
    std::lock_guard<std::mutex> locker(_mutex);
    // Bring the others to the present first, so the newcomer is not run for time before it joined.
    advanceLocked();
    VirtualModule *added = module.get();
    _modules.push_back(std::move(module));
    // _dueNs and _due must both hold the same key for the module, since reschedule() uses the one
    // to find the entry in the other. -1 stands until the module has been asked.
    _dueNs.push_back(-1);
    const int index = int(_modules.size()) - 1;
    _due.insert({-1, index});
    qCDebug(lcSimBus) << "module joins:" << added->describe();
    _transmitting = index;
    added->advance(_nowNs, *this);
    _transmitting = -1;
    reschedule(index);
    schedulePending();
    _changed.notify_all();
}

int SimBus::moduleCount() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return int(_modules.size());
}

VirtualModule *SimBus::module(int i) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    // The caller may change when the module next sends, so the due times are asked for again when
    // the clock next moves.
    _dueStale = true;
    return i >= 0 && i < int(_modules.size()) ? _modules[size_t(i)].get() : nullptr;
}

void SimBus::setReceiveQueueLimit(int frames)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _receiveQueueLimit = std::max(1, frames);
    for (Channel &c : _channels) {
        // Must be counted before setLimit() cuts the queue. With 10 frames queued and a new limit
        // of 4, the oldest 4 stay and 6 count as lost.
        if (c.queue.size() > _receiveQueueLimit) {
            c.overrun = true;
            c.lostFrames += quint64(c.queue.size() - _receiveQueueLimit);
        }
        c.queue.setLimit(_receiveQueueLimit);
    }
    _changed.notify_all();
}

int SimBus::receiveQueueLimit() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _receiveQueueLimit;
}

void SimBus::injectBusOff(int slot)
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (slot < 0 || slot >= _channelCount)
        return;
    // Frames that ended before the fault still reach the queue. The queue is kept, so they can be
    // read after clearFaults().
    advanceLocked();
    _channels[size_t(slot)].busOff = true;
    qCDebug(lcSimBus) << "channel" << slot << "bus off";
    _changed.notify_all();
}

void SimBus::removeAdapter()
{
    std::lock_guard<std::mutex> locker(_mutex);
    // Settle the time up to the removal while the channels still listen. Afterwards driver calls
    // on a channel return before advancing, and the gap is made up by the next operation that does
    // advance.
    advanceLocked();
    _removed = true;
    for (Channel &c : _channels)
        resetChannel(c, false);
    qCDebug(lcSimBus) << "adapter removed";
    // A sleeping waitForFrames() returns once it sees _removed, so the next read can report the
    // loss.
    _changed.notify_all();
}

void SimBus::reattachAdapter()
{
    std::lock_guard<std::mutex> locker(_mutex);
    // The channels stay closed and must be initialized again; transmit-full settings are still in
    // force.
    _removed = false;
    qCDebug(lcSimBus) << "adapter attached";
}

void SimBus::setTransmitQueueFull(int slot, bool full)
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (slot >= 0 && slot < _channelCount)
        _channels[size_t(slot)].transmitFull = full;
}

// A pending overrun is not a fault in this sense and is still reported by the next read.
void SimBus::clearFaults()
{
    std::lock_guard<std::mutex> locker(_mutex);
    for (Channel &c : _channels) {
        c.busOff = false;
        c.transmitFull = false;
    }
}

void SimBus::wake()
{
    std::lock_guard<std::mutex> locker(_mutex);
    // Remembered in a flag, so a wake that comes before the wait begins is not missed. One wait
    // uses it up.
    _wakePending = true;
    _changed.notify_all();
}

void SimBus::waitForFrames(const quint16 *handles, int count, unsigned long longestUs)
{
    if (!_systemClock) {
        BusDriver::waitForFrames(handles, count, longestUs);
        return;
    }
    // wait_for() releases the mutex while it sleeps, which lets writes and faults in from other
    // threads.
    std::unique_lock<std::mutex> locker(_mutex);
    const qint64 startNs = _clock->nowNs();
    const qint64 endNs = startNs + qint64(longestUs) * 1000;
    // Each round checks everything again, so a notification or a spurious wakeup that changes
    // nothing only leads to another sleep.
    for (;;) {
        if (_wakePending) {
            _wakePending = false;
            return;
        }
        advanceLocked();
        if (_removed || readWouldAnswer(handles, count))
            return;
        const qint64 nowNs = _clock->nowNs();
        if (nowNs >= endNs)
            return;
        qint64 untilNs = nextArrivalNs();
        if (untilNs < 0)
            untilNs = endNs;
        // In a 10 ms wait, a frame due after 0.3 ms is slept on until 2 ms, one due after 5 ms
        // until 5 ms, and with none due the sleep lasts the full 10 ms.
        untilNs = qBound(startNs + WaitGrainNs, untilNs, endNs);
        if (untilNs > nowNs)
            _changed.wait_for(locker, std::chrono::nanoseconds(untilNs - nowNs));
    }
}

// Must agree with readStamped(): whatever it answers with other than an empty queue counts, errors
// included, or the worker would sleep over a failure. The caller has already checked for a removed
// adapter.
bool SimBus::readWouldAnswer(const quint16 *handles, int count) const
{
    for (int i = 0; i < count; ++i) {
        const int slot = pcanSlotOfHandle(handles[i]);
        if (slot < 0 || slot >= _channelCount)
            return true;
        const Channel &c = _channels[size_t(slot)];
        if (!c.open || c.busOff || c.overrun || !c.queue.isEmpty())
            return true;
    }
    return false;
}

qint64 SimBus::nextArrivalNs() const
{
    qint64 next = -1;
    const auto take = [&next](qint64 ns) {
        if (next < 0 || ns < next)
            next = ns;
    };
    for (size_t w = 0; w < _wires.size(); ++w) {
        const Wire &wire = _wires[w];
        if (!hasListener(int(w)))
            continue;
        // Frames waiting behind the current one end later, so they need no look.
        if (wire.busy) {
            take(wire.current.endNs);
            continue;
        }
        // The winner of the next arbitration ends a frame's time after it starts.
        const WireFrame *first = nullptr;
        // The same choice between the two sets as in deliverUpTo(), so the forecast names the
        // frame that would win.
        for (const std::set<WireFrame, Earlier> *waiting : {&wire.hostWaiting, &wire.moduleWaiting}) {
            if (!waiting->empty() && (!first || Earlier()(*waiting->begin(), *first)))
                first = &*waiting->begin();
        }
        if (first)
            take(std::max(wire.freeNs, first->atNs)
                 + frameBits(first->record.len, first->record.msgType == PcanMessageType::Extended) * wire.bitNs);
    }
    for (const Due &due : _due) {
        // In due order: the first one somebody hears is the soonest.
        const VirtualModule *module = _modules[size_t(due.module)].get();
        const int wire = wireOfBitRate(module->bitRate());
        if (wire < 0 || !hasListener(wire))
            continue; // a module nobody hears sends only to be dropped
        // Its frame reaches the channels when it has ended on the wire, at
        // the earliest the shortest frame's time after it is sent.
        take(due.ns >= 0 ? due.ns + frameBits(0, false) * _wires[size_t(wire)].bitNs : _nowNs + WaitGrainNs);
        // Modules that cannot tell sort first with -1 and offer only a grain from now, so the
        // search goes on past them to the first known time.
        if (due.ns >= 0)
            break;
    }
    return next;
}

QVector<SimHostFrame> SimBus::hostFrames() const
{
    // A copy as of the last operation: the bus is not moved on, so a frame may still show -1
    // although its start time has passed.
    std::lock_guard<std::mutex> locker(_mutex);
    QVector<SimHostFrame> frames;
    frames.reserve(_hostFrames.size());
    for (int i = 0; i < _hostFrames.size(); ++i)
        frames.append(_hostFrames.at(i));
    return frames;
}

void SimBus::clearHostFrames()
{
    std::lock_guard<std::mutex> locker(_mutex);
    // _hostFramesLogged is not reset. A frame still waiting then works out a negative index in
    // start() and leaves the newer entries alone.
    _hostFrames.clear();
}

bool SimBus::health(quint16 channel, BusHealth *health) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    // A const query that does not advance the bus, so losses are those known at the last
    // operation. A null target gives false as well.
    const int slot = _removed || !health ? -1 : openSlot(channel);
    if (slot < 0)
        return false;
    *health = BusHealth();
    health->droppedKnown = true;
    health->droppedByKernel = false;
    health->droppedFrames = _channels[size_t(slot)].lostFrames;
    return true;
}

quint64 SimBus::droppedModuleFrames() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _droppedModuleFrames;
}

// Only collects the frame. Modules are run one after another, each over the whole time step, so
// their frames can be put in time order only when all have run.
void SimBus::transmit(VirtualModule *from, const CANMessage &frame, qint64 atNs)
{
    if (!from)
        return;
    if (!isValidFrame(frame.id, frame.extended != 0, frame.length)) {
        qCWarning(lcSimBus) << "Cannot send frame" << Qt::hex << frame.id << "of" << from->describe()
                            << ": not a valid CAN frame";
        return;
    }
    const int wire = wireOfBitRate(from->bitRate());
    if (wire < 0)
        return; // no adapter channel can run at that rate
    PendingFrame pending;
    pending.frame = frame;
    // With the last advance at 10 ms and the present at 15 ms, a frame stamped 8 is moved to 10,
    // one stamped 17 to 15, and 12 stays.
    pending.atNs = qBound(_floorNs, atNs, _nowNs);
    pending.wire = wire;
    pending.module = _transmitting;
    pending.sequence = _sequence++;
    _pending.push_back(pending);
}

quint32 SimBus::enterOpenChannel(quint16 channel, int *slot)
{
    if (_removed)
        return PcanStatus::IllHw;
    // Before the lookup, so every caller works on queues and wires that are up to date. *slot is
    // left untouched when the adapter is removed.
    advanceLocked();
    *slot = openSlot(channel);
    return *slot < 0 ? PcanStatus::Initialize : PcanStatus::Ok;
}

// bitRate, transmitFull and framesRead are kept on purpose of this being a per-opening reset; the
// queue keeps its storage.
void SimBus::resetChannel(Channel &c, bool open)
{
    c.open = open;
    c.queue.clear();
    c.overrun = false;
    c.lostFrames = 0;
    c.busOff = false;
}

int SimBus::openSlot(quint16 channel) const
{
    const int slot = pcanSlotOfHandle(channel);
    if (slot < 0 || slot >= _channelCount || !_channels[size_t(slot)].open)
        return -1;
    return slot;
}

int SimBus::wireOfBitRate(int bitRate) const
{
    for (size_t i = 0; i < _wires.size(); ++i) {
        if (_wires[i].bitRate == bitRate)
            return int(i);
    }
    return -1;
}

// A bus-off channel does not count, so a module heard only by such channels is skipped instead of
// advanced.
bool SimBus::hasListener(int wire) const
{
    const int bitRate = _wires[size_t(wire)].bitRate;
    for (int i = 0; i < _channelCount; ++i) {
        const Channel &c = _channels[size_t(i)];
        if (c.open && !c.busOff && c.bitRate == bitRate)
            return true;
    }
    return false;
}

// Fast when the clock has not moved: the worker calls read() in a tight loop.
// Only the modules with a frame due are called, in the order they were added.
void SimBus::advanceLocked()
{
    const qint64 now = _clock->nowNs();
    if (now <= _nowNs)
        return;
    // Opens the window in which modules may send during this step: from the previous present to
    // the new one.
    _floorNs = _nowNs;
    _nowNs = now;
    // Before the due modules are picked, or one changed from outside could be missed.
    if (_dueStale)
        rescheduleAll();
    // Copied out first, because advanceModule() erases and inserts entries of _due. Keys of -1 are
    // below any time, so modules that cannot tell are called on every step.
    std::vector<int> due;
    for (const Due &d : _due) {
        if (d.ns > now)
            break;
        due.push_back(d.module);
    }
    if (!due.empty()) {
        std::sort(due.begin(), due.end());
        // One flag per wire, worked out once: channels cannot open or close while the lock is
        // held.
        bool heard[BitRates::Count];
        for (int w = 0; w < int(_wires.size()); ++w)
            heard[w] = hasListener(w);
        for (int index : due)
            advanceModule(index, heard);
    }
    // Closes the window: until the next step, anything a module sends counts as sent now.
    _floorNs = now;
    // Must come before the wires are run to the present, so that these frames take part in the
    // arbitrations of the past step.
    schedulePending();
    for (Wire &wire : _wires)
        deliverUpTo(wire, now);
}

void SimBus::advanceModule(int index, const bool heardWires[])
{
    VirtualModule *module = _modules[size_t(index)].get();
    const int wire = wireOfBitRate(module->bitRate());
    _transmitting = index;
    if (wire >= 0 && heardWires[wire])
        module->advance(_nowNs, *this);
    else
        module->skip(_nowNs);
    _transmitting = -1;
    // Without this the module would keep its old due time and be called again on every step.
    reschedule(index);
}

void SimBus::reschedule(int index)
{
    const qint64 ns = _modules[size_t(index)]->nextTransmitNs();
    qint64 &key = _dueNs[size_t(index)];
    if (ns == key)
        return;
    // The entry is found by its old key, so it has to go before key is overwritten; otherwise a
    // stale second entry would stay in the set.
    _due.erase({key, index});
    key = ns;
    _due.insert({key, index});
}

void SimBus::rescheduleAll()
{
    _dueStale = false;
    for (int i = 0; i < int(_modules.size()); ++i)
        reschedule(i);
}

// Puts the frames modules sent on their wires in time order. Before each
// frame, the frames whose time came before it start and end, so the backlog
// a frame meets is the one at its own time, however far the clock jumped.
void SimBus::schedulePending()
{
    if (_pending.empty())
        return;
    const auto earlier = [](const PendingFrame &a, const PendingFrame &b) {
        if (a.atNs != b.atNs)
            return a.atNs < b.atNs;
        // Frames of the same time go by module index, then in the order the module sent them.
        return a.module != b.module ? a.module < b.module : a.sequence < b.sequence;
    };
    if (!std::is_sorted(_pending.begin(), _pending.end(), earlier))
        std::sort(_pending.begin(), _pending.end(), earlier);
    for (const PendingFrame &pending : _pending) {
        Wire &wire = _wires[size_t(pending.wire)];
        deliverUpTo(wire, pending.atNs);
        // Dropped without counting: droppedModuleFrames() is only for frames lost to a full
        // backlog.
        if (!hasListener(pending.wire))
            continue; // nobody hears it
        if (!putOnWire(wire, pending.frame, pending.atNs, -1, -1))
            ++_droppedModuleFrames;
    }
    _pending.clear();
}

void SimBus::deliverUpTo(Wire &wire, qint64 nowNs, bool startAtNow)
{
    for (;;) {
        // A frame on the wire cannot be interrupted. If it has not ended by nowNs, nothing else
        // can happen on this wire yet.
        if (wire.busy) {
            if (wire.current.endNs > nowNs)
                return;
            wire.busy = false;
            deliver(wire.current, wire.bitRate);
            continue;
        }
        // Every waiting frame was sent by the time the wire came free, or
        // all were sent at one time after it: they contend together.
        std::set<WireFrame, Earlier> *from = nullptr;
        // Each set is sorted by rank, so comparing their first frames finds the winner among host
        // and modules.
        for (std::set<WireFrame, Earlier> *waiting : {&wire.hostWaiting, &wire.moduleWaiting}) {
            if (!waiting->empty() && (!from || Earlier()(*waiting->begin(), *from->begin())))
                from = waiting;
        }
        if (!from)
            return;
        const qint64 startNs = std::max(wire.freeNs, from->begin()->atNs);
        // Unless told, a frame sent at nowNs may still join the contention.
        if (startNs > nowNs || (startNs == nowNs && !startAtNow))
            return;
        // Copied before the erase, which destroys the set's own frame.
        const WireFrame frame = *from->begin();
        from->erase(from->begin());
        start(wire, frame, startNs);
    }
}

void SimBus::start(Wire &wire, const WireFrame &frame, qint64 startNs)
{
    wire.current = frame;
    wire.current.endNs =
        startNs + frameBits(frame.record.len, frame.record.msgType == PcanMessageType::Extended) * wire.bitNs;
    wire.freeNs = wire.current.endNs;
    wire.busy = true;
    // Turns the running number into a position in the log. With 5000 logged and 4096 kept, the
    // oldest entry is number 904, so frame 1000 is at position 96. It is negative once the entry
    // has been forgotten.
    const qint64 logIndex = frame.hostLog - (_hostFramesLogged - _hostFrames.size());
    if (frame.hostLog >= 0 && logIndex >= 0)
        _hostFrames.at(int(logIndex)).onWireNs = startNs;
}

void SimBus::deliver(const WireFrame &frame, int bitRate)
{
    for (int i = 0; i < _channelCount; ++i) {
        Channel &c = _channels[size_t(i)];
        // The channel that wrote the frame does not receive it; other open channels at the rate
        // do.
        if (!c.open || c.busOff || c.bitRate != bitRate || i == frame.sourceSlot)
            continue;
        if (c.queue.push(frame))
            continue;
        // Every lost frame counts, but the flag and the message come once until a read has
        // reported the overrun.
        ++c.lostFrames;
        if (!c.overrun) {
            c.overrun = true;
            qCDebug(lcSimBus) << "channel" << i << "receive queue overrun";
        }
    }
}

bool SimBus::putOnWire(Wire &wire, const CANMessage &frame, qint64 atNs, int sourceSlot, qint64 hostLog)
{
    WireFrame waiting;
    waiting.record = transmitRecordOf(frame);
    waiting.atNs = atNs;
    waiting.sourceSlot = sourceSlot;
    waiting.priority = arbitrationRank(frame.id, frame.extended != 0);
    // A fresh number, not the one given in transmit(): among equal ranks the order of arrival at
    // the wire decides.
    waiting.sequence = _sequence++;
    waiting.hostLog = hostLog;
    // Host frames are always taken, since write() has already checked their backlog.
    if (sourceSlot >= 0) {
        wire.hostWaiting.insert(waiting);
        return true;
    }
    // The frame on the wire counts if a module sent it, so 63 waiting and one under way make the
    // limit of 64. A newcomer of the same rank as the last one waiting is later in sequence and is
    // itself lost.
    if (wire.backlog(wire.moduleWaiting, false) >= ModuleBacklogLimit) {
        // Saturated: what ranks lowest never gets the wire.
        if (wire.moduleWaiting.empty() || !Earlier()(waiting, *wire.moduleWaiting.rbegin()))
            return false;
        wire.moduleWaiting.erase(std::prev(wire.moduleWaiting.end()));
        wire.moduleWaiting.insert(waiting);
        // The new frame is queued, but another was pushed out for it, so the caller still counts
        // one loss.
        return false;
    }
    wire.moduleWaiting.insert(waiting);
    return true;
}
