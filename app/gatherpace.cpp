/*
 * Sets how long the CAN side may hold frames back, from whether a recording runs and what is on
 * screen. Signals and a timer all lead to update(), which works the interval out anew from the
 * current state, so extra or repeated calls do no harm.
 */
#include "app/gatherpace.h"

#include "can/cancontrol.h"
#include "plot/coveredwindows.h"
#include "plot/onscreen.h"
#include "record/recorder.h"

#include <QTabWidget>

namespace {
const int PollMs = 250;
}

GatherPace::GatherPace(CANControl *can, Recorder *recorder, QTabWidget *tabs, QWidget *busPage, int gatherMs,
                       int shownMs, QObject *parent)
    : QObject(parent), _can(can), _recorder(recorder), _tabs(tabs), _busPage(busPage), _gatherMs(gatherMs),
      _shownMs(shownMs)
{
    connect(_recorder, &Recorder::started, this, &GatherPace::update);
    connect(_tabs, &QTabWidget::currentChanged, this, &GatherPace::update);
    // There may be no instance; the timer then still notices the change, up to PollMs later.
    if (auto *covered = ostrel::CoveredWindows::instance())
        connect(covered, &ostrel::CoveredWindows::uncovered, this, &GatherPace::update);
    connect(&_poll, &QTimer::timeout, this, &GatherPace::update);
    _poll.start(PollMs);
    update();
}

bool GatherPace::devicePageOnScreen(const QTabWidget *tabs, const QWidget *busPage)
{
    const QWidget *page = tabs->currentWidget();
    return page && page != busPage && ostrel::isOnScreen(page);
}

void GatherPace::update()
{
    // Recording outranks visibility. Its end has no connection here, so the poll restores
    // gathering within about 250 ms.
    if (_recorder->isRecording())
        _can->setGatherInterval(0);
    else
        _can->setGatherInterval(devicePageOnScreen(_tabs, _busPage) ? _shownMs : _gatherMs);
}
