#pragma once
// RFC 4122 identifiers: random version 4 from the secure source, written as 36 upper-case
// characters, read strictly as 8-4-4-4-12 hexadecimal digits in either case.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dovremark {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static UUID random();
    static std::optional<UUID> parse(std::string_view text);
    std::string string() const;           // upper case
    std::string lowercaseString() const;  // lower case (generated {{$uuid}} values, Postman ids)

    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;
};

} // namespace dovremark

template <>
struct std::hash<dovremark::UUID> {
    std::size_t operator()(const dovremark::UUID& id) const noexcept;
};
