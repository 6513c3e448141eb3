#pragma once

#include "can/clock.h"

#include <QtGlobal>

class CANControl;
class DevicePage;
class QWidget;

// The device page of a module kind (a Device::Kind* code), sending with
// `discoveryTag`; null for a kind without a page. The page has no record yet
// (DevicePage::attachDevice).
DevicePage *createDevicePage(int kind, CANControl *can, quint16 discoveryTag, QWidget *parent, Clock *clock);
