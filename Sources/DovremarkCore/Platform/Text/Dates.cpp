/*
 * Reads the clock and converts Date values to and from ISO 8601 text and floating-point seconds.
 * iso8601 splits a date into calendar day and time of day and writes each field through
 * appendDigits; parseISO8601 checks the fixed layout, reads the fields with digits and rebuilds
 * the date.
 */
#include "Platform/Text/Dates.h"

#include <algorithm>
#include <cmath>

namespace dovremark::dates {

namespace {

using namespace std::chrono;

void appendDigits(std::string& out, long long value, int width) {
    char buf[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long long v = negative ? static_cast<unsigned long long>(-value) : static_cast<unsigned long long>(value);
    do {
        // Digits come out lowest first and are padded with zeros at that end, then copied
        // backwards: 7 at width 2 is stored as "70" and written as "07". A minus sign is not
        // counted in `width`.
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n < width) buf[n++] = '0';
    if (negative) out.push_back('-');
    while (n > 0) out.push_back(buf[--n]);
}

// Does no bounds check: the caller must make sure that pos + count lies within `s`. Signs and
// spaces are refused like any other non-digit.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

} // namespace

Date now() { return time_point_cast<Date::duration>(system_clock::now()); }

Date latest() {
    return Date{sys_days{year{9999} / December / 31}.time_since_epoch() + hours{23} + minutes{59} + seconds{59}};
}

std::string iso8601(Date date) {
    // floor rounds towards the past, also before 1970: half a second before the epoch gives
    // 1969-12-31T23:59:59Z, where truncation would give 1970. Flooring to days likewise keeps the
    // time of day from going negative.
    auto secs = floor<seconds>(date);
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd{days};
    hh_mm_ss<seconds> time{secs - days};
    std::string out;
    out.reserve(20);
    appendDigits(out, static_cast<int>(ymd.year()), 4);
    out.push_back('-');
    appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
    out.push_back('-');
    appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
    out.push_back('T');
    appendDigits(out, time.hours().count(), 2);
    out.push_back(':');
    appendDigits(out, time.minutes().count(), 2);
    out.push_back(':');
    appendDigits(out, time.seconds().count(), 2);
    out.push_back('Z');
    return out;
}

std::optional<Date> parseISO8601(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (s.size() != 20) return std::nullopt;
    // The length test above makes these fixed positions, and the digit reads below, valid.
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z') {
        return std::nullopt;
    }
    int y, mo, d, h, mi, se;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
        !digits(s, 14, 2, mi) || !digits(s, 17, 2, se)) {
        return std::nullopt;
    }
    // Hour 24 and a leap second written as 60 are refused.
    if (h > 23 || mi > 59 || se > 59) return std::nullopt;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Catches days that the calendar lacks, such as 2025-02-29, as well as month 0 or 13.
    if (!ymd.ok()) return std::nullopt;
    auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se};
    return time_point_cast<Date::duration>(tp);
}

double secondsSince1970(Date date) {
    return duration<double>(date.time_since_epoch()).count();
}

Date fromSecondsSince1970(double seconds) {
    // NaN has to be caught here because it would pass through the clamp unchanged; it and the
    // infinities become the epoch.
    if (!std::isfinite(seconds)) return Date{};
    // Saturate instead of overflowing far outside any date a file can hold.
    constexpr double limit = 9.0e15;  // seconds: about 285 million years
    seconds = std::clamp(seconds, -limit, limit);
    return Date{duration_cast<Date::duration>(duration<double>(seconds))};
}

} // namespace dovremark::dates
