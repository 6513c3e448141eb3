/*
 * Gives callers typed pointers to the control functions of the fake adapter library. resolve()
 * must have returned true before a pointer or args() is used; it loads the library and looks up
 * each function. The pointers act on state held inside the library, not in this struct, so objects
 * that resolve the same library in one process share that state.
 */
#pragma once

#include <QLibrary>
#include <QString>
#include <QVector>
#include <QtGlobal>

// The misbehaving adapter library's control functions (fakepcan.cpp),
// resolved by name from the library at `path` by the tests and benchmarks
// that drive a driver or the window over it.
struct FakePcanControl
{
    void (*reset)() = nullptr;
    void (*setResult)(int function, quint32 status) = nullptr;
    void (*setReadRecord)(const unsigned char *record) = nullptr;
    void (*setCondition)(quint32 condition) = nullptr;
    void (*setSpins)(int count) = nullptr;
    void (*setDelay)(int ms) = nullptr;
    void (*lastWrite)(unsigned char *record) = nullptr;
    int (*lastCall)(int function, quint32 *args) = nullptr;
    int (*maxConcurrentCalls)() = nullptr;
    void (*hang)(int function, int count) = nullptr;
    void (*unhang)() = nullptr;
    int (*hung)() = nullptr;

    bool resolve(const QString &path)
    {
        // Going out of scope does not unload the library, as QLibrary unloads only on unload(), so
        // the pointers stay valid after the return.
        QLibrary library(path);
        if (!library.load())
            return false;
        reset = reinterpret_cast<decltype(reset)>(library.resolve("FakePcan_Reset"));
        setResult = reinterpret_cast<decltype(setResult)>(library.resolve("FakePcan_SetResult"));
        setReadRecord = reinterpret_cast<decltype(setReadRecord)>(library.resolve("FakePcan_SetReadRecord"));
        setCondition = reinterpret_cast<decltype(setCondition)>(library.resolve("FakePcan_SetCondition"));
        setSpins = reinterpret_cast<decltype(setSpins)>(library.resolve("FakePcan_SetSpins"));
        setDelay = reinterpret_cast<decltype(setDelay)>(library.resolve("FakePcan_SetDelay"));
        lastWrite = reinterpret_cast<decltype(lastWrite)>(library.resolve("FakePcan_LastWrite"));
        lastCall = reinterpret_cast<decltype(lastCall)>(library.resolve("FakePcan_LastCall"));
        maxConcurrentCalls =
            reinterpret_cast<decltype(maxConcurrentCalls)>(library.resolve("FakePcan_MaxConcurrentCalls"));
        hang = reinterpret_cast<decltype(hang)>(library.resolve("FakePcan_Hang"));
        unhang = reinterpret_cast<decltype(unhang)>(library.resolve("FakePcan_Unhang"));
        hung = reinterpret_cast<decltype(hung)>(library.resolve("FakePcan_Hung"));
        // One missing export fails the whole; the pointers found by then stay set.
        return reset && setResult && setReadRecord && setCondition && setSpins && setDelay && lastWrite
            && lastCall && maxConcurrentCalls && hang && unhang && hung;
    }

    // Arguments of the last call of `function`, and how many calls there were.
    QVector<quint32> args(int function, int *count = nullptr) const
    {
        // Five slots, as lastCall() copies five values whatever the function takes; unused ones
        // are 0.
        QVector<quint32> values(5);
        // A function number out of range gives -1 and leaves the values at 0.
        const int calls = lastCall(function, values.data());
        if (count)
            *count = calls;
        return values;
    }
};
