/*
 * Hashes bytes in one call through the libcrypto table and writes bytes as hexadecimal text;
 * hexDigest() chains the two.
 */
#include "Platform/Loading/SHA256.h"

#include <stdexcept>

#include "Platform/Loading/LibCrypto.h"

namespace dovremark::sha256 {

Digest digest(std::string_view bytes) {
    Digest out{};
    unsigned int length = 0;
    const LibCrypto::Functions* crypto = LibCrypto::load();
    // The null test must come first, as the call goes through the table. EVP_Digest answers 1 on
    // success.
    if (!crypto || crypto->digest(bytes.data(), bytes.size(), out.data(), &length, crypto->sha256(), nullptr) != 1 ||
        length != out.size()) {
        throw std::runtime_error("SHA-256 is not available.");
    }
    return out;
}

std::string hex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i) {
        // The high half comes first: 0x3A gives digits[3], then digits[10], so "3a".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

std::string hexDigest(std::string_view bytes) {
    Digest d = digest(bytes);
    return hex(d.data(), d.size());
}

} // namespace dovremark::sha256
