#include "Engine/JSONValue.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "Engine/JSONScan.h"
#include "Platform/Text/Text.h"

namespace dovremark {

// ---- Storage ----

// The storage behind values. Two shapes:
// - a parsed document: a list of chunks that the reader fills front to back with texts and
//   with the members and elements of containers; the values inside refer to it without
//   holding references of their own, so freeing it is freeing its chunks;
// - one value made by a factory function: a single allocation with the header, the items
//   (which hold references on their own storage) and the texts (characters, keys).
struct JSONValue::Store {
    struct Chunk {
        Chunk* next;
        std::size_t capacity;
    };
    std::atomic<std::size_t> refs{1};
    Kind kind = Kind::null;        // of a factory store: what its items are
    std::size_t count = 0;         // of a factory store: how many items
    void* items = nullptr;         // of a factory store
    Chunk* chunks = nullptr;       // of a parsed document, newest first
    char* free = nullptr;          // the unused space of the newest chunk
    char* limit = nullptr;
    Store* nextToFree = nullptr;   // the list of stores being freed

    // Space for `bytes` in a parsed document's chunks, aligned to `align`.
    void* allocate(std::size_t bytes, std::size_t align) {
        auto at = (reinterpret_cast<std::uintptr_t>(free) + (align - 1)) & ~(std::uintptr_t(align) - 1);
        if (!free || at + bytes > reinterpret_cast<std::uintptr_t>(limit)) {
            std::size_t last = chunks ? chunks->capacity : 0;
            std::size_t capacity = std::max({bytes + align, last * 2, std::size_t(16) << 10});
            void* raw = ::operator new(sizeof(Chunk) + capacity);
            chunks = new (raw) Chunk{chunks, capacity};
            free = static_cast<char*>(raw) + sizeof(Chunk);
            limit = free + capacity;
            at = (reinterpret_cast<std::uintptr_t>(free) + (align - 1)) & ~(std::uintptr_t(align) - 1);
        }
        free = reinterpret_cast<char*>(at + bytes);
        return reinterpret_cast<void*>(at);
    }
    // Room for the first chunk, before any allocation.
    void reserve(std::size_t capacity) {
        void* raw = ::operator new(sizeof(Chunk) + capacity);
        chunks = new (raw) Chunk{nullptr, capacity};
        free = static_cast<char*>(raw) + sizeof(Chunk);
        limit = free + capacity;
    }
};

// What the reader and the factories need of a value's inside.
struct JSONValueAccess {
    using Store = JSONValue::Store;
    using Member = JSONValue::Member;
    using Kind = JSONValue::Kind;

    // A value inside `store`, holding no reference.
    static JSONValue inside(Kind kind, bool flag, const void* data, std::size_t size, Store* store) noexcept {
        JSONValue v;
        v.kind_ = kind;
        v.flag_ = flag;
        v.data_ = data;
        v.size_ = size;
        v.store_ = size ? store : nullptr;
        return v;
    }

    // The same value holding a reference on its storage (the caller's reference is taken over).
    static JSONValue adopt(const JSONValue& v) noexcept {
        JSONValue out = inside(v.kind_, v.flag_, v.data_, v.size_, v.store_);
        out.owns_ = out.store_ != nullptr;
        return out;
    }

    // A factory store of `kind` with room for `count` items of `itemSize` and `textBytes` bytes.
    static Store* makeStore(Kind kind, std::size_t count, std::size_t itemSize, std::size_t textBytes) {
        std::size_t header = (sizeof(Store) + 15) & ~std::size_t(15);
        void* raw = ::operator new(header + count * itemSize + textBytes);
        Store* store = new (raw) Store();
        store->kind = kind;
        store->items = static_cast<char*>(raw) + header;
        return store;
    }
    static char* texts(Store* store, std::size_t itemSize) {
        return static_cast<char*>(store->items) + store->count * itemSize;
    }

    static JSONValue text(Kind kind, std::string_view text) {
        if (text.empty()) return inside(kind, false, nullptr, 0, nullptr);
        Store* store = makeStore(kind, 0, 0, text.size());
        std::memcpy(store->items, text.data(), text.size());
        JSONValue v = inside(kind, false, store->items, text.size(), store);
        v.owns_ = true;
        return v;
    }

    // Frees `first` and every store whose last reference it held, without recursion: the
    // stores to free form a list through their headers, so freeing never needs memory.
    static void freeStores(Store* first) noexcept {
        Store* list = first;
        first->nextToFree = nullptr;
        auto drop = [&list](JSONValue& item) noexcept {
            if (!item.owns_) return;
            item.owns_ = false;
            if (item.store_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                item.store_->nextToFree = list;
                list = item.store_;
            }
        };
        while (list) {
            Store* store = list;
            list = store->nextToFree;
            if (store->chunks) {
                for (Store::Chunk* c = store->chunks; c;) {
                    Store::Chunk* next = c->next;
                    ::operator delete(static_cast<void*>(c));
                    c = next;
                }
            } else if (store->kind == Kind::array) {
                auto* items = static_cast<JSONValue*>(store->items);
                for (std::size_t i = 0; i < store->count; ++i) drop(items[i]);
            } else if (store->kind == Kind::object) {
                auto* items = static_cast<Member*>(store->items);
                for (std::size_t i = 0; i < store->count; ++i) drop(items[i].value);
            }
            store->~Store();
            ::operator delete(static_cast<void*>(store));
        }
    }

    static const void* data(const JSONValue& v) noexcept { return v.data_; }
};

namespace {
using Access = JSONValueAccess;
} // namespace

void JSONValue::release(Store* store) noexcept {
    if (store->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Access::freeStores(store);
}

JSONValue JSONValue::object(std::span<const Member> members) {
    if (members.empty()) return Access::inside(Kind::object, false, nullptr, 0, nullptr);
    std::size_t keyBytes = 0;
    for (const Member& m : members) keyBytes += m.key.size();
    Store* store = Access::makeStore(Kind::object, members.size(), sizeof(Member), keyBytes);
    auto* items = static_cast<Member*>(store->items);
    char* keys = static_cast<char*>(store->items) + members.size() * sizeof(Member);
    for (const Member& m : members) {
        if (!m.key.empty()) std::memcpy(keys, m.key.data(), m.key.size());
        new (items + store->count) Member{std::string_view(keys, m.key.size()), m.value};
        keys += m.key.size();
        ++store->count;
    }
    JSONValue v = Access::inside(Kind::object, false, items, members.size(), store);
    v.owns_ = true;
    return v;
}

JSONValue JSONValue::array(std::span<const JSONValue> elements) {
    if (elements.empty()) return Access::inside(Kind::array, false, nullptr, 0, nullptr);
    Store* store = Access::makeStore(Kind::array, elements.size(), sizeof(JSONValue), 0);
    auto* items = static_cast<JSONValue*>(store->items);
    for (const JSONValue& e : elements) {
        new (items + store->count) JSONValue(e);
        ++store->count;
    }
    JSONValue v = Access::inside(Kind::array, false, items, elements.size(), store);
    v.owns_ = true;
    return v;
}

JSONValue JSONValue::object(std::initializer_list<Member> members) {
    return object(std::span<const Member>(members.begin(), members.size()));
}

JSONValue JSONValue::array(std::initializer_list<JSONValue> elements) {
    return array(std::span<const JSONValue>(elements.begin(), elements.size()));
}

JSONValue JSONValue::string(std::string_view text) { return Access::text(Kind::string, text); }

JSONValue JSONValue::number(std::string_view text) { return Access::text(Kind::number, text); }

JSONValue JSONValue::boolean(bool value) noexcept { return Access::inside(Kind::boolean, value, nullptr, 0, nullptr); }

JSONValue::JSONValue(const JSONValue& other) noexcept
    : kind_(other.kind_), flag_(other.flag_), owns_(other.store_ != nullptr), data_(other.data_),
      size_(other.size_), store_(other.store_) {
    if (store_) store_->refs.fetch_add(1, std::memory_order_relaxed);
}

JSONValue::JSONValue(JSONValue&& other) noexcept
    : kind_(other.kind_), flag_(other.flag_), owns_(other.owns_), data_(other.data_), size_(other.size_),
      store_(other.store_) {
    if (owns_) {
        other.owns_ = false;
        other.kind_ = Kind::null;
        other.data_ = nullptr;
        other.size_ = 0;
        other.store_ = nullptr;
    } else if (store_) {  // a value inside a store: the new one takes a reference
        owns_ = true;
        store_->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

JSONValue& JSONValue::operator=(const JSONValue& other) noexcept {
    if (this != &other) *this = JSONValue(other);
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    if (this != &other) {
        JSONValue taken(std::move(other));  // first: `other` may live inside this value
        if (owns_) release(store_);
        kind_ = taken.kind_;
        flag_ = taken.flag_;
        owns_ = taken.owns_;
        data_ = taken.data_;
        size_ = taken.size_;
        store_ = taken.store_;
        taken.owns_ = false;
    }
    return *this;
}

std::span<const JSONValue::Member> JSONValue::members() const noexcept {
    if (kind_ != Kind::object || size_ == 0) return {};
    return std::span<const Member>(static_cast<const Member*>(data_), size_);
}

std::span<const JSONValue> JSONValue::elements() const noexcept {
    if (kind_ != Kind::array || size_ == 0) return {};
    return std::span<const JSONValue>(static_cast<const JSONValue*>(data_), size_);
}

std::string_view JSONValue::text() const noexcept {
    if ((kind_ != Kind::string && kind_ != Kind::number) || size_ == 0) return {};
    return {static_cast<const char*>(data_), size_};
}

std::string JSONValue::literal() const {
    switch (kind_) {
    case Kind::object:
    case Kind::array: return JSONParser::serialize(*this, "  ", 0);
    case Kind::string: return JSONParser::quote(text());
    case Kind::number: return std::string(text());
    case Kind::boolean: return flag_ ? "true" : "false";
    case Kind::null: break;
    }
    return "null";
}

bool operator==(const JSONValue::Member& a, const JSONValue::Member& b) {
    return text::equal(a.key, b.key) && a.value == b.value;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
    using Kind = JSONValue::Kind;
    // Pairs of containers still to compare, with the position reached in each.
    struct Pending {
        const JSONValue* a;
        const JSONValue* b;
        std::size_t index;
    };
    std::vector<Pending> pending;
    // Compares two values shallowly; a pair of non-empty containers that may differ below
    // is queued.
    auto shallow = [&pending](const JSONValue& x, const JSONValue& y) {
        if (x.kind() != y.kind()) return false;
        switch (x.kind()) {
        case Kind::string: return text::equal(x.text(), y.text());
        case Kind::number: return x.text() == y.text();
        case Kind::boolean: return x.boolValue() == y.boolValue();
        case Kind::null: return true;
        case Kind::object:
        case Kind::array:
            if (x.childCount() != y.childCount()) return false;
            if (x.childCount() && Access::data(x) != Access::data(y)) pending.push_back({&x, &y, 0});
            return true;
        }
        return false;
    };
    if (!shallow(a, b)) return false;
    while (!pending.empty()) {
        Pending& top = pending.back();
        std::size_t i = top.index;
        if (i == top.a->childCount()) {
            pending.pop_back();
            continue;
        }
        ++top.index;
        if (top.a->isObject()) {
            const JSONValue::Member& x = top.a->members()[i];
            const JSONValue::Member& y = top.b->members()[i];
            if (!text::equal(x.key, y.key) || !shallow(x.value, y.value)) return false;
        } else if (!shallow(top.a->elements()[i], top.b->elements()[i])) {
            return false;
        }
    }
    return true;
}

// ---- Reader ----

namespace JSONParser {

ParseError::ParseError(std::int64_t offset, std::string message)
    : Error("Invalid JSON at byte " + std::to_string(offset) + ": " + message), offset_(offset),
      message_(std::move(message)) {}

namespace {

struct NumberBytes {
    bool table[256] = {};
    constexpr NumberBytes() {
        for (int c = '0'; c <= '9'; ++c) table[c] = true;
        table[static_cast<unsigned char>('+')] = table[static_cast<unsigned char>('-')] = true;
        table[static_cast<unsigned char>('.')] = table[static_cast<unsigned char>('e')] = true;
        table[static_cast<unsigned char>('E')] = true;
    }
};
constexpr NumberBytes numberBytes;

class Parser {
public:
    explicit Parser(std::string_view input)
        : begin_(input.data()), end_(input.data() + input.size()), p_(begin_),
          validUTF8_(text::isValidUTF8(input)) {}

    ~Parser() {
        if (store_) Access::freeStores(store_);  // not handed to a value: the input was refused
    }

    JSONValue document() {
        store_ = new Store();
        // Texts and items together take about as much room as the input.
        store_->reserve(std::max<std::size_t>(static_cast<std::size_t>(end_ - begin_) + 64, 4096));
        skipWhitespace();
        Slot root = value();
        skipWhitespace();
        if (p_ != end_) fail(p_, "trailing characters");
        if (root.size == 0) return materialize(root);  // needs no storage
        JSONValue result = Access::adopt(materialize(root));
        store_ = nullptr;  // the result holds the reference
        return result;
    }

private:
    using Member = JSONValue::Member;
    using Store = Access::Store;
    using Kind = JSONValue::Kind;

    // A finished value waiting for its container to close.
    struct Slot {
        Kind kind;
        bool flag;
        const void* data;
        std::size_t size;
    };
    struct MemberSlot {
        const char* key;
        std::size_t keySize;
        Slot value;
    };
    struct Frame {
        bool object;
        std::size_t start;  // first item of this container in elements_ or members_
    };

    JSONValue materialize(const Slot& s) const noexcept {
        return Access::inside(s.kind, s.flag, s.data, s.size, store_);
    }

    [[noreturn]] void fail(const char* at, const char* message) const {
        throw ParseError(static_cast<std::int64_t>(at - begin_), message);
    }

    void skipWhitespace() noexcept { p_ = jsonscan::skipWhitespace(p_, end_); }

    // The value that starts at the position, containers included, read without recursion:
    // open containers are frames, and their finished items wait in elements_ and members_.
    Slot value() {
        Slot finished{};
        while (true) {
            // Read one value, or open a container and go on with its first item.
            if (p_ == end_) fail(p_, "unexpected end");
            switch (*p_) {
            case '"': {
                std::string_view s = string();
                finished = Slot{Kind::string, false, s.data(), s.size()};
                break;
            }
            case '[':
            case '{': {
                bool object = *p_ == '{';
                if (frames_.size() >= maxDepth) fail(p_, "nesting too deep");
                ++p_;
                skipWhitespace();
                if (p_ < end_ && *p_ == (object ? '}' : ']')) {
                    ++p_;
                    finished = Slot{object ? Kind::object : Kind::array, false, nullptr, 0};
                    break;
                }
                frames_.push_back({object, object ? members_.size() : elements_.size()});
                if (object) memberKey();
                continue;
            }
            case 't': finished = literal("true", Kind::boolean, true); break;
            case 'f': finished = literal("false", Kind::boolean, false); break;
            case 'n': finished = literal("null", Kind::null, false); break;
            default: finished = number(); break;
            }

            // Hand the finished value to its container; close every container that ends here.
            while (true) {
                if (frames_.empty()) return finished;
                Frame& frame = frames_.back();
                if (frame.object) {
                    members_.back().value = finished;
                } else {
                    elements_.push_back(finished);
                }
                skipWhitespace();
                if (p_ == end_) fail(p_, frame.object ? "unterminated object" : "unterminated array");
                char c = *p_;
                if (c == ',') {
                    ++p_;
                    skipWhitespace();
                    if (frame.object) memberKey();
                    break;
                }
                if (c == (frame.object ? '}' : ']')) {
                    ++p_;
                    finished = close(frame);
                    frames_.pop_back();
                    continue;
                }
                fail(p_, frame.object ? "expected ',' or '}'" : "expected ',' or ']'");
            }
        }
    }

    // The key and colon of the next member; its value follows.
    void memberKey() {
        if (p_ == end_ || *p_ != '"') fail(p_, "expected key");
        std::string_view key = string();
        skipWhitespace();
        if (p_ == end_ || *p_ != ':') fail(p_, "expected ':'");
        ++p_;
        skipWhitespace();
        members_.push_back(MemberSlot{key.data(), key.size(), Slot{}});
    }

    // The container of the frame's items, moved into the document's storage.
    Slot close(const Frame& frame) {
        if (frame.object) {
            std::size_t count = members_.size() - frame.start;
            auto* items = static_cast<Member*>(store_->allocate(count * sizeof(Member), alignof(Member)));
            const MemberSlot* from = members_.data() + frame.start;
            for (std::size_t i = 0; i < count; ++i)
                new (items + i) Member{std::string_view(from[i].key, from[i].keySize), materialize(from[i].value)};
            members_.resize(frame.start);
            return Slot{Kind::object, false, items, count};
        }
        std::size_t count = elements_.size() - frame.start;
        auto* items = static_cast<JSONValue*>(store_->allocate(count * sizeof(JSONValue), alignof(JSONValue)));
        const Slot* from = elements_.data() + frame.start;
        for (std::size_t i = 0; i < count; ++i) new (items + i) JSONValue(materialize(from[i]));
        elements_.resize(frame.start);
        return Slot{Kind::array, false, items, count};
    }

    Slot literal(std::string_view word, Kind kind, bool flag) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            fail(p_, word == "true" ? "expected true" : word == "false" ? "expected false" : "expected null");
        p_ += word.size();
        return Slot{kind, flag, nullptr, 0};
    }

    Slot number() {
        const char* start = p_;
        while (p_ < end_ && numberBytes.table[static_cast<unsigned char>(*p_)]) ++p_;
        if (p_ == start) fail(p_, "unexpected character");
        std::string_view text = keep(std::string_view(start, static_cast<std::size_t>(p_ - start)));
        return Slot{Kind::number, false, text.data(), text.size()};
    }

    // A copy of `text` in the document's storage.
    std::string_view keep(std::string_view text) {
        if (text.empty()) return {};
        char* at = static_cast<char*>(store_->allocate(text.size(), 1));
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

    const char* findQuoteOrBackslash(const char* from) const noexcept {
        return jsonscan::findQuoteOrBackslash(from, end_);
    }

    // A string from its opening quote, kept in the document's storage; the position ends past
    // the closing quote.
    std::string_view string() {
        ++p_;
        const char* run = p_;
        const char* stop = findQuoteOrBackslash(run);
        if (stop < end_ && *stop == '"') {  // no escapes: the common case
            p_ = stop + 1;
            std::string_view raw(run, static_cast<std::size_t>(stop - run));
            return validUTF8_ ? keep(raw) : keep(text::repairUTF8(raw));
        }
        std::string& out = buffer_;
        out.clear();
        while (true) {
            out.append(run, stop);
            if (stop == end_) fail(end_, "unterminated string");
            if (*stop == '"') {
                p_ = stop + 1;
                break;
            }
            // A backslash.
            const char* at = stop;
            if (at + 1 == end_) fail(end_, "unterminated string");
            char e = at[1];
            const char* next = at + 2;
            switch (e) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': next = unicodeEscape(at, out); break;
            default: out.push_back(e); break;  // \" \\ \/ and unknown letters stand for themselves
            }
            run = next;
            stop = findQuoteOrBackslash(run);
        }
        return validUTF8_ ? keep(out) : keep(text::repairUTF8(out));
    }

    // Four hexadecimal digits at `at`, or -1 when fewer remain or they are not all digits.
    int hex4(const char* at) const noexcept {
        if (end_ - at < 4) return -1;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = text::hexDigitValue(at[i]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // The escape whose backslash is at `at`, appended as UTF-8; gives where reading goes on.
    const char* unicodeEscape(const char* at, std::string& out) {
        int first = hex4(at + 2);
        if (first < 0) fail(at + 2, "bad \\u escape");
        char32_t code = static_cast<char32_t>(first);
        const char* next = at + 6;
        if (first >= 0xD800 && first <= 0xDBFF && end_ - at > 11 && at[6] == '\\' && at[7] == 'u') {
            int second = hex4(at + 8);
            if (second < 0) fail(at + 8, "bad \\u escape");
            if (second >= 0xDC00 && second <= 0xDFFF) {
                code = 0x10000 + (static_cast<char32_t>(first) - 0xD800) * 0x400 + (static_cast<char32_t>(second) - 0xDC00);
                next = at + 12;
            }
        }
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
        text::appendUTF8(out, code);
        return next;
    }

    const char* begin_;
    const char* end_;
    const char* p_;
    bool validUTF8_;  // then no string needs repair
    Store* store_ = nullptr;
    std::vector<Frame> frames_;
    std::vector<Slot> elements_;
    std::vector<MemberSlot> members_;
    std::string buffer_;  // an escaped string being decoded
};

} // namespace

JSONValue parse(std::string_view input) { return Parser(input).document(); }

// ---- Writer ----

void appendQuoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (true) {
        const char* stop = jsonscan::findEscaped(p, end);
        out.append(p, stop);
        if (stop == end) break;
        auto c = static_cast<unsigned char>(*stop);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
            out.append(u, 6);
        }
        }
        p = stop + 1;
    }
    out.push_back('"');
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

std::string serialize(const JSONValue& root, std::string_view indent, std::size_t level) {
    std::string out;
    // Non-empty containers being written, with the next item to write.
    struct Open {
        const JSONValue* value;
        std::size_t next;
        std::size_t level;
    };
    std::vector<Open> open;
    std::string padding;  // indent repeated as often as the deepest line so far needs
    auto pad = [&](std::size_t times) {
        while (padding.size() < times * indent.size()) padding.append(indent);
        out.append(padding, 0, times * indent.size());
    };
    auto write = [&](const JSONValue& v, std::size_t lvl) {
        switch (v.kind()) {
        case JSONValue::Kind::object:
        case JSONValue::Kind::array:
            if (v.childCount() == 0) {
                out.append(v.isObject() ? "{}" : "[]");
            } else {
                out.push_back(v.isObject() ? '{' : '[');
                out.push_back('\n');
                open.push_back({&v, 0, lvl});
            }
            break;
        case JSONValue::Kind::string: appendQuoted(out, v.text()); break;
        case JSONValue::Kind::number: out.append(v.text()); break;
        case JSONValue::Kind::boolean: out.append(v.boolValue() ? "true" : "false"); break;
        case JSONValue::Kind::null: out.append("null"); break;
        }
    };
    write(root, level);
    while (!open.empty()) {
        Open& top = open.back();
        const JSONValue& container = *top.value;
        std::size_t lvl = top.level;
        if (top.next == container.childCount()) {
            out.push_back('\n');
            pad(lvl);
            out.push_back(container.isObject() ? '}' : ']');
            open.pop_back();
            continue;
        }
        std::size_t i = top.next++;
        if (i > 0) out.append(",\n");
        pad(lvl + 1);
        if (container.isObject()) {
            const JSONValue::Member& m = container.members()[i];
            appendQuoted(out, m.key);
            out.append(": ");
            write(m.value, lvl + 1);
        } else {
            write(container.elements()[i], lvl + 1);
        }
    }
    return out;
}

} // namespace JSONParser

} // namespace dovremark
