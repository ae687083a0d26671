/*
 * Converts between bytes and Base64 text, three bytes to four characters. encode sizes the result
 * and lets encodeInto fill it, and encodeURLUnpadded rewrites that result. decode goes the other
 * way through a reverse table built at compile time from the same alphabet, and refuses any text
 * that encode could not have produced.
 */
#include "Platform/Text/Base64.h"

#include <array>
#include <cstdint>

namespace dovremark::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeTable() {
    std::array<std::int8_t, 256> t{};
    // -1 marks every byte outside the alphabet. That includes '=', so decode rejects fill
    // characters anywhere but at the end of the last group.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr auto table = makeTable();

} // namespace

std::string encode(std::string_view bytes) {
    // Written in place into a string of the final size: a character at a time through
    // push_back costs several times the table look-ups themselves.
    std::string out(encodedLength(bytes.size()), '=');
    encodeInto(bytes, out.data());
    return out;
}

void encodeInto(std::string_view bytes, char* o) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        // "Man" becomes 0x4D616E, which splits into the 6-bit values 19, 22, 5 and 46: "TWFu".
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        o[0] = alphabet[(v >> 18) & 63];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = alphabet[v & 63];
    }
    // One or two bytes left: two or three characters and the fill.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits, and in[i + 1] is read only when it exists. "M"
        // gives "TQ==" and "Ma" gives "TWE=".
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
        o[0] = alphabet[(v >> 18) & 63];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

std::string encodeURLUnpadded(std::string_view bytes) {
    std::string out = encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    // The result is not input for decode: its length need not be a multiple of 4, and '-' and '_'
    // are not in the table.
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    // Empty text passes this test, skips the loop and gives an empty string rather than nothing.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::int8_t a = table[static_cast<unsigned char>(text[i])];
        std::int8_t b = table[static_cast<unsigned char>(text[i + 1])];
        if (a < 0 || b < 0) return std::nullopt;
        char c3 = text[i + 2];
        char c4 = text[i + 3];
        if (last && c3 == '=' && c4 == '=') {
            // "TR==" would yield the same byte as "TQ==", but R is 17 and its low four bits are
            // not zero, so it is refused. Each byte string thus has one accepted text.
            if ((b & 0x0F) != 0) return std::nullopt;  // unused bits must be zero
            out.push_back(static_cast<char>((a << 2) | (b >> 4)));
            break;
        }
        std::int8_t c = table[static_cast<unsigned char>(c3)];
        if (c < 0) return std::nullopt;
        if (last && c4 == '=') {
            // Here the two low bits of the third character are unused: "TWE=" passes (E is 4),
            // "TWF=" does not (F is 5).
            if ((c & 0x03) != 0) return std::nullopt;
            out.push_back(static_cast<char>((a << 2) | (b >> 4)));
            out.push_back(static_cast<char>(((b & 0x0F) << 4) | (c >> 2)));
            break;
        }
        std::int8_t d = table[static_cast<unsigned char>(c4)];
        if (d < 0) return std::nullopt;
        out.push_back(static_cast<char>((a << 2) | (b >> 4)));
        out.push_back(static_cast<char>(((b & 0x0F) << 4) | (c >> 2)));
        out.push_back(static_cast<char>(((c & 0x03) << 6) | d));
    }
    return out;
}

} // namespace dovremark::base64
