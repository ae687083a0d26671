/*
 * Holds one date behind a mutex, so that a test can set or advance it while other threads read it.
 */
#include "Doubles/ManualClock.h"

#include <chrono>

namespace dovremark {

ManualClock::ManualClock(Date start) : now_(start) {}
ManualClock::ManualClock() : now_(Date(std::chrono::seconds(1735689600))) {}

Date ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::set(Date date) {
    std::lock_guard lock(mutex_);
    now_ = date;
}

void ManualClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    // Negative seconds move the time back.
    now_ += std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

} // namespace dovremark
