#pragma once

#include <QtGlobal>

class Device;

// What a module's settings say about the data frames it streams: which of
// its identifiers carry a set of readings, how many frames make one set, and
// how many sets a second it sends when its announcement tells.
struct DataStream
{
    quint32 baseId = 0;
    // Bit k set: baseId + k carries readings of a set (status frames, whose
    // rate no setting tells, are left out).
    quint32 setFrameMask = 0;
    int framesPerSet = 0;
    // The highest offset from baseId any of the module's frames uses,
    // status frames included.
    quint32 lastOffset = 0;
    // 0 when the module does not announce its rate (IMU, Kelvo8).
    double setsPerSecond = 0.0;

    bool isSetFrame(quint32 id) const
    {
        const quint32 offset = id - baseId;
        return id >= baseId && offset < 32 && (setFrameMask >> offset & 1u) != 0;
    }
    double expectedFramesPerSecond() const { return setsPerSecond * framesPerSet; }
};

// The stream of a record as its fields stand (what it announced, or what the
// host last sent it).
//   IMU Standard: canId (accelerations) and canId + 1 (rates), 2 frames a set.
//   IMU Compound: both at canId, told apart by byte 0, 2 frames a set.
//   Ovira8: B and B+1 (and B+3, B+4 in Both mode) at its transmit rate; the
//     supply/temperature frame B+2 is not counted.
//   Kelvo8 D888: five channel groups at B a set; standard modes B and B+1.
DataStream dataStream(const Device &device);
