/*
 * Every draw here ends in fill(), which takes its bytes from RAND_bytes or throws. The integer and
 * character draws throw away raw values from an incomplete last block before taking a remainder,
 * so a call may draw more than once. No state is kept between calls.
 */
#include "Platform/Loading/SecureRandom.h"

#include <climits>
#include <stdexcept>
#include <string_view>

#include "Platform/Loading/LibCrypto.h"

namespace dovremark::secureRandom {

void fill(void* out, std::size_t count) {
    auto* p = static_cast<unsigned char*>(out);
    // A count of zero returns without loading libcrypto.
    const LibCrypto::Functions* crypto = count > 0 ? LibCrypto::load() : nullptr;
    if (count > 0 && !crypto) throw std::runtime_error("The secure random source failed.");
    while (count > 0) {
        // RAND_bytes takes its length as an int, so a larger request goes in chunks.
        int chunk = count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
        if (crypto->randomBytes(p, chunk) != 1) throw std::runtime_error("The secure random source failed.");
        p += chunk;
        count -= static_cast<std::size_t>(chunk);
    }
}

std::string bytes(std::size_t count) {
    std::string out(count, '\0');
    fill(out.data(), count);
    return out;
}

std::uint64_t next64() {
    std::uint64_t v = 0;
    fill(&v, sizeof v);
    return v;
}

std::uint64_t uniformUpTo(std::uint64_t bound) {
    // Here bound + 1 would wrap to 0 and the remainders below would divide by zero.
    if (bound == UINT64_MAX) return next64();
    const std::uint64_t span = bound + 1;
    // Reject the top partial block so every value is equally likely.
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % span + 1) % span;
    // For bound 9 the span is 10 and 2^64 leaves 6 over, so the top 6 values are drawn again.
    for (;;) {
        std::uint64_t v = next64();
        if (v <= limit) return v % span;
    }
}

std::int64_t uniformBetween(std::int64_t a, std::int64_t b) {
    std::int64_t lo = a < b ? a : b;
    std::int64_t hi = a < b ? b : a;
    // Unsigned subtraction holds distances that overflow a signed one: INT64_MIN to INT64_MAX
    // gives UINT64_MAX. The sum below wraps back into the range.
    std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + uniformUpTo(span));
}

std::string string(std::size_t length, std::string_view alphabet) {
    std::string out;
    if (alphabet.empty() || alphabet.size() > 256) return out;
    out.reserve(length);
    const std::size_t n = alphabet.size();
    // With 62 characters, 256 % 62 is 8, so the limit is 248 and bytes 248 to 255 are dropped.
    const std::size_t limit = 256 - 256 % n;  // bytes at or above are rejected
    unsigned char buffer[512];
    while (out.size() < length) {
        std::size_t want = length - out.size();
        // Spare bytes make up for rejected ones; if too few pass, the loop draws again.
        std::size_t take = want + want / 4 + 8;
        if (take > sizeof buffer) take = sizeof buffer;
        fill(buffer, take);
        for (std::size_t i = 0; i < take && out.size() < length; ++i) {
            if (buffer[i] < limit) out.push_back(alphabet[buffer[i] % n]);
        }
    }
    return out;
}

} // namespace dovremark::secureRandom
