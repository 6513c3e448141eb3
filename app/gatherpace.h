#pragma once

#include <QObject>
#include <QTimer>

class CANControl;
class Recorder;
class QTabWidget;
class QWidget;

// Lets the worker gather frames while no device page is on screen (the bus
// page shown, the window minimised or covered): records, health and the
// recording still get every frame, only later and in fewer hand-offs. A
// device page coming on screen gets frames again within what it can show.
// Not while recording: the log stamps frames when the worker reads them.
class GatherPace : public QObject
{
    Q_OBJECT

public:
    // What the program lets gather. Frames keep their arrival times, so the
    // module health sees no gap in a gathering; it is told of the hold-up.
    static const int UnseenGatherMs = 50;
    // With a module's page on screen: far less than its plots sample (every
    // 16 ms or more) and than a pixel of their time axis (10 ms or more).
    static const int ShownGatherMs = 4;

    // `busPage` is the tab of `tabs` that shows no module; `shownMs` is the
    // gathering while a module's page is on screen.
    GatherPace(CANControl *can, Recorder *recorder, QTabWidget *tabs, QWidget *busPage, int gatherMs,
               int shownMs = 0, QObject *parent = nullptr);

    // Whether a module's page is on screen, so frames may wait only briefly.
    static bool devicePageOnScreen(const QTabWidget *tabs, const QWidget *busPage);

public slots:
    void update();

private:
    CANControl *_can;
    Recorder *_recorder;
    QTabWidget *_tabs;
    QWidget *_busPage;
    int _gatherMs;
    int _shownMs;
    // Minimising and covering come with no signal of their own here.
    QTimer _poll;
};
