/*
 * Turns an Ovira8's CAN frames into port pressures, port voltages, supply voltage and board
 * temperature held in the record. canMode decides which array the first two frames fill and which
 * frame completes a set, so it has to be right before frames are decoded. Values stay in place
 * until a later frame overwrites them.
 */
#include "devices/ovira.h"

#include "devices/oviraprotocol.h"

namespace {
// Four signed port values / 1000 into out[0..3].
void decodePorts(const quint8 *data, double *out)
{
    // Bytes 0xFF 0x9C are -100 and give -0.1.
    for (int i = 0; i < 4; ++i)
        out[i] = double(bigEndianS16(data + 2 * i)) / OviraPortScale;
}
}

Ovira::Ovira()
    : Device(KindOvira),
      canMode(0),
      transmitRate(0),
      configFlag(0),
      batteryVolts(0.0),
      boardTemp(0.0),
      pressure{},
      voltage{}
{
}

bool Ovira::accepts(quint32 id) const
{
    const quint32 base = canId;
    const quint32 last = base + (canMode == CanModeBoth ? OviraVoltsHighOffset : OviraStatusOffset);
    return id >= base && id <= last;
}

bool Ovira::decodeFrame(quint32 id, const quint8 *data)
{
    const quint32 base = canId;
    // Without this the unsigned subtraction below would wrap.
    if (id < base)
        return false;
    // Frames B and B+1 carry voltages only in Voltage mode; in every other
    // mode (including the undefined 3) they are pressures.
    double *ports = canMode == CanModeVoltage ? voltage : pressure;
    switch (id - base) {
    case OviraPortsLowOffset:
        decodePorts(data, ports);
        return false;
    case OviraPortsHighOffset:
        decodePorts(data, ports + 4);
        // In Both mode the set still waits for the voltages at B+3 and B+4.
        return canMode == CanModePressure || canMode == CanModeVoltage;
    case OviraStatusOffset:
        batteryVolts = double(bigEndianS16(data)) / OviraSupplyScale;
        boardTemp = double(bigEndianS16(data + 2)) / OviraBoardTempScale;
        return false;
    case OviraVoltsLowOffset:
        decodePorts(data, voltage);
        return false;
    case OviraVoltsHighOffset:
        decodePorts(data, voltage + 4);
        return true;
    default:
        return false;
    }
}

int Ovira::decode(quint32 id, const quint8 *data)
{
    // Set 0 matches bit 0 of the kind's rowSets.
    return decodeFrame(id, data) ? 0 : NoSet;
}
