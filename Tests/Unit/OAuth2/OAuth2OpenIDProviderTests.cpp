// The interactive grants against a real OpenID Connect provider: the oidc-provider package on
// 127.0.0.1 (Tests/Unit/Support/oidc-provider.mjs), whose person signs in and consents at once.
// The provider itself checks the client, the loopback redirect URI, PKCE S256 and the device flow;
// the test host's browser follows its redirects into our loopback receiver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Support/ErrorText.h"
#include "OAuth2/OAuth2.h"
#include "OAuth2/OAuth2Interactive.h"
#include "Support/NodeScript.h"

using namespace dovremark;
using test::errorText;
using namespace std::chrono_literals;
using Mode = OAuth2Service::Mode;
using nlohmann::json;

namespace {

// A desktop client as far as the grants see it: the browser is the provider script's.
class ProviderHost : public OAuth2Interaction {
public:
    explicit ProviderHost(test::NodeScript& provider) : provider_(provider) {}

    // Changes the authorization URL before the browser opens it.
    std::function<std::string(std::string)> tamper = [](std::string url) { return url; };
    // Runs on its own thread once a device code is shown.
    std::function<void(const OAuth2DeviceCode&)> onDeviceCode;

    std::string signInWithCallbackScheme(const std::string&, const std::string&) override {
        throw OAuth2Error::invalidConfig("not in this test");
    }
    std::string signInEmbedded(const std::string&, const std::string&) override {
        throw OAuth2Error::invalidConfig("not in this test");
    }
    void openInBrowser(const std::string& url) override { provider_.send(json{{"browse", tamper(url)}}); }
    void present(const OAuth2Prompt& prompt, std::function<void()>) override {
        ++presented;
        if (auto* code = std::get_if<OAuth2DeviceCode>(&prompt.value); code && onDeviceCode) {
            worker_ = std::thread([this, info = *code] { onDeviceCode(info); });
        }
    }
    void dismiss() override { ++dismissed; }

    void join() {
        if (worker_.joinable()) worker_.join();
    }
    ~ProviderHost() override { join(); }

    std::atomic<int> presented{0};
    std::atomic<int> dismissed{0};

private:
    test::NodeScript& provider_;
    std::thread worker_;
};

class OpenIDProvider : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(provider.error(), "");
        issuer = provider.greeting()["issuer"].get<std::string>();
        service.defaultPollInterval = 0.2;  // the provider names no interval
    }

    OAuth2ResolvedConfig settings(OAuth2Grant grant) const {
        OAuth2ResolvedConfig c;
        c.grant = grant;
        c.authURL = issuer + "/auth";
        c.tokenURL = issuer + "/token";
        c.deviceAuthURL = issuer + "/device/auth";
        c.clientID = "dovremark-tests";
        c.clientSecret = provider.greeting()["clientSecret"].get<std::string>();
        c.scope = "openid";
        c.redirectURI = "http://127.0.0.1/callback";
        return c;
    }

    std::vector<std::string> grantErrors() {
        std::vector<std::string> errors;
        for (const json& line : provider.seen())
            if (line.value("event", "") == "grant.error") errors.push_back(line.value("error", ""));
        return errors;
    }

    test::NodeScript provider{"oidc-provider.mjs", "oidc-provider"};
    std::string issuer;
    std::shared_ptr<OAuth2TokenCache> cache = std::make_shared<OAuth2TokenCache>(std::nullopt);
    OAuth2Service service{cache};
};

} // namespace

TEST_F(OpenIDProvider, AuthorizationCodeThroughTheLoopbackReceiver) {
    ProviderHost host(provider);
    OAuth2ResolvedConfig c = settings(OAuth2Grant::authorizationCode);
    OAuth2Token token = service.token(c, Mode::new_, &host);
    EXPECT_FALSE(token.accessToken.empty());
    ASSERT_TRUE(token.idToken);
    EXPECT_EQ(std::count(token.idToken->begin(), token.idToken->end(), '.'), 2) << "a signed ID token";
    EXPECT_EQ(token.tokenType, "Bearer");
    EXPECT_TRUE(token.expiresAt);
    EXPECT_EQ(cache->token(c.cacheKey()), token);
    EXPECT_EQ(host.presented, 1);
    EXPECT_EQ(host.dismissed, 1);
    // The browser got our page for the redirect.
    auto browsed = provider.next("browsed");
    ASSERT_TRUE(browsed);
    EXPECT_EQ((*browsed)["browsed"], 200);
    EXPECT_TRUE(grantErrors().empty());
}

TEST_F(OpenIDProvider, WrongVerifierIsRefusedByTheProvider) {
    ProviderHost host(provider);
    // The browser is sent a challenge of another verifier than the one the grant keeps.
    host.tamper = [](std::string url) {
        auto at = url.find("code_challenge=") + std::string("code_challenge=").size();
        return url.replace(at, url.find('&', at) - at, PKCE::challenge(PKCE::makeVerifier()));
    };
    OAuth2ResolvedConfig c = settings(OAuth2Grant::authorizationCode);
    std::string error = errorText([&] { service.token(c, Mode::new_, &host); });
    EXPECT_TRUE(error.starts_with("OAuth 2 error invalid_grant")) << error;
    EXPECT_NE(error.find("(HTTP 400)"), std::string::npos) << error;
    EXPECT_FALSE(cache->token(c.cacheKey()));
    EXPECT_EQ(host.dismissed, 1);
}

TEST_F(OpenIDProvider, DeviceCodeSignInAfterPendingPolls) {
    ProviderHost host(provider);
    host.onDeviceCode = [&](const OAuth2DeviceCode& code) {
        // The person approves only after the grant has been told twice to wait.
        for (int pending = 0; pending < 2;) {
            auto line = provider.next("event");
            if (!line) return;
            if ((*line)["error"] == "authorization_pending") ++pending;
        }
        provider.send(json{{"approve", code.userCode}, {"uri", code.verificationURI}});
    };
    OAuth2ResolvedConfig c = settings(OAuth2Grant::deviceCode);
    OAuth2Token token = service.token(c, Mode::new_, &host);
    host.join();
    EXPECT_FALSE(token.accessToken.empty());
    EXPECT_TRUE(token.idToken);
    EXPECT_EQ(cache->token(c.cacheKey()), token);
    EXPECT_EQ(host.dismissed, 1);
    auto errors = grantErrors();
    ASSERT_GE(errors.size(), 2u);
    for (const auto& e : errors) EXPECT_EQ(e, "authorization_pending");
    auto approved = provider.next("approved");
    ASSERT_TRUE(approved);
    EXPECT_EQ((*approved)["approved"], 200);
}

TEST_F(OpenIDProvider, DeviceCodeDenied) {
    ProviderHost host(provider);
    host.onDeviceCode = [&](const OAuth2DeviceCode& code) {
        provider.send(json{{"deny", code.userCode}, {"uri", code.verificationURI}});
    };
    OAuth2ResolvedConfig c = settings(OAuth2Grant::deviceCode);
    std::string error = errorText([&] { service.token(c, Mode::new_, &host); });
    host.join();
    EXPECT_TRUE(error.starts_with("OAuth 2 error access_denied")) << error;
    EXPECT_NE(error.find("(HTTP 400)"), std::string::npos) << error;
    EXPECT_EQ(host.dismissed, 1);
    EXPECT_FALSE(cache->token(c.cacheKey()));
}
