#pragma once
// UTF-8 test documents written out in UTF-16 and UTF-32 of either byte order, with or without a
// byte order mark, as other tools save JSON files.
#include <array>
#include <string>
#include <string_view>

#include "Platform/Text/Text.h"

namespace dovremark::test {

struct UnicodeEncoding {
    const char* name;
    std::size_t unitBytes;  // 2 or 4
    bool bigEndian;
};

inline constexpr std::array<UnicodeEncoding, 4> unicodeEncodings{{
    {"UTF-16BE", 2, true},
    {"UTF-16LE", 2, false},
    {"UTF-32BE", 4, true},
    {"UTF-32LE", 4, false},
}};

inline std::string encoded(std::string_view utf8, const UnicodeEncoding& encoding, bool byteOrderMark) {
    std::string out;
    auto unit = [&](char32_t value) {
        for (std::size_t k = 0; k < encoding.unitBytes; ++k) {
            std::size_t shift = 8 * (encoding.bigEndian ? encoding.unitBytes - 1 - k : k);
            out.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    };
    if (byteOrderMark) unit(0xFEFF);
    for (char32_t c : text::toUTF32(utf8)) {
        if (encoding.unitBytes == 2 && c > 0xFFFF) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

} // namespace dovremark::test
