#pragma once
// Dates as system_clock time points, and their file form: ISO 8601 UTC to whole seconds
// with "Z" (2025-03-01T09:30:00Z).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dovremark {

using Date = std::chrono::system_clock::time_point;

namespace dates {
// Fractions of a second are dropped.
std::string iso8601(Date date);
// Accepts exactly the form written by iso8601(); anything else gives nothing.
std::optional<Date> parseISO8601(std::string_view text);
// Seconds since 1970 as a double, and back.
double secondsSince1970(Date date);
Date fromSecondsSince1970(double seconds);
} // namespace dates

} // namespace dovremark
