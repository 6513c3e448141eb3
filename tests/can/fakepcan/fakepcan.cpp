// A stand-in for the adapter vendor's library, loaded by the driver test at
// run time. It exports the six functions by name with C linkage, works on the
// 16-byte record as raw bytes (identifier at 0, type at 4, length at 5, data
// at 6..13), and has FakePcan_* control functions the test resolves by name.
// Built a second time without CAN_Write to show a library lacking a function.
// It can also misbehave like a library on a sick adapter: every call slow
// (FakePcan_SetDelay), or the calls of one function hanging once or for good
// (FakePcan_Hang) until the test lets them go (FakePcan_Unhang).
// A run of the whole program, which cannot call the control functions, can
// script an adapter that goes away through the environment:
// FAKEPCAN_LOSE_AFTER_MS=N makes channel 1 available with nothing to read,
// and N ms after its first Initialize every call answers ILLHW (the adapter
// removed); FAKEPCAN_BACK_AFTER_MS=M brings it back M ms after that.

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#define FAKEPCAN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
enum Function { Initialize, Uninitialize, GetStatus, Read, Write, GetValue, FunctionCount };
const int RecordSize = 16;
const int MaxArgs = 5;
const uint8_t ChannelCondition = 0x0D;
const uint16_t FirstChannel = 0x51; // the first USB channel's handle

struct State
{
    uint32_t results[FunctionCount] = {};
    uint32_t args[FunctionCount][MaxArgs] = {};
    int calls[FunctionCount] = {};
    unsigned char readRecord[RecordSize] = {};
    unsigned char lastWrite[RecordSize] = {};
    uint32_t condition = 0;
};
// Guards `state`, so the fake itself is safe from any thread; the serialisation
// the driver owes is watched by the counters below, outside this lock.
std::mutex stateMutex;
State state;

// The environment's script, read once at load.
const uint32_t RcvEmpty = 0x20;
const uint32_t IllHw = 0x1400;
struct Script
{
    bool on = false;
    long loseAfterMs = 0;
    long backAfterMs = -1; // -1: never back
    bool opened = false;
    std::chrono::steady_clock::time_point openedAt;

    Script()
    {
        const char *lose = std::getenv("FAKEPCAN_LOSE_AFTER_MS");
        const char *back = std::getenv("FAKEPCAN_BACK_AFTER_MS");
        on = lose != nullptr;
        loseAfterMs = lose ? std::atol(lose) : 0;
        backAfterMs = back ? std::atol(back) : -1;
    }
    // Called with stateMutex held.
    bool lost() const
    {
        if (!on || !opened)
            return false;
        const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - openedAt).count());
        return ms >= loseAfterMs && (backAfterMs < 0 || ms < loseAfterMs + backAfterMs);
    }
};
Script script;

std::atomic<int> inside{0};
std::atomic<int> spins{0};
std::atomic<int> maxInside{0};

// The misbehaviour: a delay of every call, and calls of `hangFunction` that
// hang (`hangCount` more of them, -1 every one) until let go.
std::mutex hangMutex;
std::condition_variable hangWake;
int delayMs = 0;
int hangFunction = -1;
int hangCount = 0;
int hungNow = 0;
unsigned hangRound = 0; // moved on by FakePcan_Unhang, which ends every hang under way

void misbehave(Function f)
{
    std::unique_lock<std::mutex> lock(hangMutex);
    if (f == hangFunction && hangCount != 0) {
        if (hangCount > 0)
            --hangCount;
        const unsigned round = hangRound;
        ++hungNow;
        hangWake.notify_all();
        hangWake.wait(lock, [round] { return hangRound != round; });
        --hungNow;
    }
    if (delayMs > 0) {
        // Slow, but cut short by FakePcan_Unhang like a hang.
        const unsigned round = hangRound;
        hangWake.wait_for(lock, std::chrono::milliseconds(delayMs), [round] { return hangRound != round; });
    }
}

// Counts callers inside the library at once; the driver must keep it at one.
class CallScope
{
public:
    explicit CallScope(Function f)
    {
        const int now = inside.fetch_add(1) + 1;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        // Widen the window in which a second caller would overlap.
        for (int i = 0, n = spins.load(); i < n; ++i)
            std::this_thread::yield();
        misbehave(f);
    }
    ~CallScope() { inside.fetch_sub(1); }
};

// Called with stateMutex held.
void note(Function f, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
          uint32_t a4 = 0)
{
    const uint32_t args[MaxArgs] = {a0, a1, a2, a3, a4};
    std::memcpy(state.args[f], args, sizeof args);
    ++state.calls[f];
}
}

FAKEPCAN_EXPORT uint32_t CAN_Initialize(uint16_t channel, uint16_t btr0btr1, uint8_t hwType,
                                        uint32_t ioPort, uint16_t interrupt)
{
    CallScope scope(Initialize);
    std::lock_guard<std::mutex> lock(stateMutex);
    note(Initialize, channel, btr0btr1, hwType, ioPort, interrupt);
    if (script.on) {
        if (script.lost())
            return IllHw;
        if (!script.opened) {
            script.opened = true;
            script.openedAt = std::chrono::steady_clock::now();
        }
    }
    return state.results[Initialize];
}

FAKEPCAN_EXPORT uint32_t CAN_Uninitialize(uint16_t channel)
{
    CallScope scope(Uninitialize);
    std::lock_guard<std::mutex> lock(stateMutex);
    note(Uninitialize, channel);
    return state.results[Uninitialize];
}

FAKEPCAN_EXPORT uint32_t CAN_GetStatus(uint16_t channel)
{
    CallScope scope(GetStatus);
    std::lock_guard<std::mutex> lock(stateMutex);
    note(GetStatus, channel);
    if (script.lost())
        return IllHw;
    return state.results[GetStatus];
}

FAKEPCAN_EXPORT uint32_t CAN_Read(uint16_t channel, void *record, void *timestamp)
{
    CallScope scope(Read);
    std::lock_guard<std::mutex> lock(stateMutex);
    note(Read, channel, record != nullptr, timestamp != nullptr);
    if (record)
        std::memcpy(record, state.readRecord, RecordSize);
    if (script.on)
        return script.lost() ? IllHw : RcvEmpty;
    return state.results[Read];
}

#ifndef FAKEPCAN_WITHOUT_WRITE
FAKEPCAN_EXPORT uint32_t CAN_Write(uint16_t channel, void *record)
{
    CallScope scope(Write);
    std::lock_guard<std::mutex> lock(stateMutex);
    note(Write, channel, record != nullptr);
    if (record)
        std::memcpy(state.lastWrite, record, RecordSize);
    return state.results[Write];
}
#endif

FAKEPCAN_EXPORT uint32_t CAN_GetValue(uint16_t channel, uint8_t parameter, void *buffer,
                                      uint32_t length)
{
    CallScope scope(GetValue);
    std::lock_guard<std::mutex> lock(stateMutex);
    note(GetValue, channel, parameter, buffer != nullptr, length);
    if (parameter == ChannelCondition && buffer && length >= sizeof state.condition) {
        // Scripted: channel 1 available while the adapter is there.
        const uint32_t condition = script.on ? (channel == FirstChannel && !script.lost() ? 1u : 0u) : state.condition;
        std::memcpy(buffer, &condition, sizeof condition);
    }
    return state.results[GetValue];
}

FAKEPCAN_EXPORT void FakePcan_Reset()
{
    std::lock_guard<std::mutex> lock(stateMutex);
    state = State();
    maxInside.store(0);
    spins.store(0);
    {
        std::lock_guard<std::mutex> hang(hangMutex);
        hangFunction = -1;
        hangCount = 0;
        delayMs = 0;
        ++hangRound;
    }
    hangWake.notify_all();
}

// `function`: 0 Initialize, 1 Uninitialize, 2 GetStatus, 3 Read, 4 Write, 5 GetValue.
FAKEPCAN_EXPORT void FakePcan_SetResult(int function, uint32_t status)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (function >= 0 && function < FunctionCount)
        state.results[function] = status;
}

FAKEPCAN_EXPORT void FakePcan_SetReadRecord(const unsigned char *record)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    std::memcpy(state.readRecord, record, RecordSize);
}

FAKEPCAN_EXPORT void FakePcan_SetCondition(uint32_t condition)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    state.condition = condition;
}

// Every call takes `ms` from now on (0: none).
FAKEPCAN_EXPORT void FakePcan_SetDelay(int ms)
{
    std::lock_guard<std::mutex> lock(hangMutex);
    delayMs = ms;
}

// The next `count` calls of `function` hang (-1: every call from now on)
// until FakePcan_Unhang.
FAKEPCAN_EXPORT void FakePcan_Hang(int function, int count)
{
    std::lock_guard<std::mutex> lock(hangMutex);
    hangFunction = function;
    hangCount = count;
}

// Lets every hung call return and ends the hanging and the delay.
FAKEPCAN_EXPORT void FakePcan_Unhang()
{
    {
        std::lock_guard<std::mutex> lock(hangMutex);
        hangFunction = -1;
        hangCount = 0;
        delayMs = 0;
        ++hangRound;
    }
    hangWake.notify_all();
}

// Calls hanging right now.
FAKEPCAN_EXPORT int FakePcan_Hung()
{
    std::lock_guard<std::mutex> lock(hangMutex);
    return hungNow;
}

FAKEPCAN_EXPORT void FakePcan_SetSpins(int count)
{
    spins.store(count);
}

FAKEPCAN_EXPORT void FakePcan_LastWrite(unsigned char *record)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    std::memcpy(record, state.lastWrite, RecordSize);
}

// Number of calls of `function`; its last call's arguments go to `args`
// (pointers as 1 when given, 0 when null).
FAKEPCAN_EXPORT int FakePcan_LastCall(int function, uint32_t *args)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    if (function < 0 || function >= FunctionCount)
        return -1;
    std::memcpy(args, state.args[function], sizeof state.args[function]);
    return state.calls[function];
}

FAKEPCAN_EXPORT int FakePcan_MaxConcurrentCalls()
{
    return maxInside.load();
}
