#pragma once
// OAuth 2: tokens, the token cache shared with the desktop client through "oauth-tokens.json",
// resolved settings with their cache key, and the token service.
//
// The service's operations are blocking calls that any thread may make: concurrent callers
// that want the token of one cache key share one fetch.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Model/Models.h"
#include "Platform/Text/Dates.h"
#include "Platform/Utility/Error.h"

namespace dovremark {

class VariableResolver;
class CancelFlag;
class LoopbackReceiver;
class HTTPTransport;
struct TransportRequest;
struct TransportResponse;

// ---- Errors ----

// A failure of the OAuth 2 client; description() is the user-facing text. (A transport failure
// of an endpoint request is not an OAuth2Error: it is passed on as the TransportError it is.)
class OAuth2Error : public Error {
public:
    enum class Kind {
        invalidConfig, server, invalidResponse, interactionRequired, stateMismatch, cancelled, timedOut,
        unresolvedVariables
    };

    // Settings that cannot be used; the text is the description.
    static OAuth2Error invalidConfig(std::string text);
    // An error answer of an endpoint: "OAuth 2 error CODE[: DESCRIPTION][ (HTTP STATUS)]".
    static OAuth2Error server(std::string code, std::optional<std::string> description, int status);
    // A reply that lacks what the grant needs: "Unexpected token response: TEXT".
    static OAuth2Error invalidResponse(std::string text);
    static OAuth2Error interactionRequired(OAuth2Grant grant);
    static OAuth2Error stateMismatch();
    static OAuth2Error cancelled();
    static OAuth2Error timedOut();
    // Settings that use variables no scope defines: "Undefined variables: A, B", the sorted,
    // distinct names.
    static OAuth2Error unresolvedVariables(std::vector<std::string> names);

    Kind kind() const { return kind_; }
    // The endpoint's error code of a server error; nothing for every other kind.
    std::optional<std::string> code() const;
    // The payload text of invalidConfig and invalidResponse (empty otherwise).
    const std::string& text() const { return text_; }
    // The endpoint's error description of a server error.
    const std::optional<std::string>& serverDescription() const { return serverDescription_; }
    int status() const { return status_; }
    std::optional<OAuth2Grant> grant() const { return grant_; }
    // The undefined names of unresolvedVariables (empty otherwise).
    const std::vector<std::string>& names() const { return names_; }

private:
    OAuth2Error(Kind kind, std::string description) : Error(std::move(description)), kind_(kind) {}
    Kind kind_;
    std::string text_;
    std::optional<std::string> serverDescription_;
    int status_ = 0;
    std::optional<OAuth2Grant> grant_;
    std::vector<std::string> names_;
};

// ---- Tokens ----

struct OAuth2Token {
    std::string accessToken;
    std::string tokenType;
    std::optional<std::string> refreshToken;
    std::optional<std::string> idToken;
    std::optional<std::string> scope;
    std::optional<Date> expiresAt;
    Date obtainedAt;

    // True when there is no expiry, or more than `leeway` seconds are left.
    bool isUsable(Date at, double leeway) const;
    bool canRefresh() const { return refreshToken && !refreshToken->empty(); }
    // Over all seven fields in order; texts by canonical equivalence.
    friend bool operator==(const OAuth2Token&, const OAuth2Token&);

    static constexpr auto fields() {
        using T = OAuth2Token;
        return std::tuple{field("accessToken", &T::accessToken), field("tokenType", &T::tokenType),
            field("refreshToken", &T::refreshToken), field("idToken", &T::idToken), field("scope", &T::scope),
            field("expiresAt", &T::expiresAt), field("obtainedAt", &T::obtainedAt)};
    }
};

// Over all seven fields in order, consistent with ==.
std::size_t hashValue(const OAuth2Token&);

// The token object of the token file: absent optional members are left out. The reader
// throws StoreJSON::DecodingError.
void encode(StoreJSON::Writer&, const OAuth2Token&);
OAuth2Token decodeOAuth2Token(const StoreJSON::Node&);

class OAuth2TokenCache {
public:
    struct Entry {
        OAuth2Token token;
        std::string label;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Without a file the cache lives in memory only. Reads the file at once; never fails.
    explicit OAuth2TokenCache(std::optional<std::string> filePath);
    ~OAuth2TokenCache();
    OAuth2TokenCache(const OAuth2TokenCache&) = delete;
    OAuth2TokenCache& operator=(const OAuth2TokenCache&) = delete;

    std::optional<OAuth2Token> token(const std::string& key);
    void set(const OAuth2Token& token, const std::string& key, const std::string& label);
    void remove(const std::string& key);
    void removeAll();
    std::map<std::string, Entry> allEntries();
    // Why the last write of the token file (by set, remove or removeAll) failed; none when it
    // succeeded or nothing was written yet. The change stays in memory either way.
    std::optional<std::string> writeProblem();

private:
    void reloadIfChanged();  // lock held
    void persist();          // lock held

    std::optional<std::string> filePath_;
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    struct FileIdentity;
    std::shared_ptr<FileIdentity> loaded_;  // identity of the file as last read or written
    std::optional<std::string> writeProblem_;
};

// The file form of the cache ("tokens" by key, "version" 1), and its reader, which throws
// StoreJSON::DecodingError for anything not in that form.
std::string encodeOAuth2TokenFile(const std::map<std::string, OAuth2TokenCache::Entry>& entries);
std::map<std::string, OAuth2TokenCache::Entry> decodeOAuth2TokenFile(std::string_view bytes);

struct OAuth2ResolvedConfig : OAuth2GrantSettings<std::vector<KeyValue>> {
    std::string cacheKey() const;  // 32 lower-case hexadecimal characters
    std::string label() const;

    static constexpr auto fields() {
        return grantFields([](std::string_view key, auto member) { return field(key, member); });
    }
};

// All fifteen settings. Resolved rows carry fresh ids, so two resolutions of settings with extra
// parameters never compare equal: compare cacheKey() to learn whether they denote one token.
bool operator==(const OAuth2ResolvedConfig& a, const OAuth2ResolvedConfig& b);
std::size_t hashValue(const OAuth2ResolvedConfig& config);

// Resolution of stored settings through a resolver at depth 0; never fails.
OAuth2ResolvedConfig resolved(const OAuth2Config& config, const VariableResolver& resolver);

// The raw texts the configured grant uses: token URL, client id and secret, scope, the grant's
// own fields, then key and value of every enabled extra authorization and token parameter.
std::vector<std::string> activeFields(const OAuth2Config& config);
// The sorted, distinct names of plain variables used in the active fields that the resolver
// does not define.
std::vector<std::string> unresolvedNames(const OAuth2Config& config, const VariableResolver& resolver);

// ---- Interaction ----

// The code of a device-code sign-in, as the host shows it (the device code itself is not part of it).
struct OAuth2DeviceCode {
    std::string userCode;
    std::string verificationURI;
    std::optional<std::string> verificationURIComplete;
    double expiresIn = 0;  // seconds
    double interval = 0;   // seconds between polls
    // Over all five fields; texts by canonical equivalence.
    friend bool operator==(const OAuth2DeviceCode&, const OAuth2DeviceCode&);

    static constexpr auto fields() {
        using T = OAuth2DeviceCode;
        return std::tuple{field("userCode", &T::userCode), field("verificationURI", &T::verificationURI),
            field("verificationURIComplete", &T::verificationURIComplete), field("expiresIn", &T::expiresIn),
            field("interval", &T::interval)};
    }
};

// Over all five fields, consistent with ==.
std::size_t hashValue(const OAuth2DeviceCode&);

// What a host is asked to show during an interactive sign-in.
struct OAuth2Prompt {
    struct Browser {
        std::string authorizationURL;
        friend bool operator==(const Browser&, const Browser&) = default;
    };
    std::variant<OAuth2DeviceCode, Browser> value;

    static OAuth2Prompt deviceCode(OAuth2DeviceCode code) { return {std::move(code)}; }
    static OAuth2Prompt browser(std::string url) { return {Browser{std::move(url)}}; }
    // The same case with an equal payload.
    friend bool operator==(const OAuth2Prompt&, const OAuth2Prompt&) = default;
};

// Over the case and its payload, consistent with ==.
std::size_t hashValue(const OAuth2Prompt&);

// The interface a host implements for interactive sign-in (the server passes none). The calls
// block until done; the host may call a cancel callback from any thread, any number of times.
class OAuth2Interaction {
public:
    virtual ~OAuth2Interaction() = default;
    // Runs a browser sign-in that ends when the browser is sent to callbackScheme ("myapp", lower
    // case, no "://"); returns the callback URL.
    virtual std::string signInWithCallbackScheme(const std::string& authorizationURL,
        const std::string& callbackScheme) = 0;
    // Runs an in-app browser and returns the URL of the redirect, caught before it loads.
    virtual std::string signInEmbedded(const std::string& authorizationURL, const std::string& redirectURI) = 0;
    virtual void openInBrowser(const std::string& url) = 0;
    // Returns once the prompt is shown.
    virtual void present(const OAuth2Prompt& prompt, std::function<void()> onCancel) = 0;
    virtual void dismiss() = 0;
};

// ---- Token service ----

// The body and HTTP status of one endpoint reply (status 0 when the reply is not HTTP).
struct OAuth2Reply {
    std::string body;
    int status = 0;
};

using OAuth2FormPairs = std::vector<std::pair<std::string, std::string>>;

// Members of a reply object as parseBody gives it: the member (nothing when absent), and its text
// (nothing when absent or not a text).
const nlohmann::json* replyMember(const nlohmann::json& reply, const char* name);
std::optional<std::string> replyText(const nlohmann::json& reply, const char* name);

class OAuth2Service {
public:
    enum class Mode { reuse, refresh, new_ };
    using Clock = std::function<Date()>;

    // Without a transport the service makes its own for each exchange.
    OAuth2Service(std::shared_ptr<OAuth2TokenCache> cache, std::shared_ptr<HTTPTransport> transport = nullptr,
        Clock now = nullptr);
    ~OAuth2Service();
    OAuth2Service(const OAuth2Service&) = delete;
    OAuth2Service& operator=(const OAuth2Service&) = delete;

    const std::shared_ptr<OAuth2TokenCache>& cache() const { return cache_; }
    Date now() const;

    // Seconds between device-code polls when the endpoint names none, and how long a browser
    // sign-in waits for its redirect.
    std::atomic<double> defaultPollInterval{5};
    std::atomic<double> loopbackTimeout{300};

    // Every operation below blocks its caller; any thread may call. Callers that want the token of
    // one cache key while a fetch for it is under way share that fetch (its token or its error).
    // Failures: OAuth2Error (undefined variables among them), TransportError.

    // The token for the request's effective authorisation; nothing when that is not OAuth 2.
    // `collection` may be null; `interaction` may be null (interactive grants then fail).
    std::optional<OAuth2Token> prepare(const APIRequest& request, const APICollection* collection,
        const VariableResolver& resolver, Mode mode, OAuth2Interaction* interaction = nullptr);
    // Stored settings: refused with OAuth2Error::unresolvedVariables when they use undefined
    // variables, else resolved and handed to the core operation.
    OAuth2Token token(const OAuth2Config& config, const VariableResolver& resolver, Mode mode,
        OAuth2Interaction* interaction = nullptr);
    // The core operation on resolved settings.
    OAuth2Token token(const OAuth2ResolvedConfig& config, Mode mode, OAuth2Interaction* interaction = nullptr);
    // The cached token of the settings, with no expiry test and no fetch.
    std::optional<OAuth2Token> cachedToken(const OAuth2ResolvedConfig& config);
    // Forgets the cached token of the settings (a fetch under way for them is not stopped).
    void clearToken(const OAuth2ResolvedConfig& config);

    // The token endpoint exchange: the pairs posted to the settings' token URL (which must be an
    // http or https URL with a host), the reply read into a token with expiry counted from its arrival.
    OAuth2Token tokenRequest(const OAuth2ResolvedConfig& config, const OAuth2FormPairs& pairs);
    // One form POST with the settings' extra token parameters and client authentication. Follows
    // redirects only within the same scheme, host and port. The whole POST, every redirect
    // included, ends formRequestDeadline after it starts (TransportError timedOut past it).
    // Throws OAuth2Error::invalidConfig for a URL that is not http or https with a host, and
    // TransportError.
    OAuth2Reply postForm(const std::string& url, const OAuth2FormPairs& pairs, const OAuth2ResolvedConfig& config);
    // The POST that postForm() sends, without its URL: the form headers, the client
    // authentication (Basic header, or client_id and client_secret in the form), the pairs
    // followed by the extra token parameters, and a time-out of formRequestTimeout seconds.
    static TransportRequest formRequest(const OAuth2FormPairs& pairs, const OAuth2ResolvedConfig& config);
    static constexpr double formRequestTimeout = 60;
    static constexpr std::chrono::seconds formRequestDeadline{60};
    // Replaces formRequestDeadline for the form POSTs of this service (a test's short deadline).
    // Not safe while a request is under way.
    void setFormRequestDeadline(std::chrono::steady_clock::duration deadline) { formDeadline_ = deadline; }

    // Reading replies (pure).
    static OAuth2Token parseTokenResponse(std::string_view body, int status, Date now);
    // A JSON object, or failing that form-encoded pairs (texts); otherwise an empty object.
    static nlohmann::json parseBody(std::string_view body);
    // A JSON number or boolean, or a text that is wholly a decimal or scientific number; only
    // finite values count.
    static std::optional<double> number(const nlohmann::json* value);
    // The form body of the pairs: letters, marks and digits of every script and "-._*" stay as
    // they are, a space becomes "+", every other byte "%XX".
    static std::string formEncode(const OAuth2FormPairs& pairs);
    // True for an "http" or "https" URL with a host.
    static bool isEndpointURL(std::string_view url);
    // The parameters of a sign-in's callback URL: its query items (the last of a name wins), then
    // the pairs of its fragment whose names the query lacks (the first of a name wins), all
    // form-decoded ("+" is a space, then percent-decoding); an item without a value gives the
    // empty text.
    static std::map<std::string, std::string> callbackParameters(std::string_view url);

private:
    OAuth2Token obtain(const OAuth2ResolvedConfig& config, const std::optional<OAuth2Token>& cached,
        OAuth2Interaction* interaction);
    OAuth2Token refreshToken(const OAuth2ResolvedConfig& config, const std::string& refreshToken);
    // The interactive grants (OAuth2Interactive.cpp).
    OAuth2Token authorizationCode(const OAuth2ResolvedConfig& config, OAuth2Interaction& interaction);
    OAuth2Token deviceCode(const OAuth2ResolvedConfig& config, OAuth2Interaction& interaction);
    OAuth2Token pollDeviceToken(const OAuth2ResolvedConfig& config, const std::string& deviceCode,
        const OAuth2DeviceCode& info, const CancelFlag& cancelled);
    // Keeps the receiver of a finished browser sign-in until it stops listening, a second after
    // its outcome, so that the grant returns without waiting for that second; releases those
    // kept earlier that have stopped.
    void keepUntilClosed(std::shared_ptr<LoopbackReceiver> receiver);
    TransportResponse perform(const TransportRequest& request);

    std::shared_ptr<OAuth2TokenCache> cache_;
    std::shared_ptr<HTTPTransport> transport_;
    Clock now_;
    std::chrono::steady_clock::duration formDeadline_ = formRequestDeadline;
    // One fetch under way: its starter fulfils the promise after writing the cache; joiners wait
    // on the shared future.
    struct InFlight {
        std::promise<OAuth2Token> promise;
        std::shared_future<OAuth2Token> future{promise.get_future().share()};
    };
    std::mutex mutex_;  // guards inFlight_ only; never held across network I/O
    std::map<std::string, std::shared_ptr<InFlight>> inFlight_;
    std::mutex receiversLock_;  // guards receivers_
    std::vector<std::shared_ptr<LoopbackReceiver>> receivers_;
};

} // namespace dovremark
