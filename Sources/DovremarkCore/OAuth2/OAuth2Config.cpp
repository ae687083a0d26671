// Resolution of OAuth 2 settings, the cache key of a token and its display label.
#include <algorithm>
#include <functional>

#include "OAuth2/OAuth2.h"
#include "Model/FieldsCoding.h"
#include "Platform/Loading/SHA256.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"
#include "Model/Variables.h"

namespace dovremark {

namespace {

// Resolving comes before trimming, so blanks that a variable's value brings in at either end are
// removed too, not just those typed into the setting.
std::string resolvedTrimmed(const VariableResolver& resolver, const std::string& text) {
    return std::string(text::trimWhitespaceAndNewlines(resolver.resolve(text, 0)));
}

std::vector<KeyValue> resolvedRows(const VariableResolver& resolver, const KeyValues& rows) {
    std::vector<KeyValue> out;
    for (const auto& row : rows) {
        // The emptiness test reads the stored key. A key made of a variable that resolves to
        // nothing passes it and yields a row with an empty key.
        if (!row.enabled || row.key.empty()) continue;
        // Only the key is trimmed; blanks around a value may be meant and are kept.
        out.push_back(KeyValue::make(resolvedTrimmed(resolver, row.key), resolver.resolve(row.value, 0), true));
    }
    return out;
}

} // namespace

// clientSecret and password skip the trimming the other texts get, because a leading or trailing
// blank can be part of a secret.
OAuth2ResolvedConfig resolved(const OAuth2Config& config, const VariableResolver& resolver) {
    OAuth2ResolvedConfig r;
    r.redirectURI = resolvedTrimmed(resolver, config.redirectURI);
    r.authURL = resolvedTrimmed(resolver, config.authURL);
    r.tokenURL = resolvedTrimmed(resolver, config.tokenURL);
    r.deviceAuthURL = resolvedTrimmed(resolver, config.deviceAuthURL);
    r.clientID = resolvedTrimmed(resolver, config.clientID);
    r.clientSecret = resolver.resolve(config.clientSecret, 0);
    r.scope = resolvedTrimmed(resolver, config.scope);
    r.username = resolvedTrimmed(resolver, config.username);
    r.password = resolver.resolve(config.password, 0);
    r.refreshToken = resolvedTrimmed(resolver, config.refreshToken);
    // Tested after resolution, so a redirect URI that is blank, or whose variables resolve to
    // blanks, also gets the default.
    if (r.redirectURI.empty()) r.redirectURI = std::string(OAuth2Config::defaultRedirectURI);
    r.grant = config.grant;
    r.usePKCE = config.usePKCE;
    r.clientAuth = config.clientAuth;
    r.authParams = resolvedRows(resolver, config.authParams);
    r.tokenParams = resolvedRows(resolver, config.tokenParams);
    return r;
}

// Hashes the grant, eight settings and the extra parameters in a fixed order. Changing that order
// or the set of fields gives every stored token a new key, and existing cache entries are no
// longer found. redirectURI, usePKCE, clientAuth and password are left out, so settings that
// differ only in these share one cached token.
std::string OAuth2ResolvedConfig::cacheKey() const {
    constexpr char separator = '\x1f';
    std::string joined;
    joined.reserve(64 + authURL.size() + tokenURL.size() + deviceAuthURL.size() + clientID.size() +
        clientSecret.size() + scope.size() + username.size() + refreshToken.size());
    joined.append(rawValue(grant));
    for (const std::string* field : {&authURL, &tokenURL, &deviceAuthURL, &clientID, &clientSecret, &scope,
             &username, &refreshToken}) {
        // Written even before an empty field, so each keeps its position: "ab" then "c" cannot
        // join to the same text as "a" then "bc".
        joined.push_back(separator);
        joined.append(*field);
    }
    // The "a:" and "t:" prefixes keep a pair sent as an authorization parameter distinct from the
    // same pair sent as a token parameter. Row order counts as well.
    for (const auto& row : authParams) {
        joined.push_back(separator);
        joined.append("a:").append(row.key).append("=").append(row.value);
    }
    for (const auto& row : tokenParams) {
        joined.push_back(separator);
        joined.append("t:").append(row.key).append("=").append(row.value);
    }
    sha256::Digest digest = sha256::digest(joined);
    // Half of the 32-byte digest, two characters per byte, makes the 32 characters.
    return sha256::hex(digest.data(), 16);
}

bool operator==(const OAuth2ResolvedConfig& a, const OAuth2ResolvedConfig& b) { return fields::equal(a, b); }

std::size_t hashValue(const OAuth2ResolvedConfig& c) { return fields::hash(c); }

namespace {

// The token URL text as shown when it does not parse as a URL: never with the user name,
// password or query it may carry.
std::string displayableURLText(std::string_view text) {
    std::string_view shown = text.substr(0, text.find_first_of("?#"));
    std::size_t authority = shown.find("://");
    authority = authority == std::string_view::npos ? 0 : authority + 3;
    // The first slash after the scheme bounds the search for "@", so one in the path is left
    // alone. "me:pw@host/t?x=1" is first cut to "me:pw@host/t"; end is 10, at is 5, and "host/t"
    // remains.
    std::size_t end = shown.find('/', authority);
    // The last "@" counts, so a password that itself contains one is dropped whole.
    std::size_t at = shown.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < authority) return std::string(shown);
    return std::string(shown.substr(0, authority)).append(shown.substr(at + 1));
}

} // namespace

std::string OAuth2ResolvedConfig::label() const {
    std::string out;
    auto url = URL::parse(tokenURL);
    if (url && url->hasAuthority() && !url->host().empty()) out.append(url->host());
    else out.append(displayableURLText(tokenURL));
    out.append(" \xC2\xB7 ");
    // Qualified because the member label() would otherwise hide the free function that names a
    // grant.
    if (clientID.empty()) out.append(dovremark::label(grant));
    else out.append(clientID);
    return out;
}

// Returns unresolved text, since unresolvedNames() looks for variables in it. Fields of the other
// grants are left out, so an undefined variable left behind in one of them does not block a
// sign-in.
std::vector<std::string> activeFields(const OAuth2Config& config) {
    std::vector<std::string> fields{config.tokenURL, config.clientID, config.clientSecret, config.scope};
    switch (config.grant) {
    case OAuth2Grant::authorizationCode:
        fields.push_back(config.authURL);
        fields.push_back(config.redirectURI);
        break;
    case OAuth2Grant::clientCredentials: break;
    case OAuth2Grant::password:
        fields.push_back(config.username);
        fields.push_back(config.password);
        break;
    case OAuth2Grant::deviceCode: fields.push_back(config.deviceAuthURL); break;
    case OAuth2Grant::refreshToken: fields.push_back(config.refreshToken); break;
    }
    for (const KeyValues* rows : {&config.authParams, &config.tokenParams}) {
        for (const auto& row : *rows) {
            // Unlike resolvedRows(), this keeps enabled rows with an empty key, so undefined
            // variables in their values are still reported.
            if (!row.enabled) continue;
            fields.push_back(row.key);
            fields.push_back(row.value);
        }
    }
    return fields;
}

std::vector<std::string> unresolvedNames(const OAuth2Config& config, const VariableResolver& resolver) {
    std::vector<std::string> names;
    for (const auto& field : activeFields(config)) {
        auto found = resolver.unresolvedNames(field);
        names.insert(names.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    // Sorting must come first, as std::unique drops only neighbouring duplicates: B, A, B becomes
    // A, B, B and then A, B.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace dovremark
