#pragma once

#include "sim/virtualmodule.h"

#include <QVector>

// Other nodes of a rig on the simulated bus, none of them ours: a few
// periodic frames, standard and extended, one with bytes that move, so the
// bus monitor has strangers to show. They answer nothing.
class ForeignNodes : public VirtualModule
{
public:
    explicit ForeignNodes(int bitRate = 1000000);

    int bitRate() const override { return _bitRate; }
    void receive(const CANMessage &, qint64, ModuleBus &) override {}
    void advance(qint64 nowNs, ModuleBus &bus) override;
    qint64 nextTransmitNs() const override;
    QString describe() const override;

    struct Stream
    {
        quint32 id;
        bool extended;
        qint64 periodNs;
        quint8 length;
        qint64 dueNs;
        quint32 sent;
    };
    const QVector<Stream> &streams() const { return _streams; }

private:
    int _bitRate;
    QVector<Stream> _streams;
};

// The environment variable that adds ForeignNodes to --bus sim ("1").
extern const char ForeignNodesVariable[];
