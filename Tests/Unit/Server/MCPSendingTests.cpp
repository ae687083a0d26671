// The sending tools and the token tool against real loopback servers: a resource server that
// records what arrives and an OAuth 2 token endpoint.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Server/MCPServer.h"
#include "Server/ToolLookups.h"
#include "Store/WorkspaceStore.h"
#include "Support/MCPTestSupport.h"

using namespace dovremark;
using JSON = MCPServer::JSON;
using dovremark::test::makeCollection;
using dovremark::test::makeRequest;
using dovremark::test::ServerFixture;

namespace {

// One request as a handler saw it. query is not the raw text but name=value; for each parameter in
// order of name, and httplib counts the fields of a URL-encoded form body among them. When a
// header repeats, the last value stays.
struct Recorded {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Runs one httplib server on its own thread. Handlers run on the server's threads, so received_ is
// guarded by the mutex and the token counter is atomic. accepted has no lock: change it only while
// no request is running.
class LoopbackServers {
public:
    LoopbackServers() {
        http_.set_keep_alive_max_count(1);
        // The handlers outlive this constructor, so they capture record by value; it holds just
        // the this pointer.
        auto record = [this](const httplib::Request& req) {
            std::lock_guard<std::mutex> lock(mutex_);
            Recorded r{req.method, req.path, "", {}, req.body};
            for (const auto& [k, v] : req.params) r.query += k + "=" + v + ";";
            for (const auto& [k, v] : req.headers) r.headers[k] = v;
            received_.push_back(r);
        };
        auto any = [&](const std::string& pattern, httplib::Server::Handler h) {
            http_.Get(pattern, h);
            http_.Post(pattern, h);
            http_.Patch(pattern, h);
        };
        any("/echo", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("{\"got\":\"" + req.method + "\"}", "application/json");
        });
        any("/text", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // set_header adds a field instead of replacing it, so X-Dup goes out twice and a test
            // can check that the first value is reported.
            res.set_header("X-Dup", "first");
            res.set_header("X-Dup", "second");
            // The caller chooses the answer's text and type through the query. The string behind
            // c_str() lives until the statement ends, which covers the call.
            res.set_content(req.has_param("body") ? req.get_param_value("body") : "hello", req.has_param("type") ? req.get_param_value("type").c_str() : "text/plain");
        });
        any("/deny", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 401;
            res.set_content("no", "text/plain");
        });
        any("/resource", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            if (req.get_header_value("Authorization") == "Bearer " + accepted) {
                res.set_content("{\"ok\":true}", "application/json");
            } else {
                res.status = 401;
                res.set_content("{\"ok\":false}", "application/json");
            }
        });
        http_.Post("/token", [this](const httplib::Request&, httplib::Response& res) {
            // Tokens are numbered, so a test can tell how often one was fetched. No refresh token
            // is given, so a refresh has to ask for a new token with the client credentials.
            int n = ++tokensIssued;
            res.set_content("{\"access_token\":\"tok-" + std::to_string(n) +
                    "\",\"token_type\":\"Bearer\",\"expires_in\":3600,\"scope\":\"read\"}",
                "application/json");
        });
        // Binding before the thread starts makes the port known, and base() usable, as soon as the
        // constructor returns.
        port = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        // Waits until the loop runs, for at most 500 times 10 ms, which is 5 seconds.
        for (int i = 0; i < 500 && !http_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~LoopbackServers() {
        // stop() makes listen_after_bind return. Joining first would hang, and the thread must be
        // finished before the mutex and the list it uses are destroyed.
        http_.stop();
        thread_.join();
    }
    std::vector<Recorded> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    int port = 0;
    std::atomic<int> tokensIssued{0};
    // The second token issued is the one accepted, so the first send to /resource with tok-1 gets
    // a 401 and has to be retried.
    std::string accepted = "tok-2";

private:
    httplib::Server http_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Recorded> received_;
};

} // namespace

// Puts one collection and two environments in the store. The variables are spread so that each
// source can be told apart: who is in the collection and both environments, id just in Dev, the
// one named only just in the collection, and flag and obj nowhere, so a call must supply them.
class SendingTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        Workspace ws;
        APICollection api = makeCollection("API");
        api.baseURL = servers.base();
        api.variables = KeyValues{KeyValue::make("who", "collection"), KeyValue::make("only", "collection-only")};
        echo = makeRequest("Echo", "/echo?who={{who}}&id={{id}}");
        echo.headers = KeyValues{KeyValue::make("X-Flag", "{{flag}}"), KeyValue::make("X-Obj", "{{obj}}")};
        APIRequest text = makeRequest("Text", "/text");
        APIRequest deny = makeRequest("Deny", "/deny");
        APIRequest secure = makeRequest("Secure", "/resource");
        secure.auth.kind = AuthKind::oauth2;
        OAuth2Config oauth;
        oauth.grant = OAuth2Grant::clientCredentials;
        oauth.tokenURL = "{{baseUrl}}/token";
        oauth.clientID = "client";
        oauth.clientSecret = "secret";
        secure.auth.oauth2 = oauth;
        APIRequest bearer = makeRequest("Bearer", "/echo");
        bearer.auth.kind = AuthKind::bearer;
        api.items = CollectionItems{CollectionItem(echo), CollectionItem(text), CollectionItem(deny), CollectionItem(secure),
            CollectionItem(bearer)};
        ws.collections = CowVector<APICollection>{api};
        dev = APIEnvironment{UUID::random(), "Dev", KeyValues{KeyValue::make("who", "dev"), KeyValue::make("id", "D")}};
        APIEnvironment prod{UUID::random(), "Prod", KeyValues{KeyValue::make("who", "prod")}};
        ws.environments = CowVector<APIEnvironment>{dev, prod};
        ws.activeEnvironmentID = dev.id;
        store().setWorkspace(ws);
        // Writes the workspace to disk, because a test opens a fresh store on the same folder.
        ASSERT_TRUE(store().saveNow());
    }
    // A tool error fails the test and returns null, since the error text is not JSON and parsing
    // it would throw.
    JSON send(const JSON& arguments, const char* tool = "send_request") {
        auto [text, isError] = callTool(tool, arguments);
        EXPECT_FALSE(isError) << text;
        if (isError) return JSON();
        return JSON::parse(text);
    }

    // A member, so the server is already set up when SetUp asks for its address.
    LoopbackServers servers;
    APIRequest echo;
    APIEnvironment dev;
};

TEST_F(SendingTest, SendRequestResolvesRecordsAndDescribes) {
    // Values that are not strings are put in as JSON text: the boolean arrives as the word true,
    // and the object goes out compact with its keys sorted, a before b.
    JSON d = send({{"request", "echo"}, {"variables", {{"flag", true}, {"obj", {{"b", 1}, {"a", 2}}}}}});
    EXPECT_EQ(d["status"], 200);
    EXPECT_EQ(d["statusText"], "OK");
    EXPECT_EQ(d["method"], "GET");
    EXPECT_EQ(d["body"], JSON::parse(R"({"got":"GET"})"));
    EXPECT_EQ(d["url"], servers.base() + "/echo?who=dev&id=D");
    EXPECT_GE(d["durationMs"].get<std::int64_t>(), 0);
    EXPECT_EQ(d["sentAt"].get<std::string>().size(), 20u);
    auto got = servers.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].headers["X-Flag"], "true");
    EXPECT_EQ(got[0].headers["X-Obj"], R"({"a":2,"b":1})");

    // Recorded at once: a server on a fresh store of the folder finds it through the history file.
    openStore("");
    JSON last = JSON::parse(callTool("get_last_response", {{"request", echo.id.string()}}).first);
    EXPECT_EQ(last["url"], d["url"]);
    EXPECT_EQ(last["body"], d["body"]);
    EXPECT_EQ(callTool("get_last_response", {{"request", "Text"}}).first, "No recorded response for Text.");
}

TEST_F(SendingTest, EnvironmentArgumentAndPerCallVariables) {
    // Prod has no id, so the per-call 7 fills it while who comes from Prod. In the next call the
    // empty environment name means the active one, Dev.
    send({{"request", "Echo"}, {"environment", "prod"}, {"variables", {{"id", 7}, {"flag", 1}, {"obj", 1}}}});
    send({{"request", "Echo"}, {"environment", ""}, {"variables", {{"flag", 1}, {"obj", 1}}}});
    auto got = servers.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].query, "id=7;who=prod;");
    EXPECT_EQ(got[1].query, "id=D;who=dev;");

    // An unknown environment is refused before anything goes out: the server and the history both
    // stay at 2 entries.
    auto [text, isError] = callTool("send_request", {{"request", "Echo"}, {"environment", "Staging"}});
    EXPECT_TRUE(isError);
    EXPECT_EQ(text, "Error: No environment named Staging");
    EXPECT_EQ(servers.received().size(), 2u);
    EXPECT_EQ(store().responses(echo.id).size(), 2u);

    // Without the per-call values the placeholders of the headers are undefined.
    auto undefined = callTool("send_request", {{"request", "Echo"}});
    EXPECT_EQ(undefined.first, "Error: Undefined variables: flag, obj");
}

TEST_F(SendingTest, BodyLimitsAndJSONBodies) {
    // Lets the server echo the wanted text with the wanted type. A null limit leaves maxBodyChars
    // out, so the tool's default applies.
    auto body = [&](const std::string& content, const std::string& type, const JSON& limit) {
        JSON args = {{"method", "GET"}, {"url", servers.base() + "/text?body=" + content + "&type=" + type}};
        if (!limit.is_null()) args["maxBodyChars"] = limit;
        return send(args, "send_adhoc");
    };
    JSON whole = body("abcde", "text/plain", 5);
    EXPECT_EQ(whole["body"], "abcde");
    EXPECT_FALSE(whole.contains("bodyTruncated"));
    EXPECT_EQ(whole["headers"]["X-Dup"], "first");
    // Six characters against a limit of 5: the body is cut, while bodyChars and bytes give the
    // full size. Exactly 5, as above, is not cut.
    JSON cut = body("abcdef", "text/plain", 5);
    EXPECT_EQ(cut["body"], "abcde");
    EXPECT_EQ(cut["bodyTruncated"], true);
    EXPECT_EQ(cut["bodyChars"], 6);
    EXPECT_EQ(cut["bytes"], 6);
    JSON zero = body("ab", "text/plain", 0);
    EXPECT_EQ(zero["body"], "");
    EXPECT_EQ(zero["bodyTruncated"], true);
    JSON negative = body("ab", "text/plain", -3);
    EXPECT_EQ(negative["body"], "");
    EXPECT_EQ(negative["bodyChars"], 2);
    // The body is shown as a JSON value when the text parses, here even for [1,2] sent as
    // text/plain. {oops does not parse and stays a string despite its JSON type.
    EXPECT_EQ(body("42", "application/json", nullptr)["body"], 42);
    EXPECT_EQ(body("[1,2]", "text/plain", nullptr)["body"], JSON::parse("[1,2]"));
    EXPECT_EQ(body("{oops", "application/json", nullptr)["body"], "{oops");
    // The limit is applied before parsing: 4 of the 5 characters leave [1,2 without its bracket,
    // which is no longer JSON and comes back as a string.
    JSON jsonCut = body("[1,2]", "application/json", 4);
    EXPECT_EQ(jsonCut["body"], "[1,2");
}

TEST_F(SendingTest, SendAdhoc) {
    JSON patch = send({{"method", "patch"}, {"url", servers.base() + "/echo"}, {"headers", {{"X-Who", "{{who}}"}}},
                          {"body", "a=1&b=J%C3%B6rg"}, {"bodyKind", "formURLEncoded"}},
        "send_adhoc");
    EXPECT_EQ(patch["method"], "PATCH");
    // yaml is not taken as a body kind of its own; the text is sent as JSON, with the matching
    // Content-Type.
    send({{"method", "POST"}, {"url", servers.base() + "/echo"}, {"body", "{\"x\":1}"}, {"bodyKind", "yaml"}}, "send_adhoc");
    auto got = servers.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "PATCH");
    EXPECT_EQ(got[0].headers["X-Who"], "dev");
    EXPECT_EQ(got[0].query, "a=1;b=J\u00f6rg;");  // two form rows, the value decoded
    EXPECT_EQ(got[1].method, "POST");
    EXPECT_EQ(got[1].body, "{\"x\":1}");
    EXPECT_EQ(got[1].headers["Content-Type"], "application/json");

    EXPECT_EQ(callTool("send_adhoc", {{"method", "BREW"}, {"url", servers.base()}}).first, "Error: Unknown method");
    // Only the active environment resolves: the collection's variable is not seen.
    EXPECT_EQ(callTool("send_adhoc", {{"url", servers.base() + "/echo?o={{only}}"}}).first,
        "Error: Undefined variables: only");
    EXPECT_TRUE(store().responses(echo.id).empty());
}

TEST_F(SendingTest, TransportFailureIsARecordedResult) {
    APIRequest r = *store().request(echo.id);
    r.url = "http://127.0.0.1:1/nothing";
    // The headers hold {{flag}} and {{obj}}, which would end the call as undefined variables
    // before a connection was tried.
    r.headers = {};
    store().update(r);
    JSON d = send({{"request", "Echo"}});
    // A failed connection is an answer with status 0 and an error field, not a tool error, and it
    // is recorded like a response.
    EXPECT_EQ(d["status"], 0);
    EXPECT_TRUE(d.contains("error"));
    EXPECT_EQ(store().responses(echo.id).size(), 1u);
}

TEST_F(SendingTest, A401IsRetriedOnceWithARefreshedToken) {
    // Two sends and two tokens: tok-1 is fetched and gets a 401, then tok-2 is fetched and
    // accepted.
    JSON d = send({{"request", "Secure"}});
    EXPECT_EQ(d["status"], 200);
    EXPECT_EQ(servers.tokensIssued, 2);
    auto got = servers.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].headers["Authorization"], "Bearer tok-1");
    EXPECT_EQ(got[1].headers["Authorization"], "Bearer tok-2");
    auto secure = ToolLookups::findRequest(store(), std::make_unique<JSON>("Secure").get());
    // The history gets the final 200 alone; the 401 before the retry leaves no entry.
    ASSERT_EQ(store().responses(secure.id).size(), 1u);
    EXPECT_EQ(store().responses(secure.id).front().status, 200);

    // A second 401 after the refresh is the result; there is no third attempt.
    servers.accepted = "never";
    // Two more requests arrive, the first attempt and one retry, which makes 4.
    JSON again = send({{"request", "Secure"}});
    EXPECT_EQ(again["status"], 401);
    EXPECT_EQ(servers.received().size(), 4u);

    // Without OAuth 2 a 401 is returned as it is, after one send.
    EXPECT_EQ(send({{"request", "Deny"}})["status"], 401);
    EXPECT_EQ(servers.received().size(), 5u);
}

TEST_F(SendingTest, OAuthTokenTool) {
    EXPECT_EQ(callTool("oauth_token", JSON::object()).first, "Error: Pass request or collection");
    // The kind of auth is checked before the action, so bogus goes unmentioned. In the check after
    // it, the number 5 is not taken as a request and the collection is used.
    EXPECT_EQ(callTool("oauth_token", {{"request", "Bearer"}, {"action", "bogus"}}).first,
        "Bearer uses Bearer Token, not OAuth 2.0.");
    EXPECT_EQ(callTool("oauth_token", {{"request", 5}, {"collection", "api"}}).first, "API uses No Auth, not OAuth 2.0.");

    // Without an action the tool reports the status and fetches nothing, so token is null. The
    // {{baseUrl}} in the token URL is shown resolved.
    JSON none = JSON::parse(callTool("oauth_token", {{"request", "Secure"}}).first);
    EXPECT_EQ(none["token"], nullptr);
    EXPECT_EQ(none["hint"], "No token yet. Use action=new.");
    EXPECT_EQ(none["grant"], "clientCredentials");
    EXPECT_EQ(none["tokenUrl"], servers.base() + "/token");
    EXPECT_EQ(none["clientId"], "client");

    JSON fresh = JSON::parse(callTool("oauth_token", {{"request", "Secure"}, {"action", "NEW"}}).first);
    // tok-1 has just five characters, so they all fit before the ellipsis; reveal drops the
    // ellipsis.
    EXPECT_EQ(fresh["accessToken"], "tok-1\u2026");
    EXPECT_EQ(fresh["valid"], true);
    EXPECT_EQ(fresh["hasRefreshToken"], false);
    EXPECT_EQ(fresh["scope"], "read");
    EXPECT_TRUE(fresh.contains("expiresAt"));
    JSON revealed = JSON::parse(callTool("oauth_token", {{"request", "Secure"}, {"reveal", true}}).first);
    EXPECT_EQ(revealed["accessToken"], "tok-1");
    JSON refreshed = JSON::parse(callTool("oauth_token", {{"request", "Secure"}, {"action", "refresh"}, {"reveal", true}}).first);
    EXPECT_EQ(refreshed["accessToken"], "tok-2");
    EXPECT_EQ(callTool("oauth_token", {{"request", "Secure"}, {"action", "Clear"}}).first,
        "Cleared the cached OAuth 2 token for Secure.");
    EXPECT_EQ(JSON::parse(callTool("oauth_token", {{"request", "Secure"}}).first)["token"], nullptr);
    EXPECT_EQ(callTool("oauth_token", {{"request", "Secure"}, {"action", "wipe"}}).first,
        "Error: action must be status, refresh, new or clear");
}

TEST_F(SendingTest, InteractiveGrantsNeedTheDesktopClient) {
    // A collection whose requests inherit an authorization-code grant.
    Workspace ws = store().workspace();
    APICollection signIn = makeCollection("SignIn");
    signIn.baseURL = servers.base();
    signIn.auth.kind = AuthKind::oauth2;
    OAuth2Config oauth;
    oauth.grant = OAuth2Grant::authorizationCode;
    oauth.authURL = servers.base() + "/authorize";
    oauth.tokenURL = servers.base() + "/token";
    oauth.clientID = "app";
    signIn.auth.oauth2 = oauth;
    APIRequest inherits = makeRequest("Inherits", "/resource");
    signIn.items = CollectionItems{CollectionItem(inherits)};
    APICollection nested = makeCollection("Nested");
    nested.auth.kind = AuthKind::inherit;
    ws.collections.push_back(signIn);
    ws.collections.push_back(nested);
    store().setWorkspace(ws);

    JSON status = JSON::parse(callTool("oauth_token", {{"request", "Inherits"}}).first);
    EXPECT_EQ(status["hint"], "No token yet. Sign in once in the Dovremark app (Auth tab \u2192 Get New Token).");
    EXPECT_EQ(status["grant"], "authorizationCode");
    EXPECT_EQ(JSON::parse(callTool("oauth_token", {{"collection", "signin"}}).first)["owner"], "SignIn");
    EXPECT_EQ(callTool("oauth_token", {{"collection", "Nested"}}).first,
        "Nested uses Inherit from Collection, not OAuth 2.0.");

    auto sent = callTool("send_request", {{"request", "Inherits"}});
    EXPECT_TRUE(sent.second);
    // The send fails before a request leaves, since an authorization code needs a person to sign
    // in and no token is cached. Asking for a new token fails in the same way.
    EXPECT_EQ(sent.first, "Error: " + OAuth2Error::interactionRequired(OAuth2Grant::authorizationCode).description());
    EXPECT_TRUE(servers.received().empty());
    EXPECT_EQ(callTool("oauth_token", {{"request", "Inherits"}, {"action", "new"}}).first,
        "Error: " + OAuth2Error::interactionRequired(OAuth2Grant::authorizationCode).description());

    // A token signed in by the desktop client is shown; 30 seconds left is no longer valid.
    VariableResolver resolver = store().resolver(*store().request(inherits.id));
    // The key must match the one the tool works out, so the settings are resolved with the
    // resolver of the request that inherits them.
    std::string key = resolved(oauth, resolver).cacheKey();
    OAuth2Token token;
    token.accessToken = "abcd";
    token.tokenType = "Bearer";
    token.obtainedAt = store().oauth()->now();
    token.expiresAt = store().oauth()->now() + std::chrono::seconds(30);
    store().oauthTokens()->set(token, key, "label");
    JSON cached = JSON::parse(callTool("oauth_token", {{"request", "Inherits"}}).first);
    EXPECT_EQ(cached["accessToken"], "abcd\u2026");
    EXPECT_EQ(cached["valid"], false);
    EXPECT_FALSE(cached.contains("scope"));
    // A token without an expiry counts as valid, and expiresAt is then left out of the answer.
    token.expiresAt.reset();
    store().oauthTokens()->set(token, key, "label");
    EXPECT_EQ(JSON::parse(callTool("oauth_token", {{"request", "Inherits"}}).first)["valid"], true);
    EXPECT_FALSE(JSON::parse(callTool("oauth_token", {{"request", "Inherits"}}).first).contains("expiresAt"));
}

TEST_F(SendingTest, FilesThatCannotBeWrittenAreToldWhileTheAnswerStillComes) {
    // Folders in the files' places: the renames fail, also for root.
    std::filesystem::create_directories(store().histories().filePath(echo.id));
    std::filesystem::create_directories(folder_ + "/oauth-tokens.json");
    // Separates the answer's JSON from the warning after the blank line. Without a blank line the
    // check fails and the warning is left empty, so npos is not used to work out a position.
    auto split = [](const std::string& text) {
        const auto gap = text.find("\n\n");
        EXPECT_NE(gap, std::string::npos) << text;
        return std::make_pair(JSON::parse(text.substr(0, gap)), gap == std::string::npos ? "" : text.substr(gap + 2));
    };

    auto [sent, sentError] = callTool("send_request", {{"request", "Echo"}, {"variables", {{"flag", 1}, {"obj", 2}}}});
    EXPECT_FALSE(sentError) << sent;
    auto [described, line] = split(sent);
    EXPECT_EQ(described["status"], 200);
    EXPECT_TRUE(line.starts_with("The response was not recorded in the request's history: Couldn't ")) << line;
    EXPECT_TRUE(line.find(RequestHistory::fileName(echo.id)) != std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(".")) << line;

    auto [token, tokenError] = callTool("oauth_token", {{"request", "Secure"}, {"action", "new"}});
    EXPECT_FALSE(tokenError) << token;
    auto [status, warning] = split(token);
    EXPECT_EQ(status["accessToken"], "tok-1\u2026");
    EXPECT_TRUE(warning.starts_with("The token was not saved in the token file, so it lasts only until the server stops: Couldn't "))
        << warning;
    EXPECT_TRUE(warning.find("oauth-tokens.json") != std::string::npos) << warning;

    // Once the files can be written, nothing more is said.
    std::filesystem::remove(store().histories().filePath(echo.id));
    // remove deletes a folder only when it is empty, so this also relies on the failed writes
    // leaving nothing inside.
    std::filesystem::remove(folder_ + "/oauth-tokens.json");
    // A warning after the JSON would make the parse throw, so parsing the whole answer shows that
    // nothing was added.
    EXPECT_NO_THROW(JSON::parse(callTool("send_request", {{"request", "Echo"}, {"variables", {{"flag", 1}, {"obj", 2}}}}).first));
    EXPECT_NO_THROW(JSON::parse(callTool("oauth_token", {{"request", "Secure"}, {"action", "new"}}).first));
}
