#pragma once

// A main window on a simulated bus, all on one manual clock: the test steps
// time and waits only for the worker to hand over what the bus delivered.

#include "can/cancontrol.h"
#include "can/canmessage.h"
#include "can/clock.h"
#include "pages/imutabwidget.h"
#include "pages/kelvo8tabwidget.h"
#include "plot/lineplot.h"
#include "app/busconnection.h"
#include "app/manager.h"
#include "pages/messagebox.h"
#include "sim/modules/moduleset.h"
#include "pages/ovirawidget.h"
#include "plot/plotitem.h"
#include "plot/plotsurface.h"
#include "plot/plotview.h"
#include "sim/simbus.h"
#include "sim/modules/virtualovira8.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

const QVector<ModuleConfig> NoModules;

struct ShownBox
{
    QString title;
    QString text;
};

class Rig
{
public:
    static constexpr qint64 SliceMs = 10;

    explicit Rig(const QVector<ModuleConfig> &modules = defaultModuleList())
        : clock(qint64(1000) * 1000000), bus(&clock, 2)
    {
        registerCANMessageType();
        for (const ModuleConfig &m : modules)
            bus.addModule(createModule(m));
        MessageBoxSeam::setHandler([this](QMessageBox::Icon, QWidget *, const QString &title,
                                          const QString &text, QMessageBox::StandardButtons,
                                          QMessageBox::StandardButton) {
            boxes.append({title, text});
            return QMessageBox::Ok;
        });
        window = new Manager(&bus, nullptr, &clock);
        window->resize(1100, 800);
        window->show();
        QObject::connect(window->can(), &CANControl::message, window,
                         [this](int, const CANMessage &) { ++framesSeen; });
    }

    ~Rig()
    {
        delete window;
        MessageBoxSeam::setHandler(nullptr);
    }

    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    QTabWidget *tabs() const { return window->findChild<QTabWidget *>("_tabs"); }
    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(name); }
    QComboBox *combo(const char *name) const { return window->findChild<QComboBox *>(name); }
    QString status() const { return window->findChild<QLabel *>("_lblStatus")->text(); }

    QStringList tabTitles() const
    {
        QStringList titles;
        for (int i = 0; i < tabs()->count(); ++i)
            titles << tabs()->tabText(i);
        return titles;
    }

    template<class Page>
    Page *page(const QString &title) const
    {
        for (int i = 0; i < tabs()->count(); ++i) {
            if (tabs()->tabText(i) == title)
                return qobject_cast<Page *>(tabs()->widget(i));
        }
        return nullptr;
    }

    // Waits until the connection's action under way (Refresh, Initialize,
    // Release, a scan's move) has been answered and shown.
    bool settle()
    {
        return QTest::qWaitFor([this] { return !window->connection()->busy(); }, 10000);
    }

    void connectBus(int baudIndex = 0, int channel = 0)
    {
        button("_pbCANChannelsRefresh")->click();
        QVERIFY(settle());
        combo("_cmbPCanBaud")->setCurrentIndex(baudIndex);
        combo("_cmbCANChannels")->setCurrentIndex(channel);
        button("_pbCANEnable")->click();
        QVERIFY(settle());
        QCOMPARE(status(), QString("OK"));
    }

    void release()
    {
        button("_pbCANEnable")->click();
        settle();
    }

    // Waits until the worker has handed every frame the bus delivered to the window.
    bool drain()
    {
        return QTest::qWaitFor([this] { return bus.queuedFrames(0) == 0 && bus.framesRead(0) == quint64(framesSeen); },
                               10000);
    }

    // Moves time on by `ms` in slices; asks for announcements every 100 ms
    // when `discovery` (the window's own 100 ms timer runs on real time).
    void run(qint64 ms, bool discovery = true)
    {
        for (qint64 t = 0; t < ms; t += SliceMs) {
            clock.advanceMs(SliceMs);
            simMs += SliceMs;
            if (discovery && simMs % 100 == 0)
                QMetaObject::invokeMethod(window, "onDiscoveryTimer");
            settle();
            drain();
        }
    }

    // The window's time-out round, once the worker has heard the bus up to
    // now: silence is measured on what was heard, and a step of the manual
    // clock is heard only at the worker's next pass.
    void sweepTimeouts()
    {
        CANControl *can = window->can();
        if (can->isRunning()
            && !QTest::qWaitFor([&] { return can->heardThroughNs() >= 0 && can->readStartNs() + can->heardThroughNs() >= clock.nowNs(); }, 5000))
            qWarning("the worker did not hear the bus up to now");
        QMetaObject::invokeMethod(window, "onTimeoutTimer");
    }

    // Hands the window a frame as if the worker had read it.
    void inject(const CANMessage &msg)
    {
        QMetaObject::invokeMethod(window, "canMessage", Qt::DirectConnection, Q_ARG(int, 0), Q_ARG(CANMessage, msg));
    }

    // The tag of each kind's requests, read off the frames the window sent.
    QMap<QByteArray, quint16> tags() const
    {
        QMap<QByteArray, quint16> out;
        for (const SimHostFrame &f : bus.hostFrames()) {
            if (f.frame.id == 0x006 || f.frame.id == 0x009)
                out[QByteArray(reinterpret_cast<const char *>(f.frame.data), 6)] =
                    quint16(f.frame.data[6] * 256 + f.frame.data[7]);
        }
        return out;
    }

    // Connects to a bus and collects the tags of the three kinds' requests.
    QMap<QByteArray, quint16> learnTags()
    {
        connectBus();
        for (int i = 0; i < 4; ++i)
            QMetaObject::invokeMethod(window, "onDiscoveryTimer");
        if (!QTest::qWaitFor([this] { return tags().size() == 3; }, 5000))
            qWarning("no discovery requests seen");
        return tags();
    }

    static int samples(DevicePage *page, int row)
    {
        return page->plotView()->plotItem(row)->surface()->line(0)->times().size();
    }

    ManualClock clock;
    SimBus bus;
    Manager *window = nullptr;
    QVector<ShownBox> boxes;
    int framesSeen = 0;
    qint64 simMs = 0;
};

inline CANMessage frame(quint32 id, std::initializer_list<int> bytes)
{
    CANMessage msg(id);
    int i = 0;
    for (int b : bytes)
        msg.data[i++] = quint8(b);
    return msg;
}
