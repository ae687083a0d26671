// The interchange tools through the JSON-RPC envelope: import_curl, generate_code, export_postman.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Interchange/CodeGen.h"
#include "Platform/Text/Text.h"
#include "Interchange/PostmanFormat.h"
#include "Support/MCPTestSupport.h"

using namespace dovremark;
using JSON = MCPServer::JSON;
using dovremark::test::makeCollection;
using dovremark::test::makeRequest;

namespace {

class InterchangeTools : public dovremark::test::ServerFixture {
protected:
    // Adds a collection holding one request and returns the request.
    APIRequest seed(const std::string& collectionName, APIRequest request) {
        // The collection is taken back from the store because the request is filed under the id
        // held there. The request returned below is the caller's own value, not one read back from
        // the store.
        auto collection = store().addCollection(makeCollection(collectionName));
        store().addRequest(request, collection.id, std::nullopt);
        return request;
    }
    std::size_t requestCount(const APICollection& c) { return Tree::allRequests(c.items).size(); }
};

} // namespace

TEST_F(InterchangeTools, ImportGoesToTheFirstCollectionOrToImported) {
    // With no collection in the store and none named, the tool makes one called Imported. The
    // request's name is built from the method, host and path, giving POST api.example/users, and
    // the data becomes a json body.
    auto [text, isError] = callTool("import_curl", {{"curl", "curl -X POST https://api.example/users -d '{\"a\":1}'"}});
    ASSERT_FALSE(isError) << text;
    ASSERT_EQ(store().workspace().collections.size(), 1u);
    const auto& imported = store().workspace().collections[0];
    EXPECT_EQ(imported.name, "Imported");
    EXPECT_EQ(imported.auth, Auth::none());
    EXPECT_EQ(imported.icon, "square.stack.3d.up.fill");
    EXPECT_EQ(imported.color, "indigo");
    auto description = JSON::parse(text);
    EXPECT_EQ(description["name"], "POST api.example/users");
    EXPECT_EQ(description["collection"], "Imported");
    EXPECT_EQ(description["bodyKind"], "json");
    EXPECT_EQ(description["body"], "{\"a\":1}");

    seed("Second", makeRequest("x", "https://x.example"));
    // An empty name counts as no name, so one is derived again. Two collections exist now and none
    // is asked for: the first one, Imported, grows to 2 requests and Second stays at 1.
    std::tie(text, isError) = callTool("import_curl", {{"curl", "curl https://h.example/p"}, {"name", ""}});
    ASSERT_FALSE(isError) << text;
    EXPECT_EQ(JSON::parse(text)["name"], "GET h.example/p");
    EXPECT_EQ(requestCount(store().workspace().collections[0]), 2u);
    EXPECT_EQ(requestCount(store().workspace().collections[1]), 1u);

    // Saved at once.
    auto onDisk = decodeWorkspaceDocument([&] {
        // Reading the file instead of the store shows that both imports had reached the disk when
        // the tool answered.
        std::ifstream in(folder_ + "/workspace.json");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }());
    EXPECT_EQ(Tree::allRequests(onDisk.collections[0].items).size(), 2u);
}

TEST_F(InterchangeTools, ImportIntoANamedCollection) {
    seed("Shop", makeRequest("x", "https://x.example"));
    // SHOP finds Shop whatever the case, and the answer gives the stored spelling. A name that
    // matches nothing, like New One below, creates a collection after the existing one.
    auto [text, isError] = callTool("import_curl", {{"curl", "curl https://h.example/a"}, {"collection", "SHOP"}, {"name", "Mine"}});
    ASSERT_FALSE(isError) << text;
    EXPECT_EQ(JSON::parse(text)["name"], "Mine");
    EXPECT_EQ(JSON::parse(text)["collection"], "Shop");
    EXPECT_EQ(store().workspace().collections.size(), 1u);

    std::tie(text, isError) = callTool("import_curl", {{"curl", "curl https://h.example/b"}, {"collection", "New One"}});
    ASSERT_FALSE(isError) << text;
    ASSERT_EQ(store().workspace().collections.size(), 2u);
    EXPECT_EQ(store().workspace().collections[1].name, "New One");
    EXPECT_EQ(store().workspace().collections[1].icon, "square.stack.3d.up.fill");
    EXPECT_EQ(store().workspace().collections[1].color, "indigo");
}

TEST_F(InterchangeTools, RejectedImportChangesNothing) {
    struct Case {
        JSON arguments;
        std::string error;
    };
    // The command is parsed before a collection is made: were Missing created first, a bad command
    // would leave it behind. An empty string reaches the parser and gets the parser's error, while
    // a number is treated like an absent argument.
    const std::vector<Case> cases{
        {{{"curl", "wget https://x"}, {"collection", "Missing"}}, "Error: That doesn't look like a curl command."},
        {{{"curl", "curl -v"}, {"collection", "Missing"}}, "Error: No URL found in the curl command."},
        {{{"curl", ""}}, "Error: That doesn't look like a curl command."},
        {{{"curl", 7}}, "Error: curl is required"},
        {JSON::object(), "Error: curl is required"},
    };
    for (const auto& c : cases) {
        auto [text, isError] = callTool("import_curl", c.arguments);
        EXPECT_TRUE(isError);
        EXPECT_EQ(text, c.error);
    }
    EXPECT_TRUE(store().workspace().collections.empty());
}

TEST_F(InterchangeTools, GenerateChoosesTheLanguage) {
    auto request = makeRequest("Ping", "https://api.example/ping");
    seed("C", request);
    struct Case {
        JSON language;
        std::string name;
    };
    // A language matches by the start of its name, ignoring case. With a search anywhere in the
    // name, p would find JavaScript before Python in the order the error message lists. Empty,
    // numeric and null values fall back to cURL.
    const std::vector<Case> cases{{"PYTHON (REQUESTS)", "Python (requests)"}, {"python", "Python (requests)"},
        {"p", "Python (requests)"}, {"Node", "Node.js (https)"}, {"node.js (https)", "Node.js (https)"},
        {"go", "Go (net/http)"}, {"", "cURL"}, {42, "cURL"}, {nullptr, "cURL"}, {"j", "JavaScript (fetch)"},
        {"s", "Swift (URLSession)"}, {"h", "HTTPie"}};
    // The expected text comes from the generator itself, so the loop tests the choice of language
    // and not the code produced. The fields left at their defaults must match what the tool
    // resolves for this plain request.
    ResolvedRequest resolved;
    resolved.url = "https://api.example/ping";
    for (const auto& c : cases) {
        auto [text, isError] = callTool("generate_code", {{"request", "ping"}, {"language", c.language}});
        ASSERT_FALSE(isError) << text;
        EXPECT_EQ(text, CodeGenerator::fromRawValue(c.name)->generate(resolved)) << c.language.dump();
    }
    auto [text, isError] = callTool("generate_code", {{"request", "Ping"}});
    EXPECT_EQ(text, "curl -X GET 'https://api.example/ping'");
    // A string that fits no language is an error, unlike an empty or non-string one, so a mistyped
    // name is not answered with cURL.
    std::tie(text, isError) = callTool("generate_code", {{"request", "Ping"}, {"language", "rust"}});
    EXPECT_TRUE(isError);
    EXPECT_EQ(text, "Error: Unknown language. One of: cURL, Swift (URLSession), JavaScript (fetch), Node.js (https), "
                    "Python (requests), Go (net/http), HTTPie");
    std::tie(text, isError) = callTool("generate_code", {{"language", "go"}});
    EXPECT_EQ(text, "Error: request is required (id or name)");
}

TEST_F(InterchangeTools, GenerateResolvesVariablesAndAuthorisation) {
    auto collection = makeCollection("Api");
    collection.baseURL = "https://api.example/v1";
    collection.variables = KeyValues({KeyValue::make("token", "t0k")});
    Auth bearer = Auth::none();
    bearer.kind = AuthKind::bearer;
    bearer.token = "{{token}}";
    collection.auth = bearer;
    collection = store().addCollection(collection);
    // The request brings just a path, and no auth is set on it here. The base URL goes in front,
    // giving /v1/users on the collection's host, and the collection's bearer setting applies with
    // {{token}} replaced by t0k.
    auto users = makeRequest("Users", "/users");
    store().addRequest(users, collection.id, std::nullopt);
    auto broken = makeRequest("Broken", "{{host}}/x");
    store().addRequest(broken, collection.id, std::nullopt);

    auto [text, isError] = callTool("generate_code", {{"request", users.id.string()}, {"language", "HTTPie"}});
    ASSERT_FALSE(isError) << text;
    EXPECT_EQ(text, "http GET 'https://api.example/v1/users' 'Authorization:Bearer t0k'");

    std::tie(text, isError) = callTool("generate_code", {{"request", "Broken"}});
    EXPECT_TRUE(isError);
    EXPECT_EQ(text, "Error: Undefined variables: host");
}

TEST_F(InterchangeTools, GenerateWithAnInteractiveGrantAndNoTokenStillWrites) {
    auto request = makeRequest("Secured", "https://api.example/me");
    Auth oauth = Auth::none();
    oauth.kind = AuthKind::oauth2;
    OAuth2Config settings;
    settings.grant = OAuth2Grant::authorizationCode;
    settings.authURL = "https://auth.example/authorize";
    settings.tokenURL = "https://auth.example/token";
    settings.clientID = "c";
    oauth.oauth2 = settings;
    request.auth = oauth;
    seed("C", request);
    // Nobody can sign in during this call, so the code is written without an Authorization header.
    // Sending with the same kind of grant is refused instead.
    auto [text, isError] = callTool("generate_code", {{"request", "Secured"}, {"language", "curl"}});
    ASSERT_FALSE(isError) << text;
    EXPECT_EQ(text, "curl -X GET 'https://api.example/me'");
}

TEST_F(InterchangeTools, ExportByIdOrName) {
    auto collection = makeCollection("Shop");
    collection.baseURL = "https://shop.example";
    collection = store().addCollection(collection);
    store().addRequest(makeRequest("List", "{{baseUrl}}/items"), collection.id, std::nullopt);
    // Read again after the request was added: the earlier value lacks List, and exporting it would
    // not match the tool's answer.
    auto stored = *store().collection(collection.id);
    auto lower = text::lowercased(collection.id.string());
    auto [text, isError] = callTool("export_postman", {{"collection", lower}});
    ASSERT_FALSE(isError) << text;
    EXPECT_EQ(text, PostmanFormat::exportCollection(stored));
    std::tie(text, isError) = callTool("export_postman", {{"collection", "shop"}});
    EXPECT_EQ(text, PostmanFormat::exportCollection(stored));
    // A missing argument is looked up as an empty name, which explains the gap before the full
    // stop in the message.
    std::tie(text, isError) = callTool("export_postman", JSON::object());
    EXPECT_TRUE(isError);
    EXPECT_EQ(text, "Error: No collection named . Use list_collections.");
    std::tie(text, isError) = callTool("export_postman", {{"collection", "Nope"}});
    EXPECT_EQ(text, "Error: No collection named Nope. Use list_collections.");
}

TEST_F(InterchangeTools, GenerateUsesTheCachedOAuth2Token) {
    auto request = makeRequest("Orders", "https://api.example/orders");
    Auth oauth = Auth::none();
    oauth.kind = AuthKind::oauth2;
    OAuth2Config settings;
    settings.grant = OAuth2Grant::clientCredentials;
    settings.tokenURL = "https://auth.example/token";
    settings.clientID = "client";
    settings.placement = OAuth2TokenPlacement::query;
    settings.queryParamName = "token";
    oauth.oauth2 = settings;
    request.auth = oauth;
    seed("C", request);
    // The key is built from the resolved settings, the form under which the tool looks a token up;
    // another key would leave this token unfound.
    auto key = resolved(settings, store().resolver(request)).cacheKey();
    OAuth2Token token;
    token.accessToken = "cached-123";
    token.tokenType = "Bearer";
    store().oauthTokens()->set(token, key, "label");
    auto [text, isError] = callTool("generate_code", {{"request", "Orders"}, {"language", "go"}});
    ASSERT_FALSE(isError) << text;
    // With query placement the token joins the URL as token=cached-123 instead of going into an
    // Authorization header. The value shows that the entry stored above was used.
    EXPECT_NE(text.find("http.NewRequest(\"GET\", \"https://api.example/orders?token=cached-123\", nil)"), std::string::npos)
        << text;
}
