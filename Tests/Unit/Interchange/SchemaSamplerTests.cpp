/*
 * Checks the example bodies and form rows that OpenAPIImport samples from schemas. The helpers
 * wrap a schema as a media type, parse it together with its components as one document, and hand
 * both to exampleJSON or formFields; the tests compare the result as text, as parsed JSON or as
 * rows. One group of tests pins down which part of a schema wins, how allOf merges and how
 * references are followed. The others build deep, recursive or densely linked schemas and check
 * the bounds on text size, depth and number of sampled schemas.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support/FanOutSchemas.h"
#include "Support/RowsTestSupport.h"
#include "Interchange/OpenAPIImport.h"

using namespace dovremark;
using JSON = nlohmann::json;

namespace {

// One parsed document {"m": media type, "c": components}, kept alive for the call.
struct Parsed {
    // The members are initialised in the order they are declared, so text is complete before
    // document is built from it. Swapping the two declarations would parse a string that does not
    // exist yet.
    Parsed(const std::string& mediaType, const std::string& components)
        : text(R"({"m": )" + mediaType + R"(, "c": )" + components + "}"), document(text) {}
    // The dereference needs no check, because the constructor writes "m" into every document.
    LooseJSON::Value mediaType() const { return *document.root().member("m"); }
    // With the default components text "null", "c" is not an object, which is how the tests
    // express a document without components.
    std::optional<LooseJSON::Value> components() const { return document.root().object("c"); }
    std::string text;
    LooseJSON::Document document;
};

std::string body(const std::string& mediaType, const std::string& components = "null") {
    Parsed doc(mediaType, components);
    return OpenAPIImport::exampleJSON(doc.mediaType(), doc.components());
}

std::string schemaBody(const std::string& schema, const std::string& components = "null") {
    return body(R"({"schema": )" + schema + "}", components);
}

// Suits results that are JSON. A sampled text comes back bare, as in string without quotes, which
// JSON::parse rejects with an exception, so those cases compare schemaBody instead.
JSON schemaJSON(const std::string& schema, const std::string& components = "null") {
    return JSON::parse(schemaBody(schema, components));
}

using test::Row;

std::vector<Row> form(const std::string& schema, const std::string& components = "null") {
    Parsed doc(R"({"schema": )" + schema + "}", components);
    return test::rows(OpenAPIImport::formFields(doc.mediaType(), doc.components()));
}

// 50 schemas, each with a property referring to every one of them.
std::string tangledComponents() {
    std::string schemas;
    for (int i = 0; i < 50; ++i) {
        std::string properties;
        for (int j = 0; j < 50; ++j) {
            if (j) properties += ",";
            // S0 to S49 each get p0 to p49, and pN refers to SN. Every schema therefore also
            // refers to itself, and each further level multiplies the references by 50.
            properties += R"("p)" + std::to_string(j) + R"(": {"$ref": "#/components/schemas/S)" + std::to_string(j) + R"("})";
        }
        if (i) schemas += ",";
        schemas += R"("S)" + std::to_string(i) + R"(": {"type": "object", "properties": {)" + properties + "}}";
    }
    return R"({"schemas": {)" + schemas + "}}";
}

// The components text of test::fanOutSchemas.
std::string fanOutComponents(int levels, std::size_t keyLength) {
    return JSON{{"schemas", test::fanOutSchemas(levels, keyLength)}}.dump();
}

// How many objects of `value` hold fewer than `members` members (scalars and arrays aside).
std::size_t partialObjects(const JSON& value, std::size_t members) {
    // Counts the object itself, then those nested in its members. An array gives 0 without a look
    // inside, so objects held in arrays are not counted.
    std::size_t n = 0;
    if (value.is_object()) {
        if (value.size() < members) ++n;
        for (const auto& [key, child] : value.items()) n += partialObjects(child, members);
    }
    return n;
}

} // namespace

TEST(SchemaSampler, ABodyStopsGrowingAtItsTextLimit) {
    // Ten properties of 1 KB names over six levels: some 10^5 members, 100 MB unbounded, from a
    // 60 KB document. The body ends at the limit, still JSON: every object before the point
    // where it stopped is whole, the members after it are left out, so at most one object per
    // level is partial.
    const std::string components = fanOutComponents(6, 1000);
    std::string text = schemaBody(R"({"$ref": "#/components/schemas/S0"})", components);
    EXPECT_LE(text.size(), OpenAPIImport::maxSampleText);
    // The lower bound shows that the body was cut close to the limit, within 4,096 characters, and
    // did not stop early for another reason.
    EXPECT_GT(text.size(), OpenAPIImport::maxSampleText - 4096);
    JSON sampled = JSON::parse(text);
    EXPECT_LE(partialObjects(sampled, 10), 6u);
    // nlohmann::json keeps object keys sorted, so begin() is the smallest name. The p0 member
    // being there and the p9 member missing shows that sampling goes by name and stopped before
    // the end of the top level.
    EXPECT_EQ(sampled.begin().key().substr(0, 2), "p0");
    EXPECT_FALSE(sampled.contains("p9" + std::string(998, 'k')));

    // Form rows past the limit are left out: 2,000 properties of 1 KB names give some 1,000 rows,
    // the first ones by name.
    JSON properties = JSON::object();
    // Starting at 10000 gives every name five digits, so the order by text equals the order by
    // number. The padding with k up to 1,000 characters does not disturb that.
    for (int i = 0; i < 2000; ++i) {
        std::string name = std::to_string(10000 + i);
        name.resize(1000, 'k');
        properties[name] = {{"type", "string"}};
    }
    auto rows = form(JSON{{"properties", properties}}.dump());
    std::size_t size = 0;
    for (const auto& r : rows) size += r.key.size() + r.value.size();
    EXPECT_LE(size, OpenAPIImport::maxSampleText);
    EXPECT_GT(rows.size(), 900u);
    EXPECT_LT(rows.size(), 2000u);
    // The last row's number has to match the row count: with 1,000 rows it would be 10999. A row
    // skipped on the way would shift it.
    EXPECT_EQ(rows.back().key.substr(0, 5), std::to_string(10000 + rows.size() - 1));

    // The document's values count as they are written: of two 600 KB examples only the first
    // fits. A body that is one value of the document is that value, whatever its size.
    const std::string big(600'000, 'x');
    // Both examples together would be 1.2 million characters. The member b is left out whole, not
    // shortened.
    JSON two = JSON::parse(schemaBody(JSON{{"properties", {{"a", {{"example", big}}}, {"b", {{"example", big}}}}}}.dump()));
    EXPECT_EQ(two, (JSON{{"a", big}}));
    const std::string huge(1'500'000, 'y');
    // A string example is the body as it stands, without quotes; the object in the next check is
    // written in the pretty form.
    EXPECT_EQ(schemaBody(JSON{{"example", huge}}.dump()), huge);
    EXPECT_EQ(body(JSON{{"example", {{"t", huge}}}}.dump()), "{\n  \"t\" : \"" + huge + "\"\n}");
}

TEST(SchemaSampler, ExamplesComeFirst) {
    EXPECT_EQ(body(R"({"example": "hello"})"), "hello");
    // An example that is present but null still counts as an example, so the schema beside it is
    // not sampled.
    EXPECT_EQ(body(R"({"example": null, "schema": {"type": "integer"}})"), "null");
    EXPECT_EQ(JSON::parse(body(R"({"examples": {"one": {"value": {"a": "x/y"}}}})")), JSON::parse(R"({"a": "x/y"})"));
    // An entry with only an externalValue offers nothing to use, so the schema decides.
    EXPECT_EQ(body(R"({"examples": {"one": {"externalValue": "https://x"}}, "schema": {"type": "boolean"}})"), "true");
    EXPECT_EQ(body(R"({"examples": {}})"), "{}");
    EXPECT_EQ(body("{}"), "{}");
    // Written pretty, keys sorted, "/" plain, numbers as given.
    EXPECT_EQ(body(R"({"example": {"b": 1.5, "a": "x/y", "c": [1, 2]}})"),
        "{\n  \"a\" : \"x/y\",\n  \"b\" : 1.5,\n  \"c\" : [\n    1,\n    2\n  ]\n}");
    EXPECT_EQ(body(R"({"example": 12})"), "12");
    // This is 2^64 - 1, the largest unsigned 64-bit integer. Passing through a double would round
    // it to 2^64 and change the digits.
    EXPECT_EQ(body(R"({"example": 18446744073709551615})"), "18446744073709551615");
}

TEST(SchemaSampler, TypesAndFormats) {
    struct Case {
        const char* schema;
        const char* body;
    };
    // The rows with several keywords fix the precedence: example, default, enum, then oneOf before
    // anyOf before type. An empty or malformed oneOf still hides anyOf and falls through to type,
    // or to a text without one. An allOf list with an entry that is not an object is passed over,
    // while an empty one gives {}.
    const Case cases[] = {
        {R"({"type": "integer"})", "0"},
        {R"({"type": "number"})", "0"},
        {R"({"type": "boolean"})", "true"},
        {R"({})", "string"},
        {R"({"type": ["string", "null"]})", "string"},
        {R"({"type": "null"})", "string"},
        {R"({"type": "file"})", "string"},
        {R"({"type": "Integer"})", "string"},
        {R"({"format": "email"})", "user@example.com"},
        {R"({"format": "uri"})", "https://example.com"},
        {R"({"format": "url"})", "https://example.com"},
        {R"({"format": "date"})", "2026-01-01"},
        {R"({"enum": ["b", "a"]})", "b"},
        {R"({"enum": [], "type": "integer"})", "0"},
        {R"({"default": 7, "enum": [1]})", "7"},
        {R"({"example": "e", "default": 7})", "e"},
        {R"({"oneOf": [], "anyOf": [{"type": "integer"}], "type": "boolean"})", "true"},
        {R"({"oneOf": "x", "anyOf": [{"type": "integer"}]})", "string"},
        {R"({"anyOf": [{"type": "integer"}, {"type": "boolean"}]})", "0"},
        {R"({"oneOf": [{"type": "boolean"}], "anyOf": [{"type": "integer"}]})", "true"},
        {R"({"allOf": []})", "{}"},
        {R"({"allOf": [{"type": "integer"}, 5], "type": "boolean"})", "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(schemaBody(c.schema), c.body) << c.schema;

    // A property whose schema is not an object, like odd, still appears, sampled as a text.
    EXPECT_EQ(schemaJSON(R"({"type": "object", "properties": {"when": {"format": "date-time"}, "day": {"format": "date"},
        "id": {"format": "uuid"}, "tags": {"type": "array", "items": {"type": "string"}}, "odd": "not an object"}})"),
        JSON::parse(R"({"day": "2026-01-01", "id": "00000000-0000-0000-0000-000000000000", "tags": ["string"],
            "when": "2026-01-01T00:00:00Z", "odd": "string"})"));
    // Having properties is enough to be sampled as an object; no type is needed.
    EXPECT_EQ(schemaJSON(R"({"properties": {"n": {"type": "number"}}})"), JSON::parse(R"({"n": 0})"));
    // An array without items still gets one element, a text.
    EXPECT_EQ(schemaJSON(R"({"type": "array"})"), JSON::parse(R"(["string"])"));
}

TEST(SchemaSampler, AllOfMergesObjectsEarlierFirst) {
    // The id stays 1 although two later parts offer 2 and 3. The integer part has no members to
    // add, and the example object of the last part is merged like sampled properties, which brings
    // in extra.
    EXPECT_EQ(schemaJSON(R"({"allOf": [{"properties": {"id": {"example": 1}}},
        {"properties": {"id": {"example": 2}, "name": {"type": "string"}}}, {"type": "integer"},
        {"example": {"extra": true, "id": 3}}]})"),
        JSON::parse(R"({"id": 1, "name": "string", "extra": true})"));
}

TEST(SchemaSampler, References) {
    const std::string components = R"({"schemas": {"Pet": {"properties": {"name": {"example": "Rex"}}},
        "Alias": {"$ref": "#/components/schemas/Pet"}, "Text": "not an object"}})";
    const JSON rex = JSON::parse(R"({"name": "Rex"})");
    EXPECT_EQ(schemaJSON(R"({"$ref": "#/components/schemas/Pet"})", components), rex);
    // Whatever stands before the # is ignored, so a reference into another file is looked up in
    // this document. The next check shows that doubled and trailing slashes do not matter either.
    EXPECT_EQ(schemaJSON(R"({"$ref": "other.json#/components/schemas/Pet"})", components), rex);
    EXPECT_EQ(schemaJSON(R"({"$ref": "#/components//schemas/Pet/"})", components), rex);
    // The sibling example is ignored; what cannot be followed samples as null.
    EXPECT_EQ(schemaJSON(R"({"$ref": "#/components/schemas/Pet", "example": 5})", components), rex);
    // These fail for different reasons: a missing name, a path outside components, and a target
    // that is not an object. The example 5 beside each reference must not stand in for the failed
    // lookup.
    for (const char* ref : {"#/components/schemas/Missing", "#/definitions/Pet", "#/components/schemas/Text", "#/paths/x",
             "#/components/schemas/Pet/properties/name/example", "#/components/schemas/~0Pet"}) {
        EXPECT_EQ(schemaBody(R"({"example": 5, "$ref": ")" + std::string(ref) + "\"}", components), "null") << ref;
    }
    EXPECT_EQ(schemaBody(R"({"$ref": "#/components/schemas/Pet"})"), "null");  // no components
    // One reference per schema: a bare reference as the target samples as a text.
    EXPECT_EQ(schemaBody(R"({"$ref": "#/components/schemas/Alias"})", components), "string");
    // The walk's root has no schema members.
    EXPECT_EQ(schemaBody(R"({"$ref": "#"})", components), "string");
    // Nested references are followed where sampling reaches them.
    EXPECT_EQ(schemaJSON(R"({"type": "array", "items": {"$ref": "#/components/schemas/Pet"}})", components), JSON::array({rex}));

    LooseJSON::Document doc(R"({"s": {"$ref": "#/definitions/Pet"}, "t": {"type": "x"}})");
    // resolve gives no value for a reference it cannot follow, and the schema itself when there is
    // no $ref.
    EXPECT_FALSE(OpenAPIImport::resolve(*doc.root().member("s"), std::nullopt));
    EXPECT_EQ(OpenAPIImport::resolve(*doc.root().member("t"), std::nullopt)->text("type"), "x");
}

TEST(SchemaSampler, DepthLimit) {
    // Seven levels of objects from depth 0: the seventh level is null.
    std::string schema = R"({"type": "integer"})";
    for (int i = 0; i < 7; ++i) schema = R"({"type": "object", "properties": {"p": )" + schema + "}}";
    JSON at = schemaJSON(schema);
    // Five steps lead from the object at depth 0 to the one at depth 5, whose p sits at depth 6
    // and is null. The explicit copy detaches the child before the assignment replaces its parent.
    for (int i = 0; i < 5; ++i) at = JSON(at["p"]);
    EXPECT_EQ(at, JSON::parse(R"({"p": null})"));
    // A recursive schema ends at the same depth.
    JSON node = schemaJSON(R"({"$ref": "#/components/schemas/Node"})",
        R"({"schemas": {"Node": {"properties": {"next": {"$ref": "#/components/schemas/Node"}}}}})");
    int levels = 0;
    while (node.is_object()) {
        JSON next = node["next"];
        node = next;
        ++levels;
    }
    // Objects stand at depths 0 to 5, which makes six; the next at depth 6 is the null that ends
    // the loop.
    EXPECT_EQ(levels, 6);
    EXPECT_TRUE(node.is_null());

    LooseJSON::Document deep(R"({"s": {"type": "integer"}})");
    // Depth 5 is the last that is sampled. At depth 6 even a plain integer becomes null.
    EXPECT_EQ(OpenAPIImport::pretty(OpenAPIImport::sample(*deep.root().member("s"), std::nullopt, 5)), "0");
    EXPECT_EQ(OpenAPIImport::pretty(OpenAPIImport::sample(*deep.root().member("s"), std::nullopt, 6)), "null");
}

TEST(SchemaSampler, FormFields) {
    const std::string schema = R"({"properties": {"name": {"type": "string"}, "age": {"type": "integer"},
        "agree": {"type": "boolean"}, "file": {"format": "binary"}, "tags": {"type": "array", "items": {"type": "number"}},
        "meta": {"properties": {"b": {"example": null}, "a": {"example": "x"}}}, "nothing": {"example": null},
        "deep": {"$ref": "#/components/schemas/Blob"}}})";
    const std::string components = R"({"schemas": {"Form": )" + schema + R"(, "Blob": {"format": "binary"}}})";
    // Rows come sorted by name. A boolean is written as 1, a null as an empty value, and objects
    // and arrays as compact JSON. A binary property gets the file placeholder only when the format
    // stands in the property itself: deep reaches it through a reference and gets the plain text.
    const std::vector<Row> expected{{"age", "0", true}, {"agree", "1", true}, {"deep", "string", true}, {"file", "@/path/to/file", true},
        {"meta", R"({"a":"x","b":null})", true}, {"name", "string", true}, {"nothing", "", true}, {"tags", "[0]", true}};
    EXPECT_EQ(form(schema, components), expected);
    EXPECT_EQ(form(R"({"$ref": "#/components/schemas/Form"})", components), expected);
    EXPECT_TRUE(form(R"({"$ref": "#/components/schemas/Missing"})", components).empty());
    EXPECT_TRUE(form(R"({"type": "object"})").empty());
    // Properties are sampled at depth 1, as in a JSON body.
    std::string nested = R"({"type": "integer"})";
    for (int i = 0; i < 5; ++i) nested = R"({"properties": {"p": )" + nested + "}}";
    // x is at depth 1, so its five nested objects take depths 1 to 5 and the integer inside them,
    // at depth 6, is null.
    EXPECT_EQ(form(R"({"properties": {"x": )" + nested + "}}"), (std::vector<Row>{{"x", R"({"p":{"p":{"p":{"p":{"p":null}}}}})", true}}));
    Parsed noSchema("{}", "null");
    EXPECT_TRUE(OpenAPIImport::formFields(noSchema.mediaType(), std::nullopt).empty());
}

TEST(SchemaSampler, SchemasReferringToEachOtherStayWithinTheBudget) {
    // Without a bound, a sample six levels deep would visit 50^6 schemas.
    const std::string components = tangledComponents();
    std::string text = schemaBody(R"({"$ref": "#/components/schemas/S0"})", components);
    JSON sampled = JSON::parse(text);
    std::size_t objects = 0, nulls = 0;
    // The stack holds pointers into sampled, which must not change during the walk. An explicit
    // stack also spares the test a recursion of its own.
    std::vector<const JSON*> stack{&sampled};
    while (!stack.empty()) {
        const JSON* v = stack.back();
        stack.pop_back();
        if (v->is_object()) {
            ++objects;
            for (const auto& [k, child] : v->items()) stack.push_back(&child);
        } else if (v->is_null()) {
            ++nulls;
        }
    }
    EXPECT_LE(objects, OpenAPIImport::sampleBudget);
    EXPECT_GT(objects, 100u);
    // Nulls mark the places where sampling was cut off, so there has to be at least one.
    EXPECT_GT(nulls, 0u);

    // The whole document imports, with one budget per body.
    std::string paths;
    // Each path starts from a different schema of the tangle, S0 to S19, so 20 bodies are sampled
    // in one import.
    for (int i = 0; i < 20; ++i) {
        if (i) paths += ",";
        paths += R"("/s)" + std::to_string(i) + R"(": {"post": {"requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/S)" +
                 std::to_string(i) + R"("}}, "multipart/form-data": {}}}}})";
    }
    auto c = OpenAPIImport::importDocument(R"({"openapi": "3.0.0", "paths": {)" + paths + R"(}, "components": )" + components + "}");
    auto requests = Tree::allRequests(c.items);
    ASSERT_EQ(requests.size(), 20u);
    EXPECT_EQ(requests[0].body.kind, BodyKind::json);
    // 64 shifted left by 20 bits is 67,108,864 bytes, or 64 MiB.
    EXPECT_LT(requests[0].body.raw.size(), std::size_t{64} << 20);
    // Every one of the 50 properties keeps its row, even in a schema this entangled.
    EXPECT_EQ(form(R"({"$ref": "#/components/schemas/S1"})", components).size(), 50u);
}
