#include "devices/datastream.h"

#include "devices/imu.h"
#include "devices/kelvo8.h"
#include "devices/ovira.h"
#include "devices/oviraprotocol.h"

namespace {

const quint32 BaseOnly = 0x1;
const quint32 BaseAndNext = 0x3;
// B, B+1, B+3, B+4: the Ovira8's Both mode.
const quint32 OviraBothFrames = 0x1B;
const int ImuFramesPerSet = 2;
const int Kelvo8D888FramesPerSet = 5;

} // namespace

DataStream dataStream(const Device &device)
{
    DataStream s;
    s.baseId = device.canId;
    switch (device.kind()) {
    case Device::KindImu: {
        const auto &imu = static_cast<const IMU &>(device);
        s.setFrameMask = imu.canMode == IMU::CanModeCompound ? BaseOnly : BaseAndNext;
        s.framesPerSet = ImuFramesPerSet;
        break;
    }
    case Device::KindOvira: {
        const auto &ovira = static_cast<const Ovira &>(device);
        const bool both = ovira.canMode == Ovira::CanModeBoth;
        s.setFrameMask = both ? OviraBothFrames : BaseAndNext;
        s.framesPerSet = both ? 4 : 2;
        s.setsPerSecond = oviraTransmitRateHz(ovira.transmitRate);
        break;
    }
    case Device::KindKelvo8: {
        const auto &kelvo8 = static_cast<const Kelvo8 &>(device);
        const bool d888 = Kelvo8::isD888Mode(kelvo8.outputMode);
        s.setFrameMask = d888 ? BaseOnly : BaseAndNext;
        s.framesPerSet = d888 ? Kelvo8D888FramesPerSet : 2;
        break;
    }
    default:
        break;
    }
    return s;
}
