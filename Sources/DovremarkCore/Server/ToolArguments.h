#pragma once
// Reading a tool's arguments by JSON type: a member that is missing, null or of another type
// than the one asked for counts as absent, and the caller's default applies. No type error is
// ever reported.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dovremark::ToolArguments {

using JSON = nlohmann::json;

// The number of response-body characters a sending tool returns when "maxBodyChars" is absent.
inline constexpr std::int64_t defaultBodyLimit = 20000;

// The member as it stands (any type), or null when missing or when `arguments` is no object.
const JSON* member(const JSON& arguments, std::string_view name);
std::optional<std::string> string(const JSON& arguments, std::string_view name);
// The member when it is an object, else null.
const JSON* object(const JSON& arguments, std::string_view name);
// A JSON integer, or an integral floating-point number; values past the range of int64 are
// clamped to it.
std::optional<std::int64_t> integer(const JSON& arguments, std::string_view name);
std::optional<bool> boolean(const JSON& arguments, std::string_view name);
// "maxBodyChars" as an integer, defaultBodyLimit when absent; negative counts as 0.
std::int64_t bodyLimit(const JSON& arguments);

} // namespace dovremark::ToolArguments
