#pragma once

#include <QLibrary>
#include <QString>
#include <QtGlobal>

// The misbehaving adapter library's control functions (fakepcan.cpp),
// resolved by name from the library at `path` for a test or a benchmark that
// drives the window over it.
struct FakePcanControl
{
    void (*reset)() = nullptr;
    void (*setResult)(int function, quint32 status) = nullptr;
    void (*setCondition)(quint32 condition) = nullptr;
    void (*setDelay)(int ms) = nullptr;
    void (*hang)(int function, int count) = nullptr;
    void (*unhang)() = nullptr;
    int (*hung)() = nullptr;

    bool resolve(const QString &path)
    {
        QLibrary library(path);
        if (!library.load())
            return false;
        reset = reinterpret_cast<decltype(reset)>(library.resolve("FakePcan_Reset"));
        setResult = reinterpret_cast<decltype(setResult)>(library.resolve("FakePcan_SetResult"));
        setCondition = reinterpret_cast<decltype(setCondition)>(library.resolve("FakePcan_SetCondition"));
        setDelay = reinterpret_cast<decltype(setDelay)>(library.resolve("FakePcan_SetDelay"));
        hang = reinterpret_cast<decltype(hang)>(library.resolve("FakePcan_Hang"));
        unhang = reinterpret_cast<decltype(unhang)>(library.resolve("FakePcan_Unhang"));
        hung = reinterpret_cast<decltype(hung)>(library.resolve("FakePcan_Hung"));
        return reset && setResult && setCondition && setDelay && hang && unhang && hung;
    }
};
