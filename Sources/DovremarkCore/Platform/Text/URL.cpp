/*
 * Parses a URL reference from left to right into offset ranges over one copy of the text, and
 * builds new URLs from those ranges. A table of character classes made at compile time decides
 * which bytes each part accepts and which ones the query and reference encoders escape; "%" has no
 * class and is handled apart. withQuery moves the ranges by arithmetic, while resolve puts a new
 * text together and sends it through parse again, so its result obeys the same rules as parsed
 * input. Bad input comes back as an empty optional.
 */
#include "Platform/Text/URL.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <vector>

#include "Platform/Text/Text.h"

namespace dovremark {

// The high four bits come first, so 0x2F gives "%2F". The parameter is unsigned because a negative
// char would shift to a negative index.
void url::appendPercentEscaped(std::string& out, unsigned char byte) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hexDigits[byte >> 4]);
    out.push_back(hexDigits[byte & 0x0f]);
}

namespace {

// One bit for each class, so a byte can belong to several and a mask can ask for a union of them.
enum : std::uint8_t {
    kAlpha = 1 << 0,
    kDigit = 1 << 1,
    kUnreserved = 1 << 2,  // ALPHA DIGIT - . _ ~
    kSubDelim = 1 << 3,    // ! $ & ' ( ) * + , ; =
    kGenDelim = 1 << 4,    // : / ? # [ ] @
    kHex = 1 << 5,
    kQuery = 1 << 6,       // the query character set of the builder
};

// Entries that no loop touches stay 0. That covers "%", the space, control characters and every
// byte from 0x80 up, so each class test refuses them.
constexpr std::array<std::uint8_t, 256> makeTable() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= kAlpha | kUnreserved | kQuery;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kAlpha | kUnreserved | kQuery;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kUnreserved | kHex | kQuery;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
    for (char c : std::string_view("-._~")) t[static_cast<unsigned char>(c)] |= kUnreserved;
    for (char c : std::string_view("!$&'()*+,;=")) t[static_cast<unsigned char>(c)] |= kSubDelim;
    for (char c : std::string_view(":/?#[]@")) t[static_cast<unsigned char>(c)] |= kGenDelim;
    // Unlike the delimiter classes together, this set lacks "#", "[" and "]": a "#" left bare in a
    // query would start the fragment.
    for (char c : std::string_view("!$&'()*+,-./:;=?@_~")) t[static_cast<unsigned char>(c)] |= kQuery;
    return t;
}

constexpr std::array<std::uint8_t, 256> table = makeTable();

// True when the byte has at least one of the classes in the mask, not necessarily all of them.
inline bool is(unsigned char c, std::uint8_t mask) { return (table[c] & mask) != 0; }

// pct-encoded at s[i] ("%" HEXDIG HEXDIG).
inline bool pctAt(std::string_view s, std::size_t i) {
    // The length test comes first so that both digits can be read: "%41" passes with 2 < 3, and
    // "%4" stops at 2 < 2.
    return i + 2 < s.size() && s[i] == '%' && is(static_cast<unsigned char>(s[i + 1]), kHex) &&
        is(static_cast<unsigned char>(s[i + 2]), kHex);
}

// Checks that s[from, to) consists of characters accepted by `ok`, or pct-encoded triplets.
template <class Ok>
bool scan(std::string_view s, std::size_t from, std::size_t to, Ok ok) {
    for (std::size_t i = from; i < to; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            // The view is cut at `to`, so a triplet has to end inside the scanned part and cannot
            // borrow digits from the next one.
            if (!pctAt(s.substr(0, to), i)) return false;
            // Skips the two digits; the loop's own step skips the "%".
            i += 2;
            continue;
        }
        if (!ok(c)) return false;
    }
    return true;
}

// The characters of a path segment apart from "%", which scan handles before it asks this test.
inline bool isPchar(unsigned char c) { return is(c, kUnreserved | kSubDelim) || c == ':' || c == '@'; }

using url::appendPercentEscaped;

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
    // Works as a stack of kept segments. They are views into `in`, which must outlive the loop
    // that joins them.
    std::vector<std::string_view> output;
    bool absolute = !in.empty() && in.front() == '/';
    std::string result;
    // Segment by segment, keeping a trailing slash where the algorithm leaves one.
    auto pieces = text::split(in.substr(absolute ? 1 : 0), '/');
    std::vector<std::string_view> segments(pieces.begin(), pieces.end());
    bool trailingSlash = false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::string_view seg = segments[i];
        bool last = i + 1 == segments.size();
        if (seg == ".") {
            trailingSlash = last;
        } else if (seg == "..") {
            // A ".." with nothing left to remove is dropped, so "/../a" gives "/a" and never
            // climbs above the root.
            if (!output.empty()) output.pop_back();
            trailingSlash = last;
        } else {
            output.push_back(seg);
            trailingSlash = false;
        }
    }
    if (absolute) result.push_back('/');
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (i > 0) result.push_back('/');
        result.append(output[i]);
    }
    // A final "." or ".." names a directory: "/a/b/.." gives "/a/". When no segment is left, the
    // slash of an absolute path is already there, so "/a/.." gives "/" and not "//".
    if (trailingSlash && !output.empty()) result.push_back('/');
    return result;
}

} // namespace

std::optional<URL> URL::parse(std::string_view s) {
    URL u;
    const std::size_t n = s.size();
    std::size_t i = 0;

    // Scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":" before any "/", "?" or "#".
    std::size_t delim = s.find_first_of(":/?#");
    // Only a ":" that comes before the other delimiters ends a scheme: "a/b:c" has none, while
    // "1a:b" is refused because its first character is not a letter.
    if (delim != std::string_view::npos && s[delim] == ':') {
        if (delim == 0 || !is(static_cast<unsigned char>(s[0]), kAlpha)) return std::nullopt;
        for (std::size_t k = 1; k < delim; ++k) {
            auto c = static_cast<unsigned char>(s[k]);
            if (!is(c, kAlpha | kDigit) && c != '+' && c != '-' && c != '.') return std::nullopt;
        }
        u.scheme_ = {0, delim, true};
        i = delim + 1;
    }

    // Authority.
    if (n - i >= 2 && s[i] == '/' && s[i + 1] == '/') {
        std::size_t aStart = i + 2;
        // The authority ends at the first of these characters, so an "@" or ":" found beyond aEnd
        // belongs to a later part and is ignored below.
        std::size_t aEnd = s.find_first_of("/?#", aStart);
        if (aEnd == std::string_view::npos) aEnd = n;
        u.authority_ = {aStart, aEnd - aStart, true};
        std::size_t hostStart = aStart;
        // The first "@" ends the user info. A second one falls into the host, whose character
        // check refuses it.
        std::size_t at = s.find('@', aStart);
        if (at != std::string_view::npos && at < aEnd) {
            if (!scan(s, aStart, at, [](unsigned char c) { return is(c, kUnreserved | kSubDelim) || c == ':'; }))
                return std::nullopt;
            u.userInfo_ = {aStart, at - aStart, true};
            hostStart = at + 1;
        }
        std::size_t hostEnd;
        // A bracketed literal is handled apart because its colons would otherwise be taken for the
        // start of the port.
        if (hostStart < aEnd && s[hostStart] == '[') {
            std::size_t close = s.find(']', hostStart);
            if (close == std::string_view::npos || close >= aEnd) return std::nullopt;
            std::string_view literal = s.substr(hostStart + 1, close - hostStart - 1);
            if (literal.empty()) return std::nullopt;
            if (literal[0] == 'v' || literal[0] == 'V') {
                // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
                std::size_t dot = literal.find('.');
                // For "v1.a" the dot is at 2 with one character after it. "v.a" has no version
                // digit and "v1." has nothing after the dot, so both are refused.
                if (dot == std::string_view::npos || dot < 2 || dot + 1 >= literal.size()) return std::nullopt;
                for (std::size_t k = 1; k < dot; ++k)
                    if (!is(static_cast<unsigned char>(literal[k]), kHex)) return std::nullopt;
                for (std::size_t k = dot + 1; k < literal.size(); ++k) {
                    auto c = static_cast<unsigned char>(literal[k]);
                    if (!is(c, kUnreserved | kSubDelim) && c != ':') return std::nullopt;
                }
            } else {
                bool colon = false;
                for (char ch : literal) {
                    auto c = static_cast<unsigned char>(ch);
                    if (c == ':') colon = true;
                    else if (!is(c, kHex) && c != '.') return std::nullopt;
                }
                // At least one colon is required, so "[12]" is refused and "[::1]" passes.
                if (!colon) return std::nullopt;
            }
            hostEnd = close + 1;
            if (hostEnd < aEnd && s[hostEnd] != ':') return std::nullopt;
        } else {
            hostEnd = s.find(':', hostStart);
            // The search runs over the whole text, so a colon in the path or query is brought back
            // to the end of the authority.
            if (hostEnd == std::string_view::npos || hostEnd > aEnd) hostEnd = aEnd;
            if (!scan(s, hostStart, hostEnd, [](unsigned char c) { return is(c, kUnreserved | kSubDelim); }))
                return std::nullopt;
        }
        u.host_ = {hostStart, hostEnd - hostStart, true};
        if (hostEnd < aEnd) {  // ":" port
            for (std::size_t k = hostEnd + 1; k < aEnd; ++k)
                if (!is(static_cast<unsigned char>(s[k]), kDigit)) return std::nullopt;
            // Digits are optional after the colon: "//h:" gives a port that is present with length
            // 0, unlike "//h", which has no port.
            u.port_ = {hostEnd + 1, aEnd - hostEnd - 1, true};
        }
        i = aEnd;
    }

    // Path.
    std::size_t pEnd = s.find_first_of("?#", i);
    if (pEnd == std::string_view::npos) pEnd = n;
    if (!scan(s, i, pEnd, [](unsigned char c) { return isPchar(c) || c == '/'; })) return std::nullopt;
    if (!u.authority_.present && !u.scheme_.present) {
        // A relative path may not hold ":" in its first segment (it would read as a scheme).
        std::size_t firstSlash = s.find('/', i);
        std::size_t segEnd = firstSlash == std::string_view::npos || firstSlash > pEnd ? pEnd : firstSlash;
        if (s.substr(i, segEnd - i).find(':') != std::string_view::npos) return std::nullopt;
    }
    if (u.authority_.present && pEnd > i && s[i] != '/') return std::nullopt;
    if (!u.authority_.present && pEnd - i >= 2 && s[i] == '/' && s[i + 1] == '/') return std::nullopt;
    u.path_ = {i, pEnd - i, true};
    i = pEnd;

    // "?" is accepted, so a second one is ordinary query text. "#" is not, so a second one makes
    // the whole reference fail.
    auto queryOrFragment = [](unsigned char c) { return isPchar(c) || c == '/' || c == '?'; };
    if (i < n && s[i] == '?') {
        std::size_t qEnd = s.find('#', i + 1);
        if (qEnd == std::string_view::npos) qEnd = n;
        if (!scan(s, i + 1, qEnd, queryOrFragment)) return std::nullopt;
        u.query_ = {i + 1, qEnd - i - 1, true};
        i = qEnd;
    }
    if (i < n && s[i] == '#') {
        if (!scan(s, i + 1, n, queryOrFragment)) return std::nullopt;
        u.fragment_ = {i + 1, n - i - 1, true};
        i = n;
    }
    // The ranges hold offsets and not views, so they stay valid when the URL is copied or moved
    // along with its text.
    u.text_ = std::string(s);
    return u;
}

// The query is inserted as given, without "?" and without a check, so the caller must pass text
// that is already encoded. An empty query still writes its "?".
URL URL::withQuery(std::optional<std::string_view> query) const {
    std::string out;
    // Everything before the cut is kept. The stored positions start after "?" or "#", hence the -
    // 1 that drops the delimiter too.
    std::size_t cut = query_.present ? query_.pos - 1 : (fragment_.present ? fragment_.pos - 1 : text_.size());
    out.reserve(cut + (query ? query->size() + 1 : 0) + (fragment_.present ? fragment_.len + 1 : 0));
    out.append(text_, 0, cut);
    if (query) {
        out.push_back('?');
        out.append(*query);
    }
    if (fragment_.present) {
        out.push_back('#');
        out.append(part(fragment_));
    }
    // The parts keep their meaning: only the query changed.
    URL u = *this;
    u.text_ = std::move(out);
    // How far the fragment moves: the new end of the part before "#" minus the old one. It is
    // signed because a shorter query moves it back. With "a?x#f" and query "yz" it is 4 - 3 = 1,
    // so the fragment goes from 4 to 5; with no query it is 1 - 3 = -2.
    std::ptrdiff_t shift = 0;
    if (query) {
        u.query_ = {cut + 1, query->size(), true};
        shift = static_cast<std::ptrdiff_t>(cut + 1 + query->size()) -
            static_cast<std::ptrdiff_t>(query_.present ? query_.pos + query_.len : cut);
    } else {
        u.query_ = {};
        shift = static_cast<std::ptrdiff_t>(cut) -
            static_cast<std::ptrdiff_t>(query_.present ? query_.pos + query_.len : cut);
    }
    if (fragment_.present) u.fragment_.pos = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(fragment_.pos) + shift);
    return u;
}

std::optional<URL> URL::resolve(std::string_view reference) const {
    // Existing escapes survive because "%" is kept: "a b" becomes "a%20b" and "a%20b" stays. A "%"
    // without two digits still makes parse fail.
    std::string encoded = url::encodeInvalidCharacters(reference);
    auto r = parse(encoded);
    if (!r) return std::nullopt;
    std::string out;
    auto appendQF = [&](const URL& from, bool withQuery) {
        if (withQuery && from.query_.present) {
            out.push_back('?');
            out.append(from.part(from.query_));
        }
        // The fragment comes from the reference alone; that of the base is never carried over.
        if (r->fragment_.present) {
            out.push_back('#');
            out.append(r->part(r->fragment_));
        }
    };
    auto appendAuthority = [&](const URL& from) {
        if (from.authority_.present) {
            out.append("//");
            out.append(from.part(from.authority_));
        }
    };
    // A reference with its own scheme takes nothing from the base.
    if (r->scheme_.present) {
        out.append(r->part(r->scheme_));
        out.push_back(':');
        appendAuthority(*r);
        out.append(removeDotSegments(r->path()));
        appendQF(*r, true);
        return parse(out);
    }
    out.append(part(scheme_));
    if (scheme_.present) out.push_back(':');
    if (r->authority_.present) {
        appendAuthority(*r);
        out.append(removeDotSegments(r->path()));
        appendQF(*r, true);
        return parse(out);
    }
    appendAuthority(*this);
    // An empty path keeps the path of the base. The base's query stays only if the reference has
    // none: against "/a?x", "#f" gives "/a?x#f" and "?y" gives "/a?y".
    if (r->path().empty()) {
        out.append(path());
        if (r->query_.present) appendQF(*r, true);
        else appendQF(*this, true);
        return parse(out);
    }
    if (r->path().front() == '/') {
        out.append(removeDotSegments(r->path()));
    } else {
        std::string merged;
        if (authority_.present && path().empty()) {
            // Without this slash a reference "d" would run into the host, turning "//h" into
            // "//hd".
            merged = "/";
        } else {
            std::string_view p = path();
            std::size_t slash = p.rfind('/');
            // Keeps the base up to its last slash: "/b/c" with "d" merges to "/b/d". A base path
            // without a slash is replaced entirely.
            if (slash != std::string_view::npos) merged = std::string(p.substr(0, slash + 1));
        }
        merged.append(r->path());
        out.append(removeDotSegments(merged));
    }
    appendQF(*r, true);
    return parse(out);
}

namespace url {

bool isQueryCharacter(unsigned char c) { return is(c, kQuery); }

std::string percentEncodeQuery(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // "%" is outside the set, so text that is already encoded is encoded again: "%20" becomes
        // "%2520".
        if (is(c, kQuery)) out.push_back(ch);
        else appendPercentEscaped(out, c);
    }
    return out;
}

void appendQueryComponent(std::string& out, std::string_view text, bool encodePlus) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // "&" would end the item, so it is escaped although the query set allows it: with
        // encodePlus, "a&b+c" becomes "a%26b%2Bc".
        if (is(c, kQuery) && c != '&' && !(encodePlus && c == '+')) out.push_back(ch);
        else appendPercentEscaped(out, c);
    }
}

std::string encodeQueryComponent(std::string_view text, bool encodePlus) {
    std::string out;
    out.reserve(text.size());
    appendQueryComponent(out, text, encodePlus);
    return out;
}

std::string encodeInvalidCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (is(c, kUnreserved | kSubDelim | kGenDelim) || c == '%') out.push_back(ch);
        else appendPercentEscaped(out, c);
    }
    return out;
}

void appendFormComponent(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        unsigned char c = bytes[i];
        if (c < 0x80) {
            // Spelled out because the form set differs from the table's classes: "~" is escaped
            // here and "*" stays.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '*')
                out.push_back(static_cast<char>(c));
            else if (c == ' ')
                out.push_back('+');
            else
                appendPercentEscaped(out, c);
            ++i;
            continue;
        }
        std::int32_t start = i;
        UChar32 cp;
        // Moves i past the whole sequence and sets cp negative if it is ill-formed, hence the sign
        // test before the category lookup.
        U8_NEXT(bytes, i, length, cp);
        bool keep = cp >= 0 && (U_GET_GC_MASK(cp) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        // Every byte of an ill-formed sequence is escaped, so that no raw byte ends up in the form.
        for (std::int32_t k = start; k < i; ++k) {
            // A letter such as U+00E9 keeps its two bytes, while the currency sign U+20AC becomes
            // "%E2%82%AC".
            if (keep) out.push_back(static_cast<char>(bytes[k]));
            else appendPercentEscaped(out, bytes[k]);
        }
    }
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto value = text::hexDigitValue;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (!pctAt(text, i)) return std::nullopt;
        // pctAt has already checked both digits, so "%41" gives 4 * 16 + 1 = 65, "A". Output is
        // not scanned again: "%2541" gives "%41". A "+" is left as it is.
        out.push_back(static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2])));
        i += 2;
    }
    return out;
}

std::optional<std::string> percentDecodeText(std::string_view text) {
    auto out = percentDecode(text);
    // The check needs the decoded bytes, since one character can span several escapes: "%C3%A9"
    // passes, "%C3" alone does not.
    if (!out || !text::isValidUTF8(*out)) return std::nullopt;
    return out;
}

} // namespace url

} // namespace dovremark
