/*
 * Exercises the token service from the parsing of replies and the encoding of forms up to the
 * requests it sends, its three modes and the fetches that threads share. Many tests build a
 * Harness, queue replies or install a handler on its TokenEndpoint, call service.token and then
 * compare the recorded requests and the cache. The endpoint answers on other threads, so its
 * recordings, replies and handler share one mutex. The Harness takes its time from a TestClock,
 * which makes expiry exact. Tests of shared fetches hold the reply back with a promise, so that a
 * second caller arrives while the first fetch is open.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Support/ErrorText.h"
#include "Support/LoopbackRecorder.h"
#include "Support/TemporaryFolder.h"
#include "OAuth2/OAuth2.h"
#include "Platform/Text/Base64.h"
#include "Platform/System/Files.h"
#include "Platform/HTTP/HTTPTransport.h"
#include "Engine/RequestBuilder.h"
#include "Model/Variables.h"

using namespace dovremark;
using test::errorText;
using namespace std::chrono_literals;
using Mode = OAuth2Service::Mode;

namespace {

// A limit for failing runs, not a pause: the waits that use it end as soon as their condition
// holds.
constexpr auto bound = 20s;  // the longest any test waits for anything

// The result is dereferenced unchecked, so pass only text that parseISO8601 accepts.
Date at(const char* iso) { return *dates::parseISO8601(iso); }

// A clock the test sets; it can report each reading.
class TestClock {
public:
    explicit TestClock(Date start) : now_(start) {}
    // Takes the time and a copy of the hook under the lock, then runs the hook after releasing it.
    // A hook may therefore call set or onRead, or take a lock of its own, without a deadlock. The
    // value was read first, so a hook that moves the clock changes later readings and not this
    // one.
    Date operator()() {
        std::function<void()> hook;
        Date value;
        {
            std::lock_guard guard(mutex_);
            value = now_;
            ++readings_;
            hook = onRead_;
        }
        if (hook) hook();
        return value;
    }
    // Locked because a test may move the clock from an endpoint handler, which runs on a server
    // thread, while the service reads it on another.
    void set(Date d) {
        std::lock_guard guard(mutex_);
        now_ = d;
    }
    void onRead(std::function<void()> hook) {
        std::lock_guard guard(mutex_);
        onRead_ = std::move(hook);
    }

private:
    std::mutex mutex_;
    Date now_;
    int readings_ = 0;
    std::function<void()> onRead_;
};

// Copies of the parts of a request that tests compare. They stay valid after httplib has dropped
// the request.
struct Recorded {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    // httplib compares header names without regard to case. A missing header and an empty one both
    // give an empty string here; hasHeader tells them apart.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// A token endpoint on 127.0.0.1 with an ephemeral port: records every request and answers with the
// queued replies (the last one repeats), or through a handler.
class TokenEndpoint {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TokenEndpoint() {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            Handler handler;
            {
                // Recording the request and choosing its reply under one lock means that
                // concurrent requests take the queued replies in the order in which they are
                // recorded.
                std::lock_guard guard(mutex_);
                requests_.push_back({req.method, req.path, req.body, req.headers});
                handler = handler_;
                if (!handler) {
                    // With replies A and B queued, the first request gets A and removes it, the
                    // second gets B, and the third gets B again because the last one is not
                    // erased. An empty queue gives the default Reply, whose token is "tok".
                    Reply r = replies_.empty() ? Reply{} : replies_.front();
                    if (replies_.size() > 1) replies_.erase(replies_.begin());
                    res.status = r.status;
                    for (const auto& [k, v] : r.headers) res.set_header(k, v);
                    res.set_content(r.body, r.contentType);
                }
            }
            // Notifies before the handler runs, so waitForRequests can return while the handler is
            // still holding its answer back.
            changed_.notify_all();
            // Called without the mutex. A handler that waits would otherwise block requests,
            // waitForRequests and the recording of a second request, and the tests of shared
            // fetches depend on those.
            if (handler) handler(req, res);
        };
        // The pattern matches every path, so a request sent to the wrong place is recorded and can
        // be compared instead of ending in a 404. GET is covered too, which would reveal a
        // redirect that changed the method.
        server_.Post(".*", handle);
        server_.Get(".*", handle);
        // Binding happens before the thread starts, so url and port are right as soon as the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only stops a server that has started running: wait for that, boundedly.
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    // stop makes listen_after_bind return, which lets join finish. Destroying a std::thread that
    // is still joinable would end the whole process.
    ~TokenEndpoint() {
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path = "/token") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

    // Appends to the queue. The order of the calls is the order of the answers.
    void reply(int status, std::string body, std::string contentType = "application/json",
        httplib::Headers headers = {}) {
        std::lock_guard guard(mutex_);
        replies_.push_back({status, std::move(body), std::move(contentType), std::move(headers)});
    }
    // Once a handler is set it answers in place of the queue, and queued replies are left
    // untouched.
    void handle(Handler handler) {
        std::lock_guard guard(mutex_);
        handler_ = std::move(handler);
    }
    // Returns a copy, so a test can go through it while further requests arrive.
    std::vector<Recorded> requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    // Counts from the start of the endpoint and not from this call, so requests that have already
    // arrived satisfy it at once. Returns false when the bound passes first.
    bool waitForRequests(std::size_t count) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, bound, [&] { return requests_.size() >= count; });
    }

private:
    // The defaults are the answer of an endpoint with an empty queue: a Bearer token that is good
    // for one hour.
    struct Reply {
        int status = 200;
        std::string body = R"({"access_token":"tok","token_type":"Bearer","expires_in":3600})";
        std::string contentType = "application/json";
        httplib::Headers headers;
    };
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Recorded> requests_;
    std::vector<Reply> replies_;
    Handler handler_;
};

// Each test's own folder, removed at its end.
class TempFolder : public dovremark::test::TemporaryFolder {
public:
    TempFolder() : TemporaryFolder("oauth-service") {}
};

// Leaves clientAuth, scope and the user fields at their defaults. Tests set what they need before
// the call, since changes to the returned copy reach nothing else.
OAuth2ResolvedConfig settings(OAuth2Grant grant, const std::string& tokenURL) {
    OAuth2ResolvedConfig c;
    c.grant = grant;
    c.tokenURL = tokenURL;
    c.clientID = "client";
    c.clientSecret = "secret";
    c.redirectURI = std::string(OAuth2Config::defaultRedirectURI);
    return c;
}

// The access token differs from the endpoint's default "tok", so a test can tell a cached token
// from a fetched one. It was obtained an hour before the Harness clock starts.
OAuth2Token cachedToken(std::optional<std::string> refresh, std::optional<Date> expires) {
    return OAuth2Token{"cached-access", "Bearer", std::move(refresh), std::nullopt, std::nullopt, expires,
        at("2026-01-31T08:00:00Z")};
}

// Members are built in the order of declaration, and service uses cache and clock, so it must stay
// last. Its lambda holds its own shared_ptr to the clock, and the token cache has no file path.
struct Harness {
    TokenEndpoint endpoint;
    std::shared_ptr<OAuth2TokenCache> cache = std::make_shared<OAuth2TokenCache>(std::nullopt);
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(at("2026-01-31T09:00:00Z"));
    OAuth2Service service{cache, nullptr, [c = clock] { return (*c)(); }};
};

} // namespace

// ---- Error texts ----

TEST(OAuth2Error, Descriptions) {
    struct Case {
        OAuth2Error error;
        const char* text;
    } cases[] = {
        {OAuth2Error::invalidConfig("The token URL is missing or invalid."), "The token URL is missing or invalid."},
        {OAuth2Error::server("invalid_grant", "Bad code", 400), "OAuth 2 error invalid_grant: Bad code (HTTP 400)"},
        {OAuth2Error::server("x", "", 400), "OAuth 2 error x:  (HTTP 400)"},
        {OAuth2Error::server("x", std::nullopt, 400), "OAuth 2 error x (HTTP 400)"},
        {OAuth2Error::server("access_denied", "No", 0), "OAuth 2 error access_denied: No"},
        {OAuth2Error::server("x", std::nullopt, 0), "OAuth 2 error x"},
        {OAuth2Error::invalidResponse("no access_token in {}"), "Unexpected token response: no access_token in {}"},
        {OAuth2Error::interactionRequired(OAuth2Grant::authorizationCode),
            "The Authorization Code grant needs a browser sign-in. Open Dovremark and press Get New Token."},
        {OAuth2Error::interactionRequired(OAuth2Grant::deviceCode),
            "The Device Code grant needs a browser sign-in. Open Dovremark and press Get New Token."},
        {OAuth2Error::stateMismatch(),
            "The authorization response's state didn't match the request \u2014 sign-in was not completed."},
        {OAuth2Error::cancelled(), "Sign-in was cancelled."},
        {OAuth2Error::timedOut(), "Timed out waiting for the sign-in to finish."},
    };
    // An empty description is not the same as an absent one: "" still writes its colon and gives
    // "x:  (HTTP 400)", with two spaces, while nullopt gives "x (HTTP 400)". Status 0 leaves out
    // the HTTP part.
    for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.text);
    // A server error carries the code it was given. The two errors checked below, raised on the
    // client's side, have none.
    EXPECT_EQ(OAuth2Error::server("invalid_grant", std::nullopt, 400).code(), "invalid_grant");
    EXPECT_EQ(OAuth2Error::invalidConfig("x").code(), std::nullopt);
    EXPECT_EQ(OAuth2Error::timedOut().code(), std::nullopt);
}

// ---- Reply parsing ----

TEST(OAuth2ReplyParsing, ErrorReplies) {
    Date now = at("2026-01-31T09:00:00Z");
    auto parse = [&](std::string body, int status) {
        return errorText([&] { OAuth2Service::parseTokenResponse(body, status, now); });
    };
    EXPECT_EQ(parse(R"({"error":"invalid_grant","error_description":"Bad code"})", 400),
        "OAuth 2 error invalid_grant: Bad code (HTTP 400)");
    // The error member wins over both the 200 status and the access token.
    EXPECT_EQ(parse(R"({"error":"slow_down","access_token":"abc"})", 200), "OAuth 2 error slow_down (HTTP 200)");
    EXPECT_EQ(parse(R"({"error":"x","error_description":""})", 400), "OAuth 2 error x:  (HTTP 400)");
    // A description that is not a string is treated as absent, so no colon is written.
    EXPECT_EQ(parse(R"({"error":"x","error_description":7})", 401), "OAuth 2 error x (HTTP 401)");
    // A body that is not JSON is read as a form, in which + stands for a space.
    EXPECT_EQ(parse("error=access_denied&error_description=No+way", 400),
        "OAuth 2 error access_denied: No way (HTTP 400)");
    // With no error code in the reply, the code is made from the status. An empty body adds no
    // excerpt.
    EXPECT_EQ(parse("", 500), "OAuth 2 error http_500 (HTTP 500)");
    // An error member that is not a string does not count as a code, so this reply falls back to
    // http_503 and quotes the body.
    EXPECT_EQ(parse(R"({"error":5})", 503), "OAuth 2 error http_503: {\"error\":5} (HTTP 503)");

    // Six characters of tag and 994 of filler make 1000 bytes, well past the 300 that an error
    // excerpt keeps.
    std::string html = "<html>" + std::string(994, 'x');
    ASSERT_EQ(html.size(), 1000u);
    EXPECT_EQ(parse(html, 502), "OAuth 2 error http_502: " + html.substr(0, 300) + " (HTTP 502)");

    // The cut is made on bytes: a character split at byte 300 becomes a replacement character.
    std::string split = std::string(299, 'a') + "\u00e9tail";
    // The 299 letters and the first of the two bytes of é fill the 300. The lone lead byte would
    // be ill-formed UTF-8, so it is shown as U+FFFD.
    EXPECT_EQ(parse(split, 500), "OAuth 2 error http_500: " + std::string(299, 'a') + "\uFFFD (HTTP 500)");
}

TEST(OAuth2ReplyParsing, ExcerptsMaskSecrets) {
    Date now = at("2026-01-31T09:00:00Z");
    auto parse = [&](std::string body, int status) {
        return errorText([&] { OAuth2Service::parseTokenResponse(body, status, now); });
    };
    // Masking replaces the value and keeps the text around it, including the odd spacing. The
    // number 99 is masked without gaining quotes, and note is left readable.
    std::string d = parse(R"({"access_token": "at-123", "refresh_token":"rt-456", "id_token" : 99, "note":"ok"})", 500);
    EXPECT_EQ(d, "OAuth 2 error http_500: {\"access_token\": \"\u2022\u2022\u2022\u2022\", \"refresh_token\":\"\u2022\u2022\u2022\u2022\", "
                 "\"id_token\" : \u2022\u2022\u2022\u2022, \"note\":\"ok\"} (HTTP 500)");

    // In a form the mask covers the value up to the next &. The state field is not treated as a
    // secret and stays as it is.
    d = parse("code=abc&state=s&password=hunter2&device_code=dc", 400);
    EXPECT_EQ(d, "OAuth 2 error http_400: code=\u2022\u2022\u2022\u2022&state=s&password=\u2022\u2022\u2022\u2022&device_code=\u2022\u2022\u2022\u2022 (HTTP 400)");

    // A reply without an access token quotes its start: the secrets in it are masked too.
    d = parse(R"({"refresh_token":"rt-secret","client_secret":{"a":"b"},"token_type":"bearer"})", 200);
    // The value of client_secret is an object. It is replaced as a whole, so nothing inside it
    // shows.
    EXPECT_EQ(d, "Unexpected token response: no access_token in {\"refresh_token\":\"\u2022\u2022\u2022\u2022\","
                 "\"client_secret\":\u2022\u2022\u2022\u2022,\"token_type\":\"bearer\"}");
    EXPECT_EQ(d.find("rt-secret"), std::string::npos);

    // Escaped member names and an unfinished value are masked as well.
    d = parse(R"({"\u0063ode":"c1","password":"unterminated)", 500);
    EXPECT_EQ(d.find("c1"), std::string::npos);
    EXPECT_EQ(d.find("unterminated"), std::string::npos);

    // Outside JSON a quote starts no string: a stray one hides none of the fields after it, and
    // neither does a percent-encoded field name.
    struct Case {
        std::string body;
        std::string shown;
    } cases[] = {
        {"note=\"unbalanced&access_token=at-1&refresh%5Ftoken=rt-2&state=s",
            "note=\"unbalanced&access_token=\u2022\u2022\u2022\u2022&refresh%5Ftoken=\u2022\u2022\u2022\u2022&state=s"},
        {"<a href=\"/cb?code=c-3&state=s\">back</a>", "<a href=\"/cb?code=\u2022\u2022\u2022\u2022&state=s\">back</a>"},
        {"<p title=\"x\">\"id_token\": \"it-4\"</p>", "<p title=\"x\">\"id_token\": \"\u2022\u2022\u2022\u2022\"</p>"},
        {R"({"note":"?code=inside-a-text"})", R"({"note":"?code=inside-a-text"})"},
    };
    // The HTML case and the last one both hold ?code=. In HTML it is masked, but in the last body
    // it is part of the text of a JSON member called note, so it stays.
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.body, 502), "OAuth 2 error http_502: " + c.shown + " (HTTP 502)") << c.body;
    }
}

TEST(OAuth2ReplyParsing, TokenReplies) {
    Date now = at("2026-01-31T09:00:00Z");
    // A form has no numbers: expires_in arrives as the text "3600" and is converted. The token
    // type keeps the spelling that was sent.
    OAuth2Token t = OAuth2Service::parseTokenResponse("access_token=abc&token_type=bearer&expires_in=3600", 200, now);
    EXPECT_EQ(t.accessToken, "abc");
    EXPECT_EQ(t.tokenType, "bearer");
    EXPECT_EQ(t.expiresAt, now + 1h);
    EXPECT_EQ(t.obtainedAt, now);
    EXPECT_FALSE(t.refreshToken);

    t = OAuth2Service::parseTokenResponse(
        R"({"access_token":"a","refresh_token":"r","scope":"read","id_token":"i","expires_in":"3600"})", 201, now);
    // Status 201 counts as success, and a reply without token_type gets "Bearer".
    EXPECT_EQ(t.tokenType, "Bearer");
    EXPECT_EQ(t.refreshToken, "r");
    EXPECT_EQ(t.idToken, "i");
    EXPECT_EQ(t.scope, "read");
    EXPECT_EQ(t.expiresAt, now + 1h);

    // With no access_token member at all, the ID token serves as the access token too.
    t = OAuth2Service::parseTokenResponse(R"({"id_token":"only-id"})", 200, now);
    EXPECT_EQ(t.accessToken, "only-id");
    EXPECT_EQ(t.idToken, "only-id");

    // An access_token that is present but empty is an error: the ID token beside it does not step
    // in as it did above.
    EXPECT_EQ(errorText([&] { OAuth2Service::parseTokenResponse(R"({"access_token":"","id_token":"i"})", 200, now); }),
        "Unexpected token response: no access_token in {\"access_token\":\"\",\"id_token\":\"\u2022\u2022\u2022\u2022\"}");
    // A reply that succeeds but has no token is quoted up to 200 bytes, not the 300 used for HTTP
    // errors.
    std::string longBody = R"({"token_type":"bearer","pad":")" + std::string(400, 'p') + "\"}";
    EXPECT_EQ(errorText([&] { OAuth2Service::parseTokenResponse(longBody, 200, now); }),
        "Unexpected token response: no access_token in " + longBody.substr(0, 200));
    // An array is valid JSON without members, so there is no token to find and the body is quoted
    // as it came.
    EXPECT_EQ(errorText([&] { OAuth2Service::parseTokenResponse("[1,2]", 200, now); }),
        "Unexpected token response: no access_token in [1,2]");
}

TEST(OAuth2ReplyParsing, ExpiryArithmetic) {
    // The half second shows up any rounding to whole seconds, either of the clock or of the sum.
    Date now = at("2026-01-31T09:00:00Z") + 500ms;
    struct Case {
        std::string expiresIn;  // JSON value text, empty for absent
        std::optional<Date> expected;
    } cases[] = {
        {"3600", now + 3600s},
        {"\"3600\"", now + 3600s},
        {"\"1.5e3\"", now + 1500s},
        {"0", now},
        {"-60", now - 60s},
        {"0.25", now + 250ms},
        {"true", now + 1s},
        {"\"an hour\"", std::nullopt},
        {"\" 3600\"", std::nullopt},
        {"\"3600 s\"", std::nullopt},
        {"\"inf\"", std::nullopt},
        {"\"nan\"", std::nullopt},
        {"\"1e999\"", std::nullopt},
        {"\"0x10\"", std::nullopt},
        {"null", std::nullopt},
        {"{}", std::nullopt},
        {"", std::nullopt},
        {"1e300", dates::latest()},
        {"-1e300", Date{}},
        {"2.6e11", dates::latest()},  // past 9999
        {"9.3e9", now + std::chrono::seconds(9'300'000'000LL)},  // the year 2317 is kept as it is
    };
    // Text must be a number from its first to its last character: a leading space, a unit, hex,
    // inf, nan or 1e999 gives no expiry. JSON true counts as 1. Values too large or too small are
    // clamped: 2.6e11 seconds is more than 8,200 years, so it ends at dates::latest(). A signed
    // 64-bit count of nanoseconds ends near 9.22e9 seconds, so 9.3e9 would not fit in one.
    for (const auto& c : cases) {
        // An empty expiresIn leaves the member out altogether, which differs from sending null.
        std::string body = c.expiresIn.empty() ? R"({"access_token":"a"})"
                                               : R"({"access_token":"a","expires_in":)" + c.expiresIn + "}";
        OAuth2Token t = OAuth2Service::parseTokenResponse(body, 200, now);
        EXPECT_EQ(t.expiresAt, c.expected) << body;
    }
}

TEST(OAuth2ReplyParsing, FormBodies) {
    struct Case {
        std::string body;
        nlohmann::json expected;
    } cases[] = {
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"=x&k=&v=a+b%20c&w=%zz+", {{"v", "a b c"}, {"w", "%zz+"}}},
        {"k=1&k=2", {{"k", "2"}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"plain text", nlohmann::json::object()},
        {"[1]", nlohmann::json::object()},
        {"\"text\"", nlohmann::json::object()},
        {"", nlohmann::json::object()},
        {"{\"a\":1}", {{"a", 1}}},
    };
    // Only the first = of a pair splits it, so "k=a=b" gives "a=b". Pairs without a name or a
    // value are dropped, and of two equal names the last wins. A value with a broken escape is
    // kept raw as a whole, which is why the + in "%zz+" does not become a space. JSON that is not
    // an object gives an empty object.
    for (const auto& c : cases) EXPECT_EQ(OAuth2Service::parseBody(c.body), c.expected) << c.body;

    // Nesting beyond the limit is not read as JSON (and does not exhaust the stack).
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(OAuth2Service::parseBody(deep), nlohmann::json::object());
}

// ---- Form encoding ----

TEST(OAuth2FormEncoding, KeepsLettersMarksAndDigitsOfEveryScript) {
    // The rule is by character class and not by ASCII: letters, marks and digits of other scripts
    // go out as raw UTF-8, while symbols and special spaces are escaped byte by byte. Of the ASCII
    // signs, - . _ * stay, ~ is escaped and a space becomes +.
    struct Case {
        std::string value;
        std::string encoded;
    } cases[] = {
        {"a b", "a+b"},
        {"a&b=c+d", "a%26b%3Dc%2Bd"},
        {"-._*", "-._*"},
        {"~!'()/:?#%", "%7E%21%27%28%29%2F%3A%3F%23%25"},
        {"bl\u00e5b\u00e6r", "bl\u00e5b\u00e6r"},
        {"\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e"},
        {"\u0663\u00b2", "\u0663\u00b2"},            // Arabic-Indic three, superscript two
        {"e\u0301", "e\u0301"},                      // combining acute accent
        {"\U0001F600", "%F0%9F%98%80"},              // a symbol, not a letter
        {"\u00a0", "%C2%A0"},                        // no-break space
        {"%20", "%2520"},
        {std::string("a\xff" "b", 3), "a%FFb"},     // an ill-formed byte is encoded, never sent raw
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OAuth2Service::formEncode({{"k", c.value}}), "k=" + c.encoded) << c.value;
    }
    // Pairs keep the order they were given in, and an empty pair is still written, as a lone =.
    EXPECT_EQ(OAuth2Service::formEncode({{"a b", "1"}, {"", ""}, {"c", "2"}}), "a+b=1&=&c=2");
    EXPECT_EQ(OAuth2Service::formEncode({}), "");
}

// ---- Exchange against a token endpoint ----

TEST(OAuth2Exchange, ClientCredentialsFormAndBasicHeader) {
    Harness h;
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, h.endpoint.url());
    c.clientSecret = "s3:cr\u00e9t";
    c.scope = "read write";
    // Extra parameters follow the grant's own fields in their order. The one with an empty name is
    // not dropped and ends up as "=empty+key".
    c.tokenParams = {KeyValue::make("audience", "https://api.example/"), KeyValue::make("", "empty key")};
    OAuth2Token t = h.service.token(c, Mode::new_);
    EXPECT_EQ(t.accessToken, "tok");

    auto requests = h.endpoint.requests();
    ASSERT_EQ(requests.size(), 1u);
    const Recorded& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/token");
    EXPECT_EQ(r.body, "grant_type=client_credentials&scope=read+write&audience=https%3A%2F%2Fapi.example%2F&=empty+key");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "Dovremark/1.0");
    std::string auth = r.header("Authorization");
    ASSERT_TRUE(auth.starts_with("Basic "));
    // substr(6) skips "Basic ". The ID and the secret are joined as raw UTF-8 without form
    // encoding, and the colon in the secret does no harm because the first colon ends the ID.
    EXPECT_EQ(base64::decode(auth.substr(6)), std::optional<std::string>("client:s3:cr\u00e9t"));
}

// Every form POST to an OAuth 2 endpoint waits up to 60 seconds, the request sender's 30 aside.
TEST(OAuth2Exchange, FormRequestsCarryASixtySecondTimeOut) {
    // formRequest builds the request without sending it, so nothing needs to listen on this port.
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, "http://127.0.0.1:1/token");
    c.tokenParams = {KeyValue::make("audience", "a")};
    TransportRequest request = OAuth2Service::formRequest({{"grant_type", "client_credentials"}}, c);
    EXPECT_EQ(request.timeoutSeconds, 60);
    // The time-out is part of the request, whereas the deadline is left unset at this stage.
    EXPECT_FALSE(request.deadline);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, std::optional<std::string>("grant_type=client_credentials&audience=a"));
    // The order of the headers matters here: Content-Type comes first and Authorization last, in
    // the place that HeadersGoOutInOrder checks on the wire.
    ASSERT_EQ(request.headers.size(), 4u);
    EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>("Content-Type", "application/x-www-form-urlencoded")));
    EXPECT_EQ(request.headers[3].first, "Authorization");
}

TEST(OAuth2Exchange, ClientAuthenticationInTheBody) {
    struct Case {
        OAuth2ClientAuth clientAuth;
        std::string clientID;
        std::string secret;
        std::string body;
    } cases[] = {
        {OAuth2ClientAuth::body, "client", "secret", "grant_type=client_credentials&client_id=client&client_secret=secret"},
        {OAuth2ClientAuth::basicHeader, "client", "", "grant_type=client_credentials&client_id=client"},
        {OAuth2ClientAuth::body, "", "", "grant_type=client_credentials&client_id="},
        {OAuth2ClientAuth::body, "c l", "a&b", "grant_type=client_credentials&client_id=c+l&client_secret=a%26b"},
    };
    // An empty secret turns off the Basic header even when basicHeader is chosen, and the ID then
    // moves to the body. An empty secret is left out of the form, but an empty ID is still sent as
    // "client_id=".
    for (const auto& c : cases) {
        // A new Harness for each case starts with no recorded requests and an empty cache, so the
        // count of one below holds.
        Harness h;
        OAuth2ResolvedConfig config = settings(OAuth2Grant::clientCredentials, h.endpoint.url());
        config.clientAuth = c.clientAuth;
        config.clientID = c.clientID;
        config.clientSecret = c.secret;
        h.service.token(config, Mode::new_);
        auto requests = h.endpoint.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_FALSE(requests[0].hasHeader("Authorization")) << c.body;
    }
}

TEST(OAuth2Exchange, PasswordGrantForm) {
    Harness h;
    OAuth2ResolvedConfig c = settings(OAuth2Grant::password, h.endpoint.url());
    c.username = "ola@example.no";
    // The spaces at both ends belong to the password. They must arrive as + and not be trimmed.
    c.password = " p&ss w=rd ";
    c.scope = "openid";
    h.service.token(c, Mode::new_);
    // The password grant sends both user fields even when they are empty, while an empty scope is
    // left out.
    c.username.clear();
    c.password.clear();
    c.scope.clear();
    h.service.token(c, Mode::new_);
    auto requests = h.endpoint.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "grant_type=password&username=ola%40example.no&password=+p%26ss+w%3Drd+&scope=openid");
    EXPECT_EQ(requests[1].body, "grant_type=password&username=&password=");
}

TEST(OAuth2Exchange, HeadersGoOutInOrder) {
    // The request head exactly as it arrived.
    test::LoopbackRecorder server([](const test::WireRequest&) {
        return test::LoopbackRecorder::response(200, R"({"access_token":"x"})", {{"Content-Type", "application/json"}});
    });
    // The raw text of the request is needed here: httplib::Headers, which TokenEndpoint records,
    // is sorted by name and has lost the order of arrival.
    auto cache = std::make_shared<OAuth2TokenCache>(std::nullopt);
    OAuth2Service service(cache);
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, server.base() + "/token");
    EXPECT_EQ(service.token(c, Mode::new_).accessToken, "x");

    std::string raw = server.last().raw;
    // Cuts at the blank line that ends the head, so a match cannot come from the body.
    std::string h = raw.substr(0, raw.find("\r\n\r\n"));
    std::vector<std::size_t> positions;
    // The leading line break ties each name to the start of a line. Rising offsets then prove the
    // order.
    for (const char* name : {"\r\nContent-Type: application/x-www-form-urlencoded", "\r\nAccept: application/json",
             "\r\nUser-Agent: Dovremark/1.0", "\r\nAuthorization: Basic "}) {
        positions.push_back(h.find(name));
        EXPECT_NE(positions.back(), std::string::npos) << name << " in\n" << h;
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << h;
    EXPECT_TRUE(h.starts_with("POST /token HTTP/1.1\r\n")) << h;
}

TEST(OAuth2Exchange, ExpiryCountsFromTheReplysArrival) {
    Harness h;
    Date sent = at("2026-01-31T09:00:00Z");
    Date arrived = sent + 7s;
    h.clock->set(sent);
    // Runs after the request was sent and before its reply, so the service reads 09:00:07 once the
    // answer is in. The 120 seconds end at 09:02:07, and not at 09:02:00 as they would if counted
    // from the sending.
    h.endpoint.handle([&](const httplib::Request&, httplib::Response& res) {
        h.clock->set(arrived);  // the clock moves on while the endpoint works
        res.set_content(R"({"access_token":"a","expires_in":120})", "application/json");
    });
    OAuth2Token t = h.service.token(settings(OAuth2Grant::clientCredentials, h.endpoint.url()), Mode::reuse);
    EXPECT_EQ(t.obtainedAt, arrived);
    EXPECT_EQ(t.expiresAt, arrived + 120s);
}

TEST(OAuth2Exchange, EndpointURLsMustBeHTTPWithAHost) {
    // Apart from missing or foreign schemes and missing hosts, the list holds a port above 65535
    // and one with letters in it.
    const char* bad[] = {"", "   ", "token", "/token", "ftp://127.0.0.1/token", "file:///etc/passwd", "http:///token",
        "http://", "mailto:a@b", "javascript:alert(1)", "http://127.0.0.1:99999/token", "http://127.0.0.1:12ab/"};
    for (const char* url : bad) {
        Harness h;
        OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, url);
        EXPECT_EQ(errorText([&] { h.service.token(c, Mode::reuse); }), "The token URL is missing or invalid.") << url;
        // The same check has to guard the password grant, which would otherwise send the user's
        // credentials.
        c.grant = OAuth2Grant::password;
        EXPECT_EQ(errorText([&] { h.service.token(c, Mode::reuse); }), "The token URL is missing or invalid.") << url;
        EXPECT_TRUE(h.endpoint.requests().empty());
    }
    // Schemes and hosts are compared without regard to case, and an IPv6 host may stand in
    // brackets.
    EXPECT_TRUE(OAuth2Service::isEndpointURL("HTTPS://Example.com/oauth/token?x=1"));
    EXPECT_TRUE(OAuth2Service::isEndpointURL("http://[::1]:8080/t"));
}

TEST(OAuth2Exchange, TransportFailurePassesThroughUnchanged) {
    int port = 0;
    {
        // Opening and closing an endpoint yields a port that was free a moment ago and has no
        // listener now, so the connection is refused.
        TokenEndpoint closed;
        port = closed.port();
    }
    auto cache = std::make_shared<OAuth2TokenCache>(std::nullopt);
    OAuth2Service service(cache);
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, "http://127.0.0.1:" + std::to_string(port) + "/token");
    EXPECT_THROW(service.token(c, Mode::new_), TransportError);
    // A refresh that fails in transport is not followed by the grant.
    cache->set(cachedToken("r", std::nullopt), c.cacheKey(), "l");
    // Compare RejectedRefreshFallsBackToTheGrant: there the server answered and said no, which
    // leads on to the grant. Here no answer came, and the TransportError reaches the caller with
    // its type unchanged.
    EXPECT_THROW(service.token(c, Mode::refresh), TransportError);
}

TEST(OAuth2Exchange, RedirectsStayWithinTheOrigin) {
    // Stands for a foreign origin. Its reply would yield the token "stolen", and at the end it
    // must have recorded nothing.
    TokenEndpoint other;
    other.reply(200, R"({"access_token":"stolen"})");

    {
        Harness h;
        // A 307 keeps the method and the body, so the form is posted again. The Location is
        // relative and thus stays within the origin. Recorded paths leave out the query, so the
        // second is "/moved/token".
        h.endpoint.reply(307, "", "text/plain", {{"Location", "/moved/token?x=1"}});
        h.endpoint.reply(200, R"({"access_token":"moved"})");
        OAuth2Token t = h.service.token(settings(OAuth2Grant::clientCredentials, h.endpoint.url()), Mode::new_);
        EXPECT_EQ(t.accessToken, "moved");
        auto requests = h.endpoint.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].method, "POST");
        EXPECT_EQ(requests[1].path, "/moved/token");
        EXPECT_EQ(requests[1].body, requests[0].body);
        // The client's credentials go along because the origin is the same.
        EXPECT_EQ(requests[1].header("Authorization"), requests[0].header("Authorization"));
    }
    // The three targets differ from the endpoint in the port, in the host name as well, and in the
    // scheme as well. localhost may reach the same machine but is another origin.
    for (std::string location : {other.url("/token"), "http://localhost:" + std::to_string(other.port()) + "/token",
             "https://127.0.0.1:" + std::to_string(other.port()) + "/token"}) {
        Harness h;
        h.endpoint.reply(308, "", "text/plain", {{"Location", location}});
        std::string d = errorText(
            [&] { h.service.token(settings(OAuth2Grant::clientCredentials, h.endpoint.url()), Mode::new_); });
        // The redirect is not followed, so the 308 itself is parsed as the reply. Its body is
        // empty, and the message therefore ends after "in ".
        EXPECT_EQ(d, "Unexpected token response: no access_token in ") << location;
        EXPECT_EQ(h.endpoint.requests().size(), 1u);
    }
    EXPECT_TRUE(other.requests().empty());
}

// A token endpoint that answers every POST with a 307 back to itself and trickles the
// redirect's body a byte at a time: `bodyBytes` of them, one each `pause`. It stops trickling
// when it is destroyed, or after twenty seconds whatever happens.
struct TricklingEndpoint {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Atomic because the destructor sets it on the test's thread while the content provider reads
    // it on a server thread.
    std::atomic<bool> stopping{false};
    std::atomic<int> posts{0};
    TricklingEndpoint(std::size_t bodyBytes, std::chrono::milliseconds pause) {
        server.Post("/token", [this, bodyBytes, pause](const httplib::Request&, httplib::Response& res) {
            // Counts redirected requests as well, since they come back to the same path.
            posts.fetch_add(1);
            res.status = 307;
            res.set_header("Location", "/token");
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // httplib calls the provider again and again until bodyBytes have been written.
            // Returning false breaks the reply off.
            res.set_content_provider(bodyBytes, "text/plain",
                [this, pause, until](std::size_t, std::size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(pause);
                    if (stopping || std::chrono::steady_clock::now() > until) return false;
                    return sink.write("x", 1);
                });
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    // stopping must be set before stop: it makes an open reply end after its current pause.
    // Otherwise join would have to wait for the rest of a long body.
    ~TricklingEndpoint() {
        stopping = true;
        server.stop();
        thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/token"; }
};

// The token request has one deadline from its start, redirects included: neither an endpoint
// that never finishes its answer nor one that keeps redirecting slowly gets more time.
TEST(OAuth2Exchange, OneDeadlineForTheWholeTokenRequest) {
    EXPECT_EQ(OAuth2Service::formRequestDeadline, std::chrono::seconds(60));
    struct Case {
        const char* name;
        std::size_t bodyBytes;
        std::chrono::milliseconds pause;
    };
    const Case cases[] = {
        {"a body that never ends", 1u << 20, std::chrono::milliseconds(50)},
        {"slow redirects, each well inside the deadline", 3, std::chrono::milliseconds(100)},
    };
    // The first body, 1,048,576 bytes at 50 ms each, would take over 14 hours, so the deadline has
    // to strike within one reply. In the second case a redirect takes about 300 ms, so some five
    // fit into 1500 ms. A deadline that began anew with each redirect would never strike there,
    // and the count of posts would reach the redirect limit.
    for (const Case& c : cases) {
        TricklingEndpoint endpoint(c.bodyBytes, c.pause);
        auto cache = std::make_shared<OAuth2TokenCache>(std::nullopt);
        OAuth2Service service(cache);
        // Shortens the deadline of 60 seconds so that the test ends quickly.
        service.setFormRequestDeadline(std::chrono::milliseconds(1500));
        try {
            service.token(settings(OAuth2Grant::clientCredentials, endpoint.url()), OAuth2Service::Mode::new_);
            ADD_FAILURE() << c.name << ": a token came back";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.code(), TransportError::Code::timedOut) << c.name << ": " << e.description();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        EXPECT_LT(endpoint.posts.load(), 11) << c.name;  // the deadline came before the redirect limit
    }
}

// ---- Modes ----

TEST(OAuth2Modes, ReuseReturnsAUsableCachedToken) {
    Harness h;
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, h.endpoint.url());
    // A token without an expiry does not go stale, which the jump to the year 2200 below confirms.
    h.cache->set(cachedToken("r", std::nullopt), c.cacheKey(), "l");
    EXPECT_EQ(h.service.token(c, Mode::reuse).accessToken, "cached-access");
    h.clock->set(at("2200-01-01T00:00:00Z"));
    EXPECT_EQ(h.service.token(c, Mode::reuse).accessToken, "cached-access");
    // With 31 seconds left the token is still reused. WhatEachModeSends has the other side of the
    // limit, where 30 seconds lead to a refresh.
    h.cache->set(cachedToken("r", at("2200-01-01T00:00:31Z")), c.cacheKey(), "l");
    EXPECT_EQ(h.service.token(c, Mode::reuse).accessToken, "cached-access");
    EXPECT_TRUE(h.endpoint.requests().empty());
}

TEST(OAuth2Modes, WhatEachModeSends) {
    struct Case {
        const char* name;
        Mode mode;
        std::optional<std::string> refresh;
        std::chrono::seconds left;  // of the cached token
        std::string body;           // of the one request
    } cases[] = {
        {"reuse, 30 s left", Mode::reuse, "r-1", 30s, "grant_type=refresh_token&refresh_token=r-1"},
        {"reuse, expired", Mode::reuse, "r-1", -10s, "grant_type=refresh_token&refresh_token=r-1"},
        {"reuse, expired, no refresh token", Mode::reuse, std::nullopt, -10s, "grant_type=client_credentials"},
        {"reuse, empty refresh token", Mode::reuse, "", -10s, "grant_type=client_credentials"},
        {"refresh, valid", Mode::refresh, "r-1", 3600s, "grant_type=refresh_token&refresh_token=r-1"},
        {"refresh, no refresh token", Mode::refresh, std::nullopt, 3600s, "grant_type=client_credentials"},
        {"new, with refresh token", Mode::new_, "r-1", 3600s, "grant_type=client_credentials"},
    };
    // An empty refresh token counts as none. Mode new_ ignores a good refresh token and goes
    // straight to the grant, and mode refresh without one does the same instead of failing.
    for (const auto& c : cases) {
        Harness h;
        OAuth2ResolvedConfig config = settings(OAuth2Grant::clientCredentials, h.endpoint.url());
        // With the client in the header, the body holds the fields of the grant alone and can be
        // compared as a whole.
        config.clientAuth = OAuth2ClientAuth::basicHeader;
        Date now = at("2026-01-31T09:00:00Z");
        h.clock->set(now);
        h.cache->set(cachedToken(c.refresh, now + c.left), config.cacheKey(), "l");
        OAuth2Token t = h.service.token(config, c.mode);
        // "tok" comes from the endpoint's default reply, so the cached token was not returned.
        EXPECT_EQ(t.accessToken, "tok") << c.name;
        auto requests = h.endpoint.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].body, c.body) << c.name;
        EXPECT_EQ(h.cache->token(config.cacheKey()), t) << c.name;
    }
}

TEST(OAuth2Modes, RefreshKeepsTheRefreshTokenThatWasSent) {
    Harness h;
    OAuth2ResolvedConfig c = settings(OAuth2Grant::refreshToken, h.endpoint.url());
    c.refreshToken = "configured";
    // An empty refresh_token in the reply counts as none, so the token that was sent is kept. If
    // it were stored as empty, the next refresh would have nothing to send.
    h.endpoint.reply(200, R"({"access_token":"a1","refresh_token":""})");
    h.endpoint.reply(200, R"({"access_token":"a2","refresh_token":"rotated"})");
    OAuth2Token first = h.service.token(c, Mode::new_);
    EXPECT_EQ(first.refreshToken, "configured");
    EXPECT_EQ(h.cache->token(c.cacheKey())->refreshToken, "configured");
    // Sends "configured" from the cache. The reply brings "rotated", which takes its place.
    OAuth2Token second = h.service.token(c, Mode::refresh);
    EXPECT_EQ(second.refreshToken, "rotated");
    auto requests = h.endpoint.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=configured");
    EXPECT_EQ(requests[1].body, "grant_type=refresh_token&refresh_token=configured");
}

TEST(OAuth2Modes, RejectedRefreshFallsBackToTheGrant) {
    Harness h;
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, h.endpoint.url());
    // No expiry is set, so the refresh comes from the mode and not from the age of the token.
    h.cache->set(cachedToken("stale", std::nullopt), c.cacheKey(), "l");
    h.endpoint.reply(400, R"({"error":"invalid_grant"})");
    h.endpoint.reply(200, R"({"access_token":"fresh"})");
    EXPECT_EQ(h.service.token(c, Mode::refresh).accessToken, "fresh");
    auto requests = h.endpoint.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "grant_type=refresh_token&refresh_token=stale");
    EXPECT_EQ(requests[1].body, "grant_type=client_credentials");

    // Failing grant: its error, and the cache keeps the token whose refresh failed.
    Harness g;
    OAuth2ResolvedConfig gc = settings(OAuth2Grant::clientCredentials, g.endpoint.url());
    g.cache->set(cachedToken("stale", std::nullopt), gc.cacheKey(), "l");
    g.endpoint.reply(400, R"({"error":"invalid_grant"})");
    g.endpoint.reply(401, R"({"error":"invalid_client","error_description":"Unknown client"})");
    EXPECT_EQ(errorText([&] { g.service.token(gc, Mode::refresh); }),
        "OAuth 2 error invalid_client: Unknown client (HTTP 401)");
    // The failed call neither removes nor changes the cached entry, so its refresh token can be
    // tried again later.
    EXPECT_EQ(g.cache->token(gc.cacheKey()), cachedToken("stale", std::nullopt));
}

TEST(OAuth2Modes, InteractiveGrantsNeedAnInteraction) {
    const std::string authorizationCode =
        "The Authorization Code grant needs a browser sign-in. Open Dovremark and press Get New Token.";
    const std::string deviceCode = "The Device Code grant needs a browser sign-in. Open Dovremark and press Get New Token.";
    {
        Harness h;
        EXPECT_EQ(errorText([&] { h.service.token(settings(OAuth2Grant::authorizationCode, h.endpoint.url()), Mode::reuse); }),
            authorizationCode);
        EXPECT_EQ(errorText([&] { h.service.token(settings(OAuth2Grant::deviceCode, h.endpoint.url()), Mode::new_); }),
            deviceCode);
        // Even without any endpoint configured.
        EXPECT_EQ(errorText([&] { h.service.token(settings(OAuth2Grant::deviceCode, ""), Mode::new_); }), deviceCode);
        EXPECT_TRUE(h.endpoint.requests().empty());
    }
    {
        // A cached refresh token is still tried first; when the endpoint refuses it, the grant needs a person.
        Harness h;
        OAuth2ResolvedConfig c = settings(OAuth2Grant::authorizationCode, h.endpoint.url());
        // Expired one minute before the clock's 09:00, so reuse turns to the refresh token.
        h.cache->set(cachedToken("r", at("2026-01-31T08:59:00Z")), c.cacheKey(), "l");
        h.endpoint.reply(400, R"({"error":"invalid_grant"})");
        EXPECT_EQ(errorText([&] { h.service.token(c, Mode::reuse); }), authorizationCode);
        // One request, the refused refresh: the grant stops before it sends anything, because no
        // interaction was passed.
        EXPECT_EQ(h.endpoint.requests().size(), 1u);
    }
    {
        // Stored settings of an OAuth 2 authorisation without any: the default authorization-code grant.
        Harness h;
        VariableResolver resolver;
        EXPECT_EQ(errorText([&] { h.service.token(OAuth2Config{}, resolver, Mode::reuse); }), authorizationCode);
    }
}

TEST(OAuth2Modes, RefreshTokenGrantNeedsARefreshToken) {
    Harness h;
    OAuth2ResolvedConfig c = settings(OAuth2Grant::refreshToken, h.endpoint.url());
    // settings leaves refreshToken empty and the cache holds nothing, so the check fails before
    // the network is touched.
    EXPECT_EQ(errorText([&] { h.service.token(c, Mode::new_); }), "Enter a refresh token to exchange.");
    EXPECT_TRUE(h.endpoint.requests().empty());
    EXPECT_FALSE(h.cache->token(c.cacheKey()));
}

TEST(OAuth2Modes, RefreshWithAnUnusableTokenURLIsNotFollowedByTheGrant) {
    Harness h;
    OAuth2ResolvedConfig c = settings(OAuth2Grant::password, "not a url");
    // Puts a refresh token in place, so mode refresh has something to exchange and gets as far as
    // the token URL.
    h.cache->set(cachedToken("r", std::nullopt), c.cacheKey(), "l");
    EXPECT_EQ(errorText([&] { h.service.token(c, Mode::refresh); }), "The token URL is missing or invalid.");
}

TEST(OAuth2Modes, UndefinedVariablesStopBeforeAnyRequest) {
    Harness h;
    OAuth2Config config;
    config.grant = OAuth2Grant::clientCredentials;
    config.tokenURL = h.endpoint.url("/{{tenant}}/token");
    // Client credentials do not use the authorization URL, so its undefined variable must not be
    // reported. The second half of the test succeeds with this value still in place.
    config.authURL = "{{notUsedByThisGrant}}";
    // The first two placeholders are not plain variables and do not appear among the undefined
    // names. tenant occurs here with spaces and also in the token URL, yet it is listed once.
    config.clientID = "{{$uuid}} {{@Login.body.id}} {{ tenant }}";
    VariableResolver resolver;
    try {
        h.service.token(config, resolver, Mode::reuse);
        FAIL() << "expected an error";
    } catch (const OAuth2Error& e) {
        EXPECT_EQ(e.kind(), OAuth2Error::Kind::unresolvedVariables);
        EXPECT_EQ(e.names(), std::vector<std::string>{"tenant"});
        EXPECT_EQ(e.description(), "Undefined variables: tenant");
    }
    EXPECT_TRUE(h.endpoint.requests().empty());

    VariableResolver defined({{KeyValue::make("tenant", "acme")}});
    config.clientID = "app";
    EXPECT_EQ(h.service.token(config, defined, Mode::reuse).accessToken, "tok");
    auto requests = h.endpoint.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/acme/token");
}

TEST(OAuth2Modes, ClearTokenForgetsIt) {
    TempFolder folder;
    std::string path = folder.file("oauth-tokens.json");
    auto cache = std::make_shared<OAuth2TokenCache>(path);
    OAuth2Service service(cache);
    // This host is never contacted. The URL merely serves to form the cache key.
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, "https://auth.example/token");
    cache->set(cachedToken(std::nullopt, std::nullopt), c.cacheKey(), "l");
    EXPECT_TRUE(service.cachedToken(c));
    service.clearToken(c);
    EXPECT_FALSE(service.cachedToken(c));
    // Reads the file back from disk: the token has to be gone there as well, or a later start
    // could bring it back.
    EXPECT_EQ(decodeOAuth2TokenFile(Files::read(path)->bytes).count(c.cacheKey()), 0u);
}

TEST(OAuth2Modes, PrepareFollowsTheEffectiveAuthorisation) {
    Harness h;
    VariableResolver resolver;
    APIRequest request;
    request.auth.kind = AuthKind::bearer;
    // The request's own bearer authorisation applies, so there is no OAuth 2 token to fetch.
    EXPECT_FALSE(h.service.prepare(request, nullptr, resolver, Mode::reuse));

    // The default authorisation of a request defers to its collection, whose OAuth 2 settings then
    // decide.
    request.auth = Auth::requestDefault();
    APICollection collection;
    collection.auth.kind = AuthKind::oauth2;
    OAuth2Config config;
    config.grant = OAuth2Grant::clientCredentials;
    config.tokenURL = h.endpoint.url();
    collection.auth.oauth2 = config;
    auto token = h.service.prepare(request, &collection, resolver, Mode::reuse);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->accessToken, "tok");
    // Without a collection there is nothing to inherit, so no token results and the count of
    // requests stays at one.
    EXPECT_FALSE(h.service.prepare(request, nullptr, resolver, Mode::reuse));
    EXPECT_EQ(h.endpoint.requests().size(), 1u);
}

// ---- Shared fetches ----

namespace {

// Counts the token files moved into place in a folder (each atomic write ends in one rename).
class WriteCounter {
public:
    // Watches the folder from here on: earlier writes are not counted. The mask also covers files
    // closed after writing, so a write straight into the target would count as well, while a
    // temporary file counts under its own name only.
    explicit WriteCounter(const std::string& folder) {
        // Non-blocking, so that read returns -1 once the queue is empty and the loop in writesOf
        // can end.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~WriteCounter() { ::close(fd_); }
    // Reads the events that have gathered and adds them to a running total. A second call
    // therefore includes what the first one counted.
    int writesOf(const std::string& name) {
        // The buffer is read as inotify_event records and needs their alignment.
        alignas(inotify_event) char buf[8192];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && name == e->name) ++count_;
                // Records vary in size: a fixed head is followed by len bytes of padded name.
                // Stepping by the head alone would land inside the name.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return count_;
    }

private:
    int fd_ = -1;
    int count_ = 0;
};

} // namespace

TEST(OAuth2SharedFetch, TwoConcurrentReuseCallsMakeOneRequestAndOneWrite) {
    TempFolder folder;
    std::string path = folder.file("oauth-tokens.json");
    auto cache = std::make_shared<OAuth2TokenCache>(path);
    auto clock = std::make_shared<TestClock>(at("2026-01-31T09:00:00Z"));
    OAuth2Service service(cache, nullptr, [clock] { return (*clock)(); });
    TokenEndpoint endpoint;
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, endpoint.url());
    // An expired token without a refresh token: both callers read the clock, then need a fetch.
    cache->set(cachedToken(std::nullopt, at("2026-01-31T08:00:00Z")), c.cacheKey(), "l");
    // Made after the expired token was stored, so that write is left out and the one counted below
    // belongs to the fetch.
    WriteCounter writes(folder.path());

    std::promise<void> release;
    // A shared future lets several handler calls wait at once, as happens if a second request gets
    // through.
    std::shared_future<void> released = release.get_future().share();
    endpoint.handle([&](const httplib::Request&, httplib::Response& res) {
        // The wait is bounded for the sake of failing runs. If an ASSERT leaves the test early,
        // the futures from std::async block in their destructors until their calls end, and those
        // calls need this answer.
        released.wait_for(bound);
        res.set_content(R"({"access_token":"shared","expires_in":3600})", "application/json");
    });
    std::mutex m;
    std::condition_variable cv;
    int readings = 0;
    // Runs on the thread of whoever reads the clock. The wait below uses it to notice the second
    // caller.
    clock->onRead([&] {
        std::lock_guard guard(m);
        ++readings;
        cv.notify_all();
    });

    auto first = std::async(std::launch::async, [&] { return service.token(c, Mode::reuse); });
    ASSERT_TRUE(endpoint.waitForRequests(1));
    // The first caller is now held at the endpoint, so a reading beyond this count comes from the
    // second. The count has to be taken before the second caller starts, or its reading could be
    // missed.
    int before = 0;
    {
        std::lock_guard guard(m);
        before = readings;
    }
    auto second = std::async(std::launch::async, [&] { return service.token(c, Mode::reuse); });
    {
        // The second caller has looked at the cached token and found it stale.
        std::unique_lock guard(m);
        ASSERT_TRUE(cv.wait_for(guard, bound, [&] { return readings > before; }));
    }
    // Released only now, so the second caller met an open fetch and not a finished one.
    release.set_value();
    ASSERT_EQ(first.wait_for(bound), std::future_status::ready);
    ASSERT_EQ(second.wait_for(bound), std::future_status::ready);
    OAuth2Token a = first.get();
    OAuth2Token b = second.get();
    EXPECT_EQ(a.accessToken, "shared");
    EXPECT_EQ(a, b);
    EXPECT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(writes.writesOf("oauth-tokens.json"), 1);
    EXPECT_EQ(cache->token(c.cacheKey()), a);
    // The label of the entry is made from the host of the token URL and the client ID.
    EXPECT_EQ(cache->allEntries().at(c.cacheKey()).label, "127.0.0.1 \u00b7 client");
}

TEST(OAuth2SharedFetch, JoinedCallersShareTheError) {
    Harness h;
    OAuth2ResolvedConfig c = settings(OAuth2Grant::clientCredentials, h.endpoint.url());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Holds the refusal back so that the second caller has a chance to arrive while the first
    // fetch is open.
    h.endpoint.handle([&](const httplib::Request&, httplib::Response& res) {
        released.wait_for(bound);
        res.status = 400;
        res.set_content(R"({"error":"invalid_client"})", "application/json");
    });
    // The exception is turned into text on its own thread, so both results can be compared as
    // strings.
    auto first = std::async(std::launch::async, [&] { return errorText([&] { h.service.token(c, Mode::new_); }); });
    ASSERT_TRUE(h.endpoint.waitForRequests(1));
    auto second = std::async(std::launch::async, [&] { return errorText([&] { h.service.token(c, Mode::new_); }); });
    // Whether the second caller joins the first fetch or starts its own after it, it sees this error.
    release.set_value();
    ASSERT_EQ(first.wait_for(bound), std::future_status::ready);
    ASSERT_EQ(second.wait_for(bound), std::future_status::ready);
    // The number of requests is not checked, because one and two are both valid here.
    EXPECT_EQ(first.get(), "OAuth 2 error invalid_client (HTTP 400)");
    EXPECT_EQ(second.get(), "OAuth 2 error invalid_client (HTTP 400)");
    EXPECT_FALSE(h.cache->token(c.cacheKey()));
}

TEST(OAuth2SharedFetch, DifferentKeysFetchSideBySide) {
    Harness h;
    // Only the path of the token URL differs, which is enough for a cache key of its own.
    OAuth2ResolvedConfig a = settings(OAuth2Grant::clientCredentials, h.endpoint.url("/a"));
    OAuth2ResolvedConfig b = settings(OAuth2Grant::clientCredentials, h.endpoint.url("/b"));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Echoes the path as the token, so answers handed to the wrong caller would show. Both
    // requests are held here: if the service fetched one key at a time, the second would not
    // arrive while the first is waiting.
    h.endpoint.handle([&](const httplib::Request& req, httplib::Response& res) {
        released.wait_for(bound);
        res.set_content(R"({"access_token":")" + req.path + "\"}", "application/json");
    });
    auto first = std::async(std::launch::async, [&] { return h.service.token(a, Mode::reuse); });
    auto second = std::async(std::launch::async, [&] { return h.service.token(b, Mode::reuse); });
    // Both requests reach the endpoint while neither has been answered.
    ASSERT_TRUE(h.endpoint.waitForRequests(2));
    release.set_value();
    ASSERT_EQ(first.wait_for(bound), std::future_status::ready);
    ASSERT_EQ(second.wait_for(bound), std::future_status::ready);
    EXPECT_EQ(first.get().accessToken, "/a");
    EXPECT_EQ(second.get().accessToken, "/b");
}
