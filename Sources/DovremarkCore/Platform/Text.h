#pragma once
// Unicode text helpers over ICU. Texts are UTF-8 std::string values.
#include <cstddef>
#include <string>
#include <string_view>

namespace dovremark::text {

// Canonical equivalence: byte-equal texts are equal; otherwise their NFC forms are compared.
bool equal(std::string_view a, std::string_view b);
// A hash consistent with equal(): equal texts hash alike.
std::size_t hash(std::string_view s);
// Ordering by code point of the NFC forms (a total order consistent with equal()).
int compare(std::string_view a, std::string_view b);
std::string nfc(std::string_view s);

// Unicode case folding, then canonical equivalence.
bool equalIgnoringCase(std::string_view a, std::string_view b);
std::string foldCase(std::string_view s);
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);

// Tab and the Unicode space separators (general category Zs).
bool isSpaceOrTab(char32_t c);
// isSpaceOrTab plus U+000A-000D, U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t c);
std::string_view trimSpacesAndTabs(std::string_view s);
std::string_view trimWhitespaceAndNewlines(std::string_view s);

// True when every byte is below 0x80 (checked eight bytes at a time).
bool isASCII(std::string_view s);
// The value of a hexadecimal digit (either case), or -1 for any other character.
int hexDigitValue(char c);

// Well-formed UTF-8 is returned unchanged; every ill-formed sequence becomes U+FFFD.
bool isValidUTF8(std::string_view s);
std::string repairUTF8(std::string_view s);

// Decoding and encoding of code points (input assumed well-formed for decode).
std::u32string toUTF32(std::string_view s);
std::string fromUTF32(std::u32string_view s);
void appendUTF8(std::string& out, char32_t c);
// Number of extended grapheme clusters (what a user sees as characters).
std::size_t characterCount(std::string_view s);
// The last `count` user-perceived characters (all of them when there are fewer); ill-formed
// UTF-8 is repaired first.
std::string lastCharacters(std::string_view s, std::size_t count);

} // namespace dovremark::text
