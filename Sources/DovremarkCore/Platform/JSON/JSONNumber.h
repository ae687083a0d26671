#pragma once
// The one writer of JSON numbers, for every JSON text the program writes itself.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace dovremark::JSONNumber {

// Room enough for any number written here.
constexpr std::size_t maxLength = 32;

// How an integral double is written: in the shortest text that reads back as the same double
// (1e+16), or, for a value within the 64-bit integer range, in plain digits (10000000000000000),
// as a platform's JSON writer does.
enum class Integral { shortest, digits };

// Writes a finite double into [first, first + maxLength) and gives the end: the shortest text
// that reads back as the same double, integral values without a fraction (3, 0.5, 1e+21).
inline char* write(char* first, double value, Integral integral = Integral::shortest) {
    if (integral == Integral::digits && value == std::trunc(value) && value >= -9223372036854775808.0 &&
        value < 9223372036854775808.0)
        return std::to_chars(first, first + maxLength, static_cast<std::int64_t>(value)).ptr;
    return std::to_chars(first, first + maxLength, value).ptr;
}
inline char* write(char* first, std::int64_t value) { return std::to_chars(first, first + maxLength, value).ptr; }
inline char* write(char* first, std::uint64_t value) { return std::to_chars(first, first + maxLength, value).ptr; }

// The same, appended to a text; a double that is not finite is written as null.
inline void append(std::string& out, double value, Integral integral = Integral::shortest) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buffer[maxLength];
    out.append(buffer, write(buffer, value, integral));
}
inline void append(std::string& out, std::int64_t value) {
    char buffer[maxLength];
    out.append(buffer, write(buffer, value));
}
inline void append(std::string& out, std::uint64_t value) {
    char buffer[maxLength];
    out.append(buffer, write(buffer, value));
}

// The text of a number, as append() writes it.
inline std::string text(double value, Integral integral = Integral::shortest) {
    std::string out;
    append(out, value, integral);
    return out;
}

} // namespace dovremark::JSONNumber
