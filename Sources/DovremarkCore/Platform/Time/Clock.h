#pragma once
// The source of the current date for every rule that depends on elapsed time (the 2-second
// coalescing window, the 600-second automatic version, version retention), injected so that
// tests move time on by hand instead of waiting.
#include <functional>
#include <memory>

#include "Platform/Text/Dates.h"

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

} // namespace dovremark
