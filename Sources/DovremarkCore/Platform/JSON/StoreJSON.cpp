#include "Platform/JSON/StoreJSON.h"

#include <simdjson.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "Platform/JSON/JSONNumber.h"
#include "Platform/JSON/TapeParser.h"
#include "Platform/Text/Base64.h"
#include "Platform/System/Memory.h"
#include "Platform/Loading/SimdjsonLibrary.h"
#include "Platform/Text/Text.h"

namespace dovremark::StoreJSON {

namespace {

std::string describe(const std::string& path, const std::string& detail) {
    if (path.empty()) return detail;
    return detail + " Coding path: " + path + ".";
}

const char* typeDescription(char tag) {
    switch (tag) {
        case '{': return "a dictionary";
        case '[': return "an array";
        case '"': return "a string";
        case 'l':
        case 'u':
        case 'd': return "a number";
        case 't':
        case 'f': return "bool";
        default: return "null";
    }
}

} // namespace

DecodingError::DecodingError(Kind kind, std::string codingPath, std::string detail)
    : Error(describe(codingPath, detail)), kind_(kind), codingPath_(std::move(codingPath)), detail_(std::move(detail)) {}

// ---- Document ----

namespace {

simdjson::dom::parser newParser() {
    simdjson::dom::parser p;
    if (p.allocate(4096, maxDepth) != simdjson::SUCCESS) throw std::bad_alloc();
    return p;
}

// One parser per thread keeps its working buffers between documents. Its depth limit is the
// number of nested arrays and objects it accepts; it parses without recursion. It is made on the
// first document simdjson parses, which opens the library.
std::optional<simdjson::dom::parser>& threadParser() {
    thread_local std::optional<simdjson::dom::parser> parser;
    return parser;
}

simdjson::dom::parser& sharedParser() {
    auto& parser = threadParser();
    if (!parser) parser.emplace(newParser());
    return *parser;
}

// The parsed form of a document is large (a tape of 64-bit words and a string buffer) and
// fresh memory costs a page fault per page, so each thread keeps the buffers of its last
// document for the next one, up to a limit on the document size.
constexpr std::size_t maxKeptDocumentBytes = std::size_t{32} << 20;

std::unique_ptr<simdjson::dom::document>& spareDocument() {
    thread_local std::unique_ptr<simdjson::dom::document> spare;
    return spare;
}

// Documents up to this size are parsed without simdjson (see TapeParser.h) unless they are
// something only it judges: opening it costs about as much as parsing this much here.
constexpr std::size_t maxTapeParserBytes = std::size_t{256} << 10;

std::unique_ptr<TapeParser::Tape>& spareTape() {
    thread_local std::unique_ptr<TapeParser::Tape> spare;
    return spare;
}

// The working arrays of a large parse, allocated up front (as the parse itself would) so that
// they can be backed by huge pages: a parse writes them from start to end once, and page
// faults would otherwise take about as long as the parse.
void prepareForLargeDocument(simdjson::dom::parser& parser, simdjson::dom::document& document, std::size_t length) {
    if (parser.capacity() < length) {
        if (parser.allocate(length, parser.max_depth()) != simdjson::SUCCESS) return;  // the parse reports it
        if (parser.implementation) {
            Memory::adviseHugePages(parser.implementation->structural_indexes.get(),
                length * sizeof(std::uint32_t));
        }
    }
    if (document.capacity() < length) {
        if (document.allocate(length) != simdjson::SUCCESS) return;
        Memory::adviseHugePages(document.tape.get(), (length + 3) * sizeof(std::uint64_t));
        Memory::adviseHugePages(document.string_buf.get(), 5 * length / 3 + simdjson::SIMDJSON_PADDING);
    }
}

} // namespace

void releaseThreadBuffers() {
    threadParser().reset();
    spareDocument().reset();
    spareTape().reset();
}

struct Document::Impl {
    std::unique_ptr<simdjson::dom::document> document;
    std::unique_ptr<TapeParser::Tape> tape;
    std::size_t bytes = 0;
};

Document::Document(std::string_view bytes) : Document(bytes, 0) {}

Document::Document(std::string_view bytes, std::size_t padding) : impl_(std::make_unique<Impl>()) {
    if (bytes.empty()) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "", "The given data was not valid JSON. It is empty.");
    }
    impl_->bytes = bytes.size();
    if (bytes.size() <= maxTapeParserBytes) {
        auto& kept = spareTape();
        impl_->tape = kept ? std::move(kept) : std::make_unique<TapeParser::Tape>();
        if (TapeParser::parse(bytes, maxDepth, *impl_->tape)) {
            tape_ = impl_->tape->words.get();
            strings_ = impl_->tape->strings.get();
            return;
        }
        kept = std::move(impl_->tape);
    }
    auto& spare = spareDocument();
    impl_->document = spare ? std::move(spare) : std::make_unique<simdjson::dom::document>();
    auto& parser = sharedParser();
    if (bytes.size() >= Memory::hugePageAdviceMinimum) prepareForLargeDocument(parser, *impl_->document, bytes.size());
    const bool inPlace = padding >= simdjson::SIMDJSON_PADDING;
    auto result = parser.parse_into_document(*impl_->document, bytes.data(), bytes.size(), !inPlace);
    if (result.error() != simdjson::SUCCESS) {
        std::string detail = "The given data was not valid JSON.";
        if (result.error() == simdjson::DEPTH_ERROR) {
            detail += " It nests arrays and objects deeper than " + std::to_string(maxDepth) + " levels.";
        } else {
            detail += " ";
            detail += SimdjsonLibrary::errorMessage(result.error());
        }
        if (bytes.size() <= maxKeptDocumentBytes) spare = std::move(impl_->document);
        throw DecodingError(DecodingError::Kind::dataCorrupted, "", std::move(detail));
    }
    tape_ = impl_->document->tape.get();
    strings_ = impl_->document->string_buf.get();
}

Document::~Document() {
    if (impl_->tape) {
        auto& spare = spareTape();
        if (!spare || spare->capacity < impl_->tape->capacity) spare = std::move(impl_->tape);
    }
    if (impl_->document && impl_->bytes <= maxKeptDocumentBytes) {
        auto& spare = spareDocument();
        if (!spare || spare->capacity() < impl_->document->capacity()) spare = std::move(impl_->document);
    }
}

Node Document::root() const { return Node(this, 1, nullptr, {}, 0, false); }

// ---- Node ----

Node::Type Node::type() const {
    switch (tag()) {
        case 'n': return Type::null;
        case 't':
        case 'f': return Type::boolean;
        case 'l':
        case 'u':
        case 'd': return Type::number;
        case '"': return Type::string;
        case '[': return Type::array;
        default: return Type::object;
    }
}

std::string Node::codingPath() const {
    std::vector<const Node*> chain;
    for (const Node* n = this; n != nullptr && n->parent_ != nullptr; n = n->parent_) chain.push_back(n);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path.push_back('.');
        if ((*it)->isElement_) {
            path += "Index " + std::to_string((*it)->index_);
        } else {
            path.append((*it)->key_);
        }
    }
    return path;
}

void Node::fail(DecodingError::Kind kind, std::string detail) const {
    throw DecodingError(kind, codingPath(), std::move(detail));
}

void Node::failKeyNotFound(std::string_view key) const {
    std::string k(key);
    fail(DecodingError::Kind::keyNotFound,
        "No value associated with key CodingKeys(stringValue: \"" + k + "\", intValue: nil) (\"" + k + "\").");
}

void Node::failNull() const { fail(DecodingError::Kind::valueNotFound, "Expected value but found null instead."); }

void Node::failType(std::string_view expected) const {
    char t = tag();
    if (t == 'n') {
        fail(DecodingError::Kind::valueNotFound, "Expected " + std::string(expected) + " value but found null instead.");
    }
    fail(DecodingError::Kind::typeMismatch,
        "Expected to decode " + std::string(expected) + " but found " + typeDescription(t) + " instead.");
}

void Node::requireObject() const {
    char t = tag();
    if (t == '{') return;
    if (t == 'n') {
        fail(DecodingError::Kind::valueNotFound, "Cannot get keyed decoding container -- found null value instead.");
    }
    failType("Dictionary<String, Any>");
}

void Node::requireArray() const {
    char t = tag();
    if (t == '[') return;
    if (t == 'n') {
        fail(DecodingError::Kind::valueNotFound, "Cannot get unkeyed decoding container -- found null value instead.");
    }
    failType("Array<Any>");
}

std::string_view Node::string() const {
    if (tag() != '"') failType("String");
    return stringAt(element_);
}

bool Node::boolean() const {
    char t = tag();
    if (t == 't') return true;
    if (t == 'f') return false;
    failType("Bool");
}

std::int64_t Node::integer() const {
    char t = tag();
    std::uint64_t payload = word(element_ + 1);
    if (t == 'l') {
        std::int64_t v;
        std::memcpy(&v, &payload, sizeof v);
        return v;
    }
    if (t == 'u') {
        fail(DecodingError::Kind::dataCorrupted,
            "Parsed JSON number <" + std::to_string(payload) + "> does not fit in Int.");
    }
    if (t == 'd') {
        double d;
        std::memcpy(&d, &payload, sizeof d);
        // 2^63 is the first double past the range.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
        fail(DecodingError::Kind::dataCorrupted,
            "Parsed JSON number <" + JSONNumber::text(d) + "> does not fit in Int.");
    }
    failType("Int");
}

double Node::number() const {
    char t = tag();
    std::uint64_t payload = word(element_ + 1);
    double d;
    if (t == 'd') {
        std::memcpy(&d, &payload, sizeof d);
    } else if (t == 'l') {
        std::int64_t v;
        std::memcpy(&v, &payload, sizeof v);
        d = static_cast<double>(v);
    } else if (t == 'u') {
        d = static_cast<double>(payload);
    } else {
        failType("Double");
    }
    if (!std::isfinite(d)) {
        fail(DecodingError::Kind::dataCorrupted, "Parsed JSON number is not representable as a finite Double.");
    }
    return d;
}

Date Node::date() const {
    std::string_view s = string();
    auto date = dates::parseISO8601(s);
    if (!date) fail(DecodingError::Kind::dataCorrupted, "Expected date string to be ISO8601-formatted.");
    return *date;
}

UUID Node::uuid() const {
    std::string_view s = string();
    auto id = UUID::parse(s);
    if (!id) fail(DecodingError::Kind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.");
    return *id;
}

std::string Node::bytes() const {
    std::string_view s = string();
    auto data = base64::decode(s);
    if (!data) fail(DecodingError::Kind::dataCorrupted, "Encountered Data is not valid Base64.");
    return std::move(*data);
}

std::optional<Node> Node::member(std::string_view key) const {
    requireObject();
    const std::uint64_t end = (word(element_) & 0xFFFFFFFFu) - 1;
    std::uint64_t found = 0;
    for (std::uint64_t i = element_ + 1; i < end;) {
        if (stringAt(i) == key) found = i + 1;
        i = after(i + 1);
    }
    if (found == 0) return std::nullopt;
    return Node(doc_, found, this, stringAt(found - 1), 0, false);
}

Node Node::required(std::string_view key) const {
    auto m = member(key);
    if (!m) failKeyNotFound(key);
    if (m->isNull()) m->failNull();
    return *m;
}

std::optional<Node> Node::optional(std::string_view key) const {
    auto m = member(key);
    if (!m || m->isNull()) return std::nullopt;
    return m;
}

std::size_t Node::memberCount() const {
    requireObject();
    std::uint64_t w = word(element_);
    std::size_t count = (w >> 32) & 0xFFFFFFu;
    if (count < 0xFFFFFFu) return count;
    count = 0;
    forEachMember([&](std::string_view, const Node&) { ++count; });
    return count;
}

std::size_t Node::size() const {
    requireArray();
    std::uint64_t w = word(element_);
    std::size_t count = (w >> 32) & 0xFFFFFFu;
    if (count < 0xFFFFFFu) return count;
    count = 0;
    forEach([&](const Node&) { ++count; });
    return count;
}

// ---- Writer ----

namespace {


// The high bit of each of the eight bytes of `x` that is below 0x20, a quote, a backslash or
// not ASCII. Only the lowest marked byte is exact (borrows may mark bytes above it), which is
// all the writer needs: it finds the first byte to look at closely.
inline std::uint64_t specialBytes(std::uint64_t x) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    auto zeroBytes = [&](std::uint64_t v) { return (v - ones) & ~v & high; };
    std::uint64_t below = (x - ones * 0x20) & ~x & high;
    return (x & high) | below | zeroBytes(x ^ (ones * '"')) | zeroBytes(x ^ (ones * '\\'));
}

constexpr std::size_t maxIndentLevel = 600;
constexpr std::array<char, 64> makeIndent() {
    std::array<char, 64> a{};
    a[0] = '\n';
    for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
    return a;
}
constexpr std::array<char, 64> newlineAndSpaces = makeIndent();

// Byte comparisons of short keys, without a library call per key.
inline int compareBytes(std::string_view a, std::string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

struct Writer::State {
    struct Frame {
        bool isObject;
        bool empty = true;
        bool hasKey = false;  // objects: a key was written and waits for its value
        // The previous key of an object: its bytes in the output when it needed no escapes,
        // else a copy in lastKeyCopy.
        std::size_t lastKeyOffset = 0;
        std::size_t lastKeyLength = 0;
        bool lastKeyCopied = false;
        std::string lastKeyCopy;
    };

    // The output grows in one malloc'd block: realloc can move large blocks without copying.
    char* data = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    std::vector<Frame> stack;
    std::size_t depth = 0;  // open containers; stack may keep spare frames beyond it
    bool done = false;
    // With streamTo(): where the output goes, and how much is held before it goes.
    std::function<void(std::string_view)> sink;
    std::size_t runBytes = 0;

    // Like the reader's document, the buffer of a thread's last document is kept for the next
    // one (up to a limit), so that writing does not pay a page fault for every page again.
    struct Spare {
        char* data = nullptr;
        std::size_t capacity = 0;
        ~Spare() { std::free(data); }
    };
    static Spare& spare() {
        thread_local Spare s;
        return s;
    }
    static constexpr std::size_t maxKeptCapacity = std::size_t{32} << 20;

    State() {
        Spare& s = spare();
        data = s.data;
        capacity = s.capacity;
        s.data = nullptr;
        s.capacity = 0;
    }
    ~State() {
        Spare& s = spare();
        if (capacity <= maxKeptCapacity && capacity > s.capacity) {
            std::free(s.data);
            s.data = data;
            s.capacity = capacity;
        } else {
            std::free(data);
        }
    }

    char* room(std::size_t n) {
        if (length + n > capacity) grow(length + n);
        return data + length;
    }
    void grow(std::size_t needed) {
        std::size_t next = capacity < 65536 ? 65536 : capacity * 2;
        if (next < needed) next = needed;
        void* p = std::realloc(data, next);
        if (p == nullptr) throw std::bad_alloc();
        data = static_cast<char*>(p);
        capacity = next;
    }
    void put(char c) {
        *room(1) = c;
        ++length;
    }
    void put(const char* s, std::size_t n) {
        std::memcpy(room(n), s, n);
        length += n;
    }
    void put(std::string_view s) { put(s.data(), s.size()); }

    void indent() {
        std::size_t n = 1 + 2 * depth;
        if (n <= 64 && depth < maxIndentLevel) {
            // One fixed-size copy is cheaper than a copy of the exact length.
            std::memcpy(room(64), newlineAndSpaces.data(), 64);
            length += n;
            return;
        }
        char* p = room(n);
        p[0] = '\n';
        std::memset(p + 1, ' ', n - 1);
        length += n;
    }

    Frame& top() { return stack[depth - 1]; }

    void open(bool isObject) {
        if (stack.size() == depth) stack.push_back(Frame{isObject, true, false, 0, 0, false, {}});
        Frame& f = stack[depth];
        f.isObject = isObject;
        f.empty = true;
        f.hasKey = false;
        ++depth;
    }

    // Prepares the place of one value.
    void beforeValue() {
        if (depth == 0) {
            if (done) throw std::logic_error("StoreJSON::Writer: a second top-level value");
            return;
        }
        Frame& f = top();
        if (f.isObject) {
            if (!f.hasKey) throw std::logic_error("StoreJSON::Writer: an object member without a key");
            f.hasKey = false;
            return;
        }
        if (!f.empty) put(',');
        f.empty = false;
        indent();
    }

    void afterValue() {
        if (depth == 0) done = true;
        handOverIfFull();
    }

    // The key order of open objects is checked against their last key, which may lie in bytes
    // that leave the buffer: those keys are copied first.
    void keepKeys() {
        for (std::size_t i = 0; i < depth; ++i) {
            auto& f = stack[i];
            if (f.isObject && !f.empty && !f.lastKeyCopied) {
                f.lastKeyCopy.assign(data + f.lastKeyOffset, f.lastKeyLength);
                f.lastKeyCopied = true;
            }
        }
    }
    // The bytes held go to the sink.
    void handOver() {
        if (length == 0) return;
        keepKeys();
        const std::size_t n = length;
        length = 0;
        sink(std::string_view(data, n));
    }
    // With a sink, the bytes held go to it once they reach a run.
    void handOverIfFull() {
        if (sink && length >= runBytes) handOver();
    }

    void appendString(std::string_view s) {
        static constexpr char hex[] = "0123456789abcdef";
        // Room for the worst case: every byte written as \u00XX, plus the quotes.
        // Room for the worst case (every byte written as \u00XX, plus the quotes), and for
        // the eight-byte stores below.
        char* p = room(s.size() * 6 + 16);
        char* const start = p;
        *p++ = '"';
        const char* in = s.data();
        const char* const end = in + s.size();
        while (in < end) {
            // Eight bytes at a time; a short tail is padded with a letter, which needs nothing.
            std::size_t available = static_cast<std::size_t>(end - in);
            std::uint64_t x = 0x6161616161616161ULL;
            std::memcpy(&x, in, available < 8 ? available : 8);
            std::uint64_t special = specialBytes(x);
            if (special == 0) {
                std::size_t n = available < 8 ? available : 8;
                std::memcpy(p, &x, 8);
                p += n;
                in += n;
                continue;
            }
            std::size_t plain = static_cast<std::size_t>(std::countr_zero(special)) / 8;
            std::memcpy(p, &x, 8);
            p += plain;
            in += plain;
            unsigned char c = static_cast<unsigned char>(*in);
            if (c >= 0x80) {
                // Well-formed UTF-8 is copied; an ill-formed sequence becomes U+FFFD, so that
                // the file always reads back.
                std::size_t skip = 0;
                std::size_t n = text::utf8Sequence(reinterpret_cast<const unsigned char*>(in),
                    static_cast<std::size_t>(end - in), skip);
                if (n > 0) {
                    std::memcpy(p, in, n);
                    p += n;
                    in += n;
                } else {
                    *p++ = '\xEF';
                    *p++ = '\xBF';
                    *p++ = '\xBD';
                    in += skip;
                }
                continue;
            }
            ++in;
            *p++ = '\\';
            switch (c) {
                case '"': *p++ = '"'; break;
                case '\\': *p++ = '\\'; break;
                case '\n': *p++ = 'n'; break;
                case '\r': *p++ = 'r'; break;
                case '\t': *p++ = 't'; break;
                case '\b': *p++ = 'b'; break;
                case '\f': *p++ = 'f'; break;
                default:
                    *p++ = 'u';
                    *p++ = '0';
                    *p++ = '0';
                    *p++ = hex[c >> 4];
                    *p++ = hex[c & 0x0F];
            }
        }
        *p++ = '"';
        length += static_cast<std::size_t>(p - start);
    }
};

Writer::Writer() : state_(std::make_unique<State>()) {}
Writer::~Writer() = default;

namespace {
// What the writer writes, the reader must read back: a value nested deeper than the reader
// accepts is refused here instead of producing a file that can no longer be opened.
void checkDepth(std::size_t openContainers) {
    if (openContainers >= maxDepth) {
        throw EncodingError("Unable to encode a value that nests arrays and objects deeper than " +
                            std::to_string(maxDepth) + " levels.");
    }
}
} // namespace

void Writer::beginObject() {
    checkDepth(state_->depth);
    state_->beforeValue();
    state_->put('{');
    state_->open(true);
}

void Writer::endObject() {
    auto& s = *state_;
    if (s.depth == 0 || !s.top().isObject || s.top().hasKey) {
        throw std::logic_error("StoreJSON::Writer: endObject without an open object");
    }
    bool empty = s.top().empty;
    --s.depth;
    if (!empty) s.indent();
    s.put('}');
    s.afterValue();
}

void Writer::beginArray() {
    checkDepth(state_->depth);
    state_->beforeValue();
    state_->put('[');
    state_->open(false);
}

void Writer::endArray() {
    auto& s = *state_;
    if (s.depth == 0 || s.top().isObject) throw std::logic_error("StoreJSON::Writer: endArray without an open array");
    bool empty = s.top().empty;
    --s.depth;
    if (!empty) s.indent();
    s.put(']');
    s.afterValue();
}

void Writer::key(std::string_view key) {
    auto& s = *state_;
    if (s.depth == 0 || !s.top().isObject || s.top().hasKey) {
        throw std::logic_error("StoreJSON::Writer: a key outside an object");
    }
    auto& f = s.top();
    if (!f.empty) {
        std::string_view last = f.lastKeyCopied ? std::string_view(f.lastKeyCopy)
                                                : std::string_view(s.data + f.lastKeyOffset, f.lastKeyLength);
        if (compareBytes(last, key) >= 0) {
            throw std::logic_error("StoreJSON::Writer: keys out of ascending order: \"" + std::string(last) +
                                   "\" then \"" + std::string(key) + "\"");
        }
        s.put(',');
    }
    f.empty = false;
    f.hasKey = true;
    s.indent();
    std::size_t start = s.length + 1;  // after the opening quote
    s.appendString(key);
    f.lastKeyLength = key.size();
    f.lastKeyCopied = s.length - start - 1 != key.size() || compareBytes({s.data + start, key.size()}, key) != 0;
    if (f.lastKeyCopied) {
        f.lastKeyCopy.assign(key.data(), key.size());
    } else {
        f.lastKeyOffset = start;
    }
    s.put(" : ", 3);
}

void Writer::string(std::string_view value) {
    state_->beforeValue();
    state_->appendString(value);
    state_->afterValue();
}

void Writer::boolean(bool value) {
    state_->beforeValue();
    if (value) {
        state_->put("true", 4);
    } else {
        state_->put("false", 5);
    }
    state_->afterValue();
}

void Writer::integer(std::int64_t value) {
    state_->beforeValue();
    char buf[JSONNumber::maxLength];
    state_->put(buf, static_cast<std::size_t>(JSONNumber::write(buf, value) - buf));
    state_->afterValue();
}

void Writer::unsignedInteger(std::uint64_t value) {
    state_->beforeValue();
    char buf[JSONNumber::maxLength];
    state_->put(buf, static_cast<std::size_t>(JSONNumber::write(buf, value) - buf));
    state_->afterValue();
}

void Writer::number(double value) {
    if (!std::isfinite(value)) {
        throw EncodingError("Unable to encode Double." + std::string(std::isnan(value) ? "nan" : "inf") +
                            " directly in JSON.");
    }
    state_->beforeValue();
    // The shortest text that reads back as the same double; integral values have no fraction.
    char buf[JSONNumber::maxLength];
    state_->put(buf, static_cast<std::size_t>(JSONNumber::write(buf, value) - buf));
    state_->afterValue();
}

void Writer::null() {
    state_->beforeValue();
    state_->put("null", 4);
    state_->afterValue();
}

void Writer::date(Date value) { string(dates::iso8601(value)); }

void Writer::uuid(const UUID& value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    state_->beforeValue();
    char* p = state_->room(38);
    std::size_t pos = 0;
    p[pos++] = '"';
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) p[pos++] = '-';
        p[pos++] = hex[value.bytes[i] >> 4];
        p[pos++] = hex[value.bytes[i] & 0x0F];
    }
    p[pos++] = '"';
    state_->length += pos;
    state_->afterValue();
}

void Writer::bytes(std::string_view value) {
    // Base64 needs no escapes: its text goes straight into the output, a piece at a time (the
    // pieces a multiple of 3 bytes, so that their texts join into the whole's).
    auto& s = *state_;
    s.beforeValue();
    s.put('"');
    constexpr std::size_t piece = std::size_t(3) << 14;  // 48 KiB in, 64 KiB of text out
    for (std::size_t at = 0; at < value.size(); at += piece) {
        const std::string_view part = value.substr(at, piece);
        const std::size_t n = base64::encodedLength(part.size());
        base64::encodeInto(part, s.room(n));
        s.length += n;
        s.handOverIfFull();
    }
    s.put('"');
    s.afterValue();
}

void Writer::streamTo(std::function<void(std::string_view)> sink, std::size_t runBytes) {
    state_->sink = std::move(sink);
    state_->runBytes = runBytes;
}

void Writer::flush() {
    if (state_->sink) state_->handOver();
}

std::size_t Writer::depth() const { return state_->depth; }

bool Writer::nextIsFirst() const { return state_->depth == 0 ? !state_->done : state_->stack[state_->depth - 1].empty; }

std::string Writer::cut() { return std::string(cutInPlace()); }

std::string_view Writer::cutInPlace() {
    auto& s = *state_;
    s.keepKeys();
    std::string_view run(s.data, s.length);
    s.length = 0;
    return run;
}

void Writer::externalElement() {
    auto& s = *state_;
    if (s.depth == 0 || s.top().isObject) throw std::logic_error("StoreJSON::Writer: an external element outside an array");
    s.top().empty = false;
}

std::string Writer::take() {
    auto& s = *state_;
    if (s.depth != 0 || !s.done) throw std::logic_error("StoreJSON::Writer: the document is not complete");
    std::string result(s.data, s.length);
    s.length = 0;
    s.done = false;
    return result;
}

} // namespace dovremark::StoreJSON
