#include "Platform/JSON/TapeParser.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Platform/Text/Text.h"

namespace dovremark::TapeParser {

namespace {

constexpr std::uint64_t tag(char c) { return std::uint64_t(static_cast<unsigned char>(c)) << 56; }
// Counts above this are written as this in a container's word, as simdjson does.
constexpr std::uint64_t maxCount = 0xFFFFFF;

// Space, tab, line feed and carriage return: bits 32, 9, 10 and 13.
bool isSpace(unsigned char c) { return c <= ' ' && (0x100002600u >> c & 1) != 0; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Plain bytes of a string: neither a quote, a backslash, a control character nor non-ASCII.
bool isPlain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }

constexpr std::uint64_t eachByte(unsigned char c) { return 0x0101010101010101u * c; }

// The bytes of `w` (in memory order, from the lowest bit) that end a run of plain string bytes,
// each as its high bit: a quote, a backslash, a control character or a byte of a multi-byte
// sequence. The lowest one marked is exact; bytes after it may be marked though plain.
std::uint64_t plainRunEnds(std::uint64_t w) {
    constexpr std::uint64_t high = eachByte(0x80);
    const std::uint64_t quote = w ^ eachByte('"');
    const std::uint64_t backslash = w ^ eachByte('\\');
    const std::uint64_t zeroQuote = (quote - eachByte(1)) & ~quote;
    const std::uint64_t zeroBackslash = (backslash - eachByte(1)) & ~backslash;
    const std::uint64_t control = w - eachByte(0x20);  // a high bit where a byte is below 0x20
    return (zeroQuote | zeroBackslash | control | w) & high;
}

// Eight bytes are read into a word with the first byte lowest.
static_assert(std::endian::native == std::endian::little);

// The position of the lowest byte that `marks` marks (nonzero).
std::size_t firstMarked(std::uint64_t marks) { return std::size_t(std::countr_zero(marks)) / 8; }

class Parser {
public:
    Parser(std::string_view bytes, Tape& tape)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()),
          words_(tape.words.get()), strings_(tape.strings.get()) {}

    bool run(std::size_t maxDepth, Tape& tape);

private:
    void skipSpace() {
        // Indentation comes in runs of spaces: eight bytes at a time.
        for (;;) {
            if (end_ - p_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p_, 8);
                const std::uint64_t other = w ^ eachByte(' ');
                if (other == 0) {
                    p_ += 8;
                    continue;
                }
                p_ += firstMarked(other);
            }
            if (p_ == end_ || !isSpace(*p_)) return;
            ++p_;  // a line break, a tab, or a space near the end
        }
    }
    bool string();
    bool escape(std::uint8_t*& out);
    bool hex4(std::uint32_t& value);
    bool number();
    bool literal(const char* text, std::size_t length, char t);
    // A member's key and its colon, and the space after them, from where the key should start.
    bool memberKey() {
        if (p_ == end_ || *p_ != '"' || !string()) return false;
        skipSpace();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skipSpace();
        return true;
    }

    const unsigned char* p_;
    const unsigned char* const end_;
    std::uint64_t* const words_;
    std::size_t count_ = 0;  // words written
    std::uint8_t* const strings_;
    std::size_t stringBytes_ = 0;
};

// A string from its opening quote: written to the string buffer, its word to the tape.
bool Parser::string() {
    ++p_;
    std::uint8_t* const start = strings_ + stringBytes_;
    std::uint8_t* out = start + sizeof(std::uint32_t);
    for (;;) {
        if (end_ - p_ >= 8) {
            // Eight bytes are copied, as many as are plain are kept (the buffer has room).
            std::uint64_t w;
            std::memcpy(&w, p_, 8);
            std::memcpy(out, &w, 8);
            const std::uint64_t ends = plainRunEnds(w);
            if (ends == 0) {
                out += 8;
                p_ += 8;
                continue;
            }
            const std::size_t plain = firstMarked(ends);
            out += plain;
            p_ += plain;
        } else {
            while (p_ != end_ && isPlain(*p_)) *out++ = *p_++;
            if (p_ == end_) return false;
        }
        const unsigned char c = *p_;
        if (c == '"') break;
        if (c == '\\') {
            if (!escape(out)) return false;
        } else if (c >= 0x80) {
            std::size_t skip = 0;
            const std::size_t n = text::utf8Sequence(p_, std::size_t(end_ - p_), skip);
            if (n == 0) return false;
            std::memcpy(out, p_, n);
            out += n;
            p_ += n;
        } else {
            return false;  // a control character
        }
    }
    ++p_;
    const auto length = static_cast<std::uint32_t>(out - start - sizeof(std::uint32_t));
    std::memcpy(start, &length, sizeof length);
    *out++ = 0;
    words_[count_++] = tag('"') | stringBytes_;
    stringBytes_ = std::size_t(out - strings_);
    return true;
}

bool Parser::hex4(std::uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = text::hexDigitValue(static_cast<char>(p_[i]));
        if (h < 0) return false;
        value = value << 4 | std::uint32_t(h);
    }
    p_ += 4;
    return true;
}

bool Parser::escape(std::uint8_t*& out) {
    ++p_;
    if (p_ == end_) return false;
    const unsigned char c = *p_++;
    switch (c) {
        case '"':
        case '\\':
        case '/': *out++ = c; return true;
        case 'b': *out++ = '\b'; return true;
        case 'f': *out++ = '\f'; return true;
        case 'n': *out++ = '\n'; return true;
        case 'r': *out++ = '\r'; return true;
        case 't': *out++ = '\t'; return true;
        case 'u': break;
        default: return false;
    }
    std::uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a lone low surrogate
    if (code >= 0xD800 && code <= 0xDBFF) {
        std::uint32_t low = 0;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    out += text::writeUTF8(code, reinterpret_cast<char*>(out));
    return true;
}

bool Parser::number() {
    const unsigned char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const unsigned char* const digits = p_;
    std::uint64_t value = 0;
    while (p_ != end_ && isDigit(*p_)) value = value * 10 + std::uint64_t(*p_++ - '0');
    const std::size_t digitCount = std::size_t(p_ - digits);
    if (digitCount == 0 || (digits[0] == '0' && digitCount > 1)) return false;
    bool isFloat = false;
    if (p_ != end_ && *p_ == '.') {
        isFloat = true;
        const unsigned char* fraction = ++p_;
        while (p_ != end_ && isDigit(*p_)) ++p_;
        if (p_ == fraction) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        isFloat = true;
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        const unsigned char* exponent = p_;
        while (p_ != end_ && isDigit(*p_)) ++p_;
        if (p_ == exponent) return false;
    }
    if (!isFloat) {
        // Up to 18 digits always fit a signed 64-bit integer; longer ones go to simdjson.
        if (digitCount > 18) return false;
        words_[count_++] = tag('l');
        const auto signedValue = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
        std::memcpy(&words_[count_++], &signedValue, sizeof signedValue);
        return true;
    }
    double d = 0;
    const auto [at, error] = std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p_), d);
    if (error != std::errc() || at != reinterpret_cast<const char*>(p_)) return false;
    // A correctly rounded double is what both parsers give; the edges of the range (infinity,
    // subnormal numbers, underflow to zero) are simdjson's to judge.
    const int kind = std::fpclassify(d);
    if (kind != FP_NORMAL && kind != FP_ZERO) return false;
    if (kind == FP_ZERO) {
        for (const unsigned char* q = digits; q != p_ && *q != 'e' && *q != 'E'; ++q) {
            if (*q >= '1' && *q <= '9') return false;
        }
    }
    words_[count_++] = tag('d');
    std::memcpy(&words_[count_++], &d, sizeof d);
    return true;
}

bool Parser::literal(const char* text, std::size_t length, char t) {
    if (std::size_t(end_ - p_) < length || std::memcmp(p_, text, length) != 0) return false;
    p_ += length;
    words_[count_++] = tag(t);
    return true;
}

bool Parser::run(std::size_t maxDepth, Tape& tape) {
    // The open containers: where each one's word is, how many values it holds so far, and
    // whether it is an object.
    struct Open {
        std::size_t word;
        std::uint64_t count;
        bool object;
    };
    // The stack grows with the nesting, which maxDepth bounds.
    std::vector<Open> open;
    words_[count_++] = 0;  // the root's first word, filled in at the end
    skipSpace();
    for (;;) {
        // A value.
        if (p_ == end_) return false;
        bool closed = false;
        switch (*p_) {
            case '{':
            case '[': {
                const bool object = *p_ == '{';
                if (open.size() >= maxDepth) return false;
                open.push_back({count_, 0, object});
                words_[count_++] = 0;
                ++p_;
                skipSpace();
                if (p_ != end_ && *p_ == (object ? '}' : ']')) {
                    closed = true;  // empty: closed below
                } else if (open.size() >= maxDepth) {
                    // simdjson counts the levels of containers that hold something: they nest
                    // at most maxDepth - 1 deep, and an empty one may sit in the deepest.
                    return false;
                } else {
                    if (object && !memberKey()) return false;
                    continue;
                }
                break;
            }
            case '"':
                if (!string()) return false;
                break;
            case 't':
                if (!literal("true", 4, 't')) return false;
                break;
            case 'f':
                if (!literal("false", 5, 'f')) return false;
                break;
            case 'n':
                if (!literal("null", 4, 'n')) return false;
                break;
            default:
                if (*p_ != '-' && !isDigit(*p_)) return false;
                if (!number()) return false;
                break;
        }
        // After a value: close containers, or go on to the next member or element.
        for (;;) {
            if (open.empty()) {
                skipSpace();
                if (p_ != end_) return false;
                words_[0] = tag('r') | (count_ + 1);  // the tape's length
                words_[count_++] = tag('r');
                tape.wordCount = count_;
                tape.stringBytes = stringBytes_;
                return true;
            }
            Open& top = open.back();
            if (!closed) {
                ++top.count;
                skipSpace();
                if (p_ == end_) return false;
            }
            const char close = top.object ? '}' : ']';
            if (*p_ == close) {
                ++p_;
                const std::uint64_t count = top.count < maxCount ? top.count : maxCount;
                words_[top.word] = tag(top.object ? '{' : '[') | count << 32 | (count_ + 1);
                words_[count_++] = tag(close) | top.word;
                open.pop_back();
                closed = false;
                continue;
            }
            if (closed || *p_ != ',') return false;
            ++p_;
            skipSpace();
            if (top.object && !memberKey()) return false;
            break;
        }
    }
}

} // namespace

bool parse(std::string_view bytes, std::size_t maxDepth, Tape& tape) {
    if (bytes.size() > 0x7FFFFFFF) return false;  // tape positions are 32-bit
    if (tape.capacity < bytes.size() || !tape.words) {
        // Bounds: a value takes at most two words per byte it spans (a one-digit number, a pair
        // of brackets), a string at most its bytes and five more (length and NUL), and "" is two.
        tape.words.reset(new std::uint64_t[2 * bytes.size() + 4]);
        // Strings are copied eight bytes at a time, up to seven past their end.
        tape.strings.reset(new std::uint8_t[bytes.size() / 2 * 5 + 16]);
        tape.capacity = bytes.size();
    }
    tape.wordCount = 0;
    tape.stringBytes = 0;
    return Parser(bytes, tape).run(maxDepth, tape);
}

} // namespace dovremark::TapeParser
