#pragma once
// The clock of the tests and benchmarks: time moves only when they say so.
#include <mutex>

#include "Platform/Time/Clock.h"

namespace dovremark {

// A clock that stands still until told to move; safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start);
    ManualClock();  // 2025-01-01T00:00:00Z
    Date now() const override;
    void set(Date date);
    void advance(double seconds);

private:
    mutable std::mutex mutex_;
    Date now_;
};

} // namespace dovremark
