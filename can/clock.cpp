/*
 * Reads std::chrono's steady clock through one stateless object, which callers must not delete.
 */
#include "can/clock.h"

#include <chrono>

namespace {
class SteadyClock : public Clock
{
public:
    qint64 nowNs() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};
}

Clock *Clock::system()
{
    // Built on first call, once even if threads race.
    static SteadyClock clock;
    return &clock;
}
