/*
 * Reads JSON from the tape that simdjson fills, and writes it with a stack of open containers.
 * Document parses the bytes and owns the tape and the string buffer; a Node is a position on that
 * tape with a link to its parent, so the Document must outlive its Nodes. Reads go by the type tag
 * and report failures through fail(), which builds the coding path from the parent links. In
 * Writer every value passes beforeValue() and afterValue(), which keep the layout and refuse
 * misplaced values, and take() hands out the text once the outermost value is closed.
 */
#include "DovremarkCore/Platform/StoreJSON.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "DovremarkCore/Platform/Base64.h"

namespace dovremark::StoreJSON {

namespace {

std::string describe(const std::string& path, const std::string& detail) {
    if (path.empty()) return detail;
    return detail + " Coding path: " + path + ".";
}

// The tags are simdjson's tape types; l, u and d are signed, unsigned and floating-point numbers.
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

// The base is initialised first, so describe() reads both strings before they are moved into the
// members.
DecodingError::DecodingError(Kind kind, std::string codingPath, std::string detail)
    : Error(describe(codingPath, detail)), kind_(kind), codingPath_(std::move(codingPath)), detail_(std::move(detail)) {}

// MARK: - Document

struct Document::Impl {
    simdjson::dom::document document;
};

namespace {

simdjson::dom::parser& sharedParser() {
    // One parser per thread keeps its working buffers between documents. Its depth limit is the
    // number of nested arrays and objects it accepts; it parses without recursion.
    thread_local simdjson::dom::parser parser = [] {
        simdjson::dom::parser p;
        // 4096 is only the starting capacity, and the parser grows for longer input. When this
        // throws, the thread's parser stays uninitialised and the next call tries again.
        if (p.allocate(4096, maxDepth) != simdjson::SUCCESS) throw std::bad_alloc();
        return p;
    }();
    return parser;
}

} // namespace

Document::Document(std::string_view bytes) : impl_(std::make_unique<Impl>()) {
    auto& parser = sharedParser();
    // Parsing into the document's own buffers leaves earlier documents intact when the thread's
    // parser is used again. The last argument lets simdjson copy input that lacks the padding it
    // reads past the end, so callers may pass any view.
    auto result = parser.parse_into_document(impl_->document, bytes.data(), bytes.size(), true);
    if (result.error() != simdjson::SUCCESS) {
        std::string detail = "The given data was not valid JSON.";
        if (result.error() == simdjson::DEPTH_ERROR) {
            detail += " It nests arrays and objects deeper than " + std::to_string(maxDepth) + " levels.";
        } else {
            detail += std::string(" ") + simdjson::error_message(result.error());
        }
        throw DecodingError(DecodingError::Kind::dataCorrupted, "", std::move(detail));
    }
    tape_ = impl_->document.tape.get();
    strings_ = impl_->document.string_buf.get();
}

Document::~Document() = default;

// Word 0 of the tape is simdjson's root marker; the value itself starts at 1.
Node Document::root() const { return Node(this, 1, nullptr, {}, 0, false); }

// MARK: - Node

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

// Collects the nodes from this one upwards, then joins them in reverse. The root has no parent and
// adds nothing, so a failure there has an empty path. The parent links are plain pointers, so
// every Node on the way must still be alive.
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

// Raised on the object, so the path ends at the object and the missing key appears only in the
// text.
void Node::failKeyNotFound(std::string_view key) const {
    std::string k(key);
    fail(DecodingError::Kind::keyNotFound,
        "No value associated with key CodingKeys(stringValue: \"" + k + "\", intValue: nil) (\"" + k + "\").");
}

void Node::failNull() const { fail(DecodingError::Kind::valueNotFound, "Expected value but found null instead."); }

// Null is reported as valueNotFound, so that a missing value can be told from one of the wrong
// type.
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
        // The tape keeps the number's raw 64 bits; memcpy reinterprets them without breaking the
        // aliasing rules.
        std::memcpy(&v, &payload, sizeof v);
        return v;
    }
    // simdjson uses this tag only for integers above the signed range, such as
    // 9223372036854775808, so none of them fits.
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
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        fail(DecodingError::Kind::dataCorrupted,
            "Parsed JSON number <" + std::string(buf, r.ptr) + "> does not fit in Int.");
    }
    failType("Int");
}

// Integers are converted too, and beyond 2^53 they may round: 9007199254740993 becomes
// 9007199254740992.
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

// Walks the object's keys in order and compares each, so a lookup costs time in proportion to the
// members before and after it. With a repeated key the last one wins: {"a":1,"a":2} gives 2. The
// Node returned points to this one as its parent.
std::optional<Node> Node::member(std::string_view key) const {
    requireObject();
    // The low 32 bits of the opening word give the position just past the closing brace; one less
    // is the brace itself, where the walk stops.
    const std::uint64_t end = (word(element_) & 0xFFFFFFFFu) - 1;
    // 0 can mean "not found" because that position holds the root marker, never a member's value.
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
    // Raised on the member, so the path includes the key, unlike for an absent one.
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
    // The opening word has 24 bits for the count, and simdjson stops at 0xFFFFFF (16777215). That
    // value means "this many or more", so the members are then counted one by one.
    std::size_t count = (w >> 32) & 0xFFFFFFu;
    if (count < 0xFFFFFFu) return count;
    count = 0;
    forEachMember([&](std::string_view, const Node&) { ++count; });
    return count;
}

std::size_t Node::size() const {
    requireArray();
    std::uint64_t w = word(element_);
    // The same 24-bit count as in memberCount(), with the same limit.
    std::size_t count = (w >> 32) & 0xFFFFFFu;
    if (count < 0xFFFFFFu) return count;
    count = 0;
    forEach([&](const Node&) { ++count; });
    return count;
}

// MARK: - Writer

struct Writer::State {
    // One open container. `empty` decides whether a comma is due and whether the closing bracket
    // gets its own line; `lastKey` is there for the order check.
    struct Frame {
        bool isObject;
        bool empty = true;
        bool hasKey = false;  // objects: a key was written and waits for its value
        std::string lastKey;
    };
    std::string out;
    std::vector<Frame> stack;
    bool done = false;

    // The depth is the stack's size, so key() and beforeValue() call this with the container still
    // open, and the end methods after popping it.
    void indent() {
        out.push_back('\n');
        out.append(stack.size() * 2, ' ');
    }

    // Prepares the place of one value.
    void beforeValue() {
        // At the top level one value is allowed until take() clears `done`.
        if (stack.empty()) {
            if (done) throw std::logic_error("StoreJSON::Writer: a second top-level value");
            return;
        }
        Frame& f = stack.back();
        // In an object key() has already written the comma, the line break and the key, so the
        // value follows on the same line.
        if (f.isObject) {
            if (!f.hasKey) throw std::logic_error("StoreJSON::Writer: an object member without a key");
            f.hasKey = false;
            return;
        }
        if (!f.empty) out.push_back(',');
        f.empty = false;
        indent();
    }

    void afterValue() {
        if (stack.empty()) done = true;
    }

    // Copies runs of plain characters in one go and breaks off only at a quote, a backslash or a
    // control character. Bytes from 0x80 up pass unchanged, so UTF-8 text stays as it is, and so
    // would invalid bytes.
    void appendString(std::string_view s) {
        static constexpr char hex[] = "0123456789abcdef";
        out.push_back('"');
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out.append(s.data() + run, i - run);
            run = i + 1;
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\n': out.append("\\n"); break;
                case '\r': out.append("\\r"); break;
                case '\t': out.append("\\t"); break;
                case '\b': out.append("\\b"); break;
                case '\f': out.append("\\f"); break;
                default:
                    out.append("\\u00");
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0x0F]);
            }
        }
        out.append(s.data() + run, s.size() - run);
        out.push_back('"');
    }
};

Writer::Writer() : state_(std::make_unique<State>()) { state_->out.reserve(4096); }
Writer::~Writer() = default;

void Writer::beginObject() {
    state_->beforeValue();
    state_->out.push_back('{');
    state_->stack.push_back(State::Frame{true, true, false, {}});
}

void Writer::endObject() {
    auto& s = *state_;
    // A key still waiting for its value also stops the object from closing.
    if (s.stack.empty() || !s.stack.back().isObject || s.stack.back().hasKey) {
        throw std::logic_error("StoreJSON::Writer: endObject without an open object");
    }
    // Read before the pop destroys the frame. An empty object is written as {} without a line
    // break.
    bool empty = s.stack.back().empty;
    s.stack.pop_back();
    if (!empty) s.indent();
    s.out.push_back('}');
    s.afterValue();
}

void Writer::beginArray() {
    state_->beforeValue();
    state_->out.push_back('[');
    state_->stack.push_back(State::Frame{false, true, false, {}});
}

void Writer::endArray() {
    auto& s = *state_;
    if (s.stack.empty() || s.stack.back().isObject) {
        throw std::logic_error("StoreJSON::Writer: endArray without an open array");
    }
    bool empty = s.stack.back().empty;
    s.stack.pop_back();
    if (!empty) s.indent();
    s.out.push_back(']');
    s.afterValue();
}

void Writer::key(std::string_view key) {
    auto& s = *state_;
    if (s.stack.empty() || !s.stack.back().isObject || s.stack.back().hasKey) {
        throw std::logic_error("StoreJSON::Writer: a key outside an object");
    }
    auto& f = s.stack.back();
    if (!f.empty) {
        // Strictly ascending, so a repeated key is refused as well. The comparison is by unsigned
        // bytes: "Z" comes before "a".
        if (!(std::string_view(f.lastKey) < key)) {
            throw std::logic_error("StoreJSON::Writer: keys out of ascending order: \"" + f.lastKey + "\" then \"" +
                                   std::string(key) + "\"");
        }
        s.out.push_back(',');
    }
    f.empty = false;
    f.hasKey = true;
    f.lastKey.assign(key);
    s.indent();
    s.appendString(key);
    s.out.append(" : ");
}

void Writer::string(std::string_view value) {
    state_->beforeValue();
    state_->appendString(value);
    state_->afterValue();
}

void Writer::boolean(bool value) {
    state_->beforeValue();
    state_->out.append(value ? "true" : "false");
    state_->afterValue();
}

void Writer::integer(std::int64_t value) {
    state_->beforeValue();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    state_->out.append(buf, r.ptr);
    state_->afterValue();
}

void Writer::number(double value) {
    // Checked before beforeValue(), so a refused number leaves the text and the state untouched.
    if (!std::isfinite(value)) {
        throw EncodingError("Unable to encode Double." + std::string(std::isnan(value) ? "nan" : "inf") +
                            " directly in JSON.");
    }
    state_->beforeValue();
    // The shortest text that reads back as the same double; integral values have no fraction.
    char buf[32];
    // The shortest form may have an exponent: 100000 is written as 1e+05, which Node::integer()
    // reads back as 100000.
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    state_->out.append(buf, r.ptr);
    state_->afterValue();
}

void Writer::null() {
    state_->beforeValue();
    state_->out.append("null");
    state_->afterValue();
}

void Writer::date(Date value) { string(dates::iso8601(value)); }

void Writer::uuid(const UUID& value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Two quotes, 32 digits and 4 hyphens make exactly 38. None of them needs escaping, so
    // appendString() is not used.
    char buf[38];
    buf[0] = '"';
    std::size_t pos = 1;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) buf[pos++] = '-';
        buf[pos++] = hex[value.bytes[i] >> 4];
        buf[pos++] = hex[value.bytes[i] & 0x0F];
    }
    buf[pos++] = '"';
    state_->beforeValue();
    state_->out.append(buf, pos);
    state_->afterValue();
}

void Writer::bytes(std::string_view value) { string(base64::encode(value)); }

std::string Writer::take() {
    auto& s = *state_;
    // `done` is tested as well because the stack is also empty before anything was written.
    if (!s.stack.empty() || !s.done) throw std::logic_error("StoreJSON::Writer: the document is not complete");
    std::string result = std::move(s.out);
    // A moved-from string has no specified content, so it is replaced to start the next document
    // empty.
    s.out = std::string();
    s.done = false;
    return result;
}

} // namespace dovremark::StoreJSON
