#pragma once

#include "monitor/monitorframe.h"

#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class Device;
struct BusHealth;

// Says in words what a frame is: a present module's readings, decoded
// through the kind table on the decoder's own copy of the module's record
// (the live record, its page and its health are never touched), or what an
// error report tells. GUI thread only.
class FrameDecoder
{
public:
    struct Module
    {
        int kind;
        quint16 serialNumber;
        QString name;      // "Ovira8 2001"
        quint32 firstId;   // its frames' identifiers, standard
        quint32 lastId;
    };

    FrameDecoder();
    ~FrameDecoder();

    // Takes copies of the present modules' settings; the records themselves
    // are not kept. Called again whenever the set or a setting may have changed.
    void setModules(const QVector<Device *> &devices);
    const QVector<Module> &modules() const { return _modules; }

    // "Ovira8 2001 · Port 1 2.090 kPa; Port 2 ..." for a present module's data
    // frame; what a discovery or command frame of our kinds is ("Kelvo8
    // discovery request", "IMU 1001 announcement", "Ovira8 configuration");
    // the words of an error report; empty for anything else.
    QString text(const MonitorFrame &frame) const;

    // The words of an error report: "error passive (tx 130, rx 0)".
    static QString errorText(const MonitorFrame &frame);
    // The error report of a change in a channel's health, false when nothing
    // an error report tells has changed since `before`.
    static bool errorReport(const BusHealth &before, const BusHealth &now, MonitorFrame *report);

private:
    QVector<Module> _modules;
    std::vector<std::unique_ptr<Device>> _copies; // by index of _modules
};
