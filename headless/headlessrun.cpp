/*
 * Runs a module session unattended from the Qt event loop, printing what happens to standard
 * error. start asks for the channels, channelsListed picks one and asks to open it, and
 * channelOpened starts the recording, the worker and the timers. busLost releases the channel and
 * either ends the run or starts the retry timer, whose opening comes back through channelOpened.
 * _connected, _lostAtNs and _finishing keep late answers from acting on a state that has passed,
 * and _problems gathers troubles until the next status line prints and clears them.
 */
#include "headless/headlessrun.h"

#include "publish/mqttpublisher.h"
#include "publish/sessionfeed.h"

#include "can/bitrates.h"
#include "can/busdriver.h"
#include "can/cancontrol.h"
#include "can/drivercalls.h"
#include "can/pcanstatus.h"
#include "devices/device.h"
#include "devices/modulekind.h"
#include "health/busload.h"
#include "health/healthmonitor.h"
#include "headless/signalpipe.h"
#include "record/recorder.h"
#include "session/session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

Q_LOGGING_CATEGORY(lcHeadless, "korvane.headless", QtInfoMsg)

namespace {
const int HealthIntervalMs = 1000;
const int TimeoutIntervalMs = 500;
const int RetryIntervalMs = 1000;
// Longest wait for the worker to end, used both in finish and in the destructor.
const int CloseWaitMs = 1500;
// Hand-offs of the worker's inbox taken at the end: a batch, then the wake that follows it.
const int DrainRounds = 3;
const char OkStatus[] = "OK";
const char TimeFormat[] = "HH:mm:ss";
const double BytesPerMB = 1e6;
} // namespace

HeadlessRun::HeadlessRun(BusDriver *driver, const Settings &settings, QObject *parent)
    : QObject(parent),
      _driver(driver),
      _settings(settings),
      // A replay's own time base, when the bus has one.
      _clock(driver && driver->clock() ? driver->clock() : nullptr)
{
    // The worker, the recorder, the session and the feed are all given this one time base, so
    // their times can be compared, in a replay as well as live.
    _clock.start();
    _can = new CANControl(driver, nullptr, _clock.clock());
    _can->setBaud(0);
    _recorder = new Recorder(_clock.clock(), this);
    _session = new Session(_recorder, &_clock, _can, this);
    connectSession();

    connect(_can, &CANControl::messages, this, [this](const FrameBatch &frames) {
        _frames += quint64(frames.size());
        _session->takeFrames(frames);
    });
    // Direct: received frames are queued for the writer on the worker thread.
    connect(_can, &CANControl::framesRead, _recorder, &Recorder::framesReceived, Qt::DirectConnection);
    connect(_can, &CANControl::error, _recorder, &Recorder::busStatus);
    connect(_can, &CANControl::error, this, &HeadlessRun::statusReported);
    // busLost and finish clear _connected before they stop the worker, so only an end nobody here
    // asked for is taken as a lost bus.
    connect(_can, &CANControl::quit, this, [this] {
        if (_connected)
            busLost(QStringLiteral("the worker stopped"));
    });
    connect(_can, &CANControl::channelsListed, this, &HeadlessRun::channelsListed);
    connect(_can, &CANControl::channelOpened, this, &HeadlessRun::channelOpened);
    connect(_can, &CANControl::stoppedAnswering, this, [this](const QString &text) { say(text); });

    _discoveryTimer.setInterval(Discovery::IntervalMs);
    connect(&_discoveryTimer, &QTimer::timeout, this, [this] {
        const CANMessage request = _session->discovery().nextRequest();
        // A request of length 0 means there is nothing to ask this time. One that is sent is also
        // handed to the recorder here, as a sent frame.
        if (request.length > 0 && _connected) {
            _can->send(_channel, request);
            _recorder->frameSent(_channel, request);
        }
    });
    _timeoutTimer.setInterval(TimeoutIntervalMs);
    connect(&_timeoutTimer, &QTimer::timeout, _session, &Session::expireSilent);
    _healthTimer.setInterval(HealthIntervalMs);
    connect(&_healthTimer, &QTimer::timeout, this, [this] {
        for (const QString &warning : _session->healthRound(_can->heardThroughNs())) {
            say(QStringLiteral("warning: %1").arg(warning));
            _problems << warning;
        }
        // The feed exists only after publishTo. Its round comes after the health round, so it
        // finds the session's health already brought up to date.
        if (_feed)
            _feed->round();
    });
    _statusTimer.setInterval(StatusIntervalMs);
    connect(&_statusTimer, &QTimer::timeout, this, &HeadlessRun::statusLine);
    _retryTimer.setInterval(RetryIntervalMs);
    connect(&_retryTimer, &QTimer::timeout, this, &HeadlessRun::retry);
}

HeadlessRun::~HeadlessRun()
{
    _discoveryTimer.stop();
    _recorder->stop();
    _can->stop();
    // _can has no parent, so it has to be disposed of here. It is deleted only once its worker has
    // ended; one still busy after 1500 ms is abandoned instead, since deleting it would pull the
    // object from under a running thread.
    if (_can->settle(CloseWaitMs))
        delete _can;
    else
        CANControl::abandon(_can);
}

void HeadlessRun::connectSession()
{
    connect(_session, &Session::moduleFound, this, [this](Device *device) {
        say(QStringLiteral("module found: %1").arg(HealthMonitor::moduleName(*device)));
    });
    connect(_session, &Session::moduleRefused, this, [this](int kind, quint16 serial) {
        // The row is null for a kind the table does not know, and the line then shows "?" as its
        // name.
        const ModuleKind *row = moduleKind(kind);
        const QString line = QStringLiteral("module refused: %1 %2, its firmware is not managed here")
                                 .arg(QString::fromLatin1(row ? row->name : "?"))
                                 .arg(serial);
        say(line);
        _problems << line;
    });
    connect(_session, &Session::timedOut, this, [this](Device *device, const QTime &lastHeard) {
        say(QStringLiteral("module lost: %1, silent since %2")
                .arg(HealthMonitor::moduleName(*device), lastHeard.toString(QLatin1String(TimeFormat))));
    });
    connect(_recorder, &Recorder::started, this,
            [this](const QString &folder) { say(QStringLiteral("recording in %1").arg(folder)); });
    connect(_recorder, &Recorder::stopped, this, [this](const QString &folder, const QString &problem) {
        say(problem.isEmpty() ? QStringLiteral("recording ended: %1").arg(folder)
                              : QStringLiteral("recording ended: %1: %2").arg(folder, problem));
        // Said at once above, and kept as well so that the next status line repeats it.
        if (!problem.isEmpty())
            _problems << problem;
    });
}

void HeadlessRun::say(const QString &line)
{
    // The stamp is the computer's wall-clock time even when the run itself goes by a replay's
    // clock.
    const QString stamp = QDateTime::currentDateTime().toString(QLatin1String(TimeFormat));
    std::fprintf(stderr, "%s %s\n", qPrintable(stamp), qPrintable(line));
    std::fflush(stderr);
}

void HeadlessRun::start()
{
    const int fd = SignalPipe::install();
    // Without the notifier the run goes on, but signalArrived is not called, so neither a clean
    // stop nor a new folder on SIGHUP can be asked for by signal.
    if (fd >= 0) {
        _signals = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(_signals, &QSocketNotifier::activated, this, &HeadlessRun::signalArrived);
    } else {
        say(QStringLiteral("cannot catch signals: SIGTERM ends the run without closing its files"));
    }
    _timeoutTimer.start();
    _statusTimer.start();
    // The first status line works out its frame rate from this moment on.
    _statusAtNs = _clock.nsecsElapsed();
    _can->requestChannels();
}

void HeadlessRun::channelsListed(const QList<int> &available, bool answered)
{
    // The answer can arrive after a signal has ended the run; acting on it would open a channel
    // that nobody closes.
    if (_finishing)
        return;
    if (!answered) {
        say(QString::fromLatin1(DriverStoppedText));
        finish(UsageExit);
        return;
    }
    QString error;
    _channel = chooseConnectChannel(_settings.target, _settings.channelNames, available,
                                    _settings.rememberedChannel, &error);
    if (_channel < 0) {
        std::fprintf(stderr, "korvane-manager: %s\n", qPrintable(error));
        finish(UsageExit);
        return;
    }
    // A rate given for this run comes first, then the remembered one if it is valid, then 1
    // Mbit/s. With a target rate of -1 and a valid remembered rate, the remembered one is used.
    _rate = _settings.target.rate >= 0 ? _settings.target.rate
        : BitRates::isValid(BusRateIndex{_settings.rememberedRate}) ? _settings.rememberedRate
                                                                    : BitRates::Rate1M.bus.value;
    _can->setBaud(_rate);
    _can->requestOpen(_channel);
}

void HeadlessRun::channelOpened(int channel, bool opened, bool answered)
{
    if (_finishing || channel != _channel)
        return;
    const QByteArray name = _settings.channelNames.value(channel);
    const QString where = QStringLiteral("channel %1%2 at %3")
                              .arg(channel + 1)
                              .arg(name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromLatin1(name)))
                              .arg(BitRates::name(BusRateIndex{_rate}));
    if (!opened) {
        const QString why = answered ? _driver->lastErrorText(pcanHandleOfSlot(channel))
                                     : QString::fromLatin1(DriverStoppedText);
        // Has to come before the call to busLost below: that would set _lostAtNs anew at each
        // failed attempt, and the retry time would not run out.
        if (_lostAtNs >= 0)
            return; // the retry goes on
        // An adapter not yet there at boot is waited for like a lost one.
        if (_settings.retrySeconds > 0) {
            busLost(QStringLiteral("cannot initialize %1%2")
                        .arg(where, why.isEmpty() ? QString() : QStringLiteral(": ") + why));
            return;
        }
        std::fprintf(stderr, "korvane-manager: cannot initialize %s%s\n", qPrintable(where),
                     qPrintable(why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        finish(UsageExit);
        return;
    }
    // Recording first, so it holds the first frame.
    if (!_settings.recordFolder.isEmpty() && !_recorder->isRecording())
        startRecording();
    _can->setReceive(true);
    if (!_can->isRunning())
        _can->start();
    // From here on an error status or the worker's end counts as a lost bus.
    _connected = true;
    _session->health().connectionOpened(BitRates::toModule(BusRateIndex{_rate}).value, _clock.nsecsElapsed());
    _discoveryTimer.start();
    _healthTimer.start();
    // A time in _lostAtNs means this opening ends an outage. Setting it back to -1 also gives the
    // next loss the full retry time again.
    if (_lostAtNs >= 0) {
        _lostAtNs = -1;
        _retryTimer.stop();
        say(QStringLiteral("bus back: %1").arg(where));
    } else {
        say(QStringLiteral("connected: %1").arg(where));
    }
    _recorder->note(QStringLiteral("connection opened"), where);
}

void HeadlessRun::statusReported(int channel, const QString &status)
{
    // busLost clears _connected, so further error statuses from the same loss stop here and do not
    // restart the outage.
    if (status == QLatin1String(OkStatus) || !_connected)
        return;
    // Frames were lost but the bus goes on.
    if (status == _can->statusText(PcanStatus::QOverrun) || status == _can->statusText(PcanStatus::Overrun)) {
        _problems << QStringLiteral("frames lost (%1)").arg(status);
        return;
    }
    // The driver's own text, when there is one, is added after the status to explain it.
    QString why = status;
    const QString hint = _driver->lastErrorText(pcanHandleOfSlot(channel));
    if (!hint.isEmpty())
        why += QStringLiteral(": ") + hint;
    busLost(why);
}

void HeadlessRun::busLost(const QString &why)
{
    if (_finishing)
        return;
    // Cleared before the worker is stopped, or its quit signal would bring control back here for
    // the same loss.
    _connected = false;
    _discoveryTimer.stop();
    _can->setReceive(false);
    _can->stop();
    // The channel is given up so that retry can ask for it to be opened afresh. The recorder is
    // left running, and the outage shows in the same recording as a note.
    _can->requestRelease();
    _session->health().connectionClosed(_clock.nsecsElapsed());
    _recorder->note(QStringLiteral("connection lost"), why);
    _problems << QStringLiteral("bus lost: %1").arg(why);
    if (_settings.retrySeconds <= 0) {
        say(QStringLiteral("bus lost: %1").arg(why));
        finish(LostExit);
        return;
    }
    say(QStringLiteral("bus lost: %1; initializing again for up to %2 s").arg(why).arg(_settings.retrySeconds));
    // Start of the retry time; until it is set back to -1, channelOpened and retry treat the bus
    // as lost.
    _lostAtNs = _clock.nsecsElapsed();
    _retryTimer.start();
}

void HeadlessRun::retry()
{
    if (_finishing || _lostAtNs < 0)
        return;
    // The cast comes first because 3 s is already 3000000000 ns, more than a 32-bit int holds.
    if (_clock.nsecsElapsed() - _lostAtNs > qint64(_settings.retrySeconds) * 1000000000) {
        say(QStringLiteral("the bus did not come back within %1 s").arg(_settings.retrySeconds));
        finish(LostExit);
        return;
    }
    // A loop still finishing would close the channel at its end: let it end first.
    _can->whenLoopEnded(this, [this](bool ended) {
        // The state is checked again because the answer may come after the bus is back or the run
        // has ended. If the loop has not ended, nothing is opened this time and the timer's next
        // tick tries again.
        if (ended && _lostAtNs >= 0 && !_finishing) {
            _can->setBaud(_rate);
            _can->requestOpen(_channel);
        }
    });
}

void HeadlessRun::signalArrived()
{
    // Several signals may be waiting behind one notification, so they are taken until none is
    // left. A stop ends the loop at once, and signals behind it are not handled.
    while (const int number = SignalPipe::take()) {
        if (number == SIGHUP) {
            say(QStringLiteral("SIGHUP: a new recording folder"));
            // Without a recording folder SIGHUP is only reported; it does not end the run.
            if (_settings.recordFolder.isEmpty())
                continue;
            // The old recording is closed before the new one starts, as one recorder serves both.
            _recorder->stop();
            startRecording();
        } else {
            say(QStringLiteral("%1: stopping")
                    .arg(number == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
            finish(0);
            return;
        }
    }
}

// A failed start does not end the run: the modules are still followed, and the error goes into the
// next status line. The next opening of the channel or the next SIGHUP tries again. The devices
// already known are passed along because a recording may begin long after they were found.
void HeadlessRun::startRecording()
{
    const QString bus = _driver ? _driver->name() : QStringLiteral("none");
    if (!_recorder->start(_settings.recordFolder, _settings.channelNames, bus, _session->devices())) {
        say(_recorder->lastError());
        _problems << _recorder->lastError();
    }
}

// The publisher is not owned here, but its status is read for each status line, so it must outlive
// the timer that prints them. The feed is a child of this object and goes with it.
void HeadlessRun::publishTo(MqttPublisher *publisher, double rateHz)
{
    _publisher = publisher;
    _feed = new SessionFeed(_session, publisher, _clock.clock(), rateHz, this);
}

void HeadlessRun::statusLine()
{
    const qint64 t = _clock.nsecsElapsed();
    const double seconds = double(t - _statusAtNs) / 1e9;
    // Frames since the last line over the time since then: 12000 more frames in 10 s give 1200. A
    // clock that has not moved gives 0 rather than a division by zero.
    const double rate = seconds > 0 ? double(_frames - _framesAtStatus) / seconds : 0.0;
    _framesAtStatus = _frames;
    _statusAtNs = t;
    const QString recording = _recorder->isRecording()
        ? QStringLiteral("recording %1 MB").arg(double(_recorder->bytesWritten()) / BytesPerMB, 0, 'f', 1)
        : QStringLiteral("not recording");
    const quint64 dropped = _recorder->droppedFrames() + _recorder->droppedRows();
    if (dropped > 0)
        _problems << QStringLiteral("%1 items the recording could not keep").arg(dropped);
    QString published;
    if (_publisher) {
        const MqttPublisher::Status p = _publisher->status();
        published = QStringLiteral(", MQTT %1 (%2 sent, %3 dropped)")
                        .arg(MqttPublisher::stateText(p)).arg(p.sent).arg(p.dropped);
        // The publisher's count is a running total, so only its growth is reported: 50 at the last
        // line and 65 now makes 15 dropped.
        if (p.dropped > _publishDroppedAtStatus)
            _problems << QStringLiteral("%1 MQTT messages dropped").arg(p.dropped - _publishDroppedAtStatus);
        _publishDroppedAtStatus = p.dropped;
    }
    // A warning raised in several health rounds appears once per line. The list is emptied after
    // printing, so one that lasts shows up again in the next line.
    _problems.removeDuplicates();
    say(QStringLiteral("status: %1 modules, %2 frames/s, %3%4, problems: %5")
            .arg(_session->devices().size())
            .arg(qRound64(rate))
            .arg(recording, published,
                 _problems.isEmpty() ? QStringLiteral("none") : _problems.join(QStringLiteral("; "))));
    _problems.clear();
}

void HeadlessRun::finish(int status)
{
    // The first call decides the exit status; later ones, such as a second signal during the
    // shutdown, change nothing.
    if (_finishing)
        return;
    _finishing = true;
    // The worker's end below is the run's, not a lost bus.
    _connected = false;
    _discoveryTimer.stop();
    _retryTimer.stop();
    _statusTimer.stop();
    // The frames the worker read are routed before the recording closes, so
    // every frame in bus.log has its readings in the module files.
    _can->stop();
    if (_can->settle(CloseWaitMs)) {
        // Delivers the queued calls without going back to the event loop. Other late answers may
        // be among them, which is why the handlers for channels and lost buses check _finishing
        // first. If the worker has not ended in time, this step is left out.
        for (int i = 0; i < DrainRounds; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    // Written whole before the exit status is given.
    _recorder->stop();
    QCoreApplication::exit(status);
}
