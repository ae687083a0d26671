#pragma once
// The source of the current date for every rule that depends on elapsed time (the 2-second
// coalescing window, the 600-second automatic version, version retention), injected so that
// tests move time on by hand instead of waiting.
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Dates.h"

namespace dovremark {

class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;

    // The clock as the plain function that resolvers and the token service take.
    static std::function<Date()> function(std::shared_ptr<const Clock> clock);
    // The one system clock.
    static std::shared_ptr<const Clock> system();
};

class SystemClock final : public Clock {
public:
    Date now() const override;
};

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
