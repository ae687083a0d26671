#pragma once
// Standard Base64 with padding and no line breaks.
#include <optional>
#include <string>
#include <string_view>

namespace dovremark::base64 {
std::string encode(std::string_view bytes);
// Base64url without fill characters: the standard alphabet with "+" as "-" and "/" as "_", no "=".
std::string encodeURLUnpadded(std::string_view bytes);
// Strict: gives nothing for text that is not canonical padded Base64.
std::optional<std::string> decode(std::string_view text);
} // namespace dovremark::base64
