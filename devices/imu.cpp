/*
 * Recognises an IMU's data frames and decodes them into the record's accel and rate arrays.
 * decodeFrame() tells the two sets apart by identifier in Standard mode and by byte 0 in Compound
 * mode, so canId and canMode must be set before frames are decoded. Each frame replaces one array
 * and leaves the other as it was.
 */
#include "devices/imu.h"

#include "devices/imuprotocol.h"

namespace {
// Three signed values from six bytes, divided by `scale`.
void decodeTriple(const quint8 *bytes, double scale, double *out)
{
    // With a scale of 1000 the bytes 0x03 0xE8 (1000) give 1.0.
    for (int i = 0; i < 3; ++i)
        out[i] = double(bigEndianS16(bytes + 2 * i)) / scale;
}
}

IMU::IMU()
    : Device(KindImu),
      accelRange(0),
      gyroRange(0),
      canMode(0),
      latFilter(0),
      longFilter(0),
      vertFilter(0),
      gyroFilter(0),
      accel{0.0, 0.0, 0.0},
      rate{0.0, 0.0, 0.0}
{
}

bool IMU::accepts(quint32 id) const
{
    const quint32 base = canId;
    if (id == base)
        return true;
    return canMode == CanModeStandard && id == base + 1;
}

int IMU::decodeFrame(quint32 id, const quint8 *data)
{
    const quint32 base = canId;
    if (canMode == CanModeStandard) {
        if (id == base) {
            decodeTriple(data, ImuAccelScale, accel);
            return DecodedAccel;
        }
        if (id == base + 1) {
            decodeTriple(data, ImuRateScale, rate);
            return DecodedRate;
        }
        return DecodedNothing;
    }
    if (canMode == CanModeCompound) {
        // One identifier for both sets; byte 0 says which, byte 1 is unused.
        if (data[0] == ImuCompoundAccelSelector) {
            decodeTriple(data + 2, ImuAccelScale, accel);
            return DecodedAccel;
        }
        if (data[0] == ImuCompoundRateSelector) {
            decodeTriple(data + 2, ImuRateScale, rate);
            return DecodedRate;
        }
    }
    // An unknown selector or mode ends here with both arrays untouched.
    return DecodedNothing;
}

int IMU::decode(quint32 id, const quint8 *data)
{
    return decodeFrame(id, data);
}

static_assert(IMU::DecodedNothing == Device::NoSet, "decode() passes decodeFrame()'s result on");
