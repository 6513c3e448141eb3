/*
 * Asks the record's kind for its stream; an unknown kind leaves only baseId set.
 */
#include "devices/datastream.h"

#include "devices/device.h"
#include "devices/modulekind.h"

DataStream dataStream(const Device &device)
{
    DataStream s;
    s.baseId = device.canId;
    if (const ModuleKind *kind = moduleKind(device.kind()))
        kind->dataStream(device, &s);
    return s;
}
