/*
 * Runs PostmanFormat's importer over small JSON documents and compares the model values that come
 * out: collections, environments, requests, URLs, bodies, auth and the errors for refused input.
 * Most tests build a document, pass it through importCollection or importRequest, and compare key,
 * value and enabled flag through rows(), which leaves out the random ids. The last two tests go
 * the other way round: they export a model, import the result and compare it with an expectation.
 * For the large one, expectedRoundTrip computes that expectation by applying the losses of the
 * file format to the original, and withoutIDs then blanks the ids on both sides. A change to what
 * the exporter writes or the importer reads therefore has to be mirrored in those expectation
 * helpers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support/RowsTestSupport.h"
#include "Support/UnicodeEncodings.h"
#include "Interchange/PostmanFormat.h"
#include "Platform/Text/Text.h"
#include "Support/ModelBuilders.h"

using namespace dovremark;
using JSON = nlohmann::json;

namespace {

// The expectation is non-fatal, so its message with the document text is logged first. If the
// result is an environment, std::get then throws std::bad_variant_access, which ends the calling
// test as a failure.
APICollection importCollection(const std::string& text) {
    auto imported = PostmanFormat::importFile(text);
    EXPECT_TRUE(std::holds_alternative<APICollection>(imported)) << text;
    return std::get<APICollection>(imported);
}

// Needed for string literals: both std::string and JSON convert implicitly from const char*, so
// without this exact match the call would be ambiguous. It also makes sure a literal is taken as
// document text and not wrapped as a JSON string value.
APICollection importCollection(const char* text) { return importCollection(std::string(text)); }
APICollection importCollection(const JSON& doc) { return importCollection(doc.dump()); }

// A collection holding one item whose "request" is `request`.
APIRequest importRequest(const JSON& request, const JSON& extra = JSON::object()) {
    JSON item = {{"name", "R"}, {"request", request}};
    item.update(extra);
    auto c = importCollection(JSON{{"info", JSON::object()}, {"item", JSON::array({item})}});
    EXPECT_EQ(c.items.size(), 1u);
    // Returns a copy, because request() points into the local collection, which is destroyed on
    // return.
    return *c.items[0].request();
}

using test::Row;
using test::rows;

using test::row;

// One entry of the list form of auth settings, where a setting is an object with "key" and "value"
// and not a member of its own.
JSON attr(std::string k, JSON v) { return JSON{{"key", k}, {"value", v}, {"type", "string"}}; }

} // namespace

TEST(PostmanImport, FormatCheck) {
    // "item" present whatever its value: a collection, even with null.
    auto c = importCollection(R"({"info": {}, "item": null})");
    EXPECT_EQ(c.name, "Imported Collection");
    EXPECT_TRUE(c.items.empty());
    EXPECT_EQ(c.auth, Auth::none());
    EXPECT_EQ(c.icon, "square.stack.3d.up.fill");
    EXPECT_EQ(c.color, "indigo");

    // "info" as a text makes the file an environment candidate.
    auto env = PostmanFormat::importFile(R"({"info": "x", "item": [], "name": 7, "values": []})");
    // With "info" a text, the "item" list no longer counts and the "name" and "values" pair
    // decides. The name 7 is enough to qualify as an environment, but it is not a text, so the
    // fallback name is used.
    ASSERT_TRUE(std::holds_alternative<APIEnvironment>(env));
    EXPECT_EQ(std::get<APIEnvironment>(env).name, "Imported Environment");
    // Both forms at once: a collection.
    EXPECT_TRUE(std::holds_alternative<APICollection>(
        PostmanFormat::importFile(R"({"info": {}, "item": [], "name": "E", "values": []})")));

    // Near misses, one per rule: an array at the top, "values" without "name", a text "info" with
    // no environment members, "values" that is an object and not an array, and an empty object.
    const char* notCollections[] = {R"([{"info": {}, "item": []}])", R"({"values": [{"key": "a"}]})",
        R"({"info": "x", "item": []})", R"({"name": "E", "values": {}})", "{}"};
    for (const char* text : notCollections) {
        try {
            // The failure on the following line is reached when nothing is thrown. An exception of
            // another type is not caught here and fails the test by itself.
            PostmanFormat::importFile(text);
            ADD_FAILURE() << text;
        } catch (const PostmanFormat::ImportError& e) {
            EXPECT_EQ(e, PostmanFormat::ImportError::notACollection());
            EXPECT_EQ(e.description(), "This file isn't a Postman collection (v2.x) or environment.");
        }
    }
    // Not JSON, and a lone scalar at the top: the reader's own error.
    for (const char* text : {"", "{\"info\": {}, \"item\": [", "\"text\"", "5", "null", "{\"a\": 01}"}) {
        // These inputs fail before the format check, so the error type differs from the loop
        // above: "{}" is readable but not a collection, while a lone 5 or a number with a leading
        // zero is refused by the reader.
        EXPECT_THROW(PostmanFormat::importFile(text), LooseJSON::ParseError) << text;
    }
}

TEST(PostmanImport, NestingDeeperThan512IsRefused) {
    // The four outer levels are the root object, the "item" array, the item object and the request
    // object. The brackets sit in "description", where an array is accepted and gives no notes, so
    // depth is the one thing that can make the import fail.
    auto nested = [](int depth) {
        return R"({"info": {}, "item": [{"name": "x", "request": {"description": )" + std::string(depth, '[') +
               std::string(depth, ']') + "}}]}";
    };
    // The document's own four levels plus the arrays.
    EXPECT_NO_THROW(PostmanFormat::importFile(nested(512 - 4)));
    try {
        // 600 arrays and the four outer levels make 604, well past the limit that the previous
        // call meets exactly with 508 + 4 = 512.
        PostmanFormat::importFile(nested(600));
        ADD_FAILURE();
    } catch (const LooseJSON::ParseError& e) {
        EXPECT_NE(e.description().find("deeper than 512 levels"), std::string::npos) << e.description();
    }
}

TEST(PostmanImport, Environment) {
    auto imported = PostmanFormat::importFile(R"({"name": "Staging", "values": [
        {"key": "a", "value": "1"}, {"key": "b", "value": 2, "enabled": false}, {"key": "c", "value": null, "enabled": "no"},
        {"value": "no key"}, "junk", {"key": 5}]})");
    auto env = std::get<APIEnvironment>(imported);
    EXPECT_EQ(env.name, "Staging");
    // Entries without a text "key" are dropped, which removes the last three. A number becomes its
    // text and null becomes an empty value. For c, "enabled" is the text "no" and not a boolean,
    // so the row stays enabled.
    EXPECT_EQ(rows(env.variables), (std::vector<Row>{{"a", "1", true}, {"b", "2", false}, {"c", "", true}}));
    EXPECT_NE(env.variables[0].id, env.variables[1].id);
}

TEST(PostmanImport, CollectionFieldsAndBaseURL) {
    auto c = importCollection(JSON{{"info", {{"name", "Shop"}, {"description", "Notes"}}}, {"item", JSON::array()},
        {"variable", JSON::array({{{"key", "base_url"}, {"value", "https://b"}, {"disabled", true}},
                         {{"key", "baseUrl"}, {"value", "https://a"}}, {{"key", "n"}, {"value", 1.5}}, "junk",
                         {{"value", "keyless"}}})}});
    EXPECT_EQ(c.name, "Shop");
    EXPECT_EQ(c.notes, "Notes");
    // The first match in order, enabled or not; the row stays among the variables.
    EXPECT_EQ(c.baseURL, "https://b");
    // The number 1.5 is stored as text, while "junk" and the entry without a key give no row. A
    // disabled variable is kept as a disabled row even though its value was chosen as the base
    // URL.
    EXPECT_EQ(rows(c.variables), (std::vector<Row>{{"base_url", "https://b", false}, {"baseUrl", "https://a", true}, {"n", "1.5", true}}));

    // A description given as an object is not read for the collection.
    auto d = importCollection(R"({"info": {"name": 5, "description": {"content": "x"}}, "item": [],
        "variable": [{"key": "host", "value": "h"}], "auth": {"type": "basic"}})");
    // A name that is not a text falls back to the default. "host" is the third variable name that
    // supplies the base URL, and an auth object with just a type still sets the kind.
    EXPECT_EQ(d.name, "Imported Collection");
    EXPECT_EQ(d.notes, "");
    EXPECT_EQ(d.baseURL, "h");
    EXPECT_EQ(d.auth.kind, AuthKind::basic);
}

TEST(PostmanImport, ItemsFoldersAndNames) {
    auto c = importCollection(R"({"info": {}, "item": [
        {"name": "Both", "item": [{"request": "https://x"}], "request": "https://ignored"},
        {"name": "Neither"},
        "junk",
        {"request": null},
        {"name": "Deep", "item": [{"name": "Inner", "item": []}]}]})");
    // Of five entries three remain: "Neither" has no "item" or "request" and "junk" is not an
    // object. An entry with both members becomes a folder and its own request is discarded. ASSERT
    // stops the test here because the lines below index into the list.
    ASSERT_EQ(c.items.size(), 3u);
    const Folder* both = c.items[0].folder();
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->name, "Both");
    ASSERT_EQ(both->items.size(), 1u);
    EXPECT_EQ(both->items[0].request()->name, "Untitled");
    EXPECT_EQ(both->items[0].request()->url, "https://x");
    // "request" present with any value: a request with the initial values.
    const APIRequest* bare = c.items[1].request();
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->name, "Untitled");
    EXPECT_EQ(bare->method, HTTPMethod::get);
    EXPECT_EQ(bare->auth, Auth::requestDefault());
    EXPECT_TRUE(bare->followRedirects);
    EXPECT_EQ(bare->timeout, 30);
    EXPECT_EQ(c.items[2].folder()->items[0].folder()->name, "Inner");
}

TEST(PostmanImport, RequestTextAndURLs) {
    auto r = importRequest("{{baseUrl}}/a?x=1&&y=2&=z");
    EXPECT_EQ(r.url, "{{baseUrl}}/a");
    EXPECT_EQ(r.method, HTTPMethod::get);
    // The query is split at "&", and the empty piece between the two ampersands gives no row. The
    // piece "=z" has nothing before its equals sign, so z is taken as the key.
    EXPECT_EQ(rows(r.query), (std::vector<Row>{{"x", "1", true}, {"y", "2", true}, {"z", "", true}}));

    struct Case {
        std::string text, url;
        std::vector<Row> query;
    };
    // Each request starts with the row keep=me, which shows when applyURL touches the rows: a URL
    // without "?" leaves them alone, while "/p?" replaces them with an empty list. A piece is
    // split at its first "=", so a=b=c gives the value "b=c". Nothing is percent-decoded, and here
    // a "#" after the "?" stays in the value.
    const std::vector<Case> cases{
        {"https://h/p", "https://h/p", {{"keep", "me", true}}},
        {"https://h/p?a=1", "https://h/p", {{"a", "1", true}}},
        {"/p?a&a=&a=b=c&=z&a==b", "/p", {{"a", "", true}, {"a", "", true}, {"a", "b=c", true}, {"z", "", true}, {"a", "=b", true}}},
        {"/p?%20=%41#frag&x", "/p", {{"%20", "%41#frag", true}, {"x", "", true}}},
        {"/p?", "/p", {}},
        // A piece that begins with "=": the rest is the key, the value is empty.
        {"/p?=z=w&==v&=", "/p", {{"z=w", "", true}, {"=v", "", true}, {"", "", true}}},
        {"?q=1?r", "", {{"q", "1?r", true}}},
    };
    for (const auto& c : cases) {
        APIRequest request;
        request.query = KeyValues({row("keep", "me")});
        PostmanFormat::applyURL(c.text, request, true);
        EXPECT_EQ(request.url, c.url) << c.text;
        EXPECT_EQ(rows(request.query), c.query) << c.text;
    }
    APIRequest dropped;
    dropped.query = KeyValues({row("keep", "me")});
    // With the last argument false the query is still cut from the URL, but its rows are thrown
    // away and the existing ones stay.
    PostmanFormat::applyURL("/p?a=1", dropped, false);
    EXPECT_EQ(dropped.url, "/p");
    EXPECT_EQ(rows(dropped.query), (std::vector<Row>{{"keep", "me", true}}));

    // A URL object: "raw" without its query, and the rows of "query" only.
    auto object = importRequest(JSON{{"url", {{"raw", "{{baseUrl}}/users?page=2"}}}});
    // A URL object is handled differently from a URL text: page=2 is cut from "raw" and gives no
    // row, since the object has its own "query" list. The plain text at the end of this test does
    // turn x=1 into a row.
    EXPECT_EQ(object.url, "{{baseUrl}}/users");
    EXPECT_TRUE(object.query.empty());
    auto parts = importRequest(JSON{{"url", {{"host", {"h"}}, {"path", {"a"}}, {"query", JSON::array({{{"key", "q"}, {"value", 1}, {"disabled", true}}})}}}});
    EXPECT_EQ(parts.url, "h/a");
    EXPECT_EQ(rows(parts.query), (std::vector<Row>{{"q", "1", false}}));
    EXPECT_EQ(importRequest(JSON{{"url", "/t?x=1"}}).query.size(), 1u);
}

TEST(PostmanImport, URLObjects) {
    struct Case {
        const char* what;
        JSON url;
        std::string expected;
    };
    // Host parts are joined with "." and path parts with "/", with a slash put before the path
    // unless it has one. In the row with segment objects, ["h", 5] gives "h.5", and the path of
    // {"value": "a"}, "b" and null gives "/a/b/", because null counts as an empty segment. An
    // empty path array still adds "/", whereas an empty path text adds nothing. Parts of the wrong
    // kind are skipped, and ":id" is kept as written and not replaced by its variable.
    const std::vector<Case> cases{
        // "raw" present: the parts are not read; the fragment stays after the query is cut.
        {"raw wins", {{"raw", "https://h.test/r?x=1"}, {"host", {"other"}}, {"path", {"p"}}}, "https://h.test/r"},
        {"raw with a fragment", {{"raw", "https://h.test/p?x=1&y=2#frag"}}, "https://h.test/p#frag"},
        {"a ? inside the fragment", {{"raw", "https://h.test/p#frag?x"}}, "https://h.test/p#frag?x"},
        {"raw empty", {{"raw", ""}, {"host", {"h"}}}, ""},
        // Without "raw" (or with one that is not a text), as the SDK writes the parts as text.
        {"all parts", {{"protocol", "https"}, {"host", {"api", "example", "com"}}, {"port", "8443"},
                          {"path", {"v1", "users", ":id"}}, {"hash", "top"}, {"variable", {{{"key", "id"}, {"value", "5"}}}}},
            "https://api.example.com:8443/v1/users/:id#top"},
        {"converter form", {{"host", {"{{baseUrl}}"}}, {"path", {"pet", "findByStatus"}}, {"query", JSON::array()}}, "{{baseUrl}}/pet/findByStatus"},
        {"texts", {{"host", "h.test"}, {"path", "/a/b"}}, "h.test/a/b"},
        {"path text without its slash", {{"host", "h.test"}, {"path", "a/b"}}, "h.test/a/b"},
        {"path of one slash", {{"host", "h"}, {"path", "/"}}, "h/"},
        {"empty path text", {{"host", "h"}, {"path", ""}}, "h"},
        {"empty path array", {{"host", {"h"}}, {"path", JSON::array()}}, "h/"},
        {"protocol with its separator, numeric port", {{"protocol", "http://"}, {"host", {"h"}}, {"port", 8080}}, "http://h:8080"},
        {"user and password", {{"protocol", "https"}, {"auth", {{"user", "u"}, {"password", "p"}}}, {"host", {"h"}}}, "https://u:p@h"},
        {"segment objects and numbers", {{"host", {"h", 5}}, {"path", {{{"type", "string"}, {"value", "a"}}, "b", nullptr}}}, "h.5/a/b/"},
        {"empty hash", {{"host", {"h"}}, {"hash", ""}}, "h#"},
        {"raw not a text", {{"raw", 5}, {"host", {"h"}}}, "h"},
        {"parts of the wrong kind", {{"protocol", 1}, {"host", {{"a", 1}}}, {"port", true}, {"path", 7}, {"hash", 2}}, ""},
        {"no parts", JSON::object(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(importRequest(JSON{{"url", c.url}}).url, c.expected) << c.what;
    }
}

TEST(PostmanImport, MethodDescriptionAndHeaders) {
    struct Case {
        JSON method;
        HTTPMethod expected;
    };
    // Letter case is ignored but spaces are not trimmed, so " POST" is as unknown as PURGE. An
    // unknown method falls back to GET and does not make the import fail.
    for (const auto& c : std::vector<Case>{{"patch", HTTPMethod::patch}, {"Delete", HTTPMethod::delete_},
             {"PURGE", HTTPMethod::get}, {5, HTTPMethod::get}, {" POST", HTTPMethod::get}}) {
        EXPECT_EQ(importRequest(JSON{{"method", c.method}}).method, c.expected) << c.method;
    }
    EXPECT_EQ(importRequest(JSON{{"description", "plain"}}).notes, "plain");
    // For a request the object form of a description is read through its "content", unlike the
    // collection's own description. Content that is not a text gives empty notes.
    EXPECT_EQ(importRequest(JSON{{"description", {{"content", "v2.0"}, {"type", "text/markdown"}}}}).notes, "v2.0");
    EXPECT_EQ(importRequest(JSON{{"description", {{"content", 5}}}}).notes, "");
    // A header given as one text gives no rows.
    EXPECT_TRUE(importRequest(JSON{{"header", "Accept: x"}}).headers.empty());
    auto r = importRequest(JSON{{"header", JSON::array({{{"key", "A"}, {"value", "1"}}, {{"key", "B"}, {"value", true}, {"disabled", true}},
                                               {{"key", ""}, {"value", "empty key"}}, {{"key", "C"}, {"disabled", "yes"}}})}});
    // A true value is stored as "1". A row with an empty key is kept, and "disabled" has to be a
    // real boolean to count, so the text "yes" leaves C enabled.
    EXPECT_EQ(rows(r.headers), (std::vector<Row>{{"A", "1", true}, {"B", "1", false}, {"", "empty key", true}, {"C", "", true}}));
}

TEST(PostmanImport, Bodies) {
    // The headers go along with the body because the Content-Type header has a say in which kind a
    // raw body gets.
    auto body = [](JSON b, JSON headers = JSON::array()) {
        return importRequest(JSON{{"body", b}, {"header", headers}}).body;
    };
    JSON textLanguage = {{"mode", "raw"}, {"raw", "{}"}, {"options", {{"raw", {{"language", "text"}}}}}};
    JSON offJSON = JSON::array({{{"key", "content-type"}, {"value", "Application/JSON"}, {"disabled", true}}});
    // The header decides over the language "text", although it is disabled and both its name and
    // its value are in unusual letter case.
    EXPECT_EQ(body(textLanguage, offJSON).kind, BodyKind::json);
    EXPECT_EQ(body(textLanguage).kind, BodyKind::text);
    EXPECT_EQ(body(textLanguage).raw, "{}");

    struct Case {
        std::string language, contentType;
        BodyKind expected;
    };
    // JSON named by either source wins, then XML by either source, and text is the rest. So
    // language xml with an application/json header gives JSON, and language json with a text/xml
    // header gives JSON too. The language is compared exactly, which is why "JSON" in capitals
    // ends up as text.
    for (const auto& c : std::vector<Case>{{"xml", "application/json", BodyKind::json}, {"xml", "", BodyKind::xml},
             {"JSON", "", BodyKind::text}, {"", "text/xml; charset=utf-8", BodyKind::xml}, {"json", "text/xml", BodyKind::json},
             {"html", "", BodyKind::text}}) {
        JSON b = {{"raw", "x"}, {"options", {{"raw", {{"language", c.language}}}}}};  // no "mode": raw
        JSON headers = c.contentType.empty() ? JSON::array() : JSON::array({{{"key", "Content-Type"}, {"value", c.contentType}}});
        EXPECT_EQ(body(b, headers).kind, c.expected) << c.language << " " << c.contentType;
    }
    EXPECT_EQ(body({{"mode", "raw"}, {"raw", 5}}).raw, "");

    auto url = body({{"mode", "urlencoded"}, {"raw", "lost"}, {"urlencoded", JSON::array({{{"key", "a"}, {"value", "1"}}, {{"key", "b"}, {"disabled", true}}, "x"})}});
    EXPECT_EQ(url.kind, BodyKind::formURLEncoded);
    EXPECT_EQ(url.raw, "");
    // Entries that are not objects are skipped, and a missing value becomes empty. The "raw" text
    // of the document is not carried over into a form body.
    EXPECT_EQ(rows(url.form), (std::vector<Row>{{"a", "1", true}, {"b", "", false}}));

    // A file field becomes "@" followed by its path. With a list of sources the first text is
    // taken, so [5, "/tmp/b.png", "/tmp/c.png"] gives "@/tmp/b.png". A missing or null source
    // leaves a bare "@", which keeps the row recognisable as a file field.
    auto form = body({{"mode", "formdata"}, {"formdata", JSON::array({
        {{"key", "photo"}, {"type", "file"}, {"src", "/tmp/a.png"}},
        {{"key", "nosrc"}, {"type", "file"}},
        {{"key", "many"}, {"type", "file"}, {"src", JSON::array({5, "/tmp/b.png", "/tmp/c.png"})}},
        {{"key", "nullsrc"}, {"type", "file"}, {"src", nullptr}},
        {{"key", "note"}, {"type", "text"}, {"value", nullptr}, {"disabled", true}},
        {{"key", "n"}, {"value", 2}}})}});
    EXPECT_EQ(form.kind, BodyKind::multipart);
    EXPECT_EQ(rows(form.form), (std::vector<Row>{{"photo", "@/tmp/a.png", true}, {"nosrc", "@", true}, {"many", "@/tmp/b.png", true},
                                   {"nullsrc", "@", true}, {"note", "", false}, {"n", "2", true}}));
    EXPECT_TRUE(body({{"mode", "formdata"}, {"formdata", "x"}}).form.empty());

    // GraphQL: query and variables as given; variables stored as JSON text become the object.
    auto graphql = [&](JSON g) { return JSON::parse(body({{"mode", "graphql"}, {"graphql", g}}).raw); };
    EXPECT_EQ(graphql({{"query", "{ a }"}}), (JSON{{"query", "{ a }"}, {"variables", JSON::object()}}));
    EXPECT_EQ(graphql({{"query", "{ a }"}, {"variables", "{\"n\": 1}"}}), (JSON{{"query", "{ a }"}, {"variables", {{"n", 1}}}}));
    // The variables text is unpacked when it holds an object. "[1]" is valid JSON but an array, so
    // it stays a text. A missing query becomes an empty text.
    EXPECT_EQ(graphql({{"variables", "[1]"}}), (JSON{{"query", ""}, {"variables", "[1]"}}));
    EXPECT_EQ(graphql({{"query", 5}, {"variables", {{"b", JSON::array({true})}}}}), (JSON{{"query", 5}, {"variables", {{"b", {true}}}}}));
    EXPECT_EQ(JSON::parse(body({{"mode", "graphql"}}).raw), (JSON{{"query", ""}, {"variables", JSON::object()}}));
    EXPECT_EQ(body({{"mode", "graphql"}}).kind, BodyKind::json);

    // An unsupported mode gives an empty body of kind none, and the "raw" text beside it is not
    // picked up.
    auto other = body({{"mode", "file"}, {"raw", "x"}});
    EXPECT_EQ(other.kind, BodyKind::none);
    EXPECT_EQ(other.raw, "");
}

TEST(PostmanImport, Authorisation) {
    // The temporary Document lives until the return expression has been evaluated, so the root
    // handed to auth() is valid for the whole call.
    auto auth = [](JSON a) { return PostmanFormat::auth(LooseJSON::Document(a.dump()).root()); };
    Auth bearer = auth({{"type", "bearer"}, {"bearer", JSON::array({attr("token", "first"), attr("token", "second")})}});
    // When a key is repeated in the list, the first entry is used. This is the reverse of a
    // repeated member in a JSON object, where the last one is kept.
    EXPECT_EQ(bearer.kind, AuthKind::bearer);
    EXPECT_EQ(bearer.token, "first");
    EXPECT_EQ(auth({{"type", "bearer"}, {"bearer", {{"token", "v2.0"}}}}).token, "v2.0");

    Auth basic = auth({{"type", "basic"}, {"basic", JSON::array({attr("password", "p"), attr("username", "u")})}});
    EXPECT_EQ(basic.kind, AuthKind::basic);
    EXPECT_EQ(basic.username, "u");
    EXPECT_EQ(basic.password, "p");
    // Fields that belong to other kinds keep their initial values, here the default header name
    // for API keys.
    EXPECT_EQ(basic.apiKeyName, "X-API-Key");

    Auth key = auth({{"type", "apikey"}, {"apikey", JSON::array({attr("key", "X-K"), attr("value", "v"), attr("in", "query")})}});
    EXPECT_EQ(key.kind, AuthKind::apiKey);
    EXPECT_EQ(key.apiKeyName, "X-K");
    EXPECT_EQ(key.apiKeyValue, "v");
    EXPECT_EQ(key.apiKeyIn, APIKeyLocation::query);
    Auth emptyKey = auth({{"type", "apikey"}, {"apikey", JSON::array({attr("in", "Query")})}});
    // Once the kind is apikey, a missing "key" entry gives an empty name and not the "X-API-Key"
    // default. The location is compared exactly, so "Query" with a capital is not recognised and
    // falls back to the header.
    EXPECT_EQ(emptyKey.apiKeyName, "");
    EXPECT_EQ(emptyKey.apiKeyIn, APIKeyLocation::header);

    EXPECT_EQ(auth({{"type", "noauth"}}), Auth::none());
    // A missing or unknown type gives the same auth a new request starts with, which is different
    // from "noauth", where the file explicitly asks for none.
    for (JSON unknown : {JSON{{"type", "digest"}}, JSON{{"type", "hawk"}}, JSON{{"type", 5}}, JSON::object()}) {
        EXPECT_EQ(auth(unknown), Auth::requestDefault()) << unknown;
    }
    // A v2.1 entry without "value" gives nothing, and later entries are not looked at.
    auto list = LooseJSON::Document(R"([{"key": "a"}, {"key": "a", "value": 2}, 7])");
    EXPECT_FALSE(PostmanFormat::rawParam(list.root(), "a"));
    EXPECT_FALSE(PostmanFormat::rawParam(std::nullopt, "a"));
    // A setting group that is neither a list nor an object, here a text, is treated as holding no
    // parameters.
    EXPECT_FALSE(PostmanFormat::rawParam(LooseJSON::Document(R"({"a": "x"})").root().member("a"), "a"));
}

TEST(PostmanImport, OAuth2Settings) {
    auto settings = [](JSON list) { return PostmanFormat::oauth2(LooseJSON::Document(list.dump()).root()); };
    struct Case {
        std::string dovremarkGrant, grantType;
        OAuth2Grant grant;
        bool usePKCE;
    };
    // When "dovremark_grant" is present it decides the grant, and "grant_type" is used otherwise.
    // PKCE starts as true and is switched off in one situation: the resulting grant is
    // authorizationCode and "grant_type" is exactly "authorization_code". That is why the last
    // row, where the same "grant_type" meets clientCredentials, still expects true.
    const std::vector<Case> cases{
        {"authorizationCode", "authorization_code", OAuth2Grant::authorizationCode, false},
        {"authorizationCode", "authorization_code_with_pkce", OAuth2Grant::authorizationCode, true},
        {"", "implicit", OAuth2Grant::authorizationCode, true},
        {"", "authorization_code", OAuth2Grant::authorizationCode, false},
        {"", "", OAuth2Grant::authorizationCode, true},
        {"", "client_credentials", OAuth2Grant::clientCredentials, true},
        {"", "password_credentials", OAuth2Grant::password, true},
        {"deviceCode", "authorization_code_with_pkce", OAuth2Grant::deviceCode, true},
        {"refreshToken", "client_credentials", OAuth2Grant::refreshToken, true},
        {"clientCredentials", "authorization_code", OAuth2Grant::clientCredentials, true},
    };
    for (const auto& c : cases) {
        JSON list = JSON::array({attr("grant_type", c.grantType)});
        // An empty first column leaves the entry out of the list altogether, so those rows test
        // the path where "grant_type" alone decides.
        if (!c.dovremarkGrant.empty()) list.push_back(attr("dovremark_grant", c.dovremarkGrant));
        auto config = settings(list);
        EXPECT_EQ(config.grant, c.grant) << c.dovremarkGrant << " " << c.grantType;
        EXPECT_EQ(config.usePKCE, c.usePKCE) << c.dovremarkGrant << " " << c.grantType;
    }

    auto defaults = settings(JSON::array());
    EXPECT_EQ(defaults.headerPrefix, "Bearer");
    EXPECT_EQ(defaults.queryParamName, "access_token");
    EXPECT_EQ(defaults.clientAuth, OAuth2ClientAuth::basicHeader);
    EXPECT_EQ(defaults.placement, OAuth2TokenPlacement::header);
    EXPECT_EQ(defaults.redirectURI, "");
    // A missing settings list has to give the same configuration as an empty one.
    EXPECT_EQ(PostmanFormat::oauth2(std::nullopt), defaults);

    auto full = settings(JSON::array({attr("headerPrefix", ""), attr("dovremark_queryParam", ""), attr("addTokenTo", "queryParams"),
        attr("client_authentication", "body"), attr("tokenType", "id_token"), attr("redirect_uri", "app://cb"),
        attr("authUrl", "https://a/auth"), attr("accessTokenUrl", "https://a/token"), attr("dovremark_deviceAuthUrl", "https://a/device"),
        attr("clientId", "id"), attr("clientSecret", "s"), attr("scope", "a b"), attr("username", "u"), attr("password", "p"),
        attr("dovremark_refreshToken", "rt"),
        JSON{{"key", "authRequestParams"}, {"value", JSON::array({{{"key", "aud"}, {"value", "x"}, {"enabled", false}, {"send_as", "request_body"}},
                                                       {{"key", ""}, {"value", "dropped"}}, {{"key", "n"}, {"value", 1}}, "junk"})}},
        JSON{{"key", "tokenRequestParams"}, {"value", "not an array"}}}));
    // The two empty texts are treated differently. An empty header prefix is a valid choice and is
    // kept, while an empty query parameter name falls back to "access_token".
    EXPECT_EQ(full.headerPrefix, "");
    EXPECT_EQ(full.queryParamName, "access_token");
    EXPECT_EQ(full.placement, OAuth2TokenPlacement::query);
    EXPECT_EQ(full.clientAuth, OAuth2ClientAuth::body);
    EXPECT_TRUE(full.useIDToken);
    EXPECT_EQ(full.redirectURI, "app://cb");
    EXPECT_EQ(full.authURL, "https://a/auth");
    EXPECT_EQ(full.tokenURL, "https://a/token");
    EXPECT_EQ(full.deviceAuthURL, "https://a/device");
    EXPECT_EQ(full.clientID, "id");
    EXPECT_EQ(full.clientSecret, "s");
    EXPECT_EQ(full.scope, "a b");
    EXPECT_EQ(full.username, "u");
    EXPECT_EQ(full.password, "p");
    EXPECT_EQ(full.refreshToken, "rt");
    // Parameter rows with an empty key are dropped, unlike headers, where such a row is kept.
    // These rows carry "enabled" and not "disabled", and an entry without it counts as enabled.
    EXPECT_EQ(rows(full.authParams), (std::vector<Row>{{"aud", "x", false}, {"n", "1", true}}));
    EXPECT_TRUE(full.tokenParams.empty());
    // The v2.0 object form reads the same.
    EXPECT_EQ(PostmanFormat::oauth2(LooseJSON::Document(R"({"clientId": "id", "grant_type": "password"})").root()).grant,
        OAuth2Grant::password);
}

TEST(PostmanImport, StringValue) {
    LooseJSON::Document doc(R"({"s": "text", "i": 5, "d": 1.5, "w": 10.0, "t": true, "f": false, "n": null,
        "a": [1, "b/c", {"z": 1, "y": null}], "o": {"b": 2, "a": [true]}, "big": 123456789012345678901234, "u": 18446744073709551615,
        "neg": -7, "e": 1e-7})");
    auto text = [&](std::string_view key) { return PostmanFormat::stringValue(doc.root().member(key)); };
    EXPECT_EQ(PostmanFormat::stringValue(std::nullopt), "");
    EXPECT_EQ(text("s"), "text");
    EXPECT_EQ(text("i"), "5");
    EXPECT_EQ(text("d"), "1.5");
    EXPECT_EQ(text("w"), "10");
    EXPECT_EQ(text("t"), "1");
    EXPECT_EQ(text("f"), "0");
    EXPECT_EQ(text("n"), "");
    // Arrays and objects become compact JSON with sorted keys. Nulls inside them are written out,
    // although a null at the top gives an empty text, and slashes are not escaped.
    EXPECT_EQ(text("a"), R"([1,"b/c",{"y":null,"z":1}])");
    EXPECT_EQ(text("o"), R"({"a":[true],"b":2})");
    // The number doesn't fit a 64-bit integer, so it is read as a double and loses digits. The
    // next line is the largest unsigned 64-bit value, which has to come back exactly.
    EXPECT_EQ(text("big"), "1.2345678901234569e+23");
    EXPECT_EQ(text("u"), "18446744073709551615");
    EXPECT_EQ(text("neg"), "-7");
    EXPECT_EQ(text("e"), "1e-07");
}

TEST(PostmanImport, ReaderLeniency) {
    // A byte order mark is skipped; a repeated key keeps its last member.
    auto c = importCollection("\xEF\xBB\xBF" R"({"info": {"name": "first", "name": "last"}, "item": []})");
    EXPECT_EQ(c.name, "last");
    LooseJSON::Document doc(R"({"b": 1, "a": 2, "b": 3})");
    auto members = doc.root().members();
    // The three written members collapse to two, listed in key order and not in file order, and b
    // has the later value 3.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].first, "a");
    EXPECT_EQ(members[1].first, "b");
    EXPECT_EQ(PostmanFormat::stringValue(members[1].second), "3");
    EXPECT_EQ(doc.root().size(), 2u);
    // Ill-formed UTF-8 is refused by the reader.
    EXPECT_THROW(PostmanFormat::importFile("{\"info\": {\"name\": \"\xC3\x28\"}, \"item\": []}"), LooseJSON::ParseError);
}

TEST(PostmanImport, URLsOfFilesWrittenByTheSDKAndTheConverter) {
    // Binary mode hands the bytes to the importer unchanged. A fixture that can't be opened reads
    // as an empty text, which the reader refuses with a ParseError, so a wrong path fails the
    // test.
    auto fixture = [](const char* name) {
        std::ifstream in(std::string(DOVREMARK_FIXTURES) + "/postman/" + name, std::ios::binary);
        return importCollection(std::string(std::istreambuf_iterator<char>(in), {}));
    };
    struct Expected {
        std::string url;
        std::vector<Row> query;
    };
    auto check = [](const APICollection& c, const std::vector<Expected>& expected) {
        auto requests = Tree::allRequests(c.items);
        // The sizes must match before the loop indexes both lists. ASSERT leaves just this lambda,
        // so the checks after the call still run. Requests are compared by position in the
        // flattened tree.
        ASSERT_EQ(requests.size(), expected.size()) << c.name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(requests[i].url, expected[i].url) << requests[i].name;
            EXPECT_EQ(rows(requests[i].query), expected[i].query) << requests[i].name;
        }
    };
    check(fixture("sdk-shop.json"), {
        {"https://ann:pw@api.shop.example:8443/v1/items/:id#reviews", {{"fields", "a", true}}},
        {"{{baseUrl}}/orders", {{"page", "2", true}}},
        {"shop.example/v2/parts", {}},
    });
    auto converted = fixture("converter-shop.json");
    EXPECT_EQ(converted.baseURL, "https://api.shop.example:8443/v1");
    check(converted, {
        {"{{baseUrl}}/items", {}},
        {"{{baseUrl}}/items/:id", {{"fields", "<string>", true}}},
    });
}

TEST(PostmanImport, UTF16AndUTF32Files) {
    // Text past the ASCII range, one character beyond the Basic Multilingual Plane included.
    const std::string document = "{\"info\": {\"name\": \"Caf\u00E9 \U0001F680\"}, \"item\": [{\"name\": \"R\", "
                                 "\"request\": \"/p?q=\u00FC\"}]}";
    for (const auto& encoding : test::unicodeEncodings) {
        // Without a mark the encoding has to be worked out from the bytes of the text itself, so
        // both variants are run for each encoding.
        for (bool bom : {true, false}) {
            auto c = importCollection(test::encoded(document, encoding, bom));
            EXPECT_EQ(c.name, "Caf\u00E9 \U0001F680") << encoding.name << bom;
            ASSERT_EQ(c.items.size(), 1u);
            EXPECT_EQ(rows(c.items[0].request()->query), (std::vector<Row>{{"q", "\u00FC", true}})) << encoding.name;
        }
    }
    // An environment written by PowerShell's Out-File: UTF-16LE with a byte order mark.
    auto env = PostmanFormat::importFile(test::encoded(R"({"name": "Ops", "values": []})", test::unicodeEncodings[1], true));
    EXPECT_EQ(std::get<APIEnvironment>(env).name, "Ops");

    struct Bad {
        const char* what;
        std::string bytes, reason;
    };
    // The byte counts are passed explicitly because the data contains zero bytes, at which a plain
    // literal would end. In the first row seven bytes are a mark, "{", "}" and one stray byte. In
    // the last, the mark FF FE 00 00 must be taken as UTF-32, although its first half is also the
    // UTF-16 mark; the final unit then has two bytes of four.
    const std::vector<Bad> bad{
        {"odd length", std::string("\xFF\xFE{\0}\0\0", 7), "The data is not valid UTF-16."},
        {"lone high surrogate", std::string("{\0\x3D\xD8}\0", 6), "The data is not valid UTF-16."},
        {"lone low surrogate", std::string("\0{\xDC\0\0}", 6), "The data is not valid UTF-16."},
        {"past U+10FFFF", std::string("\0\0\0{\0\x11\0\0\0\0\0}", 12), "The data is not valid UTF-32."},
        {"a UTF-32 surrogate", std::string("{\0\0\0\0\xD8\0\0}\0\0\0", 12), "The data is not valid UTF-32."},
        {"UTF-32 cut short", std::string("\xFF\xFE\0\0{\0\0\0}\0", 10), "The data is not valid UTF-32."},
    };
    for (const auto& b : bad) {
        try {
            PostmanFormat::importFile(b.bytes);
            ADD_FAILURE() << b.what;
        } catch (const LooseJSON::ParseError& e) {
            EXPECT_EQ(e.reason(), b.reason) << b.what;
        }
    }
}

namespace {

void clearIDs(CollectionItems& items);

// Ids are new after an import, so two models can be compared once all their ids are set to the
// same default value. The overloads below bring this to the rows nested in auth settings, requests
// and folders.
void clearIDs(KeyValues& rowsList) {
    for (std::size_t i = 0; i < rowsList.size(); ++i) rowsList.mutableAt(i).id = UUID{};
}

void clearIDs(Auth& auth) {
    if (auth.oauth2) {
        clearIDs(auth.oauth2->authParams);
        clearIDs(auth.oauth2->tokenParams);
    }
}

void clearIDs(CollectionItems& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items.mutableAt(i);
        if (Folder* f = item.mutableFolder()) {
            f->id = UUID{};
            clearIDs(f->items);
        } else {
            // An item that is not a folder is a request, so the pointer is used without a check. A
            // list of rows added to the request model has to be cleared here as well, or the round
            // trip comparison will fail on its ids.
            APIRequest* r = item.mutableRequest();
            r->id = UUID{};
            clearIDs(r->query);
            clearIDs(r->headers);
            clearIDs(r->body.form);
            clearIDs(r->auth);
        }
    }
}

// Takes its argument by value so that the caller's collection keeps its ids, which the round trip
// test still compares afterwards.
APICollection withoutIDs(APICollection c) {
    c.id = UUID{};
    clearIDs(c.items);
    clearIDs(c.variables);
    clearIDs(c.auth);
    return c;
}

// What the file keeps of an authorisation: the fields its kind uses.
Auth keptAuth(const Auth& a) {
    // Starts from a blank value and copies in what the kind uses, so leftovers disappear: a bearer
    // auth that also has a username is expected back without it.
    Auth out = a.kind == AuthKind::inherit ? Auth::requestDefault() : Auth::none();
    out.kind = a.kind;
    switch (a.kind) {
    case AuthKind::bearer: out.token = a.token; break;
    case AuthKind::basic:
        out.username = a.username;
        out.password = a.password;
        break;
    case AuthKind::apiKey:
        out.apiKeyName = a.apiKeyName;
        out.apiKeyValue = a.apiKeyValue;
        out.apiKeyIn = a.apiKeyIn;
        break;
    case AuthKind::oauth2: {
        // An oauth2 auth without settings is expected back with default ones, since the importer
        // creates a configuration for this kind. An empty redirect address likewise returns as the
        // default one.
        OAuth2Config c = a.oauth2.value_or(OAuth2Config{});
        if (c.redirectURI.empty()) c.redirectURI = std::string(OAuth2Config::defaultRedirectURI);
        // The user name and password survive for the password grant alone. In everyBranch "ann" is
        // therefore kept, while "dropped" on the authorization code settings is not.
        if (c.grant != OAuth2Grant::password) {
            c.username.clear();
            c.password.clear();
        }
        auto keyed = [](const KeyValues& list) {
            std::vector<KeyValue> kept;
            for (const auto& r : list) {
                if (!r.key.empty()) kept.push_back(r);
            }
            return KeyValues(std::move(kept));
        };
        c.authParams = keyed(c.authParams);
        c.tokenParams = keyed(c.tokenParams);
        out.oauth2 = c;
        break;
    }
    case AuthKind::none:
    case AuthKind::inherit: break;
    }
    return out;
}

// Rebuilds the tree as it should look after export and import, keeping the order of items and the
// empty folders. Ids are copied as they are, because withoutIDs blanks them later.
CollectionItems expectedItems(const CollectionItems& items) {
    std::vector<CollectionItem> out;
    for (const auto& item : items) {
        if (const Folder* f = item.folder()) {
            out.emplace_back(Folder{f->id, f->name, expectedItems(f->items)});
            continue;
        }
        APIRequest r = *item.request();
        // Neither setting comes back from the file, so the importer's initial values are expected
        // in place of, say, the false and 5 of the "List" request.
        r.followRedirects = true;
        r.timeout = 30;
        r.auth = keptAuth(r.auth);
        if (auto q = r.url.find('?'); q != std::string::npos) {
            // The stored URL's own query comes back as leading rows.
            APIRequest own;
            PostmanFormat::applyURL(r.url, own, true);
            std::vector<KeyValue> query(own.query.begin(), own.query.end());
            // The order matters: "/users?src=a&flag" with the rows page, debug and an empty key
            // comes back as src, flag, page, debug and the empty key.
            query.insert(query.end(), r.query.begin(), r.query.end());
            r.url = own.url;
            r.query = KeyValues(std::move(query));
        }
        std::string type;
        // The first Content-Type header decides and the search stops there. Its enabled flag is
        // deliberately not looked at, matching the importer, where a disabled header counts too.
        for (const auto& h : r.headers) {
            if (text::equalIgnoringCase(h.key, "content-type")) {
                type = text::lowercased(h.value);
                break;
            }
        }
        switch (r.body.kind) {
        case BodyKind::text:
        case BodyKind::xml:
            // JSON is tested before XML, the same precedence the importer has. If neither word
            // occurs in the header value, the kind is left as it was.
            if (type.find("json") != std::string::npos) r.body.kind = BodyKind::json;
            else if (type.find("xml") != std::string::npos) r.body.kind = BodyKind::xml;
            // Text and XML bodies share the next step with JSON: form rows stored beside a raw
            // body are lost. The form kinds below lose their raw text instead, and a body of kind
            // none loses both.
            [[fallthrough]];
        case BodyKind::json: r.body.form = {}; break;
        case BodyKind::none: r.body = RequestBody{}; break;
        case BodyKind::formURLEncoded:
        case BodyKind::multipart: r.body.raw.clear(); break;
        }
        out.emplace_back(std::move(r));
    }
    return CollectionItems(std::move(out));
}

APICollection expectedRoundTrip(const APICollection& original) {
    APICollection c = original;
    c.icon = std::string(APICollection::defaultIcon);
    c.color = std::string(APICollection::defaultColor);
    // Variables are taken from the original's effective list and not from its stored one. The base
    // URL is then worked out again from that list with the importer's rule, the first of the three
    // names in order, and stays empty if none occurs.
    auto effective = original.effectiveVariables();
    c.variables = KeyValues(std::vector<KeyValue>(effective.begin(), effective.end()));
    c.baseURL.clear();
    for (const auto& v : effective) {
        if (v.key == "baseUrl" || v.key == "base_url" || v.key == "host") {
            c.baseURL = v.value;
            break;
        }
    }
    // A collection whose auth is set to inherit is expected back with no auth.
    c.auth = original.auth.kind == AuthKind::inherit ? Auth::none() : keptAuth(original.auth);
    c.items = expectedItems(original.items);
    return c;
}

using test::makeRequest;

// Builds a collection in which nearly every setting differs from its default or is one the file
// can't keep, so that each rule in the expectation helpers has something to act on. Names such as
// "lost", "unused" and "dropped" mark values that must not come back.
APICollection everyBranch() {
    APICollection col;
    col.id = UUID::random();
    col.name = "Shop \xE2\x80\x9C" "quoted\xE2\x80\x9D";
    col.notes = "Line one\nline two";
    col.baseURL = "https://shop.example/api";
    col.icon = "star";
    col.color = "red";
    col.variables = KeyValues({row("token", "t0k"), row("off", "1", false), row("", "empty key")});
    col.auth.kind = AuthKind::inherit;

    auto list = makeRequest("List", HTTPMethod::get, "{{baseUrl}}/users?src=a&flag");
    list.query = KeyValues({row("page", "2"), row("debug", "1", false), row("", "x")});
    list.notes = "Lists users";
    list.followRedirects = false;
    list.timeout = 5;
    list.auth.kind = AuthKind::bearer;
    list.auth.token = "{{token}}";
    list.auth.username = "unused";

    auto create = makeRequest("Create", HTTPMethod::post, "{{baseUrl}}/users");
    create.headers = KeyValues({row("Content-Type", "application/json", false), row("X-A", "1")});
    // The body is stored as text, but the disabled JSON header above makes it return as JSON, and
    // the form row is lost.
    create.body = RequestBody{BodyKind::text, "{\"name\":\"x/y\"}", KeyValues({row("lost", "row")})};

    auto xml = makeRequest("Xml", HTTPMethod::put, "https://shop.example/x#top");
    xml.query = KeyValues({row("v", "2")});
    xml.headers = KeyValues({row("content-type", "Text/XML")});
    xml.body = RequestBody{BodyKind::text, "<a/>", {}};
    xml.auth.kind = AuthKind::oauth2;
    // The settings are set away from their defaults, so one that is not written or not read back
    // shows up as a difference.
    OAuth2Config pw;
    pw.grant = OAuth2Grant::password;
    pw.tokenURL = "https://auth.example/token";
    pw.username = "ann";
    pw.password = "pw";
    pw.clientAuth = OAuth2ClientAuth::body;
    pw.placement = OAuth2TokenPlacement::query;
    pw.queryParamName = "tok";
    pw.headerPrefix = "";
    pw.useIDToken = true;
    pw.refreshToken = "rt";
    pw.deviceAuthURL = "https://auth.example/device";
    pw.authParams = KeyValues({row("audience", "api", false), row("", "lost")});
    pw.tokenParams = KeyValues({row("resource", "r")});
    xml.auth.oauth2 = pw;

    auto form = makeRequest("Form", HTTPMethod::patch, "https://shop.example/form");
    form.body = RequestBody{BodyKind::formURLEncoded, "lost", KeyValues({row("a", "1"), row("b", "2", false)})};
    form.auth.kind = AuthKind::basic;
    form.auth.username = "u";
    form.auth.password = "p";

    auto upload = makeRequest("Upload", HTTPMethod::post, "https://shop.example/upload");
    upload.body = RequestBody{BodyKind::multipart, "", KeyValues({row("photo", "@/tmp/a.png"), row("note", "hi", false), row("bare", "@")})};
    upload.auth.kind = AuthKind::apiKey;
    upload.auth.apiKeyName = "X-Key";
    upload.auth.apiKeyValue = "k";
    upload.auth.apiKeyIn = APIKeyLocation::query;

    auto none = makeRequest("None", HTTPMethod::options, "https://shop.example/n");
    none.body.raw = "not written";
    // The kind is set without any settings, which exercises the case where the auth has no
    // configuration to export.
    none.auth.kind = AuthKind::oauth2;

    // An empty name has to come back empty. "Untitled" is the importer's answer to a missing name,
    // not to an empty one.
    auto head = makeRequest("", HTTPMethod::head, "");
    head.auth = Auth::none();
    OAuth2Config code;
    code.grant = OAuth2Grant::authorizationCode;
    code.usePKCE = false;
    code.authURL = "https://auth.example/authorize";
    code.redirectURI = "app://cb";
    code.username = "dropped";
    auto device = makeRequest("Device", HTTPMethod::delete_, "/d");
    device.auth.kind = AuthKind::oauth2;
    device.auth.oauth2 = code;

    Folder empty{UUID::random(), "Empty", {}};
    Folder inner{UUID::random(), "Inner", CollectionItems({CollectionItem(device)})};
    Folder admin{UUID::random(), "Admin", CollectionItems({CollectionItem(form), CollectionItem(empty), CollectionItem(inner)})};
    // The round trip test reads the first three items by index, so new requests should be added
    // after them.
    col.items = CollectionItems({CollectionItem(list), CollectionItem(create), CollectionItem(xml), CollectionItem(admin),
        CollectionItem(upload), CollectionItem(none), CollectionItem(head)});
    return col;
}

} // namespace

TEST(PostmanImport, ReadsBackItsOwnExport) {
    APICollection original = everyBranch();
    APICollection imported = importCollection(PostmanFormat::exportCollection(original));
    // This comparison covers the whole model. The checks after it spell out some results by hand,
    // so that a mistake shared by the importer and the expectation helpers can still be noticed.
    EXPECT_EQ(withoutIDs(imported), withoutIDs(expectedRoundTrip(original)));
    // Spot checks of what the expectation encodes.
    EXPECT_EQ(imported.baseURL, "https://shop.example/api");
    EXPECT_EQ(imported.auth, Auth::none());
    const APIRequest* create = imported.items[1].request();
    EXPECT_EQ(create->body.kind, BodyKind::json);  // a disabled JSON content type counts too
    const APIRequest* xml = imported.items[2].request();
    EXPECT_EQ(xml->body.kind, BodyKind::xml);
    EXPECT_EQ(xml->auth.oauth2->username, "ann");
    EXPECT_EQ(rows(imported.items[0].request()->query),
        (std::vector<Row>{{"src", "a", true}, {"flag", "", true}, {"page", "2", true}, {"debug", "1", false}, {"", "x", true}}));

    EXPECT_EQ(xml->url, "https://shop.example/x#top");

    // Every id is new, and a collection with a different auth kind round-trips as well.
    EXPECT_NE(imported.id, original.id);
    // Auth is reset before the new kind is set, so the collection carries just an API key name
    // with an empty value. Variables are left in place while the base URL and the items are
    // emptied.
    original.auth = Auth::none();
    original.auth.kind = AuthKind::apiKey;
    original.auth.apiKeyName = "K";
    original.baseURL.clear();
    original.items = {};
    EXPECT_EQ(withoutIDs(importCollection(PostmanFormat::exportCollection(original))), withoutIDs(expectedRoundTrip(original)));
}

TEST(PostmanImport, AFragmentSurvivesTheRoundTrip) {
    struct Case {
        std::string url;
        std::vector<Row> query;
        std::string expectedURL;
        std::vector<Row> expectedQuery;
    };
    // The expected values are written out and not computed by expectedItems. In the third row a=1
    // is the stored query, while the "?" after "#" belongs to the fragment, so g gives no row. In
    // the last row a fragment that is just "#" must not be dropped.
    const std::vector<Case> cases{
        {"https://h.test/p#frag", {{"page", "2", true}}, "https://h.test/p#frag", {{"page", "2", true}}},
        {"https://h.test/p#frag", {{"off", "1", false}}, "https://h.test/p#frag", {{"off", "1", false}}},
        // The stored URL's own query comes back as rows before the request's; "#" stays last.
        {"/p?a=1#f?g", {{"b", "2", true}}, "/p#f?g", {{"a", "1", true}, {"b", "2", true}}},
        {"{{baseUrl}}/p#", {{"x", "", true}}, "{{baseUrl}}/p#", {{"x", "", true}}},
    };
    for (const auto& c : cases) {
        APICollection collection;
        collection.id = UUID::random();
        APIRequest request = makeRequest("R", HTTPMethod::get, c.url);
        std::vector<KeyValue> query;
        // The enabled flag is passed on as well, because a disabled row must come back disabled
        // and leave the fragment untouched.
        for (const auto& r : c.query) query.push_back(row(r.key, r.value, r.enabled));
        request.query = KeyValues(std::move(query));
        collection.items = CollectionItems({CollectionItem(request)});
        auto imported = importCollection(PostmanFormat::exportCollection(collection));
        ASSERT_EQ(imported.items.size(), 1u);
        EXPECT_EQ(imported.items[0].request()->url, c.expectedURL) << c.url;
        EXPECT_EQ(rows(imported.items[0].request()->query), c.expectedQuery) << c.url;
    }
}
