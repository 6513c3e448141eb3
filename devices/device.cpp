#include "devices/device.h"

Device::Device(int kind)
    : page(nullptr),
      infoReceived(false),
      serialNumber(0),
      baudIndex(0),
      canId(0),
      version(0.0f),
      _kind(kind),
      // Discovery sets the real time right after construction.
      _lastSeen(0.0)
{
}

Device::~Device() = default;
