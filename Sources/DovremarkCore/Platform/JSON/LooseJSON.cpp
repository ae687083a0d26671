/*
 * Turns JSON bytes into a simdjson document held by Document, and answers look-ups through Value,
 * a thin wrapper around one simdjson element. The constructor of Document runs the stages in a
 * fixed order: find the encoding, drop the byte order mark, convert to UTF-8 where needed, parse,
 * and parse a rewritten copy if a number was refused. Look-ups walk the parsed form on each call
 * and cache nothing, so their cost grows with the size of the object. The writers at the end walk
 * the same values recursively, either into compact text or into the store's writer, and both lean
 * on sortedMembers() for key order.
 */
#include "Platform/JSON/LooseJSON.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <new>
#include <unordered_map>

#include "Platform/JSON/JSONNumber.h"
#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"

namespace dovremark::LooseJSON {

// The base class is initialized before reason_, so the message is built from the text before the
// text is moved away.
ParseError::ParseError(std::string reason)
    : Error("The data couldn't be read because it isn't valid JSON. " + reason), reason_(std::move(reason)) {}

// ---- Document ----

namespace {

simdjson::dom::parser& threadParser() {
    // One parser per thread keeps its working buffers between documents; it parses without
    // recursion and refuses nesting past its depth limit.
    thread_local simdjson::dom::parser parser = [] {
        simdjson::dom::parser p;
        // The depth limit is fixed here, with the first buffers; 4096 is only a starting capacity,
        // which the parser enlarges when a longer document comes.
        if (p.allocate(4096, maxDepth) != simdjson::SUCCESS) throw std::bad_alloc();
        return p;
    }();
    return parser;
}

// Whether the digits of an integer (no sign, no leading zero) fit the fast reader's 64 bits.
bool fits64Bits(std::string_view digits, bool negative) {
    // Both limits are compared as text. For digit strings of equal length without leading zeros,
    // alphabetical order is numeric order, so nothing has to be converted and nothing can
    // overflow. For example, 18446744073709551616 has the same 20 digits as the unsigned limit and
    // compares greater at the last one, so it does not fit.
    std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() != limit.size()) return digits.size() < limit.size();
    return digits <= limit;
}

// The fast reader refuses an integer it cannot hold in 64 bits, which is still JSON (documents
// give such limits as "maximum"). This copy writes each such integer with a fraction, so that
// it is read as floating point.
std::string withLargeIntegersAsFloatingPoint(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 64);
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        char c = bytes[i];
        if (c == '"') {
            // Texts are copied whole so that digits inside them stay untouched. A backslash skips
            // two bytes, so an escaped quote does not end the text. In a text that is never
            // closed, j can run past the end, and the min brings it back to n; the parser then
            // reports the error.
            std::size_t j = i + 1;
            while (j < n && bytes[j] != '"') j += bytes[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, n);
            out.append(bytes.substr(i, j - i));
            i = j;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // The sign is copied along but kept out of the digits that are measured, since it only
            // selects the limit: 9223372036854775809 stays as it is, while -9223372036854775809
            // gains ".0".
            std::size_t first = i + (c == '-' ? 1 : 0);
            std::size_t j = first;
            while (j < n && bytes[j] >= '0' && bytes[j] <= '9') ++j;
            out.append(bytes.substr(i, j - i));
            bool integral = j >= n || (bytes[j] != '.' && bytes[j] != 'e' && bytes[j] != 'E');
            if (integral && !fits64Bits(bytes.substr(first, j - first), c == '-')) out.append(".0");
            i = j;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

enum class Encoding { utf8, utf16BE, utf16LE, utf32BE, utf32LE };

// The document's encoding by its byte order mark (whose length goes to `bom`), or else by the
// zero bytes among its first four: a JSON text begins with two ASCII characters, so UTF-16 and
// UTF-32 show their encoding there (RFC 4627, section 3). UTF-8 text holds no zero byte there.
Encoding encodingOf(std::string_view bytes, std::size_t& bom) {
    // The marks that contain zero bytes are given with their length, because a view made from a
    // plain literal would end at the first zero.
    struct Mark {
        std::string_view bytes;
        Encoding encoding;
    };
    // The four-byte marks first: FF FE also begins the UTF-32LE mark.
    static constexpr std::array<Mark, 5> marks{{
        {std::string_view("\x00\x00\xFE\xFF", 4), Encoding::utf32BE},
        {std::string_view("\xFF\xFE\x00\x00", 4), Encoding::utf32LE},
        {"\xFE\xFF", Encoding::utf16BE},
        {"\xFF\xFE", Encoding::utf16LE},
        {"\xEF\xBB\xBF", Encoding::utf8},
    }};
    for (const Mark& mark : marks) {
        if (bytes.starts_with(mark.bytes)) {
            bom = mark.bytes.size();
            return mark.encoding;
        }
    }
    bom = 0;
    auto zero = [&](std::size_t i) { return bytes[i] == '\0'; };
    // The size tests come first because zero() indexes without a check. UTF-32LE must be tried
    // before UTF-16LE: an opening brace is 7B 00 00 00 in the former, and its first two bytes
    // alone would pass the latter's test.
    if (bytes.size() >= 4 && zero(0) && zero(1) && zero(2) && !zero(3)) return Encoding::utf32BE;
    if (bytes.size() >= 4 && !zero(0) && zero(1) && zero(2) && zero(3)) return Encoding::utf32LE;
    if (bytes.size() >= 2 && zero(0) && !zero(1)) return Encoding::utf16BE;
    if (bytes.size() >= 2 && !zero(0) && zero(1)) return Encoding::utf16LE;
    return Encoding::utf8;
}

// UTF-16 or UTF-32 text (after its byte order mark) as UTF-8. Throws ParseError for a length
// that is not a whole number of code units, an unpaired surrogate or a value past U+10FFFF.
std::string utf8Of(std::string_view bytes, Encoding encoding) {
    const bool wide = encoding == Encoding::utf32BE || encoding == Encoding::utf32LE;
    const bool big = encoding == Encoding::utf16BE || encoding == Encoding::utf32BE;
    const std::size_t unit = wide ? 4 : 2;
    const std::string invalid = wide ? "The data is not valid UTF-32." : "The data is not valid UTF-16.";
    if (bytes.size() % unit != 0) throw ParseError(invalid);
    // Reads one code unit with its most significant byte first, whatever the order in the data.
    // For little-endian input the index runs backwards: the bytes 3D D8 are read as D8, then 3D,
    // giving 0xD83D.
    auto read = [&](std::size_t i) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            auto byte = static_cast<unsigned char>(bytes[i + (big ? k : unit - 1 - k)]);
            v = (v << 8) | byte;
        }
        return v;
    };
    std::string out;
    out.reserve(bytes.size() / unit + bytes.size() / 4);
    for (std::size_t i = 0; i < bytes.size(); i += unit) {
        std::uint32_t c = read(i);
        // A high surrogate is joined only with a low one directly after it: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra step of i passes over the second
        // half. A high surrogate at the very end or before something else is left as it is and
        // fails the range test below, as does a low one on its own. UTF-32 has no pairs, so there
        // a surrogate value is refused at once.
        if (!wide && c >= 0xD800 && c <= 0xDBFF && i + unit < bytes.size()) {
            std::uint32_t low = read(i + unit);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += unit;
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) throw ParseError(invalid);
        text::appendUTF8(out, static_cast<char32_t>(c));
    }
    return out;
}

// Several simdjson codes share one sentence here, and those without a case of their own get the
// general one. The result becomes the reason of a ParseError.
std::string reasonFor(simdjson::error_code error) {
    switch (error) {
    case simdjson::DEPTH_ERROR:
        return "The document nests arrays and objects deeper than " + std::to_string(maxDepth) + " levels.";
    case simdjson::EMPTY: return "The data is empty.";
    case simdjson::UTF8_ERROR: return "The data is not valid UTF-8.";
    case simdjson::NUMBER_ERROR: return "A number cannot be read.";
    case simdjson::STRING_ERROR:
    case simdjson::UNESCAPED_CHARS:
    case simdjson::UNCLOSED_STRING: return "A text is not well formed.";
    default: return "It is not well-formed JSON.";
    }
}

} // namespace

Document::Document(std::string_view bytes) : document_(std::make_unique<simdjson::dom::document>()) {
    std::size_t bom = 0;
    const Encoding encoding = encodingOf(bytes, bom);
    bytes.remove_prefix(bom);
    // The parsed document holds its own copies of the texts, so the converted bytes may go.
    std::string converted;
    // The view is pointed at the converted text, which therefore has to be declared outside this
    // block: both parses below still read from it.
    if (encoding != Encoding::utf8) {
        converted = utf8Of(bytes, encoding);
        bytes = converted;
    }
    auto& parser = threadParser();
    // The last argument lets simdjson copy the bytes into a buffer with the padding it needs,
    // because it reads past the end of its input and the caller's view promises no such room.
    auto result = parser.parse_into_document(*document_, bytes.data(), bytes.size(), true);
    // The rewriting costs a scan and a copy, so only a document refused for a number pays for it.
    // The second result replaces the first: if the number is still refused, or something else is
    // wrong, that error is the one reported.
    if (result.error() == simdjson::NUMBER_ERROR) {
        std::string rewritten = withLargeIntegersAsFloatingPoint(bytes);
        result = parser.parse_into_document(*document_, rewritten.data(), rewritten.size(), true);
    }
    if (result.error() != simdjson::SUCCESS) throw ParseError(reasonFor(result.error()));
    root_ = Value(result.value_unsafe());
    // simdjson accepts a lone number or text as a document, so the rule about the top level has to
    // be enforced here, after the parse.
    if (!root_.isObject() && !root_.isArray()) {
        throw ParseError("Its top level is not an object or an array.");
    }
}

Document::~Document() = default;

// ---- Value ----

Type Value::type() const {
    // The three ways simdjson stores a number count as one type here; code that must keep them
    // apart, such as appendNumber() and write(), asks the element itself.
    switch (element_.type()) {
    case simdjson::dom::element_type::ARRAY: return Type::array;
    case simdjson::dom::element_type::OBJECT: return Type::object;
    case simdjson::dom::element_type::STRING: return Type::string;
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE: return Type::number;
    case simdjson::dom::element_type::BOOL: return Type::boolean;
    case simdjson::dom::element_type::NULL_VALUE: return Type::null;
    }
    return Type::null;
}

std::optional<std::string_view> Value::string() const {
    if (!element_.is_string()) return std::nullopt;
    // The view points into the document's own buffer of unescaped texts, so it lasts no longer
    // than the Document.
    return element_.get_string().value_unsafe();
}

std::optional<bool> Value::boolean() const {
    if (!element_.is_bool()) return std::nullopt;
    return element_.get_bool().value_unsafe();
}

std::optional<Value> Value::member(std::string_view key) const {
    if (!element_.is_object()) return std::nullopt;
    std::optional<Value> found;
    simdjson::dom::object object = element_.get_object().value_unsafe();
    // The loop does not stop at the first match, because a later member with the same key replaces
    // it: {"a":1,"a":2} gives 2 for "a". Keys are compared after their escapes are resolved.
    for (auto field : object) {
        if (field.key == key) found = Value(field.value);
    }
    return found;
}

std::optional<std::string_view> Value::text(std::string_view key) const {
    auto m = member(key);
    // The type is tested only after the last member has been chosen, so {"a":"x","a":1} gives
    // nothing for "a" rather than the earlier text.
    return m ? m->string() : std::nullopt;
}

std::optional<Value> Value::object(std::string_view key) const {
    auto m = member(key);
    if (m && m->isObject()) return m;
    return std::nullopt;
}

std::optional<Value> Value::array(std::string_view key) const {
    auto m = member(key);
    if (m && m->isArray()) return m;
    return std::nullopt;
}

std::vector<Value::Member> Value::members() const {
    std::vector<Member> out;
    if (!element_.is_object()) return out;
    simdjson::dom::object object = element_.get_object().value_unsafe();
    out.reserve(object.size());
    for (auto field : object) out.emplace_back(field.key, Value(field.value));
    // A repeated key keeps its last member only.
    if (out.size() <= 16) {
        // Comparing pairs takes at most 120 comparisons for 16 members and spares small objects
        // the hash table. If a repeat is found, the general way below sorts it out.
        bool repeated = false;
        for (std::size_t i = 0; i < out.size() && !repeated; ++i) {
            for (std::size_t j = i + 1; j < out.size(); ++j) {
                if (out[i].first == out[j].first) {
                    repeated = true;
                    break;
                }
            }
        }
        if (!repeated) return out;
    }
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(out.size());
    // Later positions overwrite earlier ones, so the map ends with the last position of each key.
    // For the keys a, b, a it holds a at 2 and b at 1; the loop below then keeps b and the second
    // a, in that order.
    for (std::size_t i = 0; i < out.size(); ++i) last[out[i].first] = i;
    if (last.size() == out.size()) return out;
    std::vector<Member> unique;
    unique.reserve(last.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (last[out[i].first] == i) unique.push_back(out[i]);
    }
    return unique;
}

std::vector<Value::Member> Value::sortedMembers() const {
    auto out = members();
    // Byte order of UTF-8 is code-point order.
    std::sort(out.begin(), out.end(), [](const Value::Member& a, const Value::Member& b) { return a.first < b.first; });
    return out;
}

std::vector<Value> Value::elements() const {
    std::vector<Value> out;
    if (!element_.is_array()) return out;
    simdjson::dom::array array = element_.get_array().value_unsafe();
    for (simdjson::dom::element e : array) out.emplace_back(e);
    return out;
}

std::size_t Value::size() const {
    if (element_.is_array()) return element_.get_array().value_unsafe().size();
    // Goes through members() so that a repeated key counts once: {"a":1,"a":2} has size 1.
    if (element_.is_object()) return members().size();
    return 0;
}

// ---- Text ----

void appendQuoted(std::string& out, std::string_view s, bool escapeSlash) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Runs of characters that stand as they are go in whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Without the unsigned type, bytes of multi-byte UTF-8 characters could be negative and be
        // taken for control characters. As it is, they are copied unchanged.
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escapeSlash)) continue;
        // The pending run is written before the escape, and the next one starts after the escaped
        // character. For a"b, the a goes out here, then the escaped quote, and the b with the last
        // append after the loop.
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    out.append(s.data() + plain, s.size() - plain);
    out.push_back('"');
}

// Goes through JSONNumber::append(), so an infinity or NaN comes out as null.
void appendNumber(std::string& out, double d) { JSONNumber::append(out, d); }

// Integers keep their own 64-bit type, as a detour through double would round large ones. The
// integral style therefore matters only for doubles, and a value that is not a number appends
// nothing.
void appendNumber(std::string& out, const Value& number, JSONNumber::Integral integral) {
    const auto& e = number.element();
    switch (e.type()) {
    case simdjson::dom::element_type::INT64: JSONNumber::append(out, e.get_int64().value_unsafe()); break;
    case simdjson::dom::element_type::UINT64: JSONNumber::append(out, e.get_uint64().value_unsafe()); break;
    case simdjson::dom::element_type::DOUBLE: JSONNumber::append(out, e.get_double().value_unsafe(), integral); break;
    default: break;
    }
}

// Calls itself for each nested value; for values from a Document, the parser's depth limit bounds
// the recursion. The style is handed down so that inner values are written like the outer one.
void appendCompact(std::string& out, const Value& v, CompactStyle style) {
    switch (v.type()) {
    case Type::null: out.append("null"); break;
    case Type::boolean: out.append(*v.boolean() ? "true" : "false"); break;
    case Type::number: appendNumber(out, v, style.integral); break;
    case Type::string: appendQuoted(out, *v.string(), style.escapeSlash); break;
    case Type::array: {
        out.push_back('[');
        bool first = true;
        v.forEach([&](const Value& e) {
            if (!first) out.push_back(',');
            first = false;
            appendCompact(out, e, style);
        });
        out.push_back(']');
        break;
    }
    case Type::object: {
        std::vector<Value::Member> members;
        if (style.keepRepeatedKeys) {
            // Reads the fields directly because members() would drop the repeats. The sort must be
            // stable to keep equal keys in document order: {"b":1,"a":2,"a":3} becomes
            // {"a":2,"a":3,"b":1}, where the default style writes {"a":3,"b":1}.
            simdjson::dom::object object = v.element().get_object().value_unsafe();
            for (auto field : object) members.emplace_back(field.key, Value(field.value));
            std::stable_sort(members.begin(), members.end(), [](const Value::Member& a, const Value::Member& b) { return a.first < b.first; });
        } else {
            members = v.sortedMembers();
        }
        out.push_back('{');
        bool first = true;
        for (const auto& [key, value] : members) {
            if (!first) out.push_back(',');
            first = false;
            appendQuoted(out, key, style.escapeSlash);
            out.push_back(':');
            appendCompact(out, value, style);
        }
        out.push_back('}');
        break;
    }
    }
}

// Each simdjson number kind goes to the matching writer call, so 64-bit integers keep all their
// digits. The writer's depth check also counts the containers the caller already has open around
// this value.
void write(StoreJSON::Writer& w, const Value& v) {
    const auto& e = v.element();
    switch (e.type()) {
    case simdjson::dom::element_type::NULL_VALUE: w.null(); break;
    case simdjson::dom::element_type::BOOL: w.boolean(e.get_bool().value_unsafe()); break;
    case simdjson::dom::element_type::INT64: w.integer(e.get_int64().value_unsafe()); break;
    case simdjson::dom::element_type::UINT64: w.unsignedInteger(e.get_uint64().value_unsafe()); break;
    case simdjson::dom::element_type::DOUBLE: w.number(e.get_double().value_unsafe()); break;
    case simdjson::dom::element_type::STRING: w.string(e.get_string().value_unsafe()); break;
    case simdjson::dom::element_type::ARRAY:
        w.beginArray();
        v.forEach([&](const Value& element) { write(w, element); });
        w.endArray();
        break;
    case simdjson::dom::element_type::OBJECT:
        w.beginObject();
        // The writer throws a logic_error unless each key is greater than the one before it, so
        // the members must come both sorted and without repeats.
        for (const auto& [key, value] : v.sortedMembers()) {
            w.key(key);
            write(w, value);
        }
        w.endObject();
        break;
    }
}

std::string Value::compact() const {
    std::string out;
    appendCompact(out, *this);
    return out;
}

} // namespace dovremark::LooseJSON
