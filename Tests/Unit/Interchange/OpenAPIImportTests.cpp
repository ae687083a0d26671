#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support/FanOutSchemas.h"
#include "Support/RowsTestSupport.h"
#include "Support/UnicodeEncodings.h"
#include "Interchange/OpenAPIImport.h"

using namespace dovremark;
using JSON = nlohmann::json;

namespace {

APICollection importJSON(const JSON& doc) { return OpenAPIImport::importDocument(doc.dump()); }
APICollection importJSON(const JSON& doc, const OpenAPIImport::Limits& limits) {
    return OpenAPIImport::importDocument(doc.dump(), limits);
}

// A 3.0 document with the given paths and extra root members.
JSON document(JSON paths, JSON extra = JSON::object()) {
    // update() replaces a member of the same name outright and does not merge into it. An extra
    // "info" therefore removes the default title "T", which the naming checks rely on.
    JSON doc = {{"openapi", "3.0.3"}, {"info", {{"title", "T"}}}, {"paths", paths}};
    doc.update(extra);
    return doc;
}

// Flattens folders away, so a test about grouping has to check the folders themselves separately.
std::vector<std::string> requestNames(const CollectionItems& items) {
    std::vector<std::string> out;
    for (const auto& r : Tree::allRequests(items)) out.push_back(r.name);
    return out;
}

// EXPECT_EQ records a wrong count but lets the function go on. With no request at all, at(0) then
// throws and the test fails cleanly, where operator[] would be undefined behaviour.
APIRequest onlyRequest(const JSON& doc) {
    auto c = importJSON(doc);
    auto all = Tree::allRequests(c.items);
    EXPECT_EQ(all.size(), 1u);
    return all.at(0);
}

using test::Row;
using test::rows;

// The import of `doc` fails with `expected`, whose text is `description`.
void expectRefused(const JSON& doc, const OpenAPIImport::ImportError& expected, const std::string& description,
    const OpenAPIImport::Limits& limits = {}) {
    try {
        importJSON(doc, limits);
        ADD_FAILURE() << doc.dump().substr(0, 80);
    } catch (const OpenAPIImport::ImportError& e) {
        EXPECT_EQ(e, expected);
        EXPECT_EQ(e.description(), description);
    }
}

// A server whose variables double the URL: each default names the next variable twice, the
// last one's is eight bytes, so the URL is 2^(variables + 3) bytes. (Names of two digits keep
// nlohmann's sorted order that of the chain.)
JSON doublingServer(const std::string& url, int variables) {
    auto name = [](int i) { return std::string(i < 10 ? "v0" : "v") + std::to_string(i); };
    JSON vars = JSON::object();
    for (int i = 0; i < variables; ++i) {
        std::string next = "{" + name(i + 1) + "}";
        vars[name(i)] = {{"default", next + next}};
    }
    vars[name(variables)] = {{"default", "xxxxxxxx"}};
    return document(JSON::object(), {{"servers", JSON::array({{{"url", url}, {"variables", vars}}})}});
}

// Components whose schema S0 fans out: ten properties over eight levels, each referring to the
// next level; the last level's are texts.
JSON fanOutComponents() { return {{"components", {{"schemas", test::fanOutSchemas(8)}}}}; }

// Paths of `n` POST operations whose request body has `content`.
JSON postOperations(int n, const JSON& content) {
    JSON paths = JSON::object();
    for (int i = 0; i < n; ++i) paths["/o" + std::to_string(i)] = {{"post", {{"requestBody", {{"content", content}}}}}};
    return paths;
}

const JSON fanOutBody = {{"schema", {{"$ref", "#/components/schemas/S0"}}}};

const std::string notOpenAPIText =
    "This file isn't an OpenAPI 3.x or Swagger 2.0 JSON document. (YAML: convert with `yq -o=json` first.)";

} // namespace

// Refusals come in two kinds. Text that parses but has the wrong shape gives ImportError, while
// text the reader cannot accept gives LooseJSON::ParseError. A top-level string such as "openapi"
// belongs to the second kind.
TEST(OpenAPIImport, Recognition) {
    // Each text breaks one rule: the root must be an object, "paths" must be an object, a version
    // marker must be present, and Swagger needs "paths". In the last one an explicit null is not
    // the same as a missing member, so the webhooks do not rescue it.
    const char* notOpenAPI[] = {R"([{"openapi": "3.0.0", "paths": {}}])", R"({"openapi": "3.0.0", "paths": []})",
        R"({"info": {}, "paths": {}})", R"({"swagger": "2.0"})", R"({"openapi": "3.1.0", "paths": null, "webhooks": {}})"};
    for (const char* text : notOpenAPI) {
        try {
            OpenAPIImport::importDocument(text);
            // A call that returns normally would bypass the catch block and let the case pass
            // unnoticed. An exception of another type leaves the test body, and GoogleTest reports
            // that as a failure too.
            ADD_FAILURE() << text;
        } catch (const OpenAPIImport::ImportError& e) {
            EXPECT_EQ(e, OpenAPIImport::ImportError::notOpenAPI());
            EXPECT_EQ(e.description(), notOpenAPIText);
        }
    }
    // YAML, and other text that is not JSON, get the reader's error, not notOpenAPI.
    for (const char* text : {"openapi: 3.0.0\npaths: {}\n", "\"openapi\"", "", "{\"openapi\": 3,"}) {
        EXPECT_THROW(OpenAPIImport::importDocument(text), LooseJSON::ParseError) << text;
    }
    // Checks the wording alone; the loop above already checks that YAML text throws.
    try {
        OpenAPIImport::importDocument("openapi: 3.0.0\n");
    } catch (const LooseJSON::ParseError& e) {
        EXPECT_NE(e.description().find("valid JSON"), std::string::npos) << e.description();
    }

    // The marker's type does not matter; empty paths give an empty collection with every default.
    auto c = OpenAPIImport::importDocument(R"({"swagger": 2, "paths": {}})");
    EXPECT_EQ(c.name, "OpenAPI Import");
    EXPECT_TRUE(c.items.empty());
    EXPECT_EQ(c.baseURL, "https://example.com");
    EXPECT_EQ(c.notes, "");
    EXPECT_TRUE(c.variables.empty());
    EXPECT_EQ(c.auth, Auth::none());
    EXPECT_EQ(c.icon, "square.stack.3d.up.fill");
    EXPECT_EQ(c.color, "indigo");

    // OpenAPI 3.1 documents of webhooks or components alone have no paths: no requests.
    auto hooks = OpenAPIImport::importDocument(R"({"openapi": "3.1.0", "info": {"title": "Hooks", "description": "d"},
        "webhooks": {"newPet": {"post": {}}}})");
    EXPECT_EQ(hooks.name, "Hooks");
    EXPECT_EQ(hooks.notes, "d");
    EXPECT_TRUE(hooks.items.empty());
    EXPECT_NO_THROW(OpenAPIImport::importDocument(R"({"openapi": "3.1.0", "components": {}})"));

    // An empty title is still a title and is kept. The default name is for an "info" that cannot
    // be read, such as the string "x".
    EXPECT_EQ(importJSON(document(JSON::object(), {{"info", {{"title", ""}}}})).name, "");
    EXPECT_EQ(importJSON(document(JSON::object(), {{"info", "x"}})).name, "OpenAPI Import");
}

TEST(OpenAPIImport, UTF16AndUTF32Documents) {
    const std::string document = "{\"openapi\": \"3.0.0\", \"info\": {\"title\": \"\u00C5pen \U0001F4D6\"}, "
                                 "\"paths\": {\"/b\u00E6r\": {\"get\": {}}}}";
    for (const auto& encoding : test::unicodeEncodings) {
        for (bool bom : {true, false}) {
            auto c = OpenAPIImport::importDocument(test::encoded(document, encoding, bom));
            EXPECT_EQ(c.name, "\u00C5pen \U0001F4D6") << encoding.name << bom;
            ASSERT_EQ(c.items.size(), 1u) << encoding.name << bom;
            EXPECT_EQ(c.items[0].request()->url, "/b\u00E6r") << encoding.name << bom;
        }
    }
    // Converted text that is no OpenAPI document still fails the recognition.
    EXPECT_THROW(OpenAPIImport::importDocument(test::encoded(R"({"paths": {}})", test::unicodeEncodings[1], true)),
        OpenAPIImport::ImportError);
}

TEST(OpenAPIImport, BaseURL) {
    // The extra members join a document with empty paths, so the base URL is the sole thing that
    // varies between cases.
    struct Case {
        JSON extra;
        std::string expected;
    };
    // The first server's "url" comes first, then host with basePath, then the default. In the
    // first case "region" has the default "eu" but "version" has just an enum, so
    // "/{region}/{version}/items" becomes "/eu/{version}/items". Substitution covers repeated
    // names, and the number 8080 is written as text. The first scheme listed wins, and https
    // stands in when schemes are missing or not all strings. A basePath without a host is ignored,
    // and one junk entry discards the whole server list.
    const std::vector<Case> cases{
        {{{"servers", JSON::array({{{"url", "/{region}/{version}/items"}, {"variables", {{"region", {{"default", "eu"}}}, {"version", {{"enum", {"v1"}}}}}}},
              {{"url", "https://second"}}})}},
            "/eu/{version}/items"},
        {{{"servers", JSON::array({{{"url", "https://{host}:{port}/{host}"}, {"variables", {{"host", {{"default", "h"}}}, {"port", {{"default", 8080}}}}}}})}},
            "https://h:8080/h"},
        // Variables that are not all objects are not applied.
        {{{"servers", JSON::array({{{"url", "https://{a}/{b}"}, {"variables", {{"a", {{"default", "x"}}}, {"b", "y"}}}}})}}, "https://{a}/{b}"},
        {{{"host", "api"}, {"basePath", "/v2"}, {"schemes", {"http", "https"}}}, "http://api/v2"},
        {{{"host", "api"}, {"basePath", "/v2"}}, "https://api/v2"},
        {{{"host", "api"}, {"schemes", {1, "http"}}}, "https://api"},
        {{{"host", "api"}, {"basePath", "/v2"}, {"servers", JSON::array({{{"url", "https://first"}}})}}, "https://first"},
        {{{"basePath", "/v2"}}, "https://example.com"},
        {{{"servers", JSON::array({{{"description", "no url"}}})}, {"host", "fallback"}}, "https://fallback"},
        {{{"servers", JSON::array({"junk", {{"url", "https://x"}}})}}, "https://example.com"},
        {{{"servers", JSON::array({{{"url", "/v1/"}}})}}, "/v1/"},
    };
    for (const auto& c : cases) EXPECT_EQ(importJSON(document(JSON::object(), c.extra)).baseURL, c.expected) << c.extra;
}

TEST(OpenAPIImport, BaseURLPastItsBound) {
    // The URL doubles per variable: 13 of them give 2^16 bytes. That is the bound exactly; one
    // byte more is refused, with no collection, and so is the 1 kB document whose URL would be
    // 512 MB.
    std::string atTheBound = importJSON(doublingServer("{v00}", 13)).baseURL;
    EXPECT_EQ(atTheBound.size(), std::size_t{1} << 16);
    EXPECT_TRUE(atTheBound == std::string(std::size_t{1} << 16, 'x'));
    const std::vector<JSON> refused{doublingServer("h{v00}", 13), doublingServer("https://{v00}", 29),
        document(JSON::object(), {{"servers", JSON::array({{{"url", std::string(65537, 'u')}}})}}),
        document(JSON::object(), {{"host", std::string(65536, 'h')}})};
    for (const auto& doc : refused) {
        expectRefused(doc, OpenAPIImport::ImportError::baseURLTooLong(),
            "This document's server URL would be longer than 64 KiB once its variables are filled in, so it is not imported.");
    }
}

TEST(OpenAPIImport, BodiesPastTheirBound) {
    // A fan-out schema (ten properties over eight levels) under 2,000 operations: some 575 MB
    // of bodies from 230 kB. The import stops when its bodies would pass 64 MiB together.
    const JSON components = fanOutComponents();
    // A document's own example is measured before it is written: 500 levels deep, each of its
    // 70,000 numbers is written on a line of 1,000 spaces.
    JSON deep = JSON::array();
    for (int i = 0; i < 70'000; ++i) deep.push_back(1);
    for (int i = 0; i < 500; ++i) deep = JSON::array({deep});
    const std::vector<JSON> refused{document(postOperations(2000, {{"application/json", fanOutBody}}), components),
        document(postOperations(2000, {{"multipart/form-data", fanOutBody}}), components),
        document(postOperations(1, {{"application/json", {{"example", deep}}}})),
        document(postOperations(1, {{"application/json", {{"schema", {{"example", deep}}}}}}))};
    for (const auto& doc : refused) {
        expectRefused(doc, OpenAPIImport::ImportError::bodiesTooLarge(),
            "This document's sample request bodies would take more than 64 MiB together, so it is not imported.");
    }
    // Below the bound the same bodies are all there.
    auto c = importJSON(document(postOperations(20, {{"application/json", fanOutBody}}), components));
    auto requests = Tree::allRequests(c.items);
    ASSERT_EQ(requests.size(), 20u);
    for (const auto& r : requests) EXPECT_EQ(r.body.raw, requests[0].body.raw);
    EXPECT_GT(requests[0].body.raw.size(), std::size_t{100'000});
}

TEST(OpenAPIImport, SmallerLimitsTripTheSameChecks) {
    // Limits a sixty-fourth of the defaults and less: documents that import whole by default
    // meet the same errors, naming the smaller figures, and a body is cut at the smaller size.
    const OpenAPIImport::Limits small{.baseURL = 1024, .sampleText = 16 * 1024, .bodiesText = 256 * 1024};
    struct Case {
        const char* what;
        JSON doc;
        std::optional<OpenAPIImport::ImportError> refused;
        std::string description;
    };
    const std::vector<Case> cases{
        {"a base URL of 2 KiB", doublingServer("{v00}", 8), OpenAPIImport::ImportError::baseURLTooLong(1024),
            "This document's server URL would be longer than 1 KiB once its variables are filled in, so it is not "
            "imported."},
        {"40 bodies of 16 KiB", document(postOperations(40, {{"application/json", fanOutBody}}), fanOutComponents()),
            OpenAPIImport::ImportError::bodiesTooLarge(256 * 1024),
            "This document's sample request bodies would take more than 256 KiB together, so it is not imported."},
        {"one body cut", document(postOperations(1, {{"application/json", fanOutBody}}), fanOutComponents()),
            std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        APICollection whole = importJSON(c.doc);
        if (c.refused) {
            expectRefused(c.doc, *c.refused, c.description, small);
            continue;
        }
        std::string full = Tree::allRequests(whole.items).at(0).body.raw;
        std::string cut = Tree::allRequests(importJSON(c.doc, small).items).at(0).body.raw;
        EXPECT_GT(full.size(), std::size_t{100'000});
        EXPECT_LE(cut.size(), small.sampleText);
        EXPECT_GT(cut.size(), small.sampleText - 1024);
        // Still JSON, the members first by name kept whole, the last ones left out.
        JSON sampled = JSON::parse(cut);
        const JSON fullJSON = JSON::parse(full);
        const auto first = "/p0/p0/p0/p0"_json_pointer;
        EXPECT_TRUE(sampled.at(first) == fullJSON.at(first));
        EXPECT_TRUE(fullJSON.contains("p9"));
        EXPECT_FALSE(sampled.contains("p9"));
    }
    EXPECT_EQ(importJSON(doublingServer("{v00}", 8)).baseURL, std::string(2048, 'x'));
}

// Checks which members of a path item become requests, the order they come in, and how each gets
// its name and URL.
TEST(OpenAPIImport, OperationsOrderNamesAndURLs) {
    JSON op = JSON::object();
    auto c = importJSON(document({{"/b", {{"get", op}}}, {"/a/{id}", {{"get", op}}}, {"/A", {{"get", op}}},
        {"/m", {{"head", op}, {"trace", op}, {"delete", op}, {"patch", op}, {"options", op}, {"get", op}, {"put", op}, {"post", op},
                   {"summary", "not an operation"}, {"servers", JSON::array()}}},
        {"/skipped", "not a path item"}, {"/x", {{"get", "not an operation"}}}}));
    // Paths come in byte order, so "/A" precedes "/a/{id}". Within a path the methods follow a
    // fixed order, GET first and OPTIONS last, not the alphabetical order of the JSON keys.
    // "trace", non-object operations and other path item members give nothing.
    EXPECT_EQ(requestNames(c.items), (std::vector<std::string>{"GET /A", "GET /a/{id}", "GET /b", "GET /m", "POST /m", "PUT /m",
                                         "PATCH /m", "DELETE /m", "HEAD /m", "OPTIONS /m"}));

    // Declaring the path parameter is what turns {petId} into the variable {{petId}}. Without the
    // declaration the same path keeps its single braces, as the last check of this group shows.
    JSON petParam = {{"name", "petId"}, {"in", "path"}, {"required", true}};
    auto declared = onlyRequest(document({{"/pets/{petId}", {{"get", {{"parameters", {petParam}}}}}}}));
    EXPECT_EQ(declared.name, "GET /pets/{petId}");
    EXPECT_EQ(declared.url, "/pets/{{petId}}");
    EXPECT_EQ(declared.method, HTTPMethod::get);
    // An imported request carries the default authorisation, even though no scheme is declared
    // here. Authorisation read from the document is set on the collection.
    EXPECT_EQ(declared.auth, Auth::requestDefault());
    EXPECT_TRUE(declared.followRedirects);
    EXPECT_EQ(declared.timeout, 30);
    EXPECT_EQ(declared.body, RequestBody{});
    EXPECT_EQ(onlyRequest(document({{"/pets/{petId}", {{"get", op}}}})).url, "/pets/{petId}");

    // The name comes from the summary, then the operationId, then method and path. A summary that
    // is present but empty still wins, so the last case gives "" and not "op".
    auto named = onlyRequest(document({{"/p", {{"post", {{"summary", "Sum"}, {"operationId", "op"}, {"description", "Notes"}}}}}}));
    EXPECT_EQ(named.name, "Sum");
    EXPECT_EQ(named.notes, "Notes");
    EXPECT_EQ(onlyRequest(document({{"/p", {{"post", {{"operationId", "op"}}}}}})).name, "op");
    EXPECT_EQ(onlyRequest(document({{"/p", {{"post", {{"summary", ""}, {"operationId", "op"}}}}}})).name, "");
}

TEST(OpenAPIImport, ParametersAtBothLevels) {
    JSON pathItem = {{"parameters", JSON::array({{{"name", "id"}, {"in", "path"}}, {{"name", "q"}, {"in", "query"}, {"example", "path-level"}},
                                       {{"name", "h"}, {"in", "header"}, {"example", "kept"}}})},
        {"get", {{"parameters", JSON::array({{{"name", "id"}, {"in", "path"}, {"required", true}},
                                     {{"name", "q"}, {"in", "query"}, {"example", "op-level"}, {"required", true}},
                                     {{"$ref", "#/components/parameters/X"}}, {{"name", "id"}, {"in", "query"}}})}}}};
    auto r = onlyRequest(document({{"/items/{id}/{id}", pathItem}}));
    // Declared twice: each occurrence becomes a variable once.
    EXPECT_EQ(r.url, "/items/{{id}}/{{id}}");
    EXPECT_EQ(rows(r.query), (std::vector<Row>{{"q", "op-level", true}, {"id", "", false}}));
    EXPECT_EQ(rows(r.headers), (std::vector<Row>{{"h", "kept", false}}));

    // A parameter declared twice at the same level still gives one placeholder per occurrence.
    JSON twice = {{"get", {{"parameters", JSON::array({{{"name", "id"}, {"in", "path"}}, {{"name", "id"}, {"in", "path"}}})}}}};
    EXPECT_EQ(onlyRequest(document({{"/a/{id}", twice}})).url, "/a/{{id}}");
    // An entry that cannot be read is skipped alone, at either level; the rest of its list is kept.
    JSON mixed = {{"parameters", JSON::array({"junk", {{"name", "h"}, {"in", "header"}}, nullptr})},
        {"get", {{"parameters", JSON::array({5, {{"name", "id"}, {"in", "path"}}, JSON::array(), {{"name", "q"}, {"in", "query"}}})}}}};
    auto kept = onlyRequest(document({{"/p/{id}", mixed}}));
    EXPECT_EQ(kept.url, "/p/{{id}}");
    EXPECT_EQ(rows(kept.query), (std::vector<Row>{{"q", "", false}}));
    EXPECT_EQ(rows(kept.headers), (std::vector<Row>{{"h", "", false}}));
    EXPECT_EQ(onlyRequest(document({{"/p/{id}", {{"get", JSON::parse(R"({"parameters":[5,{"name":"id","in":"path"}]})")}}}})).url,
        "/p/{{id}}");
}

TEST(OpenAPIImport, LongParameterListsMerge) {
    // 40,000 parameters on the path item and 40,000 on the operation, every other one
    // redeclaring a path item's: the path item's that stay come first, in order, then the
    // operation's own. Parameters of the same name in another location both stay.
    const int n = 40'000;
    JSON pathLevel = JSON::array(), own = JSON::array();
    for (int i = 0; i < n; ++i) {
        pathLevel.push_back({{"name", "p" + std::to_string(i)}, {"in", "query"}, {"example", "path"}});
        if (i % 2 == 0) own.push_back({{"name", "p" + std::to_string(i)}, {"in", "query"}, {"example", "op"}});
        else own.push_back({{"name", "p" + std::to_string(i)}, {"in", "header"}});
    }
    pathLevel.push_back({{"name", "id"}, {"in", "path"}});
    auto r = onlyRequest(document({{"/x/{id}", {{"parameters", pathLevel}, {"get", {{"parameters", own}}}}}}));
    EXPECT_EQ(r.url, "/x/{{id}}");
    ASSERT_EQ(r.query.size(), std::size_t(n));
    ASSERT_EQ(r.headers.size(), std::size_t(n / 2));
    auto query = rows(r.query);
    EXPECT_EQ(query[0], (Row{"p1", "path", false}));
    EXPECT_EQ(query[n / 2 - 1], (Row{"p" + std::to_string(n - 1), "path", false}));
    EXPECT_EQ(query[n / 2], (Row{"p0", "op", false}));
    EXPECT_EQ(query[n - 1], (Row{"p" + std::to_string(n - 2), "op", false}));
}

TEST(OpenAPIImport, PathParametersFillTheURLOnceEach) {
    struct Case {
        const char* path;
        JSON names;
        const char* url;
    };
    const std::vector<Case> cases{
        {"/{a}/{b}/{a}", {"a", "b"}, "/{{a}}/{{b}}/{{a}}"},
        {"/{a}{b}/{c}", {"b"}, "/{a}{{b}}/{c}"},
        {"/{}/{x", {"", "x"}, "/{{}}/{x"},
        // Names that hold braces: the one declared first wins where two could stand.
        {"/{a}b}", {"a}b", "a"}, "/{{a}b}}"},
        {"/{a}b}", {"a", "a}b"}, "/{{a}}b}"},
        {"/{{x}}", {"{x"}, "/{{{x}}}"},
    };
    for (const auto& c : cases) {
        JSON parameters = JSON::array();
        for (const auto& name : c.names) parameters.push_back({{"name", name}, {"in", "path"}});
        EXPECT_EQ(onlyRequest(document({{c.path, {{"get", {{"parameters", parameters}}}}}})).url, c.url) << c.path;
    }
}

TEST(OpenAPIImport, ParameterValues) {
    // Holds a parameter without its name and location, which the loop adds, and the rows expected
    // from it.
    struct Case {
        JSON parameter;
        std::vector<Row> query;
    };
    // The value comes from "example", then the schema's default, then the parameter's own default,
    // which is where Swagger 2.0 puts it. With example 5 and schema default 10 the row holds "5".
    // A null example still counts as present, so it gives "" and hides the default 3. A true value
    // is written as "1", and a "required" that is not a boolean leaves the row disabled.
    const std::vector<Case> cases{
        {{{"example", 5}, {"schema", {{"default", 10}}}}, {{"p", "5", false}}},
        {{{"schema", {{"default", 10}}}}, {{"p", "10", false}}},
        {{{"default", true}}, {{"p", "1", false}}},
        {{{"schema", {{"type", "string"}}}, {"default", "sw"}}, {{"p", "sw", false}}},
        {JSON::object(), {{"p", "", false}}},
        {{{"required", true}, {"example", "x"}}, {{"p", "x", true}}},
        {{{"required", "yes"}}, {{"p", "", false}}},
        {{{"example", nullptr}, {"default", 3}}, {{"p", "", false}}},
        {{{"example", 1.25}}, {{"p", "1.25", false}}},
    };
    for (const auto& c : cases) {
        JSON p = c.parameter;
        p["name"] = "p";
        p["in"] = "query";
        EXPECT_EQ(rows(onlyRequest(document({{"/x", {{"get", {{"parameters", {p}}}}}}})).query), c.query) << p;
    }
    // Cookie, Swagger formData and body parameters, and case variants, give no rows.
    JSON others = JSON::array({{{"name", "c"}, {"in", "cookie"}}, {{"name", "f"}, {"in", "formData"}}, {{"name", "b"}, {"in", "body"}},
        {{"name", "Q"}, {"in", "Query"}}, {{"name", 5}, {"in", "query"}}, {{"name", "n"}}});
    auto r = onlyRequest(document({{"/x", {{"get", {{"parameters", others}}}}}}));
    // The entry with the number 5 as its name and the entry without a location give nothing
    // either.
    EXPECT_TRUE(r.query.empty());
    EXPECT_TRUE(r.headers.empty());
}

TEST(OpenAPIImport, RequestBodies) {
    // The JSON media type supplies a ready example, while the form one has just a schema, so its
    // values must be generated from the property types.
    JSON jsonMedia = {{"example", {{"a", 1}}}};
    JSON formMedia = {{"schema", {{"properties", {{"f", {{"type", "string"}}}}}}}};
    auto body = [&](JSON content) {
        return onlyRequest(document({{"/x", {{"post", {{"requestBody", {{"content", content}}}}}}}})).body;
    };
    // JSON wins when a form is offered as well, and the form rows stay empty: one body kind is
    // filled, not both.
    auto both = body({{"multipart/form-data", formMedia}, {"application/json", jsonMedia}});
    EXPECT_EQ(both.kind, BodyKind::json);
    // Parsing the raw text keeps the check independent of how the generated JSON is indented.
    EXPECT_EQ(JSON::parse(both.raw), (JSON{{"a", 1}}));
    EXPECT_TRUE(both.form.empty());
    EXPECT_EQ(body({{"text/plain", jsonMedia}}), RequestBody{});
    // The media type must match exactly; with a charset parameter it is not recognised and the
    // request gets no body.
    EXPECT_EQ(body({{"application/json; charset=utf-8", jsonMedia}}).kind, BodyKind::none);
    // A media type whose value is not an object is passed over, so the choice moves on to the
    // forms, where URL-encoded comes before multipart.
    auto url = body({{"application/json", "not an object"}, {"application/x-www-form-urlencoded", formMedia}, {"multipart/form-data", formMedia}});
    EXPECT_EQ(url.kind, BodyKind::formURLEncoded);
    EXPECT_EQ(url.raw, "");
    // The property has a type but no example, so the type's name "string" serves as the sample
    // value.
    EXPECT_EQ(rows(url.form), (std::vector<Row>{{"f", "string", true}}));
    EXPECT_EQ(body({{"multipart/form-data", formMedia}}).kind, BodyKind::multipart);
    // A referenced request body is not followed.
    auto ref = onlyRequest(document({{"/x", {{"post", {{"requestBody", {{"$ref", "#/components/requestBodies/B"}}}}}}}},
        {{"components", {{"requestBodies", {{"B", {{"content", {{"application/json", jsonMedia}}}}}}}}}}));
    // Component B exists and holds a JSON example, so following the reference would give
    // BodyKind::json here.
    EXPECT_EQ(ref.body.kind, BodyKind::none);
}

TEST(OpenAPIImport, GroupingByTag) {
    // The braces matter at the call sites: op({"pets"}) makes an array of one tag, while
    // op("pets") makes a plain string, which counts as no tag.
    auto op = [](JSON tags) { return JSON{{"tags", tags}}; };
    // Folders appear when the operations fall into more than one group. A single shared tag leaves
    // the requests at the top level, and so does a document where no operation has a tag.
    auto flat = importJSON(document({{"/a", {{"get", op({"pets"})}}}, {"/b", {{"get", op({"pets"})}}}}));
    EXPECT_EQ(flat.items.size(), 2u);
    EXPECT_TRUE(flat.items[0].isRequest());

    auto untagged = importJSON(document({{"/a", {{"get", JSON::object()}}}, {"/b", {{"get", op(JSON::array())}}}}));
    EXPECT_EQ(untagged.items.size(), 2u);
    EXPECT_TRUE(untagged.items[1].isRequest());

    auto grouped = importJSON(document({{"/b", {{"get", op({"store"})}, {"post", op({"pets", "store"})}}},
        {"/a", {{"get", op({"pets"})}, {"put", op("pets")}, {"delete", op({1})}}}, {"/c", {{"get", op({"store"})}}}}));
    // The checks below index three folders, so a wrong count has to stop the test here.
    ASSERT_EQ(grouped.items.size(), 3u);
    std::vector<std::string> folders;
    for (const auto& item : grouped.items) folders.push_back(item.folder()->name);
    // "/a" comes first: pets, then the untagged operations, then store from "/b".
    EXPECT_EQ(folders, (std::vector<std::string>{"pets", "Other", "store"}));
    // An operation goes by its first tag alone. "POST /b" is tagged pets and store, so it joins
    // the pets folder opened by "/a" and is not repeated under store.
    EXPECT_EQ(requestNames(grouped.items[0].folder()->items), (std::vector<std::string>{"GET /a", "POST /b"}));
    // A string in place of the tag list and a list holding the number 1 both count as untagged.
    EXPECT_EQ(requestNames(grouped.items[1].folder()->items), (std::vector<std::string>{"PUT /a", "DELETE /a"}));
    EXPECT_EQ(requestNames(grouped.items[2].folder()->items), (std::vector<std::string>{"GET /b", "GET /c"}));
}

TEST(OpenAPIImport, SecuritySchemes) {
    // Returns the collection's authorisation for the given schemes. The Swagger form is built by
    // hand because document() writes an "openapi" marker, and its schemes sit at the root instead
    // of under "components".
    auto authOf = [](JSON schemes, bool swagger = false) {
        JSON doc = swagger ? JSON{{"swagger", "2.0"}, {"paths", JSON::object()}, {"securityDefinitions", schemes}}
                           : document(JSON::object(), {{"components", {{"securitySchemes", schemes}}}});
        return importJSON(doc).auth;
    };
    // Starts from Auth::none() and changes just the kind, so each expected value also requires the
    // importer to leave unrelated fields at their defaults.
    auto placeholders = [](AuthKind kind) {
        Auth a = Auth::none();
        a.kind = kind;
        return a;
    };

    Auth bearer = placeholders(AuthKind::bearer);
    bearer.token = "{{token}}";
    // Schemes are tried by name, so "a_bearer" is taken before "b_key". The HTTP scheme name is
    // compared without regard to case, as "BASIC" below confirms.
    EXPECT_EQ(authOf({{"b_key", {{"type", "apiKey"}}}, {"a_bearer", {{"type", "http"}, {"scheme", "Bearer"}}}}), bearer);
    EXPECT_EQ(authOf({{"d", {{"type", "http"}, {"scheme", "Digest"}}}}), Auth::none());

    Auth basic = placeholders(AuthKind::basic);
    basic.username = "{{username}}";
    basic.password = "{{password}}";
    EXPECT_EQ(authOf({{"b", {{"type", "http"}, {"scheme", "BASIC"}}}}), basic);
    EXPECT_EQ(authOf({{"b", {{"type", "basic"}}}}, true), basic);

    Auth query = placeholders(AuthKind::apiKey);
    query.apiKeyName = "key";
    query.apiKeyValue = "{{apiKey}}";
    query.apiKeyIn = APIKeyLocation::query;
    EXPECT_EQ(authOf({{"k", {{"type", "apiKey"}, {"in", "query"}, {"name", "key"}}}}), query);
    // The scheme gives no name, so apiKeyName keeps its default here, unlike the query case above.
    Auth header = placeholders(AuthKind::apiKey);
    header.apiKeyValue = "{{apiKey}}";
    EXPECT_EQ(authOf({{"k", {{"type", "apiKey"}, {"in", "header"}}}}), header);
    // A cookie key is sent in the Cookie header.
    Auth cookie = placeholders(AuthKind::apiKey);
    // The scheme's own name moves into the value, so "session" becomes "session={{apiKey}}".
    cookie.apiKeyName = "Cookie";
    cookie.apiKeyValue = "session={{apiKey}}";
    EXPECT_EQ(authOf({{"k", {{"type", "apiKey"}, {"in", "cookie"}, {"name", "session"}}}}), cookie);

    // Passed over: other types, empty flows; then the next scheme by name.
    EXPECT_EQ(authOf({{"a", {{"type", "openIdConnect"}}}, {"b", {{"type", "oauth2"}, {"flows", JSON::object()}}},
                  {"c", {{"type", "mutualTLS"}}}, {"d", {{"type", "http"}, {"scheme", "bearer"}}}}),
        bearer);
    // Malformed securitySchemes does not fall back to securityDefinitions.
    JSON doc = document(JSON::object(), {{"components", {{"securitySchemes", {{"a", "junk"}}}}},
                                            {"securityDefinitions", {{"b", {{"type", "basic"}}}}}});
    // "b" would give basic if it were reached, but the unreadable components still block the way
    // to it.
    EXPECT_EQ(importJSON(doc).auth, Auth::none());
    // Without components, Swagger's definitions apply even in a 3.x document.
    EXPECT_EQ(importJSON(document(JSON::object(), {{"securityDefinitions", {{"b", {{"type", "basic"}}}}}})).auth, basic);
    // Security requirements are not read.
    EXPECT_EQ(authOf({{"z", {{"type", "basic"}}}, {"a", {{"type", "http"}, {"scheme", "bearer"}}}}), bearer);
}

TEST(OpenAPIImport, OAuth2Flows) {
    // The temporary Document lives until the end of this full expression, so the node from root()
    // must not be used after the call.
    auto config = [](JSON scheme) { return OpenAPIImport::oauth2(LooseJSON::Document(scheme.dump()).root()); };
    auto flows = [&](JSON f) { return config({{"type", "oauth2"}, {"flows", f}}); };
    // The keys are the scope names and the values are descriptions. Only the names reach the
    // settings, joined by a space in key order.
    JSON scopes = {{"write:pets", "w"}, {"read:pets", "r"}};

    // Client credentials are preferred to the implicit flow. The chosen flow does not borrow the
    // other one's authorisation URL, so authURL stays empty.
    auto cc = flows({{"implicit", {{"authorizationUrl", "https://a/auth"}}}, {"clientCredentials", {{"tokenUrl", "https://a/token"}, {"scopes", scopes}}}});
    ASSERT_TRUE(cc);
    EXPECT_EQ(cc->grant, OAuth2Grant::clientCredentials);
    EXPECT_EQ(cc->tokenURL, "https://a/token");
    EXPECT_EQ(cc->authURL, "");
    EXPECT_EQ(cc->clientID, "{{clientId}}");
    EXPECT_EQ(cc->clientSecret, "{{clientSecret}}");
    EXPECT_EQ(cc->scope, "read:pets write:pets");

    // The authorisation code flow is preferred to password. It relies on PKCE, so no client secret
    // placeholder is filled in.
    auto code = flows({{"password", {{"tokenUrl", "https://a/pw"}}}, {"authorizationCode", {{"authorizationUrl", "https://a/auth"}, {"tokenUrl", "https://a/token"}}}});
    EXPECT_EQ(code->grant, OAuth2Grant::authorizationCode);
    EXPECT_EQ(code->authURL, "https://a/auth");
    EXPECT_EQ(code->tokenURL, "https://a/token");
    EXPECT_EQ(code->clientSecret, "");
    EXPECT_TRUE(code->usePKCE);
    EXPECT_EQ(code->scope, "");

    auto pw = flows({{"password", {{"tokenUrl", "https://a/pw"}}}});
    EXPECT_EQ(pw->grant, OAuth2Grant::password);
    EXPECT_EQ(pw->username, "{{username}}");
    EXPECT_EQ(pw->password, "{{password}}");
    EXPECT_EQ(pw->clientSecret, "{{clientSecret}}");

    // The implicit flow is imported as an authorisation code grant with PKCE. It has no token URL
    // of its own, so the refresh URL takes that place, and without one the token URL stays empty.
    auto implicit = flows({{"implicit", {{"authorizationUrl", "https://a/auth"}, {"refreshUrl", "https://a/refresh"}}}});
    EXPECT_EQ(implicit->grant, OAuth2Grant::authorizationCode);
    EXPECT_TRUE(implicit->usePKCE);
    EXPECT_EQ(implicit->tokenURL, "https://a/refresh");
    EXPECT_EQ(flows({{"implicit", {{"authorizationUrl", "https://a/auth"}}}})->tokenURL, "");
    // Another flow's refresh URL serves when the chosen one has none.
    EXPECT_EQ(flows({{"authorizationCode", {{"tokenUrl", ""}}}, {"password", {{"refreshUrl", "https://a/r2"}}}})->tokenURL, "https://a/r2");

    // Defaults that no flow changes.
    EXPECT_EQ(cc->clientAuth, OAuth2ClientAuth::basicHeader);
    EXPECT_EQ(cc->placement, OAuth2TokenPlacement::header);
    EXPECT_EQ(cc->headerPrefix, "Bearer");
    EXPECT_EQ(cc->queryParamName, "access_token");
    EXPECT_EQ(cc->redirectURI, "");
    EXPECT_FALSE(cc->useIDToken);

    // No settings result when there is no flow, when the flow's name is not known, when the type
    // is missing, or when an oauth2 scheme has neither "flows" nor "flow".
    EXPECT_FALSE(flows(JSON::object()));
    EXPECT_FALSE(flows({{"deviceCode", JSON::object()}}));
    EXPECT_FALSE(config(JSON::object()));
    EXPECT_FALSE(config({{"type", "oauth2"}}));

    // Swagger 2.0.
    auto app = config({{"type", "oauth2"}, {"flow", "application"}, {"tokenUrl", "https://a/token"}, {"scopes", scopes}});
    // Swagger 2.0 has one "flow" string with the URLs beside it. Its "application" corresponds to
    // client credentials and its "accessCode" to authorisation code.
    EXPECT_EQ(app->grant, OAuth2Grant::clientCredentials);
    EXPECT_EQ(app->tokenURL, "https://a/token");
    EXPECT_EQ(app->clientID, "{{clientId}}");
    EXPECT_EQ(app->clientSecret, "{{clientSecret}}");
    EXPECT_EQ(app->scope, "read:pets write:pets");
    auto access = config({{"type", "oauth2"}, {"flow", "accessCode"}, {"authorizationUrl", "https://a/auth"}, {"refreshUrl", "https://r"}});
    EXPECT_EQ(access->grant, OAuth2Grant::authorizationCode);
    EXPECT_EQ(access->authURL, "https://a/auth");
    // In the Swagger form the refresh URL does not stand in for a missing token URL, unlike in the
    // 3.x flows above.
    EXPECT_EQ(access->tokenURL, "");
    EXPECT_EQ(access->clientSecret, "");
    // A known flow name is enough; missing URLs do not make the scheme unusable.
    EXPECT_EQ(config({{"type", "oauth2"}, {"flow", "password"}})->username, "{{username}}");
    EXPECT_EQ(config({{"type", "oauth2"}, {"flow", "implicit"}})->grant, OAuth2Grant::authorizationCode);
    EXPECT_FALSE(config({{"type", "oauth2"}, {"flow", "other"}}));

    // The collection's authorisation carries the settings.
    auto c = importJSON(document(JSON::object(), {{"components", {{"securitySchemes", {{"o", {{"type", "oauth2"}, {"flows", {{"password", JSON::object()}}}}}}}}}}));
    EXPECT_EQ(c.auth.kind, AuthKind::oauth2);
    // The next line dereferences the settings, so the test must stop if they are absent.
    ASSERT_TRUE(c.auth.oauth2);
    EXPECT_EQ(c.auth.oauth2->grant, OAuth2Grant::password);
    EXPECT_EQ(c.auth.apiKeyName, "X-API-Key");
    EXPECT_EQ(c.auth.token, "");
}
