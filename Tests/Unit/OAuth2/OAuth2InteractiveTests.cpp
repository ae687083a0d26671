// The interactive grants through a scripted test host: redirect modes, PKCE, the authorization
// URL, the callback checks, the loopback sign-in and device-code polling against a token
// endpoint on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Model/Variables.h"
#include "Support/ErrorText.h"
#include "OAuth2/LoopbackReceiver.h"
#include "OAuth2/OAuth2.h"
#include "OAuth2/OAuth2Interactive.h"
#include "Platform/System/Socket.h"
#include "Platform/Text/URL.h"

using namespace dovremark;
using test::errorText;
using namespace std::chrono_literals;
using Mode = OAuth2Service::Mode;
using Steady = std::chrono::steady_clock;

namespace {

// A ceiling, not a delay: the Endpoint constructor stops waiting as soon as its server runs.
constexpr auto bound = 20s;

// Goes through the service's own callback parser, so it inherits that parser's rules: values come
// back decoded, and of a name repeated in the query the last one wins. Where the exact text or the
// first of two equal names matters, rawQuery is the one to use.
std::map<std::string, std::string> queryOf(const std::string& url) { return OAuth2Service::callbackParameters(url); }

// The raw query of a URL, as sent.
std::string rawQuery(const std::string& url) {
    auto u = URL::parse(url);
    // An unparsable URL and a URL without a query both give the empty string.
    return u && u->query() ? std::string(*u->query()) : std::string();
}

// An endpoint on 127.0.0.1 for the device authorization and token requests; every request is
// recorded with its form fields and the time it arrived.
class Endpoint {
public:
    struct Seen {
        std::string path;
        httplib::Params form;
        std::string authorization;
        Steady::time_point at;
        // A missing field reads as "(none)", so a test can tell a field that was not sent from one
        // sent empty.
        std::string field(const std::string& name) const {
            auto it = form.find(name);
            return it == form.end() ? std::string("(none)") : it->second;
        }
    };
    using Handler = std::function<void(const Seen&, httplib::Response&)>;

    // The handler runs on the server's threads, not on the test's. Whatever it shares with the
    // test needs its own synchronization, as the atomic counter in script() has.
    explicit Endpoint(Handler handler) : handler_(std::move(handler)) {
        // The pattern matches any path, but only for POST. The handler tells the paths apart by
        // Seen::path.
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // The server reads a form body into the parameters.
            Seen seen{req.path, req.params, req.get_header_value("Authorization"), Steady::now()};
            {
                // The request is stored before the handler answers, so once the client has its
                // reply, seen() already contains the request. The inner block releases the mutex
                // first: a slow handler doesn't block readers, and one that called seen() itself
                // would not deadlock.
                std::lock_guard guard(mutex_);
                seen_.push_back(seen);
            }
            handler_(seen, res);
        });
        // Binding comes before the thread starts, so port_ is set once and url() can be used as
        // soon as the constructor returns. The system picks the port, which lets several endpoints
        // exist side by side.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        auto deadline = Steady::now() + bound;
        while (!server_.is_running() && Steady::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    ~Endpoint() {
        // stop() makes listen_after_bind() return, and only then can join() finish. The join must
        // happen here, because destroying a joinable std::thread terminates the process, and the
        // server thread still uses the members until it ends.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy made under the lock, so the caller can walk through it while the server
    // thread goes on appending.
    std::vector<Seen> seen() {
        std::lock_guard guard(mutex_);
        return seen_;
    }
    std::vector<Seen> seen(const std::string& path) {
        std::vector<Seen> out;
        // Locking is left to seen(). Taking mutex_ here as well would deadlock, since std::mutex
        // is not recursive. Requests stay in the order they were recorded, which the polling tests
        // rely on when they compare times.
        for (auto& s : seen())
            if (s.path == path) out.push_back(s);
        return out;
    }

private:
    Handler handler_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

void json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

const char* tokenReply = R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt-1"})";

// A host that records what it is asked and answers as scripted.
class TestHost : public OAuth2Interaction {
public:
    // The two callbacks that return a URL are called without a check, so a sign-in that takes a
    // route the test didn't script ends in std::bad_function_call. onOpen and onPresent may stay
    // unset; the call is then just recorded.
    std::function<std::string(const std::string& url, const std::string& scheme)> onCallbackScheme;
    std::function<std::string(const std::string& url, const std::string& redirectURI)> onEmbedded;
    std::function<void(const std::string& url)> onOpen;
    std::function<void(const OAuth2Prompt&, const std::function<void()>&)> onPresent;

    std::string signInWithCallbackScheme(const std::string& url, const std::string& scheme) override {
        record("signInWithCallbackScheme " + scheme);
        // Set in the two routes where the host itself returns the redirect. In a loopback sign-in
        // it stays empty, and the URL is read from the browser prompt or from the argument of
        // onOpen.
        authorizationURL = url;
        return onCallbackScheme(url, scheme);
    }
    std::string signInEmbedded(const std::string& url, const std::string& redirectURI) override {
        record("signInEmbedded " + redirectURI);
        authorizationURL = url;
        return onEmbedded(url, redirectURI);
    }
    void openInBrowser(const std::string& url) override {
        record("openInBrowser");
        if (onOpen) onOpen(url);
    }
    void present(const OAuth2Prompt& prompt, std::function<void()> onCancel) override {
        record("present");
        {
            // The guard covers just the two stores. record() locks the same mutex and so has to
            // run before it, and onPresent runs after it, free to cancel at once or to start a
            // thread that does.
            std::lock_guard guard(mutex);
            prompts.push_back(prompt);
            // Kept so that a test can cancel later, from another thread or even after the sign-in
            // has ended.
            cancel = onCancel;
        }
        if (onPresent) onPresent(prompt, onCancel);
    }
    void dismiss() override {
        record("dismiss");
        // CancelWhileWaiting measures from this time how long the service took to notice a
        // cancellation.
        dismissedAt = Steady::now();
    }

    std::vector<std::string> calls() {
        std::lock_guard guard(mutex);
        return calls_;
    }
    // Public because shown() locks it from outside the class. It guards the prompts, the cancel
    // callback and the list of calls.
    std::mutex mutex;
    std::vector<OAuth2Prompt> prompts;
    std::function<void()> cancel;
    std::string authorizationURL;
    Steady::time_point dismissedAt;

private:
    // Takes the mutex itself, so a caller must not already hold it.
    void record(std::string call) {
        std::lock_guard guard(mutex);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> calls_;
};

// The browser side of a loopback redirect: the request line a browser sends for the URL.
void deliver(const std::string& callbackURL) {
    auto u = URL::parse(callbackURL);
    // The ASSERT macros return from this function alone, which must therefore be void. The sign-in
    // that called it goes on, and without a delivered redirect it waits until its own timeout.
    ASSERT_TRUE(u);
    // The URL has to name a port. The redirect_uri of a loopback sign-in does, even when the
    // configured one didn't, because the receiver's actual port is written into it.
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(std::string(*u->port())));
    FileDescriptor fd = socket::connectLoopback(socket::Loopback::ipv4, port);
    std::string target = std::string(u->path()) + (u->query() ? "?" + std::string(*u->query()) : "");
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the peer has already closed into an error return, where a
    // SIGPIPE would end the whole test process.
    ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char buffer[4096];
    // Reads until the receiver closes the connection or an error occurs, and drops the content.
    // Returning therefore means that the receiver is done with this request.
    while (::recv(fd.get(), buffer, sizeof buffer, 0) > 0) {
    }
}

OAuth2ResolvedConfig authCodeSettings(const Endpoint& endpoint, std::string redirectURI) {
    OAuth2ResolvedConfig c;
    c.grant = OAuth2Grant::authorizationCode;
    // Nothing fetches this address: the tests hand the URL to TestHost, which makes up the
    // redirect itself. Only the token request reaches a real server, the Endpoint.
    c.authURL = "https://auth.example.test/authorize";
    c.tokenURL = endpoint.url("/token");
    c.clientID = "app";
    c.clientSecret = "s3cret";
    c.redirectURI = std::move(redirectURI);
    return c;
}

struct Harness {
    explicit Harness(Endpoint::Handler handler = [](const Endpoint::Seen&, httplib::Response& res) {
        json(res, 200, tokenReply);
    })
        : endpoint(std::move(handler)) {}
    // Members are built in this order and destroyed in reverse. The cache has to come before the
    // service, which is built from it, and the endpoint outlives the service that sends requests
    // to it. Sharing the cache lets a test look up what the service stored.
    Endpoint endpoint;
    std::shared_ptr<OAuth2TokenCache> cache = std::make_shared<OAuth2TokenCache>(std::nullopt);
    OAuth2Service service{cache};
    TestHost host;
};

// The callback a provider would send for this authorization URL.
std::string callbackFor(const std::string& authorizationURL, const std::string& extra = "code=the-code") {
    auto q = queryOf(authorizationURL);
    return q["redirect_uri"] + "?" + extra + "&state=" + q["state"];
}

} // namespace

// ---- Redirect modes and PKCE ----

TEST(OAuth2RedirectMode, Classification) {
    using Kind = OAuth2RedirectMode::Kind;
    // A null summary means that the text isn't checked for that row. The fourth member holds the
    // scheme for a custom scheme and the path otherwise, which for an embedded redirect is empty.
    struct Case {
        const char* uri;
        Kind kind;
        std::optional<std::uint16_t> port;
        const char* pathOrScheme;
        const char* summary;
    };
    const char* embedded = "Opens an in-app browser and catches the redirect before it loads.";
    const char* anyPort = "Local redirect \u2014 Dovremark listens on a free 127.0.0.1 port for the reply.";
    const Case cases[] = {
        {"http://localhost:8765/callback", Kind::loopback, 8765, "/callback",
            "Local redirect \u2014 Dovremark listens on 127.0.0.1:8765 for the reply."},
        {"http://127.0.0.1/cb", Kind::loopback, std::nullopt, "/cb", anyPort},
        {"HTTP://LOCALHOST", Kind::loopback, std::nullopt, "/", anyPort},
        {"http://[::1]:9000/x?y=1", Kind::loopback, 9000, "/x", nullptr},
        {"http://127.0.0.1:0/cb", Kind::loopback, std::nullopt, "/cb", anyPort},
        {"http://127.0.0.1:99999/cb", Kind::loopback, 65535, "/cb", nullptr},
        {"http://127.0.0.1/my%20cb", Kind::loopback, std::nullopt, "/my%20cb", nullptr},
        {"http://127.0.0.1/my cb", Kind::loopback, std::nullopt, "/my%20cb", nullptr},
        {"https://127.0.0.1/cb", Kind::embedded, std::nullopt, "", embedded},
        {"http://example.com/cb", Kind::embedded, std::nullopt, "", embedded},
        {"", Kind::embedded, std::nullopt, "", embedded},
        {"/relative/cb", Kind::embedded, std::nullopt, "", embedded},
        {"MyApp://oauth", Kind::customScheme, std::nullopt, "myapp",
            "Opens the system browser sheet and catches the myapp:// redirect."},
        {"dovremark://oauth/callback", Kind::customScheme, std::nullopt, "dovremark", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        OAuth2RedirectMode mode = OAuth2RedirectMode::classify(c.uri);
        EXPECT_EQ(mode.kind, c.kind);
        EXPECT_EQ(mode.port, c.port);
        EXPECT_EQ(c.kind == Kind::customScheme ? mode.scheme : mode.path, c.pathOrScheme);
        if (c.summary) {
            EXPECT_EQ(mode.summary(), c.summary);
        }
    }
}

TEST(PKCE, VerifierAndChallenge) {
    // RFC 7636, appendix B.
    EXPECT_EQ(PKCE::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::string a = PKCE::makeVerifier();
    std::string b = PKCE::makeVerifier();
    // 43 characters are what 32 bytes take in unpadded base64url: 256 bits at six bits a
    // character, rounded up. A challenge encodes a SHA-256 digest, also 32 bytes, and so has the
    // same length.
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    // None of these characters needs escaping in a URL or a form, so the verifier arrives at the
    // token endpoint exactly as it was hashed.
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_EQ(PKCE::challenge(a).size(), 43u);
    EXPECT_EQ(PKCE::randomBytes(16).size(), 16u);
}

TEST(OAuth2Callback, Parameters) {
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* url;
        Map expected;
    };
    // Two rules for repeated names meet here. Within the query the last value wins, so
    // "code=1&code=2" gives "2". The fragment only fills in names that are still absent, so in
    // "?code=q#code=f&state=s&state=t" the code stays "q" and the state stays "s". A pair is split
    // at its first "=", an empty pair is skipped, and an empty name is kept.
    const Case cases[] = {
        {"http://127.0.0.1:1/cb?code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
        {"myapp://cb?code=a%2Bb%20c&flag", {{"code", "a+b c"}, {"flag", ""}}},
        // Form-encoded, as servers write redirects: "+" is a space, "%2B" a plus sign.
        {"myapp://cb?code=plus+is+a+space&e=a%2Bb+c", {{"code", "plus is a space"}, {"e", "a+b c"}}},
        {"myapp://cb#error_description=The+request+was+denied", {{"error_description", "The request was denied"}}},
        {"myapp://cb?code=1&code=2", {{"code", "2"}}},
        {"myapp://cb#code=f&state=s", {{"code", "f"}, {"state", "s"}}},
        {"myapp://cb?code=q#code=f&state=s&state=t", {{"code", "q"}, {"state", "s"}}},
        {"myapp://cb?code=%zz", {}},  // not a URL
        {"myapp://cb?a=b=c&&=x", {{"a", "b=c"}, {"", "x"}}},
        {"myapp://cb", {}},
        {"not a url at all %", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(OAuth2Service::callbackParameters(c.url), c.expected);
    }
}

// ---- Authorization-code grant ----

TEST(OAuth2AuthorizationCode, AuthorizationURLAndTokenRequest) {
    Harness h;
    OAuth2ResolvedConfig c = authCodeSettings(h.endpoint, "https://app.example.test/cb");
    // The configured URL brings its own query, which has to survive: "%20" stays as it is, the
    // literal plus in "x+y" becomes "%2B" so that it can't be read as a space, and "bare" gets no
    // "=".
    c.authURL = "https://auth.example.test/authorize?tenant=a%20b&x+y=1&bare";
    c.scope = "openid profile";
    // The repeated "state" is why this test can't use queryOf for the state: the parser would
    // return the last one, "repeated".
    c.authParams = {KeyValue::make("prompt", "consent"), KeyValue::make("extra", "a+b&c=d"),
        KeyValue::make("state", "repeated")};
    // The grant's own state is the first one: an extra parameter may repeat the name.
    auto stateOf = [](const std::string& url) { return rawQuery(url).substr(rawQuery(url).find("&state=") + 7, 22); };
    h.host.onEmbedded = [&](const std::string& url, const std::string&) {
        return "https://app.example.test/cb?code=the-code&state=" + stateOf(url);
    };
    OAuth2Token token = h.service.token(c, Mode::new_, &h.host);
    EXPECT_EQ(token.accessToken, "at-1");
    // The token is stored under the key of the same settings, so a later lookup with them finds
    // it.
    EXPECT_EQ(h.cache->token(c.cacheKey()), token);
    EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"signInEmbedded https://app.example.test/cb"}));

    const std::string& url = h.host.authorizationURL;
    auto q = queryOf(url);
    std::string state = stateOf(url);
    std::string challenge = q["code_challenge"];
    // stateOf cuts at most 22 characters, so this check notices a shorter state. A longer one
    // shows up in the comparison of the whole URL below, where the rest would stand before
    // "&scope=".
    EXPECT_EQ(state.size(), 22u);
    EXPECT_EQ(challenge.size(), 43u);
    // Comparing the whole text also fixes the order: the URL's own query, then the grant's
    // parameters, then the extra ones. The value "a+b&c=d" must be escaped to "a%2Bb%26c%3Dd", or
    // it would split into two parameters.
    EXPECT_EQ(url, "https://auth.example.test/authorize?tenant=a%20b&x%2By=1&bare&response_type=code&client_id=app"
                   "&redirect_uri=https://app.example.test/cb&state=" + state +
                   "&scope=openid%20profile&code_challenge=" + challenge +
                   "&code_challenge_method=S256&prompt=consent&extra=a%2Bb%26c%3Dd&state=repeated");

    auto seen = h.endpoint.seen("/token");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].field("grant_type"), "authorization_code");
    EXPECT_EQ(seen[0].field("code"), "the-code");
    EXPECT_EQ(seen[0].field("redirect_uri"), "https://app.example.test/cb");
    // The test never sees the verifier before this request. Hashing it again proves that it
    // belongs to the challenge sent in the authorization URL.
    EXPECT_EQ(PKCE::challenge(seen[0].field("code_verifier")), challenge);
    EXPECT_EQ(seen[0].field("code_verifier").size(), 43u);
}

TEST(OAuth2AuthorizationCode, WithoutPKCEAndWithACustomScheme) {
    Harness h;
    // Mixed case on purpose: the host is asked to catch the lower-case scheme, while both requests
    // carry the redirect URI as it was configured, because a provider may compare it character by
    // character.
    OAuth2ResolvedConfig c = authCodeSettings(h.endpoint, "MyApp://oauth/done");
    c.usePKCE = false;
    h.host.onCallbackScheme = [](const std::string& url, const std::string&) { return callbackFor(url); };
    h.service.token(c, Mode::new_, &h.host);
    EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"signInWithCallbackScheme myapp"}));
    auto q = queryOf(h.host.authorizationURL);
    // count() is used for absence because operator[] on a map would insert the missing name.
    EXPECT_EQ(q.count("code_challenge"), 0u);
    EXPECT_EQ(q.count("code_challenge_method"), 0u);
    EXPECT_EQ(q.count("scope"), 0u);
    EXPECT_EQ(q["redirect_uri"], "MyApp://oauth/done");
    auto seen = h.endpoint.seen("/token");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].field("code_verifier"), "(none)");
    EXPECT_EQ(seen[0].field("redirect_uri"), "MyApp://oauth/done");
}

TEST(OAuth2AuthorizationCode, CallbackChecks) {
    struct Case {
        std::function<std::string(const std::string& url)> callback;
        const char* error;  // nullptr: a token
    };
    auto state = [](const std::string& url) { return queryOf(url)["state"]; };
    // The rows show the order of the checks. An error from the provider is reported even when the
    // state is wrong or missing. After that the state must match exactly, and only then is the
    // code looked at, an empty one counting as missing. A code in the fragment is accepted, but
    // one in the query goes first.
    const Case cases[] = {
        {[](const std::string&) { return "myapp://cb?error=access_denied&error_description=No%20thanks&state=wrong"; },
            "OAuth 2 error access_denied: No thanks"},
        {[](const std::string&) { return "myapp://cb?error=server_error"; }, "OAuth 2 error server_error"},
        {[](const std::string&) { return "myapp://cb?code=c"; },
            "The authorization response's state didn't match the request \u2014 sign-in was not completed."},
        {[&](const std::string& url) { return "myapp://cb?code=c&state=" + state(url) + "x"; },
            "The authorization response's state didn't match the request \u2014 sign-in was not completed."},
        {[&](const std::string& url) { return "myapp://cb?code=&state=" + state(url); },
            "Unexpected token response: the redirect carried no authorization code"},
        {[&](const std::string& url) { return "myapp://cb?state=" + state(url); },
            "Unexpected token response: the redirect carried no authorization code"},
        {[&](const std::string& url) { return "myapp://cb#code=frag&state=" + state(url); }, nullptr},
        {[&](const std::string& url) { return "myapp://cb?code=query&state=" + state(url) + "#code=frag"; }, nullptr},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The index is incremented while the trace is set up, so below it counts from one: the
        // seventh row, traced as 6, is the one that expects "frag".
        SCOPED_TRACE(index++);
        // A fresh harness for each row, so that requests and cached tokens from an earlier row
        // can't affect the next.
        Harness h;
        OAuth2ResolvedConfig settings = authCodeSettings(h.endpoint, "myapp://cb");
        h.host.onCallbackScheme = [&](const std::string& url, const std::string&) { return c.callback(url); };
        std::string error = errorText([&] { h.service.token(settings, Mode::new_, &h.host); });
        auto seen = h.endpoint.seen("/token");
        if (c.error) {
            EXPECT_EQ(error, c.error);
            // A rejected callback must not lead to a token request; otherwise a code from a
            // foreign response could be redeemed.
            EXPECT_TRUE(seen.empty());
        } else {
            EXPECT_EQ(error, "(no error)");
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].field("code"), index == 7 ? "frag" : "query");
        }
    }
}

TEST(OAuth2AuthorizationCode, UnusableAuthorizationURLShowsNothing) {
    // Empty, without a scheme, with a scheme other than http or https, and without a host. The
    // redirect is a loopback one, whose first call to the host would be present(), so an empty
    // call list shows that the URL is checked before anything is displayed.
    for (const char* authURL : {"", "auth.example.test/authorize", "ftp://auth.example.test/a", "https:///a", "javascript:alert(1)"}) {
        SCOPED_TRACE(authURL);
        Harness h;
        OAuth2ResolvedConfig c = authCodeSettings(h.endpoint, "http://127.0.0.1/cb");
        c.authURL = authURL;
        EXPECT_EQ(errorText([&] { h.service.token(c, Mode::new_, &h.host); }),
            "The authorization URL is missing or invalid.");
        EXPECT_TRUE(h.host.calls().empty());
    }
}

TEST(OAuth2AuthorizationCode, HostFailurePassesThrough) {
    Harness h;
    OAuth2ResolvedConfig c = authCodeSettings(h.endpoint, "https://app.example.test/cb");
    // The return type has to be spelled out: a lambda that only throws is deduced as returning
    // void and wouldn't convert to the function type of onEmbedded.
    h.host.onEmbedded = [](const std::string&, const std::string&) -> std::string { throw OAuth2Error::cancelled(); };
    EXPECT_EQ(errorText([&] { h.service.token(c, Mode::new_, &h.host); }), "Sign-in was cancelled.");
}

TEST(OAuth2Loopback, SignInThroughTheReceiver) {
    Harness h;
    OAuth2ResolvedConfig c = authCodeSettings(h.endpoint, "http://127.0.0.1/cb");
    // deliver() comes back only after the receiver has closed the connection. The receiver must
    // therefore already be serving while openInBrowser is still running and can't wait for that
    // call to return.
    h.host.onOpen = [](const std::string& url) { deliver(callbackFor(url)); };
    OAuth2Token token = h.service.token(c, Mode::new_, &h.host);
    EXPECT_EQ(token.accessToken, "at-1");
    // The prompt goes up before the browser opens, so the user can cancel from the start, and it
    // is taken down at the end.
    EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"present", "openInBrowser", "dismiss"}));
    ASSERT_EQ(h.host.prompts.size(), 1u);
    auto* browser = std::get_if<OAuth2Prompt::Browser>(&h.host.prompts[0].value);
    ASSERT_TRUE(browser);

    // The redirect URI named no port: the receiver's port goes into both requests.
    std::string redirect = queryOf(browser->authorizationURL)["redirect_uri"];
    auto u = URL::parse(redirect);
    ASSERT_TRUE(u && u->port());
    // A "0" here would mean that the requested port had been copied into the URL and not the one
    // the system assigned.
    EXPECT_NE(*u->port(), "0");
    EXPECT_EQ(redirect, "http://127.0.0.1:" + std::string(*u->port()) + "/cb");
    auto seen = h.endpoint.seen("/token");
    ASSERT_EQ(seen.size(), 1u);
    // An authorization server compares this value with the one from the authorization request, so
    // the assigned port has to appear in both.
    EXPECT_EQ(seen[0].field("redirect_uri"), redirect);
    EXPECT_EQ(seen[0].field("code"), "the-code");

    // The grant has returned; the browser's reload within the second is still answered.
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(std::string(*u->port())));
    FileDescriptor fd = socket::connectLoopback(socket::Loopback::ipv4, port);
    // A reload without the state, sent after the code has been redeemed: it must get a page but
    // can't start anything anew.
    std::string reload = "GET /cb?code=the-code HTTP/1.1\r\n\r\n";
    ASSERT_EQ(::send(fd.get(), reload.data(), reload.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reload.size()));
    char head[16] = {};
    // "HTTP/1.1 200 OK" has 15 characters. MSG_WAITALL keeps a reply that arrives in pieces from
    // ending the read early, and the zeroed sixteenth byte ends the string.
    ASSERT_EQ(::recv(fd.get(), head, 15, MSG_WAITALL), 15);
    EXPECT_EQ(std::string(head), "HTTP/1.1 200 OK");
}

TEST(OAuth2Loopback, CancelInsidePresent) {
    Harness h;
    OAuth2ResolvedConfig c = authCodeSettings(h.endpoint, "http://localhost/cb");
    h.host.onPresent = [](const OAuth2Prompt&, const std::function<void()>& cancel) {
        // Cancelling twice must be the same as cancelling once.
        cancel();
        cancel();
    };
    EXPECT_EQ(errorText([&] { h.service.token(c, Mode::new_, &h.host); }), "Sign-in was cancelled.");
    // The missing "openInBrowser" shows that a cancellation made during present() is noticed
    // before the browser opens. The prompt is dismissed all the same.
    EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"present", "dismiss"}));
    // The host may keep the callback: calling it after the sign-in does nothing.
    h.host.cancel();
    EXPECT_TRUE(h.endpoint.seen().empty());
}

TEST(OAuth2Loopback, CancelFromAnotherThreadAndTimeOut) {
    {
        Harness h;
        OAuth2ResolvedConfig c = authCodeSettings(h.endpoint, "http://127.0.0.1/cb");
        std::thread canceller;
        h.host.onOpen = [&](const std::string&) {
            canceller = std::thread([&] {
                std::this_thread::sleep_for(50ms);
                // present() has stored the callback by now, since it runs before openInBrowser,
                // which starts this thread.
                h.host.cancel();
            });
        };
        EXPECT_EQ(errorText([&] { h.service.token(c, Mode::new_, &h.host); }), "Sign-in was cancelled.");
        // Must be joined before it goes out of scope, or the destructor of std::thread ends the
        // process.
        canceller.join();
        EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"present", "openInBrowser", "dismiss"}));
    }
    {
        Harness h;
        // With onOpen unset no redirect ever arrives, so the shortened timeout is what ends this
        // sign-in.
        h.service.loopbackTimeout = 0.2;
        OAuth2ResolvedConfig c = authCodeSettings(h.endpoint, "http://127.0.0.1/cb");
        auto started = Steady::now();
        EXPECT_EQ(errorText([&] { h.service.token(c, Mode::new_, &h.host); }),
            "Timed out waiting for the sign-in to finish.");
        EXPECT_LT(Steady::now() - started, 5s);
        EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"present", "openInBrowser", "dismiss"}));
    }
}

TEST(OAuth2Loopback, PortInUseShowsNothing) {
    Harness h;
    std::uint16_t held = 0;
    // Port 0 lets the system choose, and the chosen port comes back in held. The descriptor has to
    // stay open until the end of the test, because closing it would free the port for the sign-in.
    FileDescriptor other = socket::listenLoopback(socket::Loopback::ipv4, 0, held);
    OAuth2ResolvedConfig c = authCodeSettings(h.endpoint, "http://127.0.0.1:" + std::to_string(held) + "/cb");
    EXPECT_EQ(errorText([&] { h.service.token(c, Mode::new_, &h.host); }),
        "Couldn't listen on 127.0.0.1:" + std::to_string(held) +
            " for the redirect (Address already in use). Is another app using the port?");
    // The listener is opened before the host is asked for anything, so a port conflict never shows
    // a prompt that leads nowhere.
    EXPECT_TRUE(h.host.calls().empty());
}

TEST(OAuth2Loopback, ErrorReturnedToTheRedirect) {
    Harness h;
    OAuth2ResolvedConfig c = authCodeSettings(h.endpoint, "http://127.0.0.1/cb");
    h.host.onOpen = [](const std::string& url) { deliver(callbackFor(url, "error=access_denied")); };
    EXPECT_EQ(errorText([&] { h.service.token(c, Mode::new_, &h.host); }), "OAuth 2 error access_denied");
    EXPECT_TRUE(h.endpoint.seen().empty());

    // The description as a provider writes it, form-encoded, reads as the sentence it is.
    h.host.onOpen = [](const std::string& url) {
        deliver(callbackFor(url, "error=access_denied&error_description=The+user+said+no%2C+twice"));
    };
    // A second sign-in on the same service after a failed one. The redirect URI names no port, so
    // it gets a free one and doesn't depend on the first receiver having let go of its own.
    EXPECT_EQ(errorText([&] { h.service.token(c, Mode::new_, &h.host); }),
        "OAuth 2 error access_denied: The user said no, twice");
}

// ---- Device-code grant ----

namespace {

OAuth2ResolvedConfig deviceSettings(const Endpoint& endpoint) {
    OAuth2ResolvedConfig c;
    c.grant = OAuth2Grant::deviceCode;
    c.deviceAuthURL = endpoint.url("/device");
    c.tokenURL = endpoint.url("/token");
    c.clientID = "tv";
    // Puts the client ID into the form, where the tests that compare whole forms expect it.
    c.clientAuth = OAuth2ClientAuth::body;
    return c;
}

// The extra members are raw JSON without a leading comma: "\"interval\":3" is appended after the
// three required members, and an empty string adds nothing.
std::string deviceReply(const std::string& members) {
    return R"({"device_code":"dc-1","user_code":"ABCD-EFGH","verification_uri":"https://idp.example.test/device")" +
        (members.empty() ? "" : "," + members) + "}";
}

// Answers the device authorization with `device`, then each poll with the next of `polls` (the
// last one repeating).
Endpoint::Handler script(int deviceStatus, std::string device, std::vector<std::pair<int, std::string>> polls) {
    // The handler is copied into a std::function and called as const, while an atomic can't be
    // copied. Behind a shared pointer the copies count together, and the count can still change.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    return [=](const Endpoint::Seen& seen, httplib::Response& res) {
        if (seen.path == "/device") return json(res, deviceStatus, device);
        // With three polls the indexes run 0, 1, 2, 2 and so on. The list must not be empty,
        // because size() - 1 would then wrap around and the index would run past the end.
        std::size_t i = std::min(next->fetch_add(1), polls.size() - 1);
        json(res, polls[i].first, polls[i].second);
    };
}

// Pending and slow_down arrive with status 400, just like a final refusal, so the polling has to
// decide by the error code and not by the status.
const std::pair<int, std::string> pending{400, R"({"error":"authorization_pending"})"};
const std::pair<int, std::string> slowDown{400, R"({"error":"slow_down"})"};
const std::pair<int, std::string> granted{200, tokenReply};

OAuth2DeviceCode shown(TestHost& host) {
    std::lock_guard guard(host.mutex);
    // Without a prompt, or with a browser prompt, an empty value comes back, so the comparison in
    // the test fails with a readable message and nothing is dereferenced.
    if (host.prompts.empty()) return {};
    auto* code = std::get_if<OAuth2DeviceCode>(&host.prompts[0].value);
    return code ? *code : OAuth2DeviceCode{};
}

} // namespace

TEST(OAuth2DeviceCode, PromptsCompareAndHashOverTheirFields) {
    const OAuth2DeviceCode code{"ABCD-EFGH", "https://idp.example.test/device", "https://idp.example.test/device?c=1",
        600, 5};
    // Canonically equal texts give equal values and equal hashes.
    OAuth2DeviceCode decomposed = code;
    // An "e" followed by a combining accent, against the single accented letter below. The bytes
    // differ, so neither a plain string comparison nor a hash of the raw bytes would treat the two
    // as equal.
    decomposed.userCode = "Cafe\u0301";
    OAuth2DeviceCode composed = code;
    composed.userCode = "Caf\u00e9";
    EXPECT_EQ(decomposed, composed);
    EXPECT_EQ(hashValue(decomposed), hashValue(composed));
    OAuth2DeviceCode negativeZero = code;
    // Negative zero equals zero but has a different bit pattern. A hash taken from the raw bits
    // would give equal values different hashes.
    negativeZero.interval = -0.0;
    OAuth2DeviceCode zero = code;
    zero.interval = 0;
    EXPECT_EQ(negativeZero, zero);
    EXPECT_EQ(hashValue(negativeZero), hashValue(zero));

    // Each of the five takes part in equality and in the hash.
    std::vector<void (*)(OAuth2DeviceCode&)> changes{
        [](OAuth2DeviceCode& x) { x.userCode = "WXYZ"; },
        [](OAuth2DeviceCode& x) { x.verificationURI = "https://other.test/device"; },
        [](OAuth2DeviceCode& x) { x.verificationURIComplete = std::nullopt; },
        [](OAuth2DeviceCode& x) { x.expiresIn = 900; },
        [](OAuth2DeviceCode& x) { x.interval = 10; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        OAuth2DeviceCode changed = code;
        changes[i](changed);
        EXPECT_NE(changed, code) << "change " << i;
        // Unequal values may in general share a hash. For these fixed values a difference shows
        // that the changed field is really mixed in.
        EXPECT_NE(hashValue(changed), hashValue(code)) << "change " << i;
        EXPECT_NE(hashValue(OAuth2Prompt::deviceCode(changed)), hashValue(OAuth2Prompt::deviceCode(code))) << i;
    }

    // A prompt by its case and its payload.
    EXPECT_EQ(OAuth2Prompt::deviceCode(code), OAuth2Prompt::deviceCode(code));
    EXPECT_EQ(hashValue(OAuth2Prompt::deviceCode(code)), hashValue(OAuth2Prompt::deviceCode(code)));
    EXPECT_EQ(hashValue(OAuth2Prompt::browser("https://a.test/auth")), hashValue(OAuth2Prompt::browser("https://a.test/auth")));
    EXPECT_NE(hashValue(OAuth2Prompt::browser("https://a.test/auth")), hashValue(OAuth2Prompt::browser("https://b.test/auth")));
    // Both payloads are empty here, so the hashes can differ only through the kind of prompt.
    EXPECT_NE(hashValue(OAuth2Prompt::deviceCode({})), hashValue(OAuth2Prompt::browser("")));
}

TEST(OAuth2DeviceCode, UnusableAuthorizationReplies) {
    struct Case {
        int status;
        std::string body;
        const char* error;
    };
    // The status and the closing bracket are added per row; a row whose error is null expects this
    // message.
    const std::string missing = "Unexpected token response: device authorization response is missing device_code, "
                                "user_code or verification_uri (HTTP ";
    // An error member is reported whatever the status, even with 200. Otherwise the reply needs a
    // success status and three usable members: a complete reply with 400 is refused, a number
    // doesn't pass for a string, and a verification address must be a URL. A "verification_uri" of
    // the wrong type isn't replaced by "verification_url".
    const Case cases[] = {
        {400, R"({"error":"invalid_client","error_description":"Unknown"})",
            "OAuth 2 error invalid_client: Unknown (HTTP 400)"},
        {200, R"({"error":"unauthorized_client","device_code":"d"})", "OAuth 2 error unauthorized_client (HTTP 200)"},
        {500, "<html>down</html>", nullptr},
        {400, deviceReply(""), nullptr},
        {200, R"({"user_code":"U","verification_uri":"https://x.test/d"})", nullptr},
        {200, R"({"device_code":"d","user_code":7,"verification_uri":"https://x.test/d"})", nullptr},
        {200, R"({"device_code":"d","user_code":"U","verification_uri":7,"verification_url":"https://x.test/d"})",
            nullptr},
        {200, R"({"device_code":"d","user_code":"U","verification_uri":""})", nullptr},
        {200, R"({"device_code":"d","user_code":"U","verification_uri":"not a url %"})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // A poll would be answered with a token, so a grant that went on after a bad reply would
        // succeed and be noticed.
        Harness h(script(c.status, c.body, {granted}));
        std::string expected = c.error ? c.error : missing + std::to_string(c.status) + ")";
        EXPECT_EQ(errorText([&] { h.service.token(deviceSettings(h.endpoint), Mode::new_, &h.host); }), expected);
        EXPECT_TRUE(h.host.calls().empty()) << "no prompt for an unusable reply";
        EXPECT_TRUE(h.endpoint.seen("/token").empty());
    }
    {
        Harness h;
        OAuth2ResolvedConfig c = deviceSettings(h.endpoint);
        c.deviceAuthURL = "ftp://idp.example.test/device";
        EXPECT_EQ(errorText([&] { h.service.token(c, Mode::new_, &h.host); }),
            "The device authorization URL is missing or invalid.");
        // The address is checked before any request leaves.
        EXPECT_TRUE(h.endpoint.seen().empty());
    }
}

TEST(OAuth2DeviceCode, WhatTheHostIsShown) {
    struct Case {
        std::string members;
        OAuth2DeviceCode expected;
    };
    // Missing or unusable values fall back to 900 and 5 seconds. Numbers written as strings are
    // accepted, so "600" gives 600, while "soon" isn't a number and "1e999" is too large for a
    // double. A complete address that isn't a string is treated as absent.
    const Case cases[] = {
        {"", {"ABCD-EFGH", "https://idp.example.test/device", std::nullopt, 900, 5}},
        {R"("expires_in":"600","interval":3,"verification_uri_complete":"https://idp.example.test/device?c=1")",
            {"ABCD-EFGH", "https://idp.example.test/device", "https://idp.example.test/device?c=1", 600, 3}},
        {R"("expires_in":"soon","interval":"1e999","verification_uri_complete":5)",
            {"ABCD-EFGH", "https://idp.example.test/device", std::nullopt, 900, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        Harness h(script(200, deviceReply(c.members), {granted}));
        // Cancelled as soon as it is shown, so that no test waits for an interval.
        h.host.onPresent = [](const OAuth2Prompt&, const std::function<void()>& cancel) { cancel(); };
        EXPECT_EQ(errorText([&] { h.service.token(deviceSettings(h.endpoint), Mode::new_, &h.host); }),
            "Sign-in was cancelled.");
        EXPECT_EQ(shown(h.host), c.expected);
        EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"present", "dismiss"}));
        EXPECT_TRUE(h.endpoint.seen("/token").empty());
    }
    {
        // Only "verification_url" (an older draft's name) will do too.
        Harness h(script(200, R"({"device_code":"d","user_code":"U","verification_url":"https://x.test/d"})", {granted}));
        h.host.onPresent = [](const OAuth2Prompt&, const std::function<void()>& cancel) { cancel(); };
        // The result is ignored on purpose: errorText is here to catch the cancellation, which
        // would otherwise end the test.
        errorText([&] { h.service.token(deviceSettings(h.endpoint), Mode::new_, &h.host); });
        EXPECT_EQ(shown(h.host).verificationURI, "https://x.test/d");
    }
}

TEST(OAuth2DeviceCode, PendingThenToken) {
    Harness h(script(200, deviceReply(R"("interval":0.05)"), {pending, pending, granted}));
    OAuth2ResolvedConfig c = deviceSettings(h.endpoint);
    c.scope = "read write";
    // The extra token parameters are expected in the device authorization request as well as in
    // the polls.
    c.tokenParams = {KeyValue::make("audience", "api")};
    // Taken before the device request, so the time to the first poll includes that round trip.
    // This can only lengthen the measured gap, and the lower bound of 50 ms holds on a slow
    // machine too.
    auto started = Steady::now();
    OAuth2Token token = h.service.token(c, Mode::new_, &h.host);
    EXPECT_EQ(token.accessToken, "at-1");
    EXPECT_EQ(h.cache->token(c.cacheKey()), token);
    EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"present", "dismiss"}));

    auto device = h.endpoint.seen("/device");
    ASSERT_EQ(device.size(), 1u);
    // The form is a multimap ordered by name, so the order of the fields on the wire doesn't
    // matter here. Comparing it as a whole also shows that no further field was sent.
    EXPECT_EQ(device[0].form, (httplib::Params{{"scope", "read write"}, {"audience", "api"}, {"client_id", "tv"}}));
    auto polls = h.endpoint.seen("/token");
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].form, (httplib::Params{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                 {"device_code", "dc-1"}, {"audience", "api"}, {"client_id", "tv"}}));
    // The first poll only after one full interval, each later one an interval after the answer.
    EXPECT_GE(polls[0].at - started, 50ms);
    EXPECT_GE(polls[1].at - polls[0].at, 50ms);
    EXPECT_GE(polls[2].at - polls[1].at, 50ms);
}

TEST(OAuth2DeviceCode, SlowDownAddsFiveSecondsForGood) {
    // An interval of -4.8 waits nothing; after "slow_down" it is 0.2 seconds, for every later wait.
    Harness h(script(200, deviceReply(R"("interval":-4.8)"), {slowDown, pending, granted}));
    auto started = Steady::now();
    h.service.token(deviceSettings(h.endpoint), Mode::new_, &h.host);
    auto polls = h.endpoint.seen("/token");
    ASSERT_EQ(polls.size(), 3u);
    // Shows that the negative interval is not waited out as five seconds or more: the first poll
    // follows almost at once.
    EXPECT_LT(polls[0].at - started, 150ms);
    EXPECT_GE(polls[1].at - polls[0].at, 200ms);
    // The upper bound matters as much as the lower one. Raising the interval to zero before adding
    // the five seconds would give a wait of 5 s in place of 0.2 s.
    EXPECT_LT(polls[1].at - polls[0].at, 2s);
    // The second answer was a plain "pending", so this gap shows that the longer interval stays in
    // force.
    EXPECT_GE(polls[2].at - polls[1].at, 200ms);
    EXPECT_LT(polls[2].at - polls[1].at, 2s);
    EXPECT_EQ(shown(h.host).interval, -4.8) << "the host keeps the interval it was shown";
}

TEST(OAuth2DeviceCode, RefusalsEndThePolling) {
    for (const char* code : {"access_denied", "expired_token"}) {
        SCOPED_TRACE(code);
        Harness h(script(200, deviceReply(R"("interval":0.01)"),
            {pending, {400, std::string(R"({"error":")") + code + R"(","error_description":"no"})"}}));
        EXPECT_EQ(errorText([&] { h.service.token(deviceSettings(h.endpoint), Mode::new_, &h.host); }),
            std::string("OAuth 2 error ") + code + ": no (HTTP 400)");
        // The script would repeat the refusal for further polls, so a count of exactly two shows
        // that polling stopped there.
        EXPECT_EQ(h.endpoint.seen("/token").size(), 2u);
        EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"present", "dismiss"}));
        // A refused sign-in leaves nothing in the cache.
        EXPECT_FALSE(h.cache->token(deviceSettings(h.endpoint).cacheKey()));
    }
}

TEST(OAuth2DeviceCode, CancelWhileWaiting) {
    Harness h(script(200, deviceReply(R"("interval":30)"), {granted}));
    Steady::time_point cancelledAt;
    std::thread canceller;
    h.host.onPresent = [&](const OAuth2Prompt&, const std::function<void()>& cancel) {
        // The callback is captured by value because the parameter is a reference that may be gone
        // once present() returns, while this thread calls it 100 ms later.
        canceller = std::thread([&, cancel] {
            std::this_thread::sleep_for(100ms);
            cancelledAt = Steady::now();
            cancel();
        });
    };
    EXPECT_EQ(errorText([&] { h.service.token(deviceSettings(h.endpoint), Mode::new_, &h.host); }),
        "Sign-in was cancelled.");
    // Joining comes before cancelledAt is read: the other thread writes it, and the join makes
    // that write visible here.
    canceller.join();
    // The interval is 30 seconds, so a wait that slept it through in one piece would miss this
    // limit by far.
    EXPECT_LE(h.host.dismissedAt - cancelledAt, 300ms) << "noticed within a slice";
    EXPECT_TRUE(h.endpoint.seen("/token").empty());
}

TEST(OAuth2DeviceCode, ExpiryEndsThePollingWithoutAPoll) {
    // The deadline is read from the service's clock: here the system clock.
    Harness h(script(200, deviceReply(R"("interval":0.05,"expires_in":0)"), {granted}));
    // A lifetime of 0 is taken as given and not replaced by the default. The deadline has passed
    // by the end of the first wait, and although the endpoint would grant a token, it is not
    // asked.
    EXPECT_EQ(errorText([&] { h.service.token(deviceSettings(h.endpoint), Mode::new_, &h.host); }),
        "Timed out waiting for the sign-in to finish.");
    EXPECT_TRUE(h.endpoint.seen("/token").empty());
    EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"present", "dismiss"}));
}

TEST(OAuth2DeviceCode, DeadlineFollowsTheInjectedClock) {
    // A clock that jumps an hour at each reading after the first: the first poll is already late.
    Endpoint endpoint(script(200, deviceReply(R"("interval":0.01,"expires_in":1800)"), {pending}));
    // fetch_add returns the old count, so the readings are 09:00, 10:00, 11:00 and so on. A
    // deadline set 1800 seconds after one reading, say at 09:30, is already past at the next.
    auto readings = std::make_shared<std::atomic<int>>(0);
    Date start = *dates::parseISO8601("2026-01-31T09:00:00Z");
    OAuth2Service service(std::make_shared<OAuth2TokenCache>(std::nullopt), nullptr,
        [=] { return start + std::chrono::hours(readings->fetch_add(1)); });
    TestHost host;
    EXPECT_EQ(errorText([&] { service.token(deviceSettings(endpoint), Mode::new_, &host); }),
        "Timed out waiting for the sign-in to finish.");
    // Only about 10 ms of real time go by before the first poll would be due. A deadline measured
    // on any real clock would have let it through.
    EXPECT_TRUE(endpoint.seen("/token").empty());
}
