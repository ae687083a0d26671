/*
 * Checks how workspaces and OAuth 2 settings are read from and written to JSON: defaults, exact
 * output, round trips and the error reported for bad input. Small helpers build documents as text
 * from the inside out, a request put into an item, the item into a collection and that into a
 * workspace, so that a fault can be planted at a known place. A failed read is turned into a value
 * whose kind, detail and coding path are compared. The larger workspaces come from the benchmark
 * support code and are broken in their written text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "Model/Models.h"
#include "Platform/JSON/StoreJSON.h"

using namespace dovremark;
using Kind = StoreJSON::DecodingError::Kind;

namespace {

// Binary mode keeps line ends as they are in the file, which matters because one test compares the
// written document with a fixture byte for byte. A file that cannot be opened gives an empty
// string, so a wrong name shows up later, as a failed read or comparison.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(DOVREMARK_FIXTURES) + "/model/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Pass well-formed ids only: the result of parse is dereferenced without a check.
UUID id(const char* text) { return *UUID::parse(text); }

// Has no "oauth2" key, so the requests built from it also show that this key may be left out.
const char* const requestAuth =
    R"({"kind":"inherit","token":"","username":"","password":"","apiKeyName":"X-API-Key","apiKeyValue":"","apiKeyIn":"header"})";

// Builds the text of a valid request with at most one member changed. The replacement is raw JSON,
// so a string has to bring its own quotes: requestJSON("method", "\"get\"") gives "method":"get".
// With an empty replacement the member is dropped, as in requestJSON("timeout"). A replaceKey that
// matches no member leaves the request valid, so a misspelt key makes a failure test report that
// the read succeeded.
std::string requestJSON(const std::string& replaceKey = "", const std::string& replacement = "") {
    std::vector<std::pair<std::string, std::string>> members{
        {"id", R"("B0000000-0000-4000-8000-000000000001")"},
        {"name", R"("R")"},
        {"method", R"("GET")"},
        {"url", R"("/x")"},
        {"query", "[]"},
        {"headers", "[]"},
        {"body", R"({"kind":"none","raw":"","form":[]})"},
        {"auth", requestAuth},
        {"notes", R"("")"},
        {"followRedirects", "true"},
        {"timeout", "30"},
    };
    std::string out = "{";
    for (const auto& [k, v] : members) {
        if (k == replaceKey) {
            if (replacement.empty()) continue;  // leave the key out
            out += "\"" + k + "\":" + replacement + ",";
        } else {
            out += "\"" + k + "\":" + v + ",";
        }
    }
    // The last character is the comma after the last member, and it becomes the closing brace.
    // This relies on at least one member having been written, which holds because at most one of
    // the eleven is left out.
    out.back() = '}';
    return out;
}

// The item lands at index 0 of the collection at index 0, which is why the expected paths below
// start with "collections.Index 0.items.Index 0". The text is inserted as it is, so it may be
// malformed on purpose.
std::string workspaceWithItem(const std::string& item) {
    return R"({"version":1,"environments":[],"collections":[{"id":"C0000000-0000-4000-8000-000000000001","name":"C","items":[)" +
           item + "]}]}";
}

// A request is stored in two wrappers, "request" and then "_0", and both show up in the coding
// path of an error inside it.
std::string workspaceWithRequest(const std::string& request) {
    return workspaceWithItem(R"({"request":{"_0":)" + request + "}}");
}

std::string workspaceWithCollection(const std::string& collection) {
    return R"({"version":1,"environments":[],"collections":[)" + collection + "]}";
}

// Catches only DecodingError, and any other exception goes on to fail the calling test. The error
// is returned by value, so callers can look at it after the handler has ended.
StoreJSON::DecodingError decodeFailure(const std::string& document) {
    try {
        decodeWorkspaceDocument(document);
    } catch (const StoreJSON::DecodingError& e) {
        return e;
    }
    // ADD_FAILURE records the failure and carries on, whereas the fatal FAIL returns without a
    // value and so cannot be used in a function that returns one. The error returned next is just
    // a filler that lets the caller finish.
    ADD_FAILURE() << "read succeeded: " << document;
    return StoreJSON::DecodingError(Kind::dataCorrupted, "", "");
}

} // namespace

// The two collections show different sides of reading: the first lacks the optional keys and gets
// their defaults, while the second has a null icon, which also gives the default, and an empty
// color, which stays empty.
TEST(WorkspaceJSON, FixtureReadsWithDefaultsAndLeniency) {
    Workspace ws = decodeWorkspaceDocument(readFixture("workspace.json"));
    EXPECT_EQ(ws.version, 2);
    EXPECT_FALSE(ws.activeEnvironmentID);
    // ASSERT rather than EXPECT, because the lines after it index into the list. The ASSERT checks
    // further down guard an optional or a pointer in the same way before it is used.
    ASSERT_EQ(ws.collections.size(), 2u);

    const APICollection& minimal = ws.collections[0];
    EXPECT_EQ(minimal.id, id("C0000000-0000-4000-8000-000000000001"));  // read from lower case
    EXPECT_TRUE(minimal.items.empty());
    EXPECT_TRUE(minimal.variables.empty());
    EXPECT_EQ(minimal.auth, Auth::none());
    EXPECT_EQ(minimal.notes, "");
    EXPECT_EQ(minimal.baseURL, "");
    EXPECT_EQ(minimal.icon, "square.stack.3d.up.fill");
    EXPECT_EQ(minimal.color, "indigo");

    const APICollection& full = ws.collections[1];
    EXPECT_EQ(full.icon, "square.stack.3d.up.fill");  // null: the default
    EXPECT_EQ(full.color, "");                         // empty text is kept
    ASSERT_TRUE(full.auth.oauth2);
    EXPECT_EQ(full.auth.oauth2->grant, OAuth2Grant::clientCredentials);
    EXPECT_EQ(full.auth.oauth2->scope, "");
    EXPECT_EQ(full.auth.oauth2->headerPrefix, "Bearer");
    EXPECT_EQ(full.auth.oauth2->tokenParams.size(), 1u);
    // The two escaped bytes are the UTF-8 form of an accented e. The letter t that follows is not
    // a hex digit, so it ends the escape.
    EXPECT_EQ(full.variables[0].value, "s3cr\xC3\xA9t");

    ASSERT_EQ(full.items.size(), 2u);
    const Folder* users = full.items[0].folder();
    ASSERT_TRUE(users);
    const APIRequest* list = users->items[0].request();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->timeout, 30.0);
    EXPECT_FALSE(list->auth.oauth2);  // "oauth2": null
    EXPECT_EQ(list->auth.kind, AuthKind::inherit);
    const APIRequest* create = full.items[1].request();
    ASSERT_TRUE(create);
    EXPECT_EQ(create->method, HTTPMethod::post);
    EXPECT_EQ(create->timeout, 2.5);
    EXPECT_FALSE(create->followRedirects);
    EXPECT_EQ(create->auth.apiKeyIn, APIKeyLocation::query);
    EXPECT_EQ(create->body.raw, "{\"name\": \"Ada\"}");
}

// The fixture is read, written and compared with a second fixture that holds the expected output.
// Reading that output again must give an equal workspace with an equal hash, and writing it once
// more the same bytes, so repeated saves do not change the document. A change to the key order,
// the spacing or the set of written keys needs a new workspace.written.json.
TEST(WorkspaceJSON, WritesTheExpectedBytesAndRoundTrips) {
    Workspace ws = decodeWorkspaceDocument(readFixture("workspace.json"));
    std::string written = encodeWorkspaceDocument(ws);
    // Upper-case ids, sorted keys, every collection key, no null keys, unknown keys dropped.
    EXPECT_EQ(written, readFixture("workspace.written.json"));
    Workspace again = decodeWorkspaceDocument(written);
    EXPECT_EQ(again, ws);
    EXPECT_EQ(hashValue(again), hashValue(ws));
    EXPECT_EQ(encodeWorkspaceDocument(again), written);
    // The search covers the whole text, names and values included, so the fixture must not contain
    // the word "null" in any of its kept texts.
    EXPECT_EQ(written.find("null"), std::string::npos);
    // Slashes are written plain, not as a backslash and a slash, which JSON would allow too.
    EXPECT_EQ(written.find("\\/"), std::string::npos);
    EXPECT_EQ(written.find("unknownTopLevel"), std::string::npos);
    EXPECT_EQ(written.find("futureSetting"), std::string::npos);
}

// An absent active environment leaves its key out altogether instead of writing null. The literal
// also pins the layout: two spaces per level, a space on both sides of the colon, empty arrays as
// [], and no line break at the end.
TEST(WorkspaceJSON, ActiveEnvironmentIsWrittenOnlyWhenPresent) {
    Workspace ws;
    ws.environments = {APIEnvironment{id("0B5E6A1C-7C1D-4F4E-9A55-2D7A3F1E9C01"), "E", {}}};
    EXPECT_EQ(encodeWorkspaceDocument(ws), "{\n  \"collections\" : [],\n  \"environments\" : [\n    {\n      \"id\" : "
                                           "\"0B5E6A1C-7C1D-4F4E-9A55-2D7A3F1E9C01\",\n      \"name\" : \"E\",\n      "
                                           "\"variables\" : []\n    }\n  ],\n  \"version\" : 1\n}");
    ws.activeEnvironmentID = ws.environments[0].id;
    std::string written = encodeWorkspaceDocument(ws);
    // Keys are sorted, so "activeEnvironmentID" comes before "collections" and right after the
    // opening brace.
    EXPECT_TRUE(written.starts_with("{\n  \"activeEnvironmentID\" : \"0B5E6A1C-7C1D-4F4E-9A55-2D7A3F1E9C01\",\n"));
    EXPECT_EQ(decodeWorkspaceDocument(written), ws);
}

TEST(WorkspaceJSON, TimeoutWholeOrFractionalAndNonFiniteRefused) {
    auto timeoutOf = [](const std::string& t) {
        Workspace ws = decodeWorkspaceDocument(workspaceWithRequest(requestJSON("timeout", t)));
        return ws.collections[0].items[0].request()->timeout;
    };
    EXPECT_EQ(timeoutOf("30"), timeoutOf("30.0"));
    EXPECT_EQ(timeoutOf("1e1"), 10.0);
    EXPECT_EQ(timeoutOf("0.25"), 0.25);
    // Numbers too large for a double cannot be read, so no infinite time-out comes from a file.
    EXPECT_EQ(decodeFailure(workspaceWithRequest(requestJSON("timeout", "1e999"))).kind(), Kind::dataCorrupted);

    // JSON has no notation for infinity or NaN, so these values are put into the model in memory.
    // Writing must throw, since no text could stand for them.
    Workspace ws;
    APICollection c;
    APIRequest r;
    r.timeout = std::numeric_limits<double>::infinity();
    c.items = {CollectionItem(r)};
    ws.collections = {c};
    EXPECT_THROW(encodeWorkspaceDocument(ws), StoreJSON::EncodingError);
    r.timeout = std::nan("");
    c.items = {CollectionItem(r)};
    ws.collections = {c};
    EXPECT_THROW(encodeWorkspaceDocument(ws), StoreJSON::EncodingError);
}

// The requests and their members are read strictly: one bad value deep inside gives an error for
// the whole workspace instead of a partial result. Each case plants a fault and names the kind of
// error and the place where it is expected.
TEST(WorkspaceJSON, StrictReadersFailTheWholeDocument) {
    struct Case {
        const char* what;
        std::string document;
        Kind kind;
        std::string detail;  // empty: not checked
        // Compared even when empty, unlike the detail. An empty path stands for the root, as when
        // "environments" is missing or the document is "[]".
        std::string path;
    };
    const std::string requestPath = "collections.Index 0.items.Index 0.request._0";
    // A missing key is reported at the object that lacks it, a bad value at the key that holds it.
    // Without "timeout" the path ends at "request._0", but with "timeout":"30" it ends at
    // "request._0.timeout". The kinds differ as well: null where a text is required is
    // valueNotFound, a wrong JSON type is typeMismatch, and a text that is no known case or no
    // valid id is dataCorrupted.
    const Case cases[] = {
        {"no timeout", workspaceWithRequest(requestJSON("timeout")), Kind::keyNotFound,
            "No value associated with key CodingKeys(stringValue: \"timeout\", intValue: nil) (\"timeout\").",
            requestPath},
        {"followRedirects as number", workspaceWithRequest(requestJSON("followRedirects", "1")), Kind::typeMismatch,
            "Expected to decode Bool but found a number instead.", requestPath + ".followRedirects"},
        {"name null", workspaceWithRequest(requestJSON("name", "null")), Kind::valueNotFound,
            "Expected String value but found null instead.", requestPath + ".name"},
        {"lower-case method", workspaceWithRequest(requestJSON("method", "\"get\"")), Kind::dataCorrupted,
            "Cannot initialize HTTPMethod from invalid String value get", requestPath + ".method"},
        {"bad id", workspaceWithRequest(requestJSON("id", "\"B0000000-0000-4000-8000-00000000000\"")),
            Kind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.", requestPath + ".id"},
        {"timeout as string", workspaceWithRequest(requestJSON("timeout", "\"30\"")), Kind::typeMismatch,
            "Expected to decode Double but found a string instead.", requestPath + ".timeout"},
        {"query as object", workspaceWithRequest(requestJSON("query", "{}")), Kind::typeMismatch,
            "Expected to decode Array<Any> but found a dictionary instead.", requestPath + ".query"},
        {"body kind unknown", workspaceWithRequest(requestJSON("body", R"({"kind":"JSON","raw":"","form":[]})")),
            Kind::dataCorrupted, "Cannot initialize BodyKind from invalid String value JSON", requestPath + ".body.kind"},
        {"row without enabled",
            workspaceWithRequest(requestJSON("headers", R"([{"id":"A0000000-0000-4000-8000-000000000001","key":"k","value":"v"}])")),
            Kind::keyNotFound, "", requestPath + ".headers.Index 0"},
        {"auth apiKeyIn unknown",
            workspaceWithRequest(requestJSON("auth", R"({"kind":"none","token":"","username":"","password":"","apiKeyName":"","apiKeyValue":"","apiKeyIn":"cookie"})")),
            Kind::dataCorrupted, "", requestPath + ".auth.apiKeyIn"},
        {"item with both keys", workspaceWithItem(R"({"request":{"_0":)" + requestJSON() + R"(},"folder":{"_0":{}}})"),
            Kind::typeMismatch, "Invalid number of keys found, expected one.", "collections.Index 0.items.Index 0"},
        {"item with neither key", workspaceWithItem(R"({"other":{}})"), Kind::typeMismatch,
            "Invalid number of keys found, expected one.", "collections.Index 0.items.Index 0"},
        {"item without _0", workspaceWithItem(R"({"request":{"0":{}}})"), Kind::keyNotFound, "",
            "collections.Index 0.items.Index 0.request"},
        {"folder without items",
            workspaceWithItem(R"({"folder":{"_0":{"id":"F0000000-0000-4000-8000-000000000001","name":"F"}}})"),
            Kind::keyNotFound, "", "collections.Index 0.items.Index 0.folder._0"},
        {"collection items as string",
            workspaceWithCollection(R"({"id":"C0000000-0000-4000-8000-000000000001","name":"C","items":"x"})"),
            Kind::typeMismatch, "Expected to decode Array<Any> but found a string instead.",
            "collections.Index 0.items"},
        {"collection icon as number",
            workspaceWithCollection(R"({"id":"C0000000-0000-4000-8000-000000000001","name":"C","icon":1})"),
            Kind::typeMismatch, "", "collections.Index 0.icon"},
        {"collection without name", workspaceWithCollection(R"({"id":"C0000000-0000-4000-8000-000000000001"})"),
            Kind::keyNotFound, "", "collections.Index 0"},
        {"no environments", R"({"version":1,"collections":[]})", Kind::keyNotFound, "", ""},
        {"version fractional", R"({"version":1.5,"collections":[],"environments":[]})", Kind::dataCorrupted, "",
            "version"},
        {"version as string", R"({"version":"1","collections":[],"environments":[]})", Kind::typeMismatch, "",
            "version"},
        {"environment without variables",
            R"({"version":1,"collections":[],"environments":[{"id":"0B5E6A1C-7C1D-4F4E-9A55-2D7A3F1E9C01","name":"E"}]})",
            Kind::keyNotFound, "", "environments.Index 0"},
        {"active id malformed", R"({"version":1,"collections":[],"environments":[],"activeEnvironmentID":"x"})",
            Kind::dataCorrupted, "", "activeEnvironmentID"},
        {"root not an object", "[]", Kind::typeMismatch, "", ""},
        {"not JSON", "{\"version\":", Kind::dataCorrupted, "", ""},
    };
    for (const auto& c : cases) {
        auto e = decodeFailure(c.document);
        EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.description();
        if (!c.detail.empty()) {
            EXPECT_EQ(e.detail(), c.detail) << c.what;
        }
        EXPECT_EQ(e.codingPath(), c.path) << c.what;
        // Where the detail is empty this passes for any description, because an empty text is
        // found at position 0.
        EXPECT_NE(e.description().find(e.detail()), std::string::npos);
    }
}

// Only "request" and "folder" count towards the one key an item must have. An unknown "x" beside
// "request" is ignored, while both known keys together, or neither of them, fail in the table
// above.
TEST(WorkspaceJSON, ItemWithRequestAndAnotherKeyReadsAsTheRequest) {
    Workspace ws = decodeWorkspaceDocument(workspaceWithItem(R"({"request":{"_0":)" + requestJSON() + R"(},"x":1})"));
    ASSERT_TRUE(ws.collections[0].items[0].isRequest());
    EXPECT_EQ(ws.collections[0].items[0].name(), "R");
}

// Each folder adds four levels of JSON nesting: the item, the "folder" object, the "_0" object and
// the "items" array. So 200 folders come to more than 800 levels, over the limit of 512, and 100
// folders to a little over 400, within it. A change to how items are wrapped shifts these numbers.
TEST(WorkspaceJSON, DeepNestingIsRefusedWithoutCrashing) {
    std::string item = R"({"request":{"_0":)" + requestJSON() + "}}";
    for (int i = 0; i < 200; ++i) {
        item = R"({"folder":{"_0":{"id":"F0000000-0000-4000-8000-000000000001","name":"F","items":[)" + item + "]}}}";
    }
    auto e = decodeFailure(workspaceWithItem(item));
    EXPECT_EQ(e.kind(), Kind::dataCorrupted);
    EXPECT_NE(e.detail().find("512"), std::string::npos);
    // A hundred folder levels stay within the limit and read.
    std::string shallower = R"({"request":{"_0":)" + requestJSON() + "}}";
    for (int i = 0; i < 100; ++i) {
        shallower =
            R"({"folder":{"_0":{"id":"F0000000-0000-4000-8000-000000000001","name":"F","items":[)" + shallower + "]}}}";
    }
    EXPECT_NO_THROW(decodeWorkspaceDocument(workspaceWithItem(shallower)));

    // A tree too deep to read back is refused when written, so a save fails instead of
    // replacing the document with one that can no longer be opened.
    APIRequest r;
    CollectionItem deep(r);
    // Each turn wraps the tree so far as the only child of a new folder. After 150 turns the text
    // would need over 600 levels, more than the reader accepts.
    for (int i = 0; i < 150; ++i) deep = CollectionItem(Folder{UUID::random(), "F", {deep}});
    Workspace ws;
    ws.collections = {APICollection{}};
    ws.collections.mutate()[0].items = {deep};
    EXPECT_THROW(encodeWorkspaceDocument(ws), StoreJSON::EncodingError);
}

// No key of the OAuth 2 settings is required, so an empty object equals a default-constructed
// config. The single checks pin the defaults themselves, because changing one would change the
// meaning of stored documents that lack the key.
TEST(OAuth2ConfigJSON, EmptyObjectReadsAsDefaults) {
    StoreJSON::Document doc("{}");
    OAuth2Config c = decodeOAuth2Config(doc.root());
    EXPECT_EQ(c, OAuth2Config{});
    EXPECT_EQ(c.grant, OAuth2Grant::authorizationCode);
    EXPECT_TRUE(c.usePKCE);
    EXPECT_EQ(c.clientAuth, OAuth2ClientAuth::basicHeader);
    EXPECT_EQ(c.placement, OAuth2TokenPlacement::header);
    EXPECT_EQ(c.headerPrefix, "Bearer");
    EXPECT_EQ(c.queryParamName, "access_token");
    EXPECT_FALSE(c.useIDToken);
    EXPECT_EQ(OAuth2Config::defaultRedirectURI, "dovremark://oauth/callback");
}

TEST(OAuth2ConfigJSON, WritesAllNineteenKeysAndRoundTrips) {
    StoreJSON::Writer w;
    encode(w, OAuth2Config{});
    std::string written = w.take();
    StoreJSON::Document doc(written);
    // Empty texts, empty lists and false are written too, so the count stays at nineteen even for
    // a default config. A new setting that is written changes this number and should get a value
    // in the second half of the test.
    EXPECT_EQ(doc.root().memberCount(), 19u);
    EXPECT_NE(written.find("\"clientSecret\" : \"\""), std::string::npos);
    EXPECT_NE(written.find("\"authParams\" : []"), std::string::npos);
    EXPECT_NE(written.find("\"useIDToken\" : false"), std::string::npos);
    EXPECT_EQ(decodeOAuth2Config(doc.root()), OAuth2Config{});

    // Sets all nineteen settings. The texts all differ from one another, so two of them mixed up
    // on one side, reading or writing, would break the equality below.
    OAuth2Config c;
    c.grant = OAuth2Grant::deviceCode;
    c.authURL = "a";
    c.tokenURL = "t";
    c.deviceAuthURL = "d";
    c.clientID = "id";
    c.clientSecret = "secret";
    c.scope = "read write";
    c.redirectURI = "http://127.0.0.1/cb";
    c.usePKCE = false;
    c.clientAuth = OAuth2ClientAuth::body;
    c.username = "u";
    c.password = "p";
    c.refreshToken = "r";
    c.authParams = {KeyValue::make("prompt", "consent")};
    c.tokenParams = {KeyValue::make("audience", "x", false)};
    c.placement = OAuth2TokenPlacement::query;
    c.headerPrefix = "Token";
    c.queryParamName = "tok";
    c.useIDToken = true;
    StoreJSON::Writer w2;
    encode(w2, c);
    StoreJSON::Document doc2(w2.take());
    OAuth2Config back = decodeOAuth2Config(doc2.root());
    EXPECT_EQ(back, c);
    EXPECT_EQ(hashValue(back), hashValue(c));
}

// The settings are read here as the root of a document, so the paths start at their own keys. The
// names of cases must match exactly: "AuthorizationCode" fails because of its capital A.
TEST(OAuth2ConfigJSON, WrongTypesAndUnknownCasesFail) {
    struct Case {
        const char* json;
        Kind kind;
        const char* path;
    };
    const Case cases[] = {
        {R"({"grant":"implicit"})", Kind::dataCorrupted, "grant"},
        {R"({"grant":"AuthorizationCode"})", Kind::dataCorrupted, "grant"},
        {R"({"placement":"body"})", Kind::dataCorrupted, "placement"},
        {R"({"clientAuth":"basic"})", Kind::dataCorrupted, "clientAuth"},
        {R"({"usePKCE":"false"})", Kind::typeMismatch, "usePKCE"},
        {R"({"scope":1})", Kind::typeMismatch, "scope"},
        {R"({"authParams":{}})", Kind::typeMismatch, "authParams"},
        {R"({"tokenParams":[{"key":"k"}]})", Kind::keyNotFound, "tokenParams.Index 0"},
        {R"([])", Kind::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        StoreJSON::Document doc(c.json);
        try {
            decodeOAuth2Config(doc.root());
            // Reached only when the read did not throw, which is itself the failure.
            ADD_FAILURE() << c.json;
        } catch (const StoreJSON::DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.json;
            EXPECT_EQ(e.codingPath(), c.path) << c.json;
        }
    }
    // Keys that are given replace the defaults and the others keep them. A null scope counts as
    // absent and gives the empty default, whereas a null name of a request is an error.
    StoreJSON::Document partial(R"({"grant":"clientCredentials","tokenURL":"https://t","usePKCE":false,"scope":null})");
    OAuth2Config c = decodeOAuth2Config(partial.root());
    EXPECT_EQ(c.grant, OAuth2Grant::clientCredentials);
    EXPECT_EQ(c.tokenURL, "https://t");
    EXPECT_FALSE(c.usePKCE);
    EXPECT_EQ(c.scope, "");
    EXPECT_EQ(c.headerPrefix, "Bearer");

    // A bad OAuth 2 setting fails the whole document.
    std::string auth =
        R"({"kind":"oauth2","token":"","username":"","password":"","apiKeyName":"","apiKeyValue":"","apiKeyIn":"header","oauth2":{"grant":"implicit"}})";
    auto e = decodeFailure(workspaceWithRequest(requestJSON("auth", auth)));
    EXPECT_EQ(e.codingPath(), "collections.Index 0.items.Index 0.request._0.auth.oauth2.grant");
    EXPECT_EQ(e.detail(), "Cannot initialize OAuth2Grant from invalid String value implicit");
}

#include "../../../Benchmarks/Support/LargeWorkspace.h"

namespace {

// The same requests at the top of one collection, without folders.
Workspace flattened(Workspace ws) {
    APICollection& c = ws.collections.mutate()[0];
    std::vector<CollectionItem> items;
    // The requests are gathered into a separate list first, because c.items is still being read
    // here and is replaced only after the loop.
    for (const auto& r : Tree::allRequests(c.items)) items.emplace_back(r);
    c.items = CollectionItems(std::move(items));
    return ws;
}

// The item `at` of `items` when it is a request, else the request `index` of that folder.
APIRequest* requestAt(CollectionItems& items, std::size_t at, std::size_t index) {
    CollectionItem& item = items.mutableAt(at);
    // The folder's item at `index` must itself be a request. The callers use the returned pointer
    // without a check, so a folder nested there would not do.
    if (Folder* f = item.mutableFolder()) return f->items.mutableAt(index).mutableRequest();
    return item.mutableRequest();
}

} // namespace

TEST(WorkspaceJSON, LargeDocumentsReadLikeSmallOnes) {
    // Large enough that their collections, or the items of their one collection, are read on
    // several threads; the outcome must be that of reading in order, also for the failure: with
    // every element from `firstFault` on broken, several threads meet a fault at once, and the
    // first in order is the one reported.
    struct Case {
        const char* shape;
        Workspace workspace;
        bool byCollection;       // the faults go into collections, else into the items of the first
        std::size_t firstFault;  // collection or item
        const char* reported;
    };
    // Each workspace must reach past its first fault. If the third held 903 requests or fewer,
    // nothing would be broken and decodeFailure would report a read that succeeded.
    const std::vector<Case> cases{
        {"collections", bench::largeWorkspace(8, 5, 100), true, 5,
            "collections.Index 5.items.Index 0.folder._0.items.Index 0.request._0.name"},
        {"folders of one collection", bench::largeWorkspace(1, 80, 50), false, 17,
            "collections.Index 0.items.Index 17.folder._0.items.Index 0.request._0.name"},
        {"requests of one collection", flattened(bench::largeWorkspace(1, 80, 50)), false, 903,
            "collections.Index 0.items.Index 903.request._0.name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        // The faults go into a copy, since the cases are const. It is first checked intact, so an
        // error in plain reading or writing shows up before any fault is planted.
        Workspace ws = c.workspace;
        std::string written = encodeWorkspaceDocument(ws);
        Workspace back = decodeWorkspaceDocument(written);
        EXPECT_EQ(back, ws);
        EXPECT_EQ(encodeWorkspaceDocument(back), written);

        auto& collections = ws.collections.mutate();
        if (c.byCollection) {
            // Only the first request of the first item is marked in each collection from
            // firstFault on, which is why the reported path has index 0 at both levels below the
            // collection.
            for (std::size_t i = c.firstFault; i < collections.size(); ++i)
                requestAt(collections[i].items, 0, 0)->name = "BREAK-ME";
        } else {
            for (std::size_t i = c.firstFault; i < collections[0].items.size(); ++i)
                requestAt(collections[0].items, i, 0)->name = "BREAK-ME";
        }
        std::string broken = encodeWorkspaceDocument(ws);
        // The model can hold only text as a name, so the marker is exchanged for a number in the
        // written document. The marker with its two quotes is 10 characters long, and putting 5 in
        // its place leaves valid JSON with a wrong type. The search goes on from the replaced spot
        // until no marker is left.
        for (std::size_t at = 0; (at = broken.find("\"BREAK-ME\"", at)) != std::string::npos;) broken.replace(at, 10, "5");
        for (int attempt = 0; attempt < 5; ++attempt) {  // whichever thread meets its fault first
            auto e = decodeFailure(broken);
            EXPECT_EQ(e.kind(), Kind::typeMismatch);
            EXPECT_EQ(e.codingPath(), c.reported);
        }
    }
}

TEST(WorkspaceJSON, TextsWithIllFormedBytesAreWrittenReadably) {
    // A document the store writes must read back; otherwise the whole workspace would be lost.
    Workspace ws;
    APICollection c;
    c.id = UUID::random();
    // The byte E9 is an accented e in Latin-1, but alone at the end of a text it is not valid
    // UTF-8.
    c.name = "Latin-1 caf\xE9";
    ws.collections = {c};
    Workspace back = decodeWorkspaceDocument(encodeWorkspaceDocument(ws));
    // The bad byte comes back as EF BF BD, the UTF-8 form of the replacement character U+FFFD. The
    // name therefore differs from the one that was set, so this test cannot compare whole
    // workspaces as the round trips above do.
    EXPECT_EQ(back.collections[0].name, "Latin-1 caf\xEF\xBF\xBD");
}
