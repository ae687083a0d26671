#pragma once
// Unicode text helpers over ICU. Texts are UTF-8 std::string values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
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
// Only A-Z and a-z are taken as one another; every other byte must match exactly. For the names
// of protocols (schemes, HTTP header names), where Unicode case folding must not apply.
bool asciiEqualIgnoringCase(std::string_view a, std::string_view b);
// A-Z become a-z; every other byte is returned as it is.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string foldCase(std::string_view s);
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);

// Tab and the Unicode space separators (general category Zs).
bool isSpaceOrTab(char32_t c);
// isSpaceOrTab plus U+000A-000D, U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t c);
std::string_view trimSpacesAndTabs(std::string_view s);
std::string_view trimWhitespaceAndNewlines(std::string_view s);

// The text between curly double quotes, as names and paths are shown in messages: “name”.
std::string quotedName(std::string_view s);
// `prefix` followed by the quoted text: quotedName("Delete ", "a") is "Delete “a”".
std::string quotedName(std::string_view prefix, std::string_view s);

// True when any byte is CR, LF or NUL: such a text must not go into a header line, where it
// could end the line or the header early.
bool holdsLineBreakOrNUL(std::string_view s);

// True when every byte is below 0x80 (checked eight bytes at a time).
bool isASCII(std::string_view s);
namespace detail {
constexpr std::array<std::int8_t, 256> makeHexTable() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 10; ++i) t[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        t[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(10 + i);
        t[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(10 + i);
    }
    return t;
}
inline constexpr auto hexTable = makeHexTable();
} // namespace detail

// The value of a hexadecimal digit (either case), or -1 for any other character. Inline: ids are
// read by the ten thousand when a workspace opens.
constexpr int hexDigitValue(char c) { return detail::hexTable[static_cast<unsigned char>(c)]; }

// The pieces of a text between one separator byte, in order and empty pieces included: n
// separators give n + 1 pieces, so an empty text is one empty piece. The pieces are views into
// the text, found as the loop goes; nothing is copied or allocated.
class Pieces {
public:
    class iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using reference = std::string_view;
        using pointer = void;
        using iterator_category = std::forward_iterator_tag;

        iterator() = default;
        std::string_view operator*() const { return piece_; }
        iterator& operator++() {
            if (more_) take();
            else done_ = true;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            if (a.done_ || b.done_) return a.done_ == b.done_;
            return a.piece_.data() == b.piece_.data() && a.piece_.size() == b.piece_.size();
        }

    private:
        friend class Pieces;
        iterator(std::string_view text, char separator) : rest_(text), separator_(separator), done_(false) { take(); }
        void take() {
            std::size_t at = rest_.find(separator_);
            more_ = at != std::string_view::npos;
            piece_ = rest_.substr(0, at);
            rest_.remove_prefix(more_ ? at + 1 : rest_.size());
        }

        std::string_view piece_, rest_;
        char separator_ = 0;
        bool more_ = false;
        bool done_ = true;
    };

    Pieces(std::string_view text, char separator) : text_(text), separator_(separator) {}
    iterator begin() const { return iterator(text_, separator_); }
    iterator end() const { return iterator(); }

private:
    std::string_view text_;
    char separator_;
};

inline Pieces split(std::string_view s, char separator) { return Pieces(s, separator); }

// The length of the well-formed UTF-8 sequence at p (at least one byte available, p[0] >= 0x80),
// or 0 when it is ill-formed; then `skip` is the length of its maximal ill-formed subpart.
inline std::size_t utf8Sequence(const unsigned char* p, std::size_t available, std::size_t& skip) {
    unsigned char c = p[0];
    std::size_t length;
    unsigned char low = 0x80, highest = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) highest = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) highest = 0x8F;
    } else {
        skip = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char lo = i == 1 ? low : 0x80;
        unsigned char hi = i == 1 ? highest : 0xBF;
        if (i >= available || p[i] < lo || p[i] > hi) {
            skip = i;
            return 0;
        }
    }
    return length;
}

// Well-formed UTF-8 is returned unchanged; every ill-formed sequence becomes U+FFFD.
bool isValidUTF8(std::string_view s);
// The same check without simdjson, a word at a time while the text is ASCII.
bool scalarValidUTF8(std::string_view s);
std::string repairUTF8(std::string_view s);

// Decoding and encoding of code points (input assumed well-formed for decode).
std::u32string toUTF32(std::string_view s);
std::string fromUTF32(std::u32string_view s);
void appendUTF8(std::string& out, char32_t c);
// Writes the UTF-8 of `c` (U+FFFD for a surrogate or past U+10FFFF) to `out`, which has room for
// four bytes; returns how many it wrote.
inline std::size_t writeUTF8(char32_t c, char* out) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}
// Number of extended grapheme clusters (what a user sees as characters).
std::size_t characterCount(std::string_view s);
// The first `count` user-perceived characters (all of them when there are fewer); with `total`,
// also the number of characters of the whole text, counted in the same pass. Ill-formed UTF-8 is
// repaired first.
std::string firstCharacters(std::string_view s, std::size_t count, std::size_t* total = nullptr);
// Calls `visit` with each user-perceived character in order, as long as it returns true.
// Ill-formed UTF-8 is repaired first.
void forEachCharacter(std::string_view s, const std::function<bool(std::string_view)>& visit);
// The last `count` user-perceived characters (all of them when there are fewer); ill-formed
// UTF-8 is repaired first.
std::string lastCharacters(std::string_view s, std::size_t count);

} // namespace dovremark::text
