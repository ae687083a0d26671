#pragma once
// Byte scans shared by the JSON reader, writer and formatter. Each looks at eight bytes at a
// time where the machine is little-endian, and gives the first byte it stops at, or `end`.
#include <bit>
#include <cstdint>
#include <cstring>

namespace dovremark::jsonscan {

namespace detail {
inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highs = 0x8080808080808080ULL;
// The high bit of every byte of w that equals b. Only the lowest flag is exact: a byte above a
// match may be flagged too, so callers use the lowest one.
constexpr std::uint64_t equalBytes(std::uint64_t w, unsigned char b) {
    std::uint64_t x = w ^ (ones * b);
    return (x - ones) & ~x & highs;
}
// The high bit of every byte of w below 0x20 (lowest flag exact, as above).
constexpr std::uint64_t controlBytes(std::uint64_t w) { return (w - ones * 0x20) & ~w & highs; }
inline std::uint64_t load(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
constexpr bool littleEndian = std::endian::native == std::endian::little;
} // namespace detail

// The first double quote or backslash.
inline const char* findQuoteOrBackslash(const char* from, const char* end) noexcept {
    using namespace detail;
    if constexpr (littleEndian) {
        while (end - from >= 8) {
            std::uint64_t w = load(from);
            if (std::uint64_t hit = equalBytes(w, '"') | equalBytes(w, '\\')) return from + std::countr_zero(hit) / 8;
            from += 8;
        }
    }
    while (from < end && *from != '"' && *from != '\\') ++from;
    return from;
}

// The first byte that a JSON string literal must escape: a double quote, a backslash or a byte
// below 0x20.
inline const char* findEscaped(const char* from, const char* end) noexcept {
    using namespace detail;
    if constexpr (littleEndian) {
        while (end - from >= 8) {
            std::uint64_t w = load(from);
            if (std::uint64_t hit = equalBytes(w, '"') | equalBytes(w, '\\') | controlBytes(w))
                return from + std::countr_zero(hit) / 8;
            from += 8;
        }
    }
    while (from < end && *from != '"' && *from != '\\' && static_cast<unsigned char>(*from) >= 0x20) ++from;
    return from;
}

// The first byte that is not JSON white space (space, tab, line feed, carriage return).
inline const char* skipWhitespace(const char* from, const char* end) noexcept {
    using namespace detail;
    while (from < end) {
        auto c = static_cast<unsigned char>(*from);
        if (c > ' ' || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) return from;
        ++from;
        // Indentation: runs of spaces, eight at a time.
        if constexpr (littleEndian) {
            while (end - from >= 8) {
                if (std::uint64_t other = load(from) ^ (ones * ' ')) {
                    from += std::countr_zero(other) / 8;
                    break;
                }
                from += 8;
            }
        }
    }
    return from;
}

} // namespace dovremark::jsonscan
