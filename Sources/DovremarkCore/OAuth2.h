#pragma once
// OAuth 2: tokens, the token cache shared with the desktop client through "oauth-tokens.json",
// resolved settings with their cache key, and the token service.
//
// The service's operations are blocking calls that any thread may make: concurrent callers
// that want the token of one cache key share one fetch.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DovremarkCore/Models.h"
#include "DovremarkCore/Platform/Dates.h"
#include "DovremarkCore/Platform/Error.h"

namespace dovremark {

class VariableResolver;
class HTTPTransport;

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
    friend bool operator==(const OAuth2Token&, const OAuth2Token&) = default;
};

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
    const std::optional<std::string>& filePath() const { return filePath_; }

    std::optional<OAuth2Token> token(const std::string& key);
    void set(const OAuth2Token& token, const std::string& key, const std::string& label);
    void remove(const std::string& key);
    void removeAll();
    std::map<std::string, Entry> allEntries();

private:
    void reloadIfChanged();  // lock held
    void persist();          // lock held

    std::optional<std::string> filePath_;
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    struct FileIdentity;
    std::shared_ptr<FileIdentity> loaded_;  // identity of the file as last read or written
};

struct OAuth2ResolvedConfig {
    OAuth2Grant grant = OAuth2Grant::authorizationCode;
    std::string authURL;
    std::string tokenURL;
    std::string deviceAuthURL;
    std::string clientID;
    std::string clientSecret;
    std::string scope;
    std::string redirectURI;
    bool usePKCE = true;
    OAuth2ClientAuth clientAuth = OAuth2ClientAuth::basicHeader;
    std::string username;
    std::string password;
    std::string refreshToken;
    std::vector<KeyValue> authParams;
    std::vector<KeyValue> tokenParams;

    std::string cacheKey() const;  // 32 lower-case hexadecimal characters
    std::string label() const;
};

// Resolution of stored settings through a resolver at depth 0; never fails.
OAuth2ResolvedConfig resolved(const OAuth2Config& config, const VariableResolver& resolver);

// The interface a host implements for interactive sign-in (the server passes none).
class OAuth2Interaction;

class OAuth2Service {
public:
    enum class Mode { reuse, refresh, new_ };
    using Clock = std::function<Date()>;

    // Without a transport the service makes its own (30-second time-out).
    OAuth2Service(std::shared_ptr<OAuth2TokenCache> cache, std::shared_ptr<HTTPTransport> transport = nullptr,
        Clock now = nullptr);
    ~OAuth2Service();

    const std::shared_ptr<OAuth2TokenCache>& cache() const { return cache_; }

private:
    std::shared_ptr<OAuth2TokenCache> cache_;
    std::shared_ptr<HTTPTransport> transport_;
    Clock now_;
    struct InFlight;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<InFlight>> inFlight_;
};

} // namespace dovremark
