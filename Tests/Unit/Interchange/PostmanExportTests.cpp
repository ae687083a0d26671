/*
 * Checks the Postman v2.1.0 JSON that a collection is exported to. A shared sample collection is
 * built anew for each export, and tests parse the text and look up requests by index, so the order
 * of items in the sample is part of what they rely on. Narrower cases, such as URL splitting and
 * fragments, build a collection of one request. Where parsing would hide a difference, the
 * exported text itself is examined. The last test writes files for a Node script that validates
 * them against the schema, and is skipped where Node or its packages are not installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Interchange/PostmanFormat.h"
#include "Support/TemporaryFolder.h"

using namespace dovremark;
using JSON = nlohmann::json;

namespace {

// A row made with enabled set to false stays in the exported lists, marked as disabled, but is
// left out of the raw URL.
KeyValue kv(std::string k, std::string v, bool enabled = true) { return KeyValue::make(std::move(k), std::move(v), enabled); }

APIRequest makeRequest(std::string name, HTTPMethod method, std::string url) {
    APIRequest r;
    // The id differs on each call, yet two exports of the sample must be identical, so request ids
    // must not reach the output.
    r.id = UUID::random();
    r.name = std::move(name);
    r.method = method;
    r.url = std::move(url);
    return r;
}

// Fills fields with recognisable values, so an attribute that is dropped or mixed up with another
// shows in the comparison. redirectURI is left unset to exercise the fallback callback address.
OAuth2Config oauthSettings() {
    OAuth2Config c;
    c.grant = OAuth2Grant::password;
    c.authURL = "https://auth.example/authorize";
    c.tokenURL = "https://auth.example/token";
    c.deviceAuthURL = "https://auth.example/device";
    c.clientID = "client";
    c.clientSecret = "{{clientSecret}}";
    c.scope = "read write";
    c.usePKCE = false;
    c.clientAuth = OAuth2ClientAuth::body;
    c.username = "ann";
    c.password = "pw";
    c.refreshToken = "rt";
    // The row with a blank key must disappear from the export, while the disabled row on the next
    // line must stay and be marked as not enabled.
    c.authParams = KeyValues({kv("audience", "api"), kv("", "skipped")});
    c.tokenParams = KeyValues({kv("resource", "r", false)});
    c.placement = OAuth2TokenPlacement::query;
    // An empty prefix is a deliberate setting and must be exported as "", not replaced by
    // "Bearer".
    c.headerPrefix = "";
    c.queryParamName = "token";
    c.useIDToken = true;
    return c;
}

// A collection that touches every branch of the export.
APICollection sampleCollection() {
    APICollection col;
    // The id is fixed so that the export is repeatable, and written in capitals because the export
    // is expected to put it in lower case. parse() gives an optional, dereferenced here because
    // the literal is a well-formed UUID.
    col.id = *UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
    col.name = "Shop";
    col.notes = "";
    col.baseURL = "https://shop.example/api";
    // The disabled "baseUrl" row tests that the exporter still adds its own variable from baseURL.
    col.variables = KeyValues({kv("baseUrl", "disabled", false), kv("token", "t0k")});
    col.auth = Auth::none();

    auto list = makeRequest("List", HTTPMethod::get, "{{baseUrl}}/users");
    // Covers three kinds of row: enabled, disabled, and enabled with a blank key. All three appear
    // in the structured query, but the raw URL takes just "page=2".
    list.query = KeyValues({kv("page", "2"), kv("debug", "1", false), kv("", "x")});
    list.notes = "Lists users";
    Auth bearer = Auth::none();
    bearer.kind = AuthKind::bearer;
    bearer.token = "{{token}}";
    list.auth = bearer;

    // The address already has a query of its own, so the export has to combine "src=a" with the
    // row "dry".
    auto create = makeRequest("Create", HTTPMethod::post, "{{baseUrl}}/users?src=a");
    create.query = KeyValues({kv("dry", "1")});
    create.headers = KeyValues({kv("X-A", "1"), kv("X-Off", "0", false)});
    create.body.kind = BodyKind::json;
    create.body.raw = "{\"name\":\"x/y\"}";

    auto form = makeRequest("Form", HTTPMethod::put, "https://shop.example/form");
    form.body.kind = BodyKind::formURLEncoded;
    // A form body is exported from its rows, so this text must not appear anywhere in the body.
    form.body.raw = "ignored";
    form.body.form = KeyValues({kv("a", "1"), kv("b", "2", false)});
    Auth basic = Auth::none();
    basic.kind = AuthKind::basic;
    basic.username = "u";
    basic.password = "p";
    form.auth = basic;

    auto upload = makeRequest("Upload", HTTPMethod::post, "https://shop.example/upload");
    upload.body.kind = BodyKind::multipart;
    // A leading "@" marks a file: "@/tmp/a.png" becomes a file entry with the source "/tmp/a.png".
    // A lone "@" is still a file, with an empty source, and "note" stays a text entry.
    upload.body.form = KeyValues({kv("photo", "@/tmp/a.png"), kv("note", "hi", false), kv("bare", "@")});
    Auth key = Auth::none();
    key.kind = AuthKind::apiKey;
    key.apiKeyName = "X-Key";
    key.apiKeyValue = "k";
    key.apiKeyIn = APIKeyLocation::query;
    upload.auth = key;

    auto xml = makeRequest("Xml", HTTPMethod::delete_, "https://shop.example/x");
    xml.body.kind = BodyKind::xml;
    xml.body.raw = "<a/>";
    Auth oauth = Auth::none();
    oauth.kind = AuthKind::oauth2;
    oauth.oauth2 = oauthSettings();
    xml.auth = oauth;

    auto none = makeRequest("None", HTTPMethod::options, "https://shop.example/n");
    // The body kind is left at its default, so the text is held by the request but must not be
    // exported.
    none.body.raw = "not written";
    Auth bareOAuth = Auth::none();
    // The kind is set without any settings, and the export must then fall back to the defaults.
    bareOAuth.kind = AuthKind::oauth2;
    none.auth = bareOAuth;

    Folder empty{UUID::random(), "Empty", {}};
    Folder admin{UUID::random(), "Admin", CollectionItems({CollectionItem(form), CollectionItem(empty)})};
    // Tests address these by position: List 0, Create 1, Admin 2, Upload 3, Xml 4 and None 5. A
    // new item belongs at the end, and the count of six in the first test has to follow.
    col.items = CollectionItems({CollectionItem(list), CollectionItem(create), CollectionItem(admin),
        CollectionItem(upload), CollectionItem(xml), CollectionItem(none)});
    return col;
}

// The form shared by variables, query rows, headers and URL-encoded fields. "disabled" is written
// even when it is false, so the expected values need it too.
JSON row(std::string k, std::string v, bool disabled = false) { return JSON{{"key", k}, {"value", v}, {"disabled", disabled}}; }
// The form of an authorisation setting, which carries a type in place of the disabled mark.
JSON attr(std::string k, std::string v) { return JSON{{"key", k}, {"value", v}, {"type", "string"}}; }

} // namespace

TEST(PostmanExport, RootInfoAndVariables) {
    auto text = PostmanFormat::exportCollection(sampleCollection());
    auto doc = JSON::parse(text);
    // Comparing the whole object also proves that no further member is present. The empty notes
    // still give an empty description here, whereas a request with empty notes has no description
    // at all.
    EXPECT_EQ(doc["info"], (JSON{{"_postman_id", "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"}, {"name", "Shop"},
                               {"description", ""},
                               {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}));
    // A disabled "baseUrl" row does not stop the generated one.
    EXPECT_EQ(doc["variable"], JSON::array({row("baseUrl", "disabled", true), row("token", "t0k"),
                                   row("baseUrl", "https://shop.example/api")}));
    EXPECT_EQ(doc["auth"], (JSON{{"type", "noauth"}}));
    EXPECT_EQ(doc["item"].size(), 6u);
    // Sorted keys, plain slashes, stable id.
    EXPECT_NE(text.find("\"https://schema.getpostman.com/json/collection/v2.1.0/collection.json\""), std::string::npos);
    // "\/" and "/" parse to the same string, so escaping can be seen only in the text. The same
    // goes for indentation and the order of keys, which the next checks look at.
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_NE(text.find("\n  "), std::string::npos);
    EXPECT_LT(text.find("\"info\""), text.find("\"item\""));
    // Each call builds a fresh sample with new random request and folder ids, so equal text shows
    // that none of them is written.
    EXPECT_EQ(text, PostmanFormat::exportCollection(sampleCollection()));

    // An inherited authorisation is expressed by leaving "auth" out, unlike Auth::none(), which is
    // written as "noauth". An empty base URL adds no variable, and the empty lists are still
    // written as arrays.
    auto inherit = sampleCollection();
    inherit.auth.kind = AuthKind::inherit;
    inherit.items = {};
    inherit.variables = {};
    inherit.baseURL = "";
    auto bare = JSON::parse(PostmanFormat::exportCollection(inherit));
    EXPECT_FALSE(bare.contains("auth"));
    EXPECT_EQ(bare["item"], JSON::array());
    EXPECT_EQ(bare["variable"], JSON::array());
}

TEST(PostmanExport, RequestsURLsAndQueries) {
    auto doc = JSON::parse(PostmanFormat::exportCollection(sampleCollection()));
    // This is a reference to const, and nlohmann's const operator[] requires the key to exist.
    // Absent members are therefore checked with contains().
    const auto& list = doc["item"][0];
    EXPECT_EQ(list["name"], "List");
    EXPECT_EQ(list["request"]["method"], "GET");
    EXPECT_EQ(list["request"]["header"], JSON::array());
    EXPECT_EQ(list["request"]["description"], "Lists users");
    EXPECT_EQ(list["request"]["url"]["raw"], "{{baseUrl}}/users?page=2");
    EXPECT_EQ(list["request"]["url"]["query"], JSON::array({row("page", "2"), row("debug", "1", true), row("", "x")}));
    EXPECT_EQ(list["request"]["auth"], (JSON{{"type", "bearer"}, {"bearer", JSON::array({attr("token", "{{token}}")})}}));
    EXPECT_FALSE(list["request"].contains("body"));

    const auto& create = doc["item"][1]["request"];
    // A URL that already has a query continues it with "&".
    EXPECT_EQ(create["url"]["raw"], "{{baseUrl}}/users?src=a&dry=1");
    // Postman's runners send the structured URL, so the stored URL's own query leads the rows.
    EXPECT_EQ(create["url"]["query"], JSON::array({row("src", "a"), row("dry", "1")}));
    // The variable counts as one host part, and the text after it is split into path segments.
    EXPECT_EQ(create["url"]["host"], JSON::array({"{{baseUrl}}"}));
    EXPECT_EQ(create["url"]["path"], JSON::array({"users"}));
    EXPECT_EQ(create["header"], JSON::array({row("X-A", "1"), row("X-Off", "0", true)}));
    // The body text must come through unchanged, including the plain slash in "x/y".
    EXPECT_EQ(create["body"], (JSON{{"mode", "raw"}, {"raw", "{\"name\":\"x/y\"}"}, {"options", {{"raw", {{"language", "json"}}}}}}));
    // The request keeps its default authorisation and has no notes, so neither member is written.
    EXPECT_FALSE(create.contains("auth"));
    EXPECT_FALSE(create.contains("description"));

    const auto& none = doc["item"][5]["request"];
    // The request has no query rows and no query in its address, so there must be no "query"
    // member, not even an empty one.
    EXPECT_EQ(none["url"], (JSON{{"raw", "https://shop.example/n"}, {"protocol", "https"},
                               {"host", JSON::array({"shop", "example"})}, {"path", JSON::array({"n"})}}));
    EXPECT_FALSE(none.contains("body"));

    APIRequest r;
    // The address already ends in "?", so the query must start directly with "a=1 2". Without it
    // the "?" is supplied, and with no enabled row the result is empty, so no stray "?" is added.
    // Values are not percent-encoded, which leaves the space and {{v}} readable.
    r.url = "https://h.example/x?";
    r.query = KeyValues({kv("a", "1 2"), kv("b", "{{v}}")});
    EXPECT_EQ(PostmanFormat::queryString(r), "a=1 2&b={{v}}");
    r.url = "https://h.example/x";
    EXPECT_EQ(PostmanFormat::queryString(r), "?a=1 2&b={{v}}");
    r.query = KeyValues({kv("a", "1", false)});
    EXPECT_EQ(PostmanFormat::queryString(r), "");
}

TEST(PostmanExport, StructuredURLParts) {
    struct Case {
        std::string url;
        JSON parts;
    };
    // A missing part is left out, down to an empty address that gives just "raw". Hosts split at
    // dots, but not inside braces, so "{{host.name}}.example" has two parts and not three. The
    // port is a string, the fragment loses its "#", and the trailing slash of "/a/b/" shows up as
    // a last, empty segment.
    const std::vector<Case> cases{
        {"http://127.0.0.1:8080/a/b/?x=1#top",
            JSON{{"raw", "http://127.0.0.1:8080/a/b/?x=1#top"}, {"protocol", "http"},
                {"host", JSON::array({"127", "0", "0", "1"})}, {"port", "8080"}, {"path", JSON::array({"a", "b", ""})},
                {"hash", "top"}, {"query", JSON::array({row("x", "1")})}}},
        {"{{host.name}}.example/{{id}}", JSON{{"raw", "{{host.name}}.example/{{id}}"},
                                            {"host", JSON::array({"{{host.name}}", "example"})},
                                            {"path", JSON::array({"{{id}}"})}}},
        {"{{baseUrl}}", JSON{{"raw", "{{baseUrl}}"}, {"host", JSON::array({"{{baseUrl}}"})}}},
        {"", JSON{{"raw", ""}}},
    };
    for (const auto& c : cases) {
        APICollection col;
        col.id = UUID::random();
        col.items = CollectionItems({CollectionItem(makeRequest("r", HTTPMethod::get, c.url))});
        auto doc = JSON::parse(PostmanFormat::exportCollection(col));
        EXPECT_EQ(doc["item"][0]["request"]["url"], c.parts) << c.url;
    }
}

// The query rows join the stored URL's own query, before a "#fragment", which stays last.
TEST(PostmanExport, RawURLKeepsTheFragmentLast) {
    // Pairs a stored address with the raw URL expected once the rows a=1 and b=2 have been added.
    struct Case {
        std::string url;
        std::string raw;
    };
    // The first "#" ends the part that can hold a query. For "doc#frag?not=query" the "?" belongs
    // to the fragment, so the rows still begin with a "?" of their own:
    // "doc?a=1&b=2#frag?not=query". An address ending its query in a bare "?" gets no second one,
    // and an empty fragment keeps its "#".
    const std::vector<Case> cases{
        {"https://h.example/doc#part", "https://h.example/doc?a=1&b=2#part"},
        {"https://h.example/doc?x=0#part", "https://h.example/doc?x=0&a=1&b=2#part"},
        {"https://h.example/doc?#part", "https://h.example/doc?a=1&b=2#part"},
        {"https://h.example/doc#", "https://h.example/doc?a=1&b=2#"},
        {"https://h.example/doc#frag?not=query", "https://h.example/doc?a=1&b=2#frag?not=query"},
        {"https://h.example/doc#one#two", "https://h.example/doc?a=1&b=2#one#two"},
        {"{{baseUrl}}/x#{{anchor}}", "{{baseUrl}}/x?a=1&b=2#{{anchor}}"},
    };
    for (const auto& c : cases) {
        auto r = makeRequest("r", HTTPMethod::get, c.url);
        // The disabled row sits between the two enabled ones, so leaving it out must not leave a
        // doubled "&" behind.
        r.query = KeyValues({kv("a", "1"), kv("off", "0", false), kv("b", "2")});
        APICollection col;
        col.id = UUID::random();
        col.items = CollectionItems({CollectionItem(r)});
        auto doc = JSON::parse(PostmanFormat::exportCollection(col));
        EXPECT_EQ(doc["item"][0]["request"]["url"]["raw"], c.raw) << c.url;
    }
}

TEST(PostmanExport, FoldersAndBodies) {
    auto doc = JSON::parse(PostmanFormat::exportCollection(sampleCollection()));
    const auto& admin = doc["item"][2];
    // A folder has a name and its items and nothing else, so an id or an "auth" member would fail
    // here. The empty folder still writes its items as an empty array.
    EXPECT_EQ(admin.size(), 2u);
    EXPECT_EQ(admin["name"], "Admin");
    EXPECT_EQ(admin["item"][1], (JSON{{"name", "Empty"}, {"item", JSON::array()}}));
    const auto& form = admin["item"][0]["request"];
    // The disabled field is kept and marked, and the raw text set on this request is absent.
    EXPECT_EQ(form["body"], (JSON{{"mode", "urlencoded"}, {"urlencoded", JSON::array({row("a", "1"), row("b", "2", true)})}}));
    EXPECT_EQ(form["auth"], (JSON{{"type", "basic"}, {"basic", JSON::array({attr("username", "u"), attr("password", "p")})}}));

    const auto& upload = doc["item"][3]["request"];
    EXPECT_EQ(upload["body"]["mode"], "formdata");
    // File entries carry "src" and text entries carry "value", never both. The "@" is a marker of
    // the stored form and does not reach the source path.
    EXPECT_EQ(upload["body"]["formdata"],
        JSON::array({JSON{{"key", "photo"}, {"type", "file"}, {"src", "/tmp/a.png"}, {"disabled", false}},
            JSON{{"key", "note"}, {"value", "hi"}, {"type", "text"}, {"disabled", true}},
            JSON{{"key", "bare"}, {"type", "file"}, {"src", ""}, {"disabled", false}}}));
    EXPECT_EQ(upload["auth"], (JSON{{"type", "apikey"}, {"apikey", JSON::array({attr("key", "X-Key"), attr("value", "k"), attr("in", "query")})}}));
    EXPECT_EQ(doc["item"][4]["request"]["body"]["options"]["raw"]["language"], "xml");
}

TEST(PostmanExport, OAuth2Attributes) {
    auto full = PostmanFormat::exportOAuth2(oauthSettings());
    // Arrays compare in order, so this fixes the sequence of attributes as well as their content.
    // The attributes with the "dovremark_" prefix hold what is exported under names of the
    // application's own, including the exact grant. In the parameter lists the blank key is gone,
    // and the flag is "enabled", the reverse of the "disabled" used in rows.
    EXPECT_EQ(full, JSON::array({attr("grant_type", "password_credentials"), attr("dovremark_grant", "password"),
                        attr("authUrl", "https://auth.example/authorize"), attr("accessTokenUrl", "https://auth.example/token"),
                        attr("clientId", "client"), attr("clientSecret", "{{clientSecret}}"), attr("scope", "read write"),
                        attr("redirect_uri", "dovremark://oauth/callback"), attr("client_authentication", "body"),
                        attr("addTokenTo", "queryParams"), attr("headerPrefix", ""), attr("tokenType", "id_token"),
                        attr("challengeAlgorithm", "S256"), attr("username", "ann"), attr("password", "pw"),
                        attr("dovremark_deviceAuthUrl", "https://auth.example/device"),
                        attr("dovremark_refreshToken", "rt"), attr("dovremark_queryParam", "token"),
                        JSON{{"key", "authRequestParams"}, {"type", "any"},
                            {"value", JSON::array({JSON{{"key", "audience"}, {"value", "api"}, {"enabled", true}, {"send_as", "request_url"}}})}},
                        JSON{{"key", "tokenRequestParams"}, {"type", "any"},
                            {"value", JSON::array({JSON{{"key", "resource"}, {"value", "r"}, {"enabled", false}, {"send_as", "request_body"}}})}}}));

    auto defaults = PostmanFormat::exportOAuth2(OAuth2Config{});
    // The full list above has twenty attributes. The last seven, from the user name to the two
    // parameter lists, are left out when their settings are empty, which leaves thirteen. The
    // checks below index into them, so a wrong count stops the test.
    ASSERT_EQ(defaults.size(), 13u);
    EXPECT_EQ(defaults[0], attr("grant_type", "authorization_code_with_pkce"));
    EXPECT_EQ(defaults[8], attr("client_authentication", "header"));
    EXPECT_EQ(defaults[9], attr("addTokenTo", "header"));
    EXPECT_EQ(defaults[10], attr("headerPrefix", "Bearer"));
    EXPECT_EQ(defaults[11], attr("tokenType", "access_token"));

    // Pairs a grant and its PKCE setting with the grant_type value expected in the export.
    struct Grant {
        OAuth2Grant grant;
        bool pkce;
        std::string name;
    };
    // PKCE changes the name for the authorisation code grant alone. A device code is written as
    // "authorization_code_with_pkce" even with PKCE off, and a refresh token as
    // "client_credentials".
    for (const auto& g : std::vector<Grant>{{OAuth2Grant::authorizationCode, false, "authorization_code"},
             {OAuth2Grant::clientCredentials, true, "client_credentials"},
             {OAuth2Grant::deviceCode, false, "authorization_code_with_pkce"},
             {OAuth2Grant::refreshToken, true, "client_credentials"}}) {
        OAuth2Config c;
        c.grant = g.grant;
        c.usePKCE = g.pkce;
        auto list = PostmanFormat::exportOAuth2(c);
        EXPECT_EQ(list[0]["value"], g.name);
        // The second attribute keeps the real grant, so a device code grant can still be told
        // apart from an authorisation code one.
        EXPECT_EQ(list[1]["value"], std::string(rawValue(g.grant)));
    }
    // Whether the attribute appears depends on the stored list having rows, not on what remains
    // after filtering. One row with a blank key therefore gives the attribute with an empty array.
    OAuth2Config onlyBlankKeys;
    onlyBlankKeys.tokenParams = KeyValues({kv("", "v")});
    auto list = PostmanFormat::exportOAuth2(onlyBlankKeys);
    EXPECT_EQ(list.back(), (JSON{{"key", "tokenRequestParams"}, {"value", JSON::array()}, {"type", "any"}}));

    // An OAuth 2 authorisation without settings exports the defaults.
    auto doc = JSON::parse(PostmanFormat::exportCollection(sampleCollection()));
    EXPECT_EQ(doc["item"][5]["request"]["auth"]["oauth2"], PostmanFormat::exportOAuth2(OAuth2Config{}));
}

TEST(PostmanExport, TextThatIsNotUTF8IsRepaired) {
    auto col = sampleCollection();
    // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump() throws on such text by default.
    // The export must instead put the replacement character U+FFFD, the bytes EF BF BD, in its
    // place.
    col.name = "bad\xff";
    auto doc = JSON::parse(PostmanFormat::exportCollection(col));
    EXPECT_EQ(doc["info"]["name"], "bad\xEF\xBF\xBD");
}

// The export validates against the published v2.1.0 schema (ajv, from the end-to-end peers).
TEST(PostmanExport, ValidatesAgainstThePublishedSchema) {
    namespace fs = std::filesystem;
    // Paths start from the source directory given by the macro, so the test does not depend on the
    // directory it is run from.
    fs::path source(DOVREMARK_SOURCE_DIR);
    fs::path schema = source / "Tests" / "Fixtures" / "schemas" / "postman-collection-v2.1.0.schema.json";
    fs::path script = source / "Tests" / "EndToEnd" / "validate-postman.mjs";
    // Missing tools skip the test because they depend on the machine. A missing schema fails it,
    // because that file is looked for among the test fixtures.
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    if (!fs::exists(source / "Tests" / "EndToEnd" / "node_modules" / "ajv")) GTEST_SKIP() << "npm peers are not installed";
    ASSERT_TRUE(fs::exists(schema)) << schema;
    test::TemporaryFolder folder("postman-export");
    fs::path dir(folder.path());
    auto write = [&](const std::string& name, const APICollection& col) {
        auto path = dir / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before Node reads it.
        std::ofstream(path) << PostmanFormat::exportCollection(col);
        return path;
    };
    // The three files differ in structure: a full collection with "noauth", the same one without
    // an "auth" member, and a collection with nothing in it but an id.
    auto full = write("full.json", sampleCollection());
    auto inherit = sampleCollection();
    inherit.auth.kind = AuthKind::inherit;
    auto second = write("inherit.json", inherit);
    APICollection empty;
    empty.id = UUID::random();
    auto third = write("empty.json", empty);
    auto output = dir / "out.txt";
    // The quotes keep a path with spaces as one argument. "2>&1" has to follow the redirection to
    // the file, or error messages would not end up in the report.
    std::string command = "node '" + script.string() + "' '" + schema.string() + "' '" + full.string() + "' '" +
        second.string() + "' '" + third.string() + "' >'" + output.string() + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(output);
    // The parentheses around the first iterator stop the compiler from reading this line as a
    // function declaration.
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The script's output is attached to the failure, since the exit status alone would not tell
    // which file or member was rejected.
    EXPECT_EQ(status, 0) << report;
}
