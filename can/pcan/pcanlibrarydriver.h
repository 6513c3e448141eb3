#pragma once

#include "can/busdriver.h"
#include "can/clock.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

// The adapter vendor's library, loaded at run time and bound by function name.
// When it cannot be loaded, or lacks one of the six functions, every operation
// answers NODRIVER and no channel is available; loadError() says why.
// Internally locked (the library is not thread-safe); safe to call from any
// thread. A call that finds another one inside the library for StuckMs or
// longer gives up (UNKNOWN, and lastErrorText() says the library stopped
// answering) instead of queueing behind it for good; the stuck call is left
// to return when it will. The library is never unloaded.
class PcanLibraryDriver : public BusDriver
{
public:
    // Loads the library by its standard name "pcanbasic" from the normal
    // library search path, falling back to its versions 4 and 0.
    PcanLibraryDriver();
    // Loads exactly the library at `libraryPath` (tests, unusual installs).
    // `clock` times the calls for the give-up rule (tests; null: the system clock).
    explicit PcanLibraryDriver(const QString &libraryPath, Clock *clock = nullptr);

    static const int StuckMs = 1000;

    bool loaded() const { return _loaded; }
    // Why the library is not usable, empty when it is.
    QString loadError() const { return _loadError; }
    // The file that was loaded, empty when none. A library that loaded but
    // lacks functions is named too.
    QString libraryFileName() const { return _loaded || !_missing.isEmpty() ? _library.fileName() : QString(); }
    // The functions a library that loaded lacks, in the six functions' order.
    QStringList missingFunctions() const { return _missing; }

    quint32 initialize(quint16 channel, quint16 btr0btr1) override;
    quint32 uninitialize(quint16 channel) override;
    quint32 getStatus(quint16 channel) override;
    quint32 read(quint16 channel, PcanRecord *record) override;
    quint32 write(quint16 channel, const PcanRecord *record) override;
    quint32 getValue(quint16 channel, quint8 parameter, void *buffer, quint32 length) override;

    QString name() const override;
    QString lastErrorText(quint16 channel) const override;

private:
    // The library's C signatures.
    using InitializeFn = quint32 (*)(quint16 channel, quint16 btr0btr1, quint8 hwType,
                                     quint32 ioPort, quint16 interrupt);
    using UninitializeFn = quint32 (*)(quint16 channel);
    using GetStatusFn = quint32 (*)(quint16 channel);
    using ReadFn = quint32 (*)(quint16 channel, PcanRecord *record, void *timestamp);
    using WriteFn = quint32 (*)(quint16 channel, PcanRecord *record);
    using GetValueFn = quint32 (*)(quint16 channel, quint8 parameter, void *buffer,
                                   quint32 length);

    bool tryLoad(const QString &name, int version, bool withVersion);
    bool bind();
    class LibraryCall;

    QLibrary _library;
    bool _loaded = false;
    QString _loadError;
    QStringList _missing;

    InitializeFn _initialize = nullptr;
    UninitializeFn _uninitialize = nullptr;
    GetStatusFn _getStatus = nullptr;
    ReadFn _read = nullptr;
    WriteFn _write = nullptr;
    GetValueFn _getValue = nullptr;

    // Serialises every call into the library, in turns (LibraryCall):
    // _gate guards _inside, _waiting and _lastTicket; _turn is signalled
    // when a call leaves or a waiter gives up.
    std::mutex _gate;
    std::condition_variable _turn;
    bool _inside = false;
    std::deque<quint64> _waiting; // tickets of the callers waiting, in order
    quint64 _lastTicket = 0;
    Clock *_clock;
    // When the call inside the library entered it, -1 when none is inside;
    // whether the last call that tried gave up on one stuck inside.
    std::atomic<qint64> _insideSinceNs{-1};
    std::atomic<bool> _gaveUp{false};
};
