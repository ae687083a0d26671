// The token service against a real OAuth 2 server: the oauth2-mock-server package, run by Node.js
// on 127.0.0.1 with an ephemeral port (Tests/Unit/Support/oauth2-mock-server.mjs).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "OAuth2/OAuth2.h"
#include "Platform/Text/Base64.h"
#include "Support/ErrorText.h"
#include "Support/NodeScript.h"

using namespace dovremark;
using test::errorText;
using namespace std::chrono_literals;
using Mode = OAuth2Service::Mode;
using nlohmann::json;

namespace {

constexpr auto bound = 30s;  // the longest any step waits

// The mock server as a child process: JSON lines out, commands in.
class MockServer {
public:
    // SetUp compares this with the empty string, so a script that reports an error ends the test
    // before its body runs.
    const std::string& error() const { return script_.error(); }
    std::string tokenURL() const {
        return "http://127.0.0.1:" + std::to_string(script_.greeting().value("port", 0)) + "/token";
    }

    // The next token reply becomes this one.
    void failNext(int status, json body) {
        // The command travels over the pipe and the token request over HTTP, so the two could
        // overtake each other. Waiting for the script's ok makes sure the failure is in place
        // before the caller sends its request.
        script_.send(json{{"fail", {{"status", status}, {"body", std::move(body)}}}});
        auto answer = script_.next("ok", bound);
        ASSERT_TRUE(answer && (*answer)["ok"] == true);
    }

    // The token requests the server saw since the last call (their form fields). The server logs
    // a request before it answers it, so every request whose reply has arrived is in the pipe.
    std::vector<json> tokenRequests() {
        std::vector<json> seen;
        // A wait of 0ms takes what has already arrived and then stops. A line without an event
        // field counts as "" and is not returned.
        auto isToken = [](const json& line) { return line.value("event", "") == "token"; };
        while (auto line = script_.next(isToken, 0ms)) seen.push_back(*line);
        return seen;
    }

private:
    test::NodeScript script_{"oauth2-mock-server.mjs", "oauth2-mock-server"};
};

// Leaves clientAuth at its default, which sends the ID and secret as a Basic header, as
// ClientCredentials checks.
OAuth2ResolvedConfig settings(OAuth2Grant grant, const std::string& tokenURL) {
    OAuth2ResolvedConfig c;
    c.grant = grant;
    c.tokenURL = tokenURL;
    c.clientID = "dovremark-tests";
    c.clientSecret = "s3cret";
    c.redirectURI = std::string(OAuth2Config::defaultRedirectURI);
    return c;
}

// GoogleTest builds a new fixture for each test, so each one has its own server process and its
// own cache. The service takes the cache and reads now, and is therefore declared after both.
class OAuth2MockServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server.error(), ""); }

    MockServer server;
    std::shared_ptr<OAuth2TokenCache> cache = std::make_shared<OAuth2TokenCache>(std::nullopt);
    // Time stands still unless a test moves it, so an expiry can be compared exactly.
    Date now = *dates::parseISO8601("2026-01-31T09:00:00Z");
    // The lambda captures this and not a copy of the date, so a later change to now reaches the
    // service.
    OAuth2Service service{cache, nullptr, [this] { return now; }};
};

} // namespace

TEST_F(OAuth2MockServer, ClientCredentials) {
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, server.tokenURL());
    c.scope = "read write";
    OAuth2Token t = service.token(c, Mode::reuse);
    EXPECT_EQ(t.tokenType, "Bearer");
    // The compact form of a signed JWT is header, payload and signature joined by two dots.
    EXPECT_EQ(std::count(t.accessToken.begin(), t.accessToken.end(), '.'), 2) << "a signed JWT";
    EXPECT_EQ(t.scope, "read write");
    ASSERT_TRUE(t.expiresAt);
    EXPECT_EQ(*t.expiresAt - now, 3600s);
    EXPECT_FALSE(t.refreshToken);
    EXPECT_EQ(cache->token(c.cacheKey()), t);

    auto requests = server.tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"], (json{{"grant_type", "client_credentials"}, {"scope", "read write"}}));
    EXPECT_EQ(requests[0]["authorization"], "Basic " + base64::encode("dovremark-tests:s3cret"));

    // Reused while usable: no second request.
    EXPECT_EQ(service.token(c, Mode::reuse), t);
    EXPECT_TRUE(server.tokenRequests().empty());
}

TEST_F(OAuth2MockServer, PasswordThenRefresh) {
    OAuth2ResolvedConfig c = settings(OAuth2Grant::password, server.tokenURL());
    c.clientAuth = OAuth2ClientAuth::body;
    c.username = "kari";
    // The space, & and = would break the form apart if sent unescaped, and the å checks UTF-8. The
    // server must get back the same text.
    c.password = "p\u00e5ss word&=";
    OAuth2Token first = service.token(c, Mode::reuse);
    ASSERT_TRUE(first.refreshToken);
    ASSERT_TRUE(first.idToken);
    auto requests = server.tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"], (json{{"grant_type", "password"}, {"username", "kari"},
                                       {"password", "p\u00e5ss word&="}, {"client_id", "dovremark-tests"},
                                       {"client_secret", "s3cret"}}));
    EXPECT_TRUE(requests[0]["authorization"].is_null());

    // Close to expiry: the cached refresh token is exchanged.
    now += 3590s;
    // Ten of the 3600 seconds are left, which is too few for reuse, although the token has not yet
    // expired.
    OAuth2Token second = service.token(c, Mode::reuse);
    ASSERT_TRUE(second.refreshToken);
    EXPECT_NE(second.refreshToken, first.refreshToken) << "the server rotates refresh tokens";
    EXPECT_EQ(*second.expiresAt - now, 3600s);
    requests = server.tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"]["grant_type"], "refresh_token");
    EXPECT_EQ(requests[0]["body"]["refresh_token"], *first.refreshToken);
    EXPECT_EQ(cache->token(c.cacheKey()), second);

    // Mode refresh refreshes a token that is still good.
    OAuth2Token third = service.token(c, Mode::refresh);
    // The clock has not moved since the second token, so reuse would have returned that one
    // unchanged.
    EXPECT_NE(third.refreshToken, second.refreshToken);
    requests = server.tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"]["refresh_token"], *second.refreshToken);
}

TEST_F(OAuth2MockServer, RejectedRefreshFallsBackToTheGrant) {
    OAuth2ResolvedConfig c = settings(OAuth2Grant::password, server.tokenURL());
    c.username = "kari";
    c.password = "pw";
    OAuth2Token first = service.token(c, Mode::reuse);

    // The failure covers one reply. The grant request that follows the refused refresh is answered
    // normally.
    server.failNext(400, {{"error", "invalid_grant"}, {"error_description", "Refresh token revoked"}});
    OAuth2Token second = service.token(c, Mode::refresh);
    EXPECT_NE(second.refreshToken, first.refreshToken);
    auto requests = server.tokenRequests();
    // The queue was not emptied after the first call: index 0 is the first password request, 1 the
    // refused refresh and 2 the new password request.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["body"]["grant_type"], "refresh_token");
    EXPECT_EQ(requests[2]["body"]["grant_type"], "password");
    EXPECT_EQ(cache->token(c.cacheKey()), second);
}

TEST_F(OAuth2MockServer, NegativeAnswers) {
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, server.tokenURL());

    server.failNext(401, {{"error", "invalid_client"}, {"error_description", "Client authentication failed"}});
    EXPECT_EQ(errorText([&] { service.token(c, Mode::new_); }),
        "OAuth 2 error invalid_client: Client authentication failed (HTTP 401)");

    // An error member decides the outcome even with status 200 and a token beside it.
    server.failNext(200, {{"error", "temporarily_unavailable"}, {"access_token", "ignored"}});
    EXPECT_EQ(errorText([&] { service.token(c, Mode::new_); }), "OAuth 2 error temporarily_unavailable (HTTP 200)");

    // Without an error member the code is made from the status, here http_503, and the body is
    // quoted with its token masked. The JSON library sorts object keys, so access_token comes
    // first.
    server.failNext(503, {{"message", "down"}, {"access_token", "leaked?"}});
    EXPECT_EQ(errorText([&] { service.token(c, Mode::new_); }),
        "OAuth 2 error http_503: {\"access_token\":\"\u2022\u2022\u2022\u2022\",\"message\":\"down\"} (HTTP 503)");

    server.failNext(200, {{"token_type", "Bearer"}, {"refresh_token", "rt"}});
    EXPECT_EQ(errorText([&] { service.token(c, Mode::new_); }),
        "Unexpected token response: no access_token in {\"refresh_token\":\"\u2022\u2022\u2022\u2022\",\"token_type\":\"Bearer\"}");

    EXPECT_FALSE(cache->token(c.cacheKey()));
    // One request for each of the four failures: none was retried.
    EXPECT_EQ(server.tokenRequests().size(), 4u);

    // After the failures, the grant works again and its token is cached.
    OAuth2Token t = service.token(c, Mode::reuse);
    EXPECT_EQ(cache->token(c.cacheKey()), t);
}

TEST_F(OAuth2MockServer, InteractiveGrantsSendNothing) {
    for (OAuth2Grant grant : {OAuth2Grant::authorizationCode, OAuth2Grant::deviceCode}) {
        OAuth2ResolvedConfig c = settings(grant, server.tokenURL());
        c.authURL = "http://127.0.0.1:1/authorize";
        EXPECT_EQ(errorText([&] { service.token(c, Mode::new_); }),
            "The " + std::string(label(grant)) +
                " grant needs a browser sign-in. Open Dovremark and press Get New Token.");
    }
    EXPECT_TRUE(server.tokenRequests().empty());
}
