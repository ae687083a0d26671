#pragma once
// Sample request bodies for the OpenAPI import: the document's own examples where it has them,
// otherwise a small fixed placeholder value generated from the schema (every JSON type and the
// common text formats). Local references ("#/components/...") are followed one level per
// schema. Pure functions over values of a parsed document (Platform/JSON/LooseJSON.h).
//
// Generation is bounded three times, so that documents whose schemas refer to each other in
// loops or fan out wide still import in bounded time and memory: nesting stops at depth 5 (a
// schema reached deeper samples as null); one call of exampleJSON, formFields or sample samples
// at most `sampleBudget` schemas, past which every further schema samples as null; and one
// generated body stops growing at `maxSampleText` bytes of text (or the `sampleText` a caller
// passes): the members (and array elements, form rows) that would take it past are left out, so
// the body is still JSON.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Model/Models.h"
#include "Platform/JSON/LooseJSON.h"

namespace dovremark::OpenAPIImport {

// The host reserved for documentation examples: the placeholder base URL, and the sample
// e-mail address and URL.
inline constexpr std::string_view exampleHost = "example.com";
inline constexpr int maxSampleDepth = 5;
inline constexpr std::size_t sampleBudget = 10'000;
inline constexpr std::size_t maxSampleText = std::size_t{1} << 20;  // 1 MiB

// A sample value: generated (null, boolean, integer, floating point, text, array, object with
// its members sorted by key, each key once), or a value taken unchanged from the document.
struct Sample {
    struct Member;
    using Array = std::vector<Sample>;
    using Object = std::vector<Member>;
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object, LooseJSON::Value> value;

    const LooseJSON::Value* documentValue() const { return std::get_if<LooseJSON::Value>(&value); }
};

// One member of a generated object (a class of its own rather than a pair, so that the
// recursive value is complete wherever its storage is instantiated).
struct Sample::Member {
    Member(std::string key, Sample sample) : first(std::move(key)), second(std::move(sample)) {}
    std::string first;
    Sample second;
};

// The text of a JSON request body from a media type object: its `example`, else the `value` of
// the first of its `examples`, else the sample of its `schema`, else "{}".
std::string exampleJSON(const LooseJSON::Value& mediaType, const std::optional<LooseJSON::Value>& components);
// The same within `room` bytes: nothing when the body's text would be longer. The document's
// own example is measured before it is written, so a body that does not fit costs no memory.
// A generated body stops growing at `sampleText` bytes.
std::optional<std::string> exampleJSON(const LooseJSON::Value& mediaType,
    const std::optional<LooseJSON::Value>& components, std::size_t room, std::size_t sampleText = maxSampleText);

// The rows of a form body: one enabled row per property of the (resolved) schema, in ascending
// order of the names; a property of format "binary" gives "@/path/to/file". The rows stop at
// `sampleText` bytes of keys and values.
KeyValues formFields(const LooseJSON::Value& mediaType, const std::optional<LooseJSON::Value>& components,
    std::size_t sampleText = maxSampleText);

// The sample of one schema object at the given depth.
Sample sample(const LooseJSON::Value& schema, const std::optional<LooseJSON::Value>& components, int depth);

// The schema to use: the schema itself without a `$ref` text, else the target of the reference
// in the components, or nothing when it cannot be followed (Swagger "definitions" included).
std::optional<LooseJSON::Value> resolve(const LooseJSON::Value& schema, const std::optional<LooseJSON::Value>& components);

// A text as itself; anything else as pretty-printed JSON with sorted keys and "/" plain, or "{}"
// when it cannot be written.
std::string pretty(const Sample& value);
std::string pretty(const LooseJSON::Value& value);

// The text of a sample by the rule of PostmanFormat::stringValue.
std::string stringValue(const Sample& value);

} // namespace dovremark::OpenAPIImport
