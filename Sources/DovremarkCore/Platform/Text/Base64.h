#pragma once
// Standard Base64 with padding and no line breaks.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dovremark::base64 {
std::string encode(std::string_view bytes);
// The length of the Base64 text of `size` bytes.
constexpr std::size_t encodedLength(std::size_t size) { return (size + 2) / 3 * 4; }
// Writes the Base64 text of `bytes`, encodedLength(bytes.size()) characters, at `out`. Pieces
// whose lengths are multiples of 3 give, one after the other, the text of the whole.
void encodeInto(std::string_view bytes, char* out);
// Base64url without fill characters: the standard alphabet with "+" as "-" and "/" as "_", no "=".
std::string encodeURLUnpadded(std::string_view bytes);
// Strict: gives nothing for text that is not canonical padded Base64.
std::optional<std::string> decode(std::string_view text);
} // namespace dovremark::base64
