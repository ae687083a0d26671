#pragma once
// The JSON writer and reader of every file the store keeps (workspace, history, versions, tokens).
//
// Writer: deterministic, pretty-printed with two-space indentation and `"key" : value`,
// members in ascending byte order of their keys, "/" written plainly, dates as whole-second
// UTC ISO 8601 with "Z", bytes as padded Base64, ids in upper case. The same value always
// gives the same bytes. Callers emit the members of each object in ascending key order
// (the writer checks it and throws std::logic_error when they do not).
//
// Reader: simdjson underneath; every read failure is a DecodingError that names the coding
// path to the offending place. Documents nested deeper than 512 levels are refused.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DovremarkCore/Platform/Dates.h"
#include "DovremarkCore/Platform/Error.h"
#include "DovremarkCore/Platform/UUID.h"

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
    void number(double value);  // throws EncodingError when not finite
    void null();
    void date(Date value);
    void uuid(const UUID& value);
    void bytes(std::string_view value);

    // The finished document (no trailing line feed). The writer is empty afterwards.
    std::string take();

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
    bool isNull() const { return type() == Type::null; }

    // Reads of this value; a value of another JSON type fails with typeMismatch
    // (or valueNotFound when it is null).
    std::string_view string() const;
    bool boolean() const;
    std::int64_t integer() const;  // an integral number that fits 64 bits
    double number() const;         // any finite number
    Date date() const;             // dataCorrupted unless the file's date form
    UUID uuid() const;             // dataCorrupted unless 8-4-4-4-12 hexadecimal
    std::string bytes() const;     // dataCorrupted unless Base64

    // Objects. Each fails with typeMismatch when this value is not an object.
    std::optional<Node> member(std::string_view key) const;    // absent: nothing; null is a Node
    Node required(std::string_view key) const;                  // absent: keyNotFound; null: valueNotFound
    std::optional<Node> optional(std::string_view key) const;  // absent or null: nothing
    std::size_t memberCount() const;
    // Calls f(std::string_view key, const Node& value) for each member in document order.
    template <class F>
    void forEachMember(F&& f) const;

    // Arrays. Each fails with typeMismatch when this value is not an array.
    std::size_t size() const;
    // Calls f(const Node& element) for each element in order.
    template <class F>
    void forEach(F&& f) const;

    std::string codingPath() const;
    [[noreturn]] void fail(DecodingError::Kind kind, std::string detail) const;

private:
    friend class Document;
    struct Impl;
    Node(const Document* doc, std::uint64_t element, const Node* parent, std::string_view key, std::size_t index);
    std::vector<std::pair<std::string_view, Node>> members() const;
    std::vector<Node> elements() const;

    const Document* doc_ = nullptr;
    std::uint64_t element_ = 0;  // position of the value in the parsed document
    const Node* parent_ = nullptr;
    std::string_view key_;       // empty with parent: array element at index_
    std::size_t index_ = 0;
    bool isElement_ = false;
};

class Document {
public:
    // Throws DecodingError(dataCorrupted) for bytes that are not one JSON value, or that nest
    // deeper than maxDepth.
    explicit Document(std::string_view bytes);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    Node root() const;

private:
    friend class Node;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

template <class F>
void Node::forEachMember(F&& f) const {
    for (const auto& [k, v] : members()) f(k, v);
}

template <class F>
void Node::forEach(F&& f) const {
    for (const auto& e : elements()) f(e);
}

} // namespace dovremark::StoreJSON
