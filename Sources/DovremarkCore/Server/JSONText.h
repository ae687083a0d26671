#pragma once
// The JSON texts of the server: reading one message or body, and writing replies (compact) and
// tool results (pretty). Keys are written sorted and "/" plain.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dovremark::JSONText {

using JSON = nlohmann::json;

// Texts nested deeper than this are refused (no recursion on hostile input).
inline constexpr std::size_t maxNestingDepth = 512;

// One JSON value (a bare scalar allowed), or nothing when the text is not exactly one value
// (anything after it, a NUL included, makes it none) or nests deeper than maxNestingDepth.
std::optional<JSON> parse(std::string_view text);

// Compact text: keys sorted, "/" plain, invalid UTF-8 replaced. Throws on failure.
std::string encode(const JSON& value);

// Pretty-printed text, keys sorted, "/" plain, invalid UTF-8 replaced; the writer's error text
// when it fails.
std::string pretty(const JSON& value);

} // namespace dovremark::JSONText
