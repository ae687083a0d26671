#include "Platform/Text/Text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace dovremark::text {

std::string quotedName(std::string_view s) { return quotedName({}, s); }

std::string quotedName(std::string_view prefix, std::string_view s) {
    std::string out;
    out.reserve(prefix.size() + s.size() + 6);
    out += prefix;
    out += "\u201C";
    out += s;
    out += "\u201D";
    return out;
}

bool holdsLineBreakOrNUL(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

namespace {

std::string asciiLowercased(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

const icu::Normalizer2& nfcNormalizer() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return *instance;
}

icu::UnicodeString toUnicode(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Decodes the code point at s[i]; ill-formed input yields a negative value.
// i is advanced past the consumed bytes (the maximal ill-formed subpart).
UChar32 nextCodePoint(std::string_view s, std::size_t& i) {
    auto length = static_cast<int32_t>(s.size());
    auto pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, length, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

UChar32 previousCodePoint(std::string_view s, std::size_t& i) {
    auto pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

template <class Pred>
std::string_view trim(std::string_view s, Pred pred) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t next = start;
        UChar32 c = nextCodePoint(s, next);
        if (c < 0 || !pred(static_cast<char32_t>(c))) break;
        start = next;
    }
    std::size_t end = s.size();
    while (end > start) {
        std::size_t prev = end;
        UChar32 c = previousCodePoint(s, prev);
        if (c < 0 || prev < start || !pred(static_cast<char32_t>(c))) break;
        end = prev;
    }
    return s.substr(start, end - start);
}

} // namespace

// Eight bytes at a time: names are scanned by the ten thousand on every look-up.
bool isASCII(std::string_view s) {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t high = 0;
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        high |= word;
        p += 8;
        n -= 8;
    }
    for (; n > 0; --n, ++p) high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080ULL) == 0;
}

std::string nfc(std::string_view s) {
    if (isASCII(s)) return std::string(s);
    icu::UnicodeString u = toUnicode(s);
    UErrorCode status = U_ZERO_ERROR;
    const auto& n = nfcNormalizer();
    if (n.isNormalized(u, status) && U_SUCCESS(status)) return std::string(s);
    status = U_ZERO_ERROR;
    icu::UnicodeString normalized = n.normalize(u, status);
    if (U_FAILURE(status)) return std::string(s);
    return toUTF8(normalized);
}

bool equal(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isASCII(a) && isASCII(b)) return false;
    return nfc(a) == nfc(b);
}

std::size_t hash(std::string_view s) {
    if (isASCII(s)) return std::hash<std::string_view>{}(s);
    std::string normalized = nfc(s);
    return std::hash<std::string_view>{}(normalized);
}

int compare(std::string_view a, std::string_view b) {
    if (a == b) return 0;
    // Byte order of UTF-8 is code point order.
    if (isASCII(a) && isASCII(b)) return a < b ? -1 : 1;
    std::string na = nfc(a);
    std::string nb = nfc(b);
    if (na == nb) return 0;
    return na < nb ? -1 : 1;
}

std::string foldCase(std::string_view s) {
    if (isASCII(s)) {
        return asciiLowercased(s);
    }
    icu::UnicodeString u = toUnicode(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return toUTF8(u);
}

bool asciiEqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // ASCII folds to ASCII of the same length, and is its own canonical form.
    if (isASCII(a) && isASCII(b)) return asciiEqualIgnoringCase(a, b);
    return equal(foldCase(a), foldCase(b));
}

std::string lowercased(std::string_view s) {
    if (isASCII(s)) {
        return asciiLowercased(s);
    }
    icu::UnicodeString u = toUnicode(s);
    u.toLower(icu::Locale::getRoot());
    return toUTF8(u);
}

std::string uppercased(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    icu::UnicodeString u = toUnicode(s);
    u.toUpper(icu::Locale::getRoot());
    return toUTF8(u);
}

bool isSpaceOrTab(char32_t c) {
    if (c == U'\t' || c == U' ') return true;
    if (c < 0x80) return false;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    return isSpaceOrTab(c);
}

std::string_view trimSpacesAndTabs(std::string_view s) { return trim(s, isSpaceOrTab); }

std::string_view trimWhitespaceAndNewlines(std::string_view s) { return trim(s, isWhitespaceOrNewline); }

// simdjson's validator checks many bytes at once; it accepts exactly the well-formed UTF-8 that
// nextCodePoint decodes (no overlong forms, surrogates or code points above U+10FFFF). Shorter
// texts (a message line, a header, a small body) are checked here alike: opening simdjson costs
// more than checking this much a word at a time.
bool isValidUTF8(std::string_view s) {
    constexpr std::size_t maxScalarBytes = std::size_t{256} << 10;
    if (s.size() <= maxScalarBytes) return scalarValidUTF8(s);
    return simdjson::validate_utf8(s.data(), s.size());
}

bool scalarValidUTF8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    for (std::size_t i = 0; i < length;) {
        // ASCII, eight bytes at a time, then straight to the first byte that is not (the word is
        // read with its first byte lowest).
        static_assert(std::endian::native == std::endian::little);
        std::uint64_t word;
        while (length - i >= sizeof word) {
            std::memcpy(&word, s + i, sizeof word);
            if (const std::uint64_t high = word & 0x8080808080808080u) {
                i += std::size_t(std::countr_zero(high)) / 8;
                break;
            }
            i += sizeof word;
        }
        if (i == length) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t skip = 0;
        const std::size_t n = utf8Sequence(s + i, length - i, skip);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repairUTF8(std::string_view s) {
    if (isValidUTF8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t start = i;
        UChar32 c = nextCodePoint(s, i);
        if (c < 0) {
            appendUTF8(out, 0xFFFD);
        } else {
            out.append(s.substr(start, i - start));
        }
    }
    return out;
}

std::u32string toUTF32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        UChar32 c = nextCodePoint(s, i);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

void appendUTF8(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, writeUTF8(c, bytes));
}

std::string fromUTF32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) appendUTF8(out, c);
    return out;
}

namespace {

// Creating a break iterator is costly: each thread keeps one. Null when ICU cannot make one.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> cached = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return cached.get();
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};
using UniqueUText = std::unique_ptr<UText, UTextCloser>;

// The thread's character iterator set to a UTF-8 text, with the ICU text it reads from; the
// ICU text is closed on every way out. The text must outlive the holder. Over UTF-8 the
// iterator's positions are byte offsets; an ill-formed sequence reads as U+FFFD.
class CharacterBreaks {
public:
    explicit CharacterBreaks(std::string_view s) {
        UErrorCode status = U_ZERO_ERROR;
        text_.reset(utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status));
        if (U_FAILURE(status) || !text_) return;
        icu::BreakIterator* it = characterIterator();
        if (!it) return;
        it->setText(text_.get(), status);
        if (U_SUCCESS(status)) iterator_ = it;
    }
    CharacterBreaks(const CharacterBreaks&) = delete;
    CharacterBreaks& operator=(const CharacterBreaks&) = delete;

    // Null when ICU could not open the text or make the iterator.
    icu::BreakIterator* get() const { return iterator_; }

    // Calls visit(start, end) with the byte range of each character in order until it returns
    // false; false when ICU is unavailable.
    template <class Visit>
    bool forEach(Visit visit) const {
        if (!iterator_) return false;
        std::int32_t start = iterator_->first();
        for (std::int32_t end = iterator_->next(); end != icu::BreakIterator::DONE; start = end, end = iterator_->next()) {
            if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) break;
        }
        return true;
    }

private:
    UniqueUText text_;
    icu::BreakIterator* iterator_ = nullptr;
};

// In ASCII only CR LF forms a character of more than one byte.
bool isASCIIWithoutCR(std::string_view s) { return isASCII(s) && s.find('\r') == std::string_view::npos; }

} // namespace

std::size_t characterCount(std::string_view s) {
    if (isASCII(s)) {
        std::size_t count = s.size();
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            if (s[i] == '\r' && s[i + 1] == '\n') --count;
        }
        return count;
    }
    std::string valid = repairUTF8(s);
    std::size_t count = 0;
    if (!CharacterBreaks(valid).forEach([&](std::size_t, std::size_t) { return ++count, true; }))
        return toUTF32(valid).size();
    return count;
}

std::string firstCharacters(std::string_view s, std::size_t count, std::size_t* total) {
    if (isASCIIWithoutCR(s)) {
        if (total) *total = s.size();
        return std::string(s.substr(0, std::min(count, s.size())));
    }
    if (!isValidUTF8(s)) return firstCharacters(repairUTF8(s), count, total);
    std::size_t seen = 0;
    std::size_t cut = count == 0 ? 0 : s.size();
    bool ok = CharacterBreaks(s).forEach([&](std::size_t, std::size_t end) {
        if (++seen == count) cut = end;
        return total || seen < count;  // counting on to the end only when asked for the total
    });
    if (!ok) {
        std::u32string points = toUTF32(s);
        if (total) *total = points.size();
        return fromUTF32(std::u32string_view(points).substr(0, count));
    }
    if (total) *total = seen;
    return std::string(s.substr(0, cut));
}

void forEachCharacter(std::string_view s, const std::function<bool(std::string_view)>& visit) {
    std::string repaired;
    if (!isValidUTF8(s)) s = repaired = repairUTF8(s);
    bool ok = CharacterBreaks(s).forEach([&](std::size_t start, std::size_t end) { return visit(s.substr(start, end - start)); });
    if (ok) return;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t start = i;
        nextCodePoint(s, i);
        if (!visit(s.substr(start, i - start))) return;
    }
}

std::string lastCharacters(std::string_view s, std::size_t count) {
    std::string valid = repairUTF8(s);
    if (count == 0) return {};
    CharacterBreaks breaks(valid);
    icu::BreakIterator* it = breaks.get();
    if (!it) {
        std::u32string points = toUTF32(valid);
        if (points.size() > count) points.erase(0, points.size() - count);
        return fromUTF32(points);
    }
    std::int32_t start = it->last();
    for (std::size_t i = 0; i < count && start > 0; ++i) {
        std::int32_t previous = it->previous();
        if (previous == icu::BreakIterator::DONE) break;
        start = previous;
    }
    return valid.substr(static_cast<std::size_t>(std::max<std::int32_t>(start, 0)));
}

} // namespace dovremark::text
