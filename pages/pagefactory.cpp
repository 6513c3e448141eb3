/*
 * Creates the device page for a module kind by searching a table that pairs each kind code with a
 * creating function.
 */
#include "pages/pagefactory.h"

#include "devices/device.h"
#include "pages/imutabwidget.h"
#include "pages/kelvo8tabwidget.h"
#include "pages/ovirawidget.h"

namespace {

// A constructor's address cannot be taken, so this wraps each one in a function of the type the
// table stores.
template<class Page>
DevicePage *makePage(CANControl *can, quint16 tag, QWidget *parent, Clock *clock)
{
    return new Page(can, tag, parent, clock);
}

struct PageRow
{
    int kind;
    DevicePage *(*create)(CANControl *can, quint16 tag, QWidget *parent, Clock *clock);
};

const PageRow Pages[] = {
    {Device::KindImu, makePage<IMUTabWidget>},
    {Device::KindKelvo8, makePage<Kelvo8TabWidget>},
    {Device::KindOvira, makePage<OviraWidget>},
};

} // namespace

DevicePage *createDevicePage(int kind, CANControl *can, quint16 discoveryTag, QWidget *parent, Clock *clock)
{
    for (const PageRow &row : Pages) {
        if (row.kind == kind)
            return row.create(can, discoveryTag, parent, clock);
    }
    return nullptr;
}
