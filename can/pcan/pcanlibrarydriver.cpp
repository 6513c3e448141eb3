/*
 * Loads the pcanbasic shared library at run time, binds its six functions by name and forwards the
 * bus driver operations to them. Construction tries the load and then bind(), and the outcome is
 * fixed from there on: without a usable library the operations answer NoDriver. With one, an
 * operation builds a LibraryCall on its stack, which admits one caller at a time in order of
 * arrival and holds the library until the function has returned. Callers share the ticket queue
 * under _gate and the entry time of the call inside, by which waiters judge whether it is stuck.
 */
#include "can/pcan/pcanlibrarydriver.h"

#include "can/drivercalls.h"
#include "can/pcanstatus.h"

#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
Q_LOGGING_CATEGORY(lcPcan, "korvane.can.pcan")

const char LibraryName[] = "pcanbasic";
// Versions tried after the plain name, in this order.
const int FallbackVersions[] = {4, 0};

// Plug-and-play adapters take no hardware type, I/O port or interrupt.
const quint8 PlugAndPlayHwType = 0;
const quint32 PlugAndPlayIoPort = 0;
const quint16 PlugAndPlayInterrupt = 0;

// A waiting call looks this often whether the one inside has stopped.
const int EnterSliceMs = 10;

// Indexes both FunctionNames and the pointer array in bind(), so the names must keep this order: a
// swapped pair would cast a pointer to another function's signature. FunctionCount sizes both
// arrays and has to stay last.
enum Function { Initialize, Uninitialize, GetStatus, Read, Write, GetValue, FunctionCount };
// The library's exported names, by Function.
const char *const FunctionNames[FunctionCount] = {
    "CAN_Initialize", "CAN_Uninitialize", "CAN_GetStatus", "CAN_Read", "CAN_Write", "CAN_GetValue",
};
}

// One call's hold on the library: callers take turns in the order they
// came (a worker reading back to back must not starve the others), and a
// caller gives up (held() false) when the call inside has been there for
// StuckMs.
class PcanLibraryDriver::LibraryCall
{
public:
    explicit LibraryCall(PcanLibraryDriver &driver) : _driver(driver)
    {
        std::unique_lock<std::mutex> lock(_driver._gate);
        const quint64 ticket = ++_driver._lastTicket;
        _driver._waiting.push_back(ticket);
        for (;;) {
            // Being first in the queue is not enough while a call is inside, and a free library is
            // not enough while an older ticket waits. Both conditions together keep the order of
            // arrival.
            if (!_driver._inside && _driver._waiting.front() == ticket) {
                _driver._waiting.pop_front();
                _driver._inside = true;
                _driver._insideSinceNs.store(_driver._clock->nowNs());
                _driver._gaveUp.store(false);
                _held = true;
                return;
            }
            // The time counts from when the call inside entered, not from when this caller came.
            // With an entry at 5,000 ms, a caller arriving at 5,400 gives up at about 6,000, and
            // one arriving at 6,200 gives up on its first pass.
            const qint64 since = _driver._insideSinceNs.load();
            if (_driver._inside && since >= 0 && _driver._clock->nowNs() - since >= qint64(StuckMs) * 1000000) {
                // The ticket must leave the queue before the caller does. Left in front, it would
                // block the tickets behind it even after the library became free.
                _driver._waiting.erase(std::find(_driver._waiting.begin(), _driver._waiting.end(), ticket));
                _driver._turn.notify_all();
                // The exchange lets the first caller that gives up write the warning; the next
                // ones find the flag set. Line-up resumes with a new entry, which clears it, so a
                // later hang is logged again.
                if (!_driver._gaveUp.exchange(true))
                    qCWarning(lcPcan) << "A call into the library has not returned; giving up on it";
                return;
            }
            _driver._turn.wait_for(lock, std::chrono::milliseconds(EnterSliceMs));
        }
    }
    ~LibraryCall()
    {
        if (!_held)
            return;
        {
            // A caller that gave up returned above: it must not clear _inside, which belongs to
            // the call still in the library. When that call returns, its own destructor frees the
            // turn.
            std::lock_guard<std::mutex> lock(_driver._gate);
            _driver._inside = false;
            _driver._insideSinceNs.store(-1);
        }
        _driver._turn.notify_all();
    }
    LibraryCall(const LibraryCall &) = delete;
    LibraryCall &operator=(const LibraryCall &) = delete;

    bool held() const { return _held; }

private:
    PcanLibraryDriver &_driver;
    bool _held = false;
};

PcanLibraryDriver::PcanLibraryDriver() : _clock(Clock::system())
{
    const QString name = QString::fromLatin1(LibraryName);
    QStringList tried;
    QStringList errors;
    bool found = tryLoad(name, 0, false);
    tried << name;
    errors << _library.errorString();
    for (int version : FallbackVersions) {
        if (found)
            break;
        found = tryLoad(name, version, true);
        tried << QStringLiteral("%1 version %2").arg(name).arg(version);
        errors << _library.errorString();
    }
    if (!found) {
        // Different file names can fail with the same text, so repeated reasons are shown once
        // while the list of names tried stays complete.
        errors.removeDuplicates();
        _loadError = QStringLiteral("Cannot load the vendor library (tried %1): %2")
                         .arg(tried.join(QStringLiteral(", ")), errors.join(QStringLiteral("; ")));
        qCDebug(lcPcan).noquote() << _loadError;
        return;
    }
    bind();
}

PcanLibraryDriver::PcanLibraryDriver(const QString &libraryPath, Clock *clock)
    : _clock(clock ? clock : Clock::system())
{
    if (!tryLoad(libraryPath, 0, false)) {
        _loadError = QStringLiteral("Cannot load %1: %2").arg(libraryPath, _library.errorString());
        qCDebug(lcPcan).noquote() << _loadError;
        return;
    }
    bind();
}

bool PcanLibraryDriver::tryLoad(const QString &name, int version, bool withVersion)
{
    if (withVersion)
        _library.setFileNameAndVersion(name, version);
    else
        _library.setFileName(name);
    return _library.load();
}

// Resolves the six functions by name; a library lacking any is not used (and,
// like every loaded library, stays loaded).
bool PcanLibraryDriver::bind()
{
    // Every name is resolved before judging, so the error lists all missing functions and not just
    // the first. The member pointers are assigned only when none is missing.
    QFunctionPointer functions[FunctionCount];
    QStringList missing;
    for (int i = 0; i < FunctionCount; ++i) {
        functions[i] = _library.resolve(FunctionNames[i]);
        if (!functions[i])
            missing << QString::fromLatin1(FunctionNames[i]);
    }
    if (!missing.isEmpty()) {
        _missing = missing;
        _loadError = QStringLiteral("Cannot use %1: it lacks %2")
                         .arg(_library.fileName(), missing.join(QStringLiteral(", ")));
        qCDebug(lcPcan).noquote() << _loadError;
        return false;
    }
    _initialize = reinterpret_cast<InitializeFn>(functions[Initialize]);
    _uninitialize = reinterpret_cast<UninitializeFn>(functions[Uninitialize]);
    _getStatus = reinterpret_cast<GetStatusFn>(functions[GetStatus]);
    _read = reinterpret_cast<ReadFn>(functions[Read]);
    _write = reinterpret_cast<WriteFn>(functions[Write]);
    _getValue = reinterpret_cast<GetValueFn>(functions[GetValue]);
    // Set last, after the six pointers. The operations test it without taking _gate, which works
    // because nothing changes it after construction.
    _loaded = true;
    qCDebug(lcPcan).noquote() << "Loaded" << _library.fileName();
    return true;
}

quint32 PcanLibraryDriver::initialize(quint16 channel, quint16 btr0btr1)
{
    if (!_loaded)
        return PcanStatus::NoDriver;
    LibraryCall call(*this);
    if (!call.held())
        return PcanStatus::Unknown;
    return _initialize(channel, btr0btr1, PlugAndPlayHwType, PlugAndPlayIoPort,
                       PlugAndPlayInterrupt);
}

quint32 PcanLibraryDriver::uninitialize(quint16 channel)
{
    if (!_loaded)
        return PcanStatus::NoDriver;
    LibraryCall call(*this);
    if (!call.held())
        return PcanStatus::Unknown;
    return _uninitialize(channel);
}

quint32 PcanLibraryDriver::getStatus(quint16 channel)
{
    if (!_loaded)
        return PcanStatus::NoDriver;
    LibraryCall call(*this);
    if (!call.held())
        return PcanStatus::Unknown;
    return _getStatus(channel);
}

quint32 PcanLibraryDriver::read(quint16 channel, PcanRecord *record)
{
    if (!_loaded)
        return PcanStatus::NoDriver;
    if (!record)
        return PcanStatus::IllParamVal;
    LibraryCall call(*this);
    if (!call.held())
        return PcanStatus::Unknown;
    // The null third argument asks for no timestamp; the record is filled straight into the
    // caller's memory while the library is held.
    return _read(channel, record, nullptr);
}

quint32 PcanLibraryDriver::write(quint16 channel, const PcanRecord *record)
{
    if (!_loaded)
        return PcanStatus::NoDriver;
    if (!record)
        return PcanStatus::IllParamVal;
    // The library takes a non-const record but only reads it; hand it a copy.
    PcanRecord copy = *record;
    LibraryCall call(*this);
    if (!call.held())
        return PcanStatus::Unknown;
    return _write(channel, &copy);
}

quint32 PcanLibraryDriver::getValue(quint16 channel, quint8 parameter, void *buffer,
                                    quint32 length)
{
    if (!_loaded) {
        // A caller that looks at the buffer and not at the status still finds the channel
        // unavailable. A null or too short buffer is left alone, and the answer is NoDriver either
        // way.
        if (parameter == PcanChannelCondition && buffer && length >= sizeof(quint32)) {
            const quint32 condition = PcanCondition::Unavailable;
            std::memcpy(buffer, &condition, sizeof condition);
        }
        return PcanStatus::NoDriver;
    }
    LibraryCall call(*this);
    if (!call.held())
        return PcanStatus::Unknown;
    return _getValue(channel, parameter, buffer, length);
}

QString PcanLibraryDriver::name() const
{
    return QStringLiteral("PCAN library");
}

QString PcanLibraryDriver::lastErrorText(quint16 channel) const
{
    Q_UNUSED(channel);
    // The give-up flag belongs to the whole library, so the text is the same for every channel. It
    // lasts until a call gets inside again; after that the load error, empty for a usable library,
    // is returned.
    if (_loaded && _gaveUp.load())
        return QString::fromLatin1(DriverStoppedText);
    return _loadError;
}
