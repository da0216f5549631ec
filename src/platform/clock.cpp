/*
 * Supplies the local date through a replaceable process-wide clock.
 */
#include "platform/clock.h"

#include <ctime>

#include "platform/port.h"

namespace velmar {

CalendarDate SystemClock::Today() const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

namespace {
constinit ProcessPort<Clock, SystemClock> g_clock;
}  // namespace

Clock& CurrentClock() {
    return g_clock.Current();
}

Clock* SetClock(Clock* clock) {
    return g_clock.Install(clock);
}

}  // namespace velmar
