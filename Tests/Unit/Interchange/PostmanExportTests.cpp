/*
 * Checks the JSON that PostmanFormat writes for a collection, from the root object down to request
 * URLs, bodies and OAuth 2 attributes. Most tests export a model, parse the text back and compare
 * whole subtrees, so an unexpected extra key fails as surely as a missing one. Requests in the
 * shared sample are reached by position, which means that reordering its items breaks the indexes
 * used here. Formatting that parsing would hide is checked on the raw text instead. Two
 * table-driven tests build one-request collections of their own to cover URL splitting and
 * fragments.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "Interchange/PostmanFormat.h"
#include "Support/ModelBuilders.h"
#include "Support/PostmanExportSample.h"

using namespace dovremark;
using JSON = nlohmann::json;

namespace {

using test::makeRequest;
using test::oauthSettings;
using test::row;
using test::sampleCollection;

// Braced pairs that each start with a string become a JSON object, and object comparison ignores
// the order in which keys were written. The disabled flag is part of the row even when false, so
// exported rows must carry it explicitly.
JSON postmanRow(std::string k, std::string v, bool disabled = false) { return JSON{{"key", k}, {"value", v}, {"disabled", disabled}}; }
JSON attr(std::string k, std::string v) { return JSON{{"key", k}, {"value", v}, {"type", "string"}}; }

} // namespace

TEST(PostmanExport, RootInfoAndVariables) {
    auto text = PostmanFormat::exportCollection(sampleCollection());
    auto doc = JSON::parse(text);
    EXPECT_EQ(doc["info"], (JSON{{"_postman_id", "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"}, {"name", "Shop"},
                               {"description", ""},
                               {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}));
    // A disabled "baseUrl" row does not stop the generated one.
    EXPECT_EQ(doc["variable"], JSON::array({postmanRow("baseUrl", "disabled", true), postmanRow("token", "t0k"),
                                   postmanRow("baseUrl", "https://shop.example/api")}));
    // The extra parentheses around braced JSON are needed because the preprocessor splits macro
    // arguments at commas inside braces.
    EXPECT_EQ(doc["auth"], (JSON{{"type", "noauth"}}));
    EXPECT_EQ(doc["item"].size(), 6u);
    // Sorted keys, plain slashes, stable id.
    EXPECT_NE(text.find("\"https://schema.getpostman.com/json/collection/v2.1.0/collection.json\""), std::string::npos);
    // A parser turns "\/" and "/" into the same character, so only the raw text can show that
    // slashes are left unescaped.
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    // A line break followed by two spaces shows that the output is indented, which parsing would
    // also discard.
    EXPECT_NE(text.find("\n  "), std::string::npos);
    EXPECT_LT(text.find("\"info\""), text.find("\"item\""));
    EXPECT_EQ(text, PostmanFormat::exportCollection(sampleCollection()));

    // The sample is held by value, so these edits stay local. Inherited auth drops the key
    // altogether, while empty items and variables must still appear as empty arrays. With a blank
    // base URL no "baseUrl" variable is generated.
    auto inherit = sampleCollection();
    inherit.auth.kind = AuthKind::inherit;
    inherit.items = {};
    inherit.variables = {};
    inherit.baseURL = "";
    auto bare = JSON::parse(PostmanFormat::exportCollection(inherit));
    // Uses contains() because operator[] on a mutable JSON object would insert a null under the
    // missing key.
    EXPECT_FALSE(bare.contains("auth"));
    EXPECT_EQ(bare["item"], JSON::array());
    EXPECT_EQ(bare["variable"], JSON::array());
}

TEST(PostmanExport, RequestsURLsAndQueries) {
    auto doc = JSON::parse(PostmanFormat::exportCollection(sampleCollection()));
    const auto& list = doc["item"][0];
    EXPECT_EQ(list["name"], "List");
    EXPECT_EQ(list["request"]["method"], "GET");
    EXPECT_EQ(list["request"]["header"], JSON::array());
    EXPECT_EQ(list["request"]["description"], "Lists users");
    EXPECT_EQ(list["request"]["url"]["raw"], "{{baseUrl}}/users?page=2");
    // All three rows survive here, but the raw URL above ends in just "?page=2": the disabled row
    // and the row with a blank key are left out of it.
    EXPECT_EQ(list["request"]["url"]["query"], JSON::array({postmanRow("page", "2"), postmanRow("debug", "1", true), postmanRow("", "x")}));
    EXPECT_EQ(list["request"]["auth"], (JSON{{"type", "bearer"}, {"bearer", JSON::array({attr("token", "{{token}}")})}}));
    EXPECT_FALSE(list["request"].contains("body"));

    const auto& create = doc["item"][1]["request"];
    // A URL that already has a query continues it with "&".
    EXPECT_EQ(create["url"]["raw"], "{{baseUrl}}/users?src=a&dry=1");
    // Postman's runners send the structured URL, so the stored URL's own query leads the rows.
    EXPECT_EQ(create["url"]["query"], JSON::array({postmanRow("src", "a"), postmanRow("dry", "1")}));
    // A leading variable counts as a single host element, and "users" after the slash starts the
    // path.
    EXPECT_EQ(create["url"]["host"], JSON::array({"{{baseUrl}}"}));
    EXPECT_EQ(create["url"]["path"], JSON::array({"users"}));
    EXPECT_EQ(create["header"], JSON::array({postmanRow("X-A", "1"), postmanRow("X-Off", "0", true)}));
    EXPECT_EQ(create["body"], (JSON{{"mode", "raw"}, {"raw", "{\"name\":\"x/y\"}"}, {"options", {{"raw", {{"language", "json"}}}}}}));
    EXPECT_FALSE(create.contains("auth"));
    EXPECT_FALSE(create.contains("description"));

    const auto& none = doc["item"][5]["request"];
    // Comparing the whole object also proves that port, query and hash are absent when the URL has
    // none.
    EXPECT_EQ(none["url"], (JSON{{"raw", "https://shop.example/n"}, {"protocol", "https"},
                               {"host", JSON::array({"shop", "example"})}, {"path", JSON::array({"n"})}}));
    EXPECT_FALSE(none.contains("body"));

    // queryString returns the suffix to append, including its separator. A URL already ending in
    // "?" needs none, a plain URL gets "?", and no enabled rows gives an empty string rather than
    // a lone "?". Values are not percent-encoded, so the space and the variable pass through.
    APIRequest r;
    r.url = "https://h.example/x?";
    r.query = KeyValues({row("a", "1 2"), row("b", "{{v}}")});
    EXPECT_EQ(PostmanFormat::queryString(r), "a=1 2&b={{v}}");
    r.url = "https://h.example/x";
    EXPECT_EQ(PostmanFormat::queryString(r), "?a=1 2&b={{v}}");
    r.query = KeyValues({row("a", "1", false)});
    EXPECT_EQ(PostmanFormat::queryString(r), "");
}

TEST(PostmanExport, StructuredURLParts) {
    struct Case {
        std::string url;
        JSON parts;
    };
    // In the first case the trailing slash yields a final empty path element, the address splits
    // at its dots like a name, the port is a string and the hash loses its "#". In the second, the
    // dot inside "{{host.name}}" must not split the host. Parts a URL lacks are omitted, so an
    // empty URL leaves only "raw".
    const std::vector<Case> cases{
        {"http://127.0.0.1:8080/a/b/?x=1#top",
            JSON{{"raw", "http://127.0.0.1:8080/a/b/?x=1#top"}, {"protocol", "http"},
                {"host", JSON::array({"127", "0", "0", "1"})}, {"port", "8080"}, {"path", JSON::array({"a", "b", ""})},
                {"hash", "top"}, {"query", JSON::array({postmanRow("x", "1")})}}},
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
        // Streams the input URL so that a failure names the case that caused it.
        EXPECT_EQ(doc["item"][0]["request"]["url"], c.parts) << c.url;
    }
}

// The query rows join the stored URL's own query, before a "#fragment", which stays last.
TEST(PostmanExport, RawURLKeepsTheFragmentLast) {
    struct Case {
        std::string url;
        std::string raw;
    };
    // The first "#" ends the part that rows may join. For "/doc?#part" the text before it ends in
    // "?", so "a=1&b=2" follows directly. In "/doc#frag?not=query" the "?" belongs to the
    // fragment, so the rows still start with their own "?".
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
        // The disabled row sits between two enabled ones to show that skipping it leaves no stray
        // "&".
        r.query = KeyValues({row("a", "1"), row("off", "0", false), row("b", "2")});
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
    // Two keys means that this folder carries nothing beyond its name and children.
    EXPECT_EQ(admin.size(), 2u);
    EXPECT_EQ(admin["name"], "Admin");
    EXPECT_EQ(admin["item"][1], (JSON{{"name", "Empty"}, {"item", JSON::array()}}));
    const auto& form = admin["item"][0]["request"];
    EXPECT_EQ(form["body"], (JSON{{"mode", "urlencoded"}, {"urlencoded", JSON::array({postmanRow("a", "1"), postmanRow("b", "2", true)})}}));
    EXPECT_EQ(form["auth"], (JSON{{"type", "basic"}, {"basic", JSON::array({attr("username", "u"), attr("password", "p")})}}));

    const auto& upload = doc["item"][3]["request"];
    EXPECT_EQ(upload["body"]["mode"], "formdata");
    // File parts carry "src" and no "value", and text parts the reverse. A file part with no path
    // still gets an empty "src".
    EXPECT_EQ(upload["body"]["formdata"],
        JSON::array({JSON{{"key", "photo"}, {"type", "file"}, {"src", "/tmp/a.png"}, {"disabled", false}},
            JSON{{"key", "note"}, {"value", "hi"}, {"type", "text"}, {"disabled", true}},
            JSON{{"key", "bare"}, {"type", "file"}, {"src", ""}, {"disabled", false}}}));
    EXPECT_EQ(upload["auth"], (JSON{{"type", "apikey"}, {"apikey", JSON::array({attr("key", "X-Key"), attr("value", "k"), attr("in", "query")})}}));
    EXPECT_EQ(doc["item"][4]["request"]["body"]["options"]["raw"]["language"], "xml");
}

TEST(PostmanExport, OAuth2Attributes) {
    auto full = PostmanFormat::exportOAuth2(oauthSettings());
    // Arrays compare in order, so this fixes the sequence as well as the content. The blank
    // headerPrefix is still written, and the two parameter lists hold an array as their value,
    // with type "any".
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
    // Stops the test on a wrong length, since the indexes below would otherwise read past the end.
    // Default settings give thirteen entries against twenty above, and positions 8 to 11 hold the
    // same keys in both lists.
    ASSERT_EQ(defaults.size(), 13u);
    EXPECT_EQ(defaults[0], attr("grant_type", "authorization_code_with_pkce"));
    EXPECT_EQ(defaults[8], attr("client_authentication", "header"));
    EXPECT_EQ(defaults[9], attr("addTokenTo", "header"));
    EXPECT_EQ(defaults[10], attr("headerPrefix", "Bearer"));
    EXPECT_EQ(defaults[11], attr("tokenType", "access_token"));

    struct Grant {
        OAuth2Grant grant;
        bool pkce;
        std::string name;
    };
    // PKCE changes the name only for the authorization code grant: client credentials ignore the
    // flag. Device code and refresh token are exported under another grant's name, so the second
    // attribute keeps the real one. For example, refreshToken gives "client_credentials" first and
    // its own raw value second.
    for (const auto& g : std::vector<Grant>{{OAuth2Grant::authorizationCode, false, "authorization_code"},
             {OAuth2Grant::clientCredentials, true, "client_credentials"},
             {OAuth2Grant::deviceCode, false, "authorization_code_with_pkce"},
             {OAuth2Grant::refreshToken, true, "client_credentials"}}) {
        OAuth2Config c;
        c.grant = g.grant;
        c.usePKCE = g.pkce;
        auto list = PostmanFormat::exportOAuth2(c);
        EXPECT_EQ(list[0]["value"], g.name);
        EXPECT_EQ(list[1]["value"], std::string(rawValue(g.grant)));
    }
    OAuth2Config onlyBlankKeys;
    // The blank-key row is dropped from the list, yet the attribute itself is still written with
    // an empty array.
    onlyBlankKeys.tokenParams = KeyValues({row("", "v")});
    auto list = PostmanFormat::exportOAuth2(onlyBlankKeys);
    EXPECT_EQ(list.back(), (JSON{{"key", "tokenRequestParams"}, {"value", JSON::array()}, {"type", "any"}}));

    // An OAuth 2 authorisation without settings exports the defaults.
    auto doc = JSON::parse(PostmanFormat::exportCollection(sampleCollection()));
    EXPECT_EQ(doc["item"][5]["request"]["auth"]["oauth2"], PostmanFormat::exportOAuth2(OAuth2Config{}));
}

TEST(PostmanExport, TextThatIsNotUTF8IsRepaired) {
    auto col = sampleCollection();
    // The byte 0xFF can't occur in valid UTF-8, and by default nlohmann's dump() throws on such a
    // string.
    col.name = "bad\xff";
    auto doc = JSON::parse(PostmanFormat::exportCollection(col));
    // These three bytes are the UTF-8 form of U+FFFD, the replacement character: one bad byte
    // becomes one such character and the text before it is kept.
    EXPECT_EQ(doc["info"]["name"], "bad\xEF\xBF\xBD");
}
