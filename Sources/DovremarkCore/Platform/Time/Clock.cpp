/*
 * Wraps a shared clock in a callable that keeps it alive; a null pointer selects the single system
 * clock, which reads dates::now().
 */
#include "Platform/Time/Clock.h"

#include <chrono>

namespace dovremark {

std::function<Date()> Clock::function(std::shared_ptr<const Clock> clock) {
    if (!clock) clock = system();
    return [clock = std::move(clock)] { return clock->now(); };
}

std::shared_ptr<const Clock> Clock::system() {
    static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

Date SystemClock::now() const { return dates::now(); }

} // namespace dovremark
