#pragma once
// The integers written in placeholders: generator arguments ({{$randomInt(1, 6)}}) and the
// array indices of a chained value's path ({{@Login.body.items.0.id}}).
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dovremark::integerText {

// An optional sign and ASCII digits, within the signed 64-bit range.
inline std::optional<std::int64_t> parse(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

} // namespace dovremark::integerText
