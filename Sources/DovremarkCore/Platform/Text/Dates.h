#pragma once
// Dates as system_clock time points, and their file form: ISO 8601 UTC to whole seconds
// with "Z" (2025-03-01T09:30:00Z).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dovremark {

// Microsecond resolution: a range of ±290,000 years, so every date a file may hold (up to the
// year 9999) is representable.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

namespace dates {
// The system clock's current date.
Date now();
// The latest date the file form can express (9999-12-31T23:59:59Z).
Date latest();
// Fractions of a second are dropped.
std::string iso8601(Date date);
// Accepts exactly the form written by iso8601(); anything else gives nothing.
std::optional<Date> parseISO8601(std::string_view text);
// Seconds since 1970 as a double, and back.
double secondsSince1970(Date date);
Date fromSecondsSince1970(double seconds);
} // namespace dates

} // namespace dovremark
