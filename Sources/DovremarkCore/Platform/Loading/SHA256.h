#pragma once
// SHA-256 over OpenSSL's EVP interface (libcrypto, opened on the first digest: LibCrypto.h).
// digest() throws std::runtime_error when libcrypto cannot be opened.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dovremark::sha256 {

using Digest = std::array<std::uint8_t, 32>;

Digest digest(std::string_view bytes);
// The digest as 64 lower-case hexadecimal characters.
std::string hexDigest(std::string_view bytes);
// Lower-case hexadecimal of any bytes (two characters per byte).
std::string hex(const std::uint8_t* bytes, std::size_t count);

} // namespace dovremark::sha256
