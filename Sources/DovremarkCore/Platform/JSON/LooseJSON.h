#pragma once
// The reader of foreign JSON documents that the importers read leniently (OpenAPI and Swagger
// documents, Postman collections and environments): "loose" values, whose objects are maps
// without key order, read with simdjson.
//
// A document's top level must be an object or an array; a lone text, number, boolean or null
// is refused, as are bytes that are not JSON and documents nested deeper than 512 arrays and
// objects. The bytes are UTF-8, UTF-16 or UTF-32 (either byte order), told apart by a byte order
// mark or else by the zero bytes among the first four (RFC 4627, section 3); UTF-16 and UTF-32
// are converted to UTF-8 before parsing, and a byte order mark is skipped. Within an object whose
// key repeats, the last member counts, in look-ups and in member lists alike.
//
// Value is a small view (copy it freely) into the Document it came from; keep it only while
// that Document lives. All look-ups are lenient: a member that is missing or of another JSON
// type than the one asked for gives nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "Platform/JSON/JSONNumber.h"
#include "Platform/Utility/Error.h"

namespace dovremark::StoreJSON {
class Writer;
}

namespace dovremark::LooseJSON {

constexpr std::size_t maxDepth = 512;

// Bytes that are not a JSON document of an object or an array. description() is the user's text.
class ParseError : public Error {
public:
    explicit ParseError(std::string reason);
    // The reader's reason alone ("The document nests arrays and objects deeper than 512 levels.").
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

enum class Type { null, boolean, number, string, array, object };

class Value {
public:
    Value() = default;
    explicit Value(simdjson::dom::element element) : element_(element) {}

    Type type() const;
    bool isNull() const { return element_.is_null(); }
    bool isObject() const { return element_.is_object(); }
    bool isArray() const { return element_.is_array(); }
    bool isString() const { return element_.is_string(); }
    bool isNumber() const { return element_.is_number(); }
    bool isBoolean() const { return element_.is_bool(); }

    // This value when it is of that type.
    std::optional<std::string_view> string() const;
    std::optional<bool> boolean() const;

    // Objects: the member under `key` (the last one when the key repeats); nothing when this is
    // not an object or has no such member. The typed forms also give nothing for another type.
    std::optional<Value> member(std::string_view key) const;
    bool has(std::string_view key) const { return member(key).has_value(); }
    std::optional<std::string_view> text(std::string_view key) const;
    std::optional<Value> object(std::string_view key) const;
    std::optional<Value> array(std::string_view key) const;

    // Several members looked up in one pass over an object (each the last under its key); all
    // nothing when this is not an object. The fast way to read a structure.
    template <std::size_t N>
    std::array<std::optional<Value>, N> members(const std::array<std::string_view, N>& keys) const {
        std::array<std::optional<Value>, N> found{};
        if (!isObject()) return found;
        simdjson::dom::object object = element_.get_object().value_unsafe();
        for (auto field : object) {
            for (std::size_t i = 0; i < N; ++i) {
                if (field.key == keys[i]) {
                    found[i] = Value(field.value);
                    break;
                }
            }
        }
        return found;
    }

    using Member = std::pair<std::string_view, Value>;
    // The members of an object with each repeated key once (its last member, at its place);
    // empty for anything else. Document order, or ascending code-point order of the keys.
    std::vector<Member> members() const;
    std::vector<Member> sortedMembers() const;
    std::size_t memberCount() const { return members().size(); }

    // The elements of an array in order; empty for anything else.
    std::vector<Value> elements() const;
    // Calls f(Value) for each element of an array, in order; nothing for anything else.
    template <class F>
    void forEach(F&& f) const {
        if (!isArray()) return;
        simdjson::dom::array array = element_.get_array().value_unsafe();
        for (simdjson::dom::element e : array) f(Value(e));
    }
    std::size_t size() const;  // elements of an array, members of an object, else 0

    // Compact JSON text: object keys sorted and each once, "/" plain, numbers in their shortest
    // round-trip form (integral numbers without a fraction).
    std::string compact() const;

    const simdjson::dom::element& element() const { return element_; }

private:
    simdjson::dom::element element_;
};

class Document {
public:
    // Throws ParseError.
    explicit Document(std::string_view bytes);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    // The top level: an object or an array.
    Value root() const { return root_; }

private:
    std::unique_ptr<simdjson::dom::document> document_;
    Value root_;
};

// Pieces of compact JSON text, for writers of values built from loose values: a text in
// quotes with the escapes JSON needs ("/" plain unless asked for); a number as an integer in plain digits, or
// in the shortest form that reads back as the same double (integral values without a fraction).
void appendQuoted(std::string& out, std::string_view text, bool escapeSlash = false);

// How compact text is written. The default is Value::compact()'s. The platform's style is that
// of a desktop platform's JSON writer, which chained values show: "/" escaped, integral doubles
// within the 64-bit range in plain digits, and every member of an object kept, a repeated key
// as often as it stands (keys in ascending byte order, repeats in document order).
struct CompactStyle {
    bool escapeSlash = false;
    JSONNumber::Integral integral = JSONNumber::Integral::shortest;
    bool keepRepeatedKeys = false;

    static constexpr CompactStyle platform() { return {true, JSONNumber::Integral::digits, true}; }
};
// Appends the value as compact JSON text in the style given.
void appendCompact(std::string& out, const Value& value, CompactStyle style = {});
void appendNumber(std::string& out, double number);
void appendNumber(std::string& out, const Value& number, JSONNumber::Integral integral = JSONNumber::Integral::shortest);

// Writes the value with the store's writer (pretty-printed, keys sorted and each once, "/"
// plain). Throws StoreJSON::EncodingError when the writer's depth limit is passed.
void write(StoreJSON::Writer& writer, const Value& value);

} // namespace dovremark::LooseJSON
