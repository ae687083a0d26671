#pragma once
// The JSON writer and reader of every file the store keeps (workspace, history, versions, tokens).
//
// Writer: deterministic, pretty-printed with two-space indentation and `"key" : value`,
// members in ascending byte order of their keys, "/" written plainly, dates as whole-second
// UTC ISO 8601 with "Z", bytes as padded Base64, ids in upper case. The same value always
// gives the same bytes. Callers emit the members of each object in ascending key order
// (the writer checks it and throws std::logic_error when they do not).
//
// Reader: simdjson underneath (a small document is parsed into the same form by TapeParser,
// without opening the library); every read failure is a DecodingError that names the coding
// path to the offending place. Documents nested deeper than 512 levels are refused.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Text/Dates.h"
#include "Platform/Utility/Error.h"
#include "Platform/Text/UUID.h"

namespace dovremark::StoreJSON {

constexpr std::size_t maxDepth = 512;

class DecodingError : public Error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
    // `codingPath` is the dotted path of keys and indexes ("collections.Index 0.items"),
    // `detail` the reader's own sentence; description() combines both.
    DecodingError(Kind kind, std::string codingPath, std::string detail);
    Kind kind() const { return kind_; }
    const std::string& codingPath() const { return codingPath_; }
    const std::string& detail() const { return detail_; }

private:
    Kind kind_;
    std::string codingPath_;
    std::string detail_;
};

// Thrown by the writer for a value it cannot write (a number that is not finite).
class EncodingError : public Error {
public:
    using Error::Error;
};

class Writer {
public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view key);

    void string(std::string_view value);
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    void number(double value);  // throws EncodingError when not finite
    void null();
    void date(Date value);
    void uuid(const UUID& value);
    void bytes(std::string_view value);

    // The finished document (no trailing line feed), or after cut() the bytes written since the
    // last cut. The writer is empty afterwards.
    std::string take();

    // Output in pieces, for a caller that keeps the bytes of values from an earlier document
    // and puts them in again (the store's incremental save). The document is then the runs
    // that cut() hands out, with the caller's own bytes between them, in order.

    // The containers open at this point.
    std::size_t depth() const;
    // Whether the next value is the first of the innermost open container.
    bool nextIsFirst() const;
    // The bytes written since the last cut (or since the start); they leave the writer, which
    // goes on as if they were still in place.
    std::string cut();
    // The same bytes as a view of the writer's own buffer, valid until the next write: for a
    // caller that copies them where it keeps them.
    std::string_view cutInPlace();
    // Counts one element of the open array as written, whose bytes the caller puts in place
    // itself: the separator before it ("," unless it is the first, then a line break and the
    // indentation of this depth) and the value, as a writer wrote them at the same depth and
    // position. Throws std::logic_error outside an array.
    void externalElement();

    // Output as it is written, for a document too large to hold whole (a history file with a
    // large body): from now on, whenever the bytes held reach about `runBytes`, they leave the
    // writer as cut() would hand them out and go to `sink`, in order. flush() hands over the
    // rest. bytes() then holds at most a run of its Base64 text at a time.
    void streamTo(std::function<void(std::string_view)> sink, std::size_t runBytes = std::size_t(1) << 20);
    void flush();

private:
    struct State;
    std::unique_ptr<State> state_;
};

class Document;

// A read-only view of one value inside a Document, with its coding path.
// A Node refers to the Node it was reached from: keep it only while that Node lives
// (take children of named variables or function parameters, not of temporaries you store).
class Node {
public:
    enum class Type { null, boolean, number, string, array, object };
    Type type() const;
    bool isNull() const { return tag() == 'n'; }

    // Reads of this value; a value of another JSON type fails with typeMismatch
    // (or valueNotFound when it is null).
    std::string_view string() const;
    bool boolean() const;
    std::int64_t integer() const;  // an integral number that fits 64 bits
    double number() const;         // any finite number
    Date date() const;             // dataCorrupted unless the file's date form
    UUID uuid() const;             // dataCorrupted unless 8-4-4-4-12 hexadecimal
    std::string bytes() const;     // dataCorrupted unless Base64

    // Objects. Each fails with typeMismatch when this value is not an object (valueNotFound
    // when it is null). When a key repeats, its last member counts.
    std::optional<Node> member(std::string_view key) const;    // absent: nothing; null is a Node
    Node required(std::string_view key) const;                  // absent: keyNotFound; null: valueNotFound
    std::optional<Node> optional(std::string_view key) const;  // absent or null: nothing
    std::size_t memberCount() const;
    // Calls f(std::string_view key, const Node& value) for each member in document order.
    template <class F>
    void forEachMember(F&& f) const;

    // Several members looked up in one pass over the object: the fast way to read a structure.
    template <std::size_t N>
    class Members {
    public:
        std::optional<Node> member(std::size_t i) const {
            if (index_[i] == 0) return std::nullopt;
            return Node(owner_->doc_, index_[i], owner_, (*keys_)[i], 0, false);
        }
        Node required(std::size_t i) const {
            if (index_[i] == 0) owner_->failKeyNotFound((*keys_)[i]);
            Node n(owner_->doc_, index_[i], owner_, (*keys_)[i], 0, false);
            if (n.isNull()) n.failNull();
            return n;
        }
        std::optional<Node> optional(std::size_t i) const {
            if (index_[i] == 0) return std::nullopt;
            Node n(owner_->doc_, index_[i], owner_, (*keys_)[i], 0, false);
            if (n.isNull()) return std::nullopt;
            return n;
        }

    private:
        friend class Node;
        const Node* owner_ = nullptr;
        const std::array<std::string_view, N>* keys_ = nullptr;
        std::array<std::uint64_t, N> index_{};
    };
    // `keys` must outlive the result (use a static array).
    template <std::size_t N>
    Members<N> members(const std::array<std::string_view, N>& keys) const;

    // Arrays. Each fails with typeMismatch when this value is not an array (valueNotFound when
    // it is null).
    std::size_t size() const;
    // Calls f(const Node& element) for each element in order.
    template <class F>
    void forEach(F&& f) const;

    // How many words of the parsed form this value spans: a measure of its size.
    std::uint64_t extent() const { return after(element_) - element_; }

    std::string codingPath() const;
    [[noreturn]] void fail(DecodingError::Kind kind, std::string detail) const;

private:
    friend class Document;
    Node(const Document* doc, std::uint64_t element, const Node* parent, std::string_view key, std::size_t index,
        bool isElement)
        : doc_(doc), element_(element), parent_(parent), key_(key), index_(index), isElement_(isElement) {}

    inline std::uint64_t word(std::uint64_t i) const;
    char tag() const { return static_cast<char>(word(element_) >> 56); }
    // The tape position just after the value at position i.
    inline std::uint64_t after(std::uint64_t i) const;
    inline std::string_view stringAt(std::uint64_t i) const;
    void requireObject() const;
    void requireArray() const;
    [[noreturn]] void failKeyNotFound(std::string_view key) const;
    [[noreturn]] void failNull() const;
    [[noreturn]] void failType(std::string_view expected) const;

    const Document* doc_ = nullptr;
    std::uint64_t element_ = 0;  // position of the value on the parsed document's tape
    const Node* parent_ = nullptr;
    std::string_view key_;       // the member's key, unless an array element
    std::size_t index_ = 0;      // the element's index, when an array element
    bool isElement_ = false;
};

// Frees the calling thread's parser buffers and the buffers it keeps for its next document:
// both grow to the largest document the thread has read (a whole workspace) and stay. The next
// document on this thread allocates afresh.
void releaseThreadBuffers();

class Document {
public:
    // Throws DecodingError(dataCorrupted) for bytes that are not one JSON value, or that nest
    // deeper than maxDepth.
    explicit Document(std::string_view bytes);
    // The same, parsing the bytes where they are: `padding` bytes after their end must be
    // readable (Files::read leaves Files::readPadding of them). With too little padding the
    // bytes are copied first, as by the other constructor.
    Document(std::string_view bytes, std::size_t padding);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    Node root() const;

private:
    friend class Node;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    const std::uint64_t* tape_ = nullptr;    // simdjson's tape
    const std::uint8_t* strings_ = nullptr;  // simdjson's string buffer
};

inline std::uint64_t Node::word(std::uint64_t i) const { return doc_->tape_[i]; }

inline std::uint64_t Node::after(std::uint64_t i) const {
    std::uint64_t w = word(i);
    switch (static_cast<char>(w >> 56)) {
        case '{':
        case '[':
            return w & 0xFFFFFFFFu;
        case 'l':
        case 'u':
        case 'd':
            return i + 2;
        default:
            return i + 1;
    }
}

inline std::string_view Node::stringAt(std::uint64_t i) const {
    const std::uint8_t* p = doc_->strings_ + (word(i) & 0x00FFFFFFFFFFFFFFu);
    std::uint32_t length;
    std::memcpy(&length, p, sizeof length);
    return {reinterpret_cast<const char*>(p + sizeof length), length};
}

template <class F>
void Node::forEachMember(F&& f) const {
    requireObject();
    const std::uint64_t end = (word(element_) & 0xFFFFFFFFu) - 1;  // the closing brace
    for (std::uint64_t i = element_ + 1; i < end;) {
        const std::string_view k = stringAt(i);
        const Node child(doc_, i + 1, this, k, 0, false);
        f(k, child);
        i = after(i + 1);
    }
}

template <std::size_t N>
Node::Members<N> Node::members(const std::array<std::string_view, N>& keys) const {
    requireObject();
    Members<N> result;
    result.owner_ = this;
    result.keys_ = &keys;
    const std::uint64_t end = (word(element_) & 0xFFFFFFFFu) - 1;
    std::size_t hint = 0;
    for (std::uint64_t i = element_ + 1; i < end;) {
        const std::string_view k = stringAt(i);
        // Members usually come in the order of `keys` or near it: start after the last match.
        for (std::size_t n = 0; n < N; ++n) {
            std::size_t slot = hint + n < N ? hint + n : hint + n - N;
            const std::string_view want = keys[slot];
            if (want.size() == k.size() && (k.empty() || want[0] == k[0]) &&
                std::memcmp(want.data(), k.data(), k.size()) == 0) {
                result.index_[slot] = i + 1;
                hint = slot + 1 == N ? 0 : slot + 1;
                break;
            }
        }
        i = after(i + 1);
    }
    return result;
}

template <class F>
void Node::forEach(F&& f) const {
    requireArray();
    const std::uint64_t end = (word(element_) & 0xFFFFFFFFu) - 1;  // the closing bracket
    std::size_t index = 0;
    for (std::uint64_t i = element_ + 1; i < end; ++index) {
        const Node child(doc_, i, this, {}, index, true);
        f(child);
        i = after(i);
    }
}

} // namespace dovremark::StoreJSON
