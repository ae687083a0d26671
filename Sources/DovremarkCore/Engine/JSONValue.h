#pragma once
// An order-preserving JSON value for presenting JSON to the user, with its own lenient reader
// and its indented writer. Unlike the store's reader, objects keep their members in source
// order with duplicate keys, and numbers keep the exact text they were written with.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Utility/Error.h"

namespace dovremark {

// A JSON value: object, array, string, number, boolean or null.
//
// Values are immutable and cheap to copy. A parsed document keeps all its texts and containers
// in one block of storage that every value taken from it shares (reference counted, safe to
// share between threads): copying a member or an element out of a document keeps the whole
// document's storage alive. A value made with the factory functions below gets storage of its
// own that holds copies of the texts and references to the given items.
//
// Destroying, comparing and writing never recurse, so a value of any depth is safe.
class JSONValue {
public:
    enum class Kind : std::uint8_t { object, array, string, number, boolean, null };
    struct Member;

    JSONValue() noexcept = default;  // null
    static JSONValue object(std::span<const Member> members);
    static JSONValue object(std::initializer_list<Member> members);
    static JSONValue array(std::span<const JSONValue> elements);
    static JSONValue array(std::initializer_list<JSONValue> elements);
    static JSONValue string(std::string_view text);
    // A number kept as the text it is written with; the text is not checked.
    static JSONValue number(std::string_view text);
    static JSONValue boolean(bool value) noexcept;
    static JSONValue null() noexcept { return JSONValue(); }

    JSONValue(const JSONValue& other) noexcept;
    JSONValue(JSONValue&& other) noexcept;
    JSONValue& operator=(const JSONValue& other) noexcept;
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue() { if (owns_) release(store_); }

    Kind kind() const noexcept { return kind_; }
    bool isObject() const noexcept { return kind_ == Kind::object; }
    bool isArray() const noexcept { return kind_ == Kind::array; }
    bool isString() const noexcept { return kind_ == Kind::string; }
    bool isNumber() const noexcept { return kind_ == Kind::number; }
    bool isBool() const noexcept { return kind_ == Kind::boolean; }
    bool isNull() const noexcept { return kind_ == Kind::null; }
    bool isContainer() const noexcept { return kind_ == Kind::object || kind_ == Kind::array; }

    // Members of an object in stored order (empty for every other kind). They live as long as
    // this value or any copy of it.
    std::span<const Member> members() const noexcept;
    // Elements of an array (empty for every other kind).
    std::span<const JSONValue> elements() const noexcept;
    // Members of an object or elements of an array; 0 for every other kind.
    std::size_t childCount() const noexcept { return isContainer() ? size_ : 0; }
    // The decoded text of a string or the source text of a number; empty for every other kind.
    // Valid as long as this value or any copy of it lives.
    std::string_view text() const noexcept;
    // The flag of a boolean; false for every other kind.
    bool boolValue() const noexcept { return kind_ == Kind::boolean && flag_; }

    // The JSON text of the value: containers as JSONParser::serialize(value, "  ", 0), a string
    // quoted, a number as its text, true, false, null.
    std::string literal() const;

    // Same kind and: members position by position with equal keys and values (order and
    // duplicates matter), elements position by position, equal texts (canonically equivalent
    // strings count as equal; numbers compare their source text, so 1 and 1.0 differ).
    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    struct Store;
    friend struct JSONValueAccess;
    static void release(Store* store) noexcept;

    Kind kind_ = Kind::null;
    bool flag_ = false;           // a boolean's value
    bool owns_ = false;           // holds a reference on store_ (values inside a store do not)
    const void* data_ = nullptr;  // the characters, or the first member or element
    std::size_t size_ = 0;        // the length in bytes, or the count
    Store* store_ = nullptr;      // the storage data_ lives in
};

// One member of an object. Its key lives in the storage of the object it belongs to, like a
// std::string_view into it: keep the object (or a copy of it) while using a member's key.
struct JSONValue::Member {
    std::string_view key;
    JSONValue value;
    friend bool operator==(const Member& a, const Member& b);
};

namespace JSONParser {

// Why text could not be read: the zero-based byte offset of the problem and one short message.
class ParseError : public Error {
public:
    ParseError(std::int64_t offset, std::string message);
    std::int64_t offset() const noexcept { return offset_; }
    const std::string& message() const noexcept { return message_; }

private:
    std::int64_t offset_;
    std::string message_;
};

// Containers nested deeper than this are refused with "nesting too deep".
inline constexpr std::size_t maxDepth = 512;

// Reads one JSON value (any kind may stand at the top) from the UTF-8 bytes of `input`.
// Lenient about escapes (an unknown escape stands for its letter, a lone surrogate becomes
// U+FFFD, raw control characters are kept) and about numbers (any run of digits, signs, full
// stops and exponent letters is kept as its text); strict about structure. Ill-formed UTF-8
// inside strings is replaced by U+FFFD. Throws ParseError at the first problem. A plain
// function of the bytes: safe on any input, any thread.
JSONValue parse(std::string_view input);

// A JSON string literal: quote, backslash, line feed, carriage return and tab escaped, every
// other character below U+0020 as \u00XX (lower-case hexadecimal), everything else as itself.
std::string quote(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

// Indented JSON text: an empty container as "{}" or "[]"; a non-empty one with each member
// or element on its own line, indented by `indent` repeated level + 1 times, and the closing
// bracket on a line indented level times. Duplicate keys are all written, in stored order.
// No line feed follows the last line.
std::string serialize(const JSONValue& value, std::string_view indent = "  ", std::size_t level = 0);

} // namespace JSONParser

} // namespace dovremark
