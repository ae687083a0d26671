#include "Model/Models.h"

#include <cmath>
#include <cstring>

#include "Platform/Text.h"

namespace dovremark {

// MARK: - Enumerations

namespace {

template <class E, std::size_t N>
std::optional<E> lookUp(const std::array<E, N>& all, std::string_view raw) {
    for (E e : all) {
        if (rawValue(e) == raw) return e;
    }
    return std::nullopt;
}

} // namespace

std::string_view rawValue(HTTPMethod m) {
    switch (m) {
        case HTTPMethod::get: return "GET";
        case HTTPMethod::post: return "POST";
        case HTTPMethod::put: return "PUT";
        case HTTPMethod::patch: return "PATCH";
        case HTTPMethod::delete_: return "DELETE";
        case HTTPMethod::head: return "HEAD";
        case HTTPMethod::options: return "OPTIONS";
    }
    return "GET";
}

std::string_view rawValue(BodyKind k) {
    switch (k) {
        case BodyKind::none: return "none";
        case BodyKind::json: return "json";
        case BodyKind::text: return "text";
        case BodyKind::xml: return "xml";
        case BodyKind::formURLEncoded: return "formURLEncoded";
        case BodyKind::multipart: return "multipart";
    }
    return "none";
}

std::string_view rawValue(AuthKind k) {
    switch (k) {
        case AuthKind::none: return "none";
        case AuthKind::inherit: return "inherit";
        case AuthKind::bearer: return "bearer";
        case AuthKind::basic: return "basic";
        case AuthKind::apiKey: return "apiKey";
        case AuthKind::oauth2: return "oauth2";
    }
    return "none";
}

std::string_view rawValue(APIKeyLocation l) { return l == APIKeyLocation::query ? "query" : "header"; }

std::string_view rawValue(OAuth2Grant g) {
    switch (g) {
        case OAuth2Grant::authorizationCode: return "authorizationCode";
        case OAuth2Grant::clientCredentials: return "clientCredentials";
        case OAuth2Grant::password: return "password";
        case OAuth2Grant::deviceCode: return "deviceCode";
        case OAuth2Grant::refreshToken: return "refreshToken";
    }
    return "authorizationCode";
}

std::string_view rawValue(OAuth2ClientAuth a) { return a == OAuth2ClientAuth::body ? "body" : "basicHeader"; }

std::string_view rawValue(OAuth2TokenPlacement p) { return p == OAuth2TokenPlacement::query ? "query" : "header"; }

template <> std::optional<HTTPMethod> fromRawValue<HTTPMethod>(std::string_view s) { return lookUp(allHTTPMethods, s); }
template <> std::optional<BodyKind> fromRawValue<BodyKind>(std::string_view s) { return lookUp(allBodyKinds, s); }
template <> std::optional<AuthKind> fromRawValue<AuthKind>(std::string_view s) { return lookUp(allAuthKinds, s); }
template <> std::optional<APIKeyLocation> fromRawValue<APIKeyLocation>(std::string_view s) {
    return lookUp(allAPIKeyLocations, s);
}
template <> std::optional<OAuth2Grant> fromRawValue<OAuth2Grant>(std::string_view s) {
    return lookUp(allOAuth2Grants, s);
}
template <> std::optional<OAuth2ClientAuth> fromRawValue<OAuth2ClientAuth>(std::string_view s) {
    return lookUp(allOAuth2ClientAuths, s);
}
template <> std::optional<OAuth2TokenPlacement> fromRawValue<OAuth2TokenPlacement>(std::string_view s) {
    return lookUp(allOAuth2TokenPlacements, s);
}

bool allowsBody(HTTPMethod m) { return m != HTTPMethod::get && m != HTTPMethod::head; }

std::string_view label(BodyKind k) {
    switch (k) {
        case BodyKind::none: return "None";
        case BodyKind::json: return "JSON";
        case BodyKind::text: return "Text";
        case BodyKind::xml: return "XML";
        case BodyKind::formURLEncoded: return "Form URL-Encoded";
        case BodyKind::multipart: return "Multipart Form";
    }
    return "None";
}

std::optional<std::string_view> contentType(BodyKind k) {
    switch (k) {
        case BodyKind::json: return "application/json";
        case BodyKind::text: return "text/plain";
        case BodyKind::xml: return "application/xml";
        case BodyKind::formURLEncoded: return "application/x-www-form-urlencoded";
        case BodyKind::none:
        case BodyKind::multipart: return std::nullopt;
    }
    return std::nullopt;
}

std::string_view label(AuthKind k) {
    switch (k) {
        case AuthKind::none: return "No Auth";
        case AuthKind::inherit: return "Inherit from Collection";
        case AuthKind::bearer: return "Bearer Token";
        case AuthKind::basic: return "Basic Auth";
        case AuthKind::apiKey: return "API Key";
        case AuthKind::oauth2: return "OAuth 2.0";
    }
    return "No Auth";
}

std::string_view label(OAuth2Grant g) {
    switch (g) {
        case OAuth2Grant::authorizationCode: return "Authorization Code";
        case OAuth2Grant::clientCredentials: return "Client Credentials";
        case OAuth2Grant::password: return "Password";
        case OAuth2Grant::deviceCode: return "Device Code";
        case OAuth2Grant::refreshToken: return "Refresh Token";
    }
    return "Authorization Code";
}

bool isInteractive(OAuth2Grant g) { return g == OAuth2Grant::authorizationCode || g == OAuth2Grant::deviceCode; }

// MARK: - Constructors and constants

KeyValue KeyValue::make(std::string key, std::string value, bool enabled) {
    return KeyValue{UUID::random(), std::move(key), std::move(value), enabled};
}

const Auth& Auth::none() {
    static const Auth instance{};
    return instance;
}

Auth Auth::requestDefault() {
    Auth a;
    a.kind = AuthKind::inherit;
    return a;
}

CollectionItem::CollectionItem(Folder folder) : payload_(std::make_shared<Payload>(std::move(folder))) {}
CollectionItem::CollectionItem(APIRequest request) : payload_(std::make_shared<Payload>(std::move(request))) {}

Folder* CollectionItem::mutableFolder() {
    if (!isFolder()) return nullptr;
    if (payload_.use_count() > 1) payload_ = std::make_shared<Payload>(*payload_);
    return std::get_if<Folder>(payload_.get());
}

APIRequest* CollectionItem::mutableRequest() {
    if (!isRequest()) return nullptr;
    if (payload_.use_count() > 1) payload_ = std::make_shared<Payload>(*payload_);
    return std::get_if<APIRequest>(payload_.get());
}

const UUID& CollectionItem::id() const {
    if (const Folder* f = folder()) return f->id;
    return request()->id;
}

const std::string& CollectionItem::name() const {
    if (const Folder* f = folder()) return f->name;
    return request()->name;
}

std::vector<UUID> CollectionItem::nestedIDs() const {
    if (const Folder* f = folder()) return Tree::allIDs(f->items);
    return {};
}

Auth effectiveAuth(const APIRequest& request, const APICollection* collection) {
    if (request.auth.kind != AuthKind::inherit) return request.auth;
    if (collection) return collection->auth;
    return Auth::none();
}

std::vector<KeyValue> APICollection::effectiveVariables() const {
    std::vector<KeyValue> result(variables.begin(), variables.end());
    if (baseURL.empty()) return result;
    for (const KeyValue& row : variables) {
        if (row.enabled && row.key == "baseUrl") return result;
    }
    result.push_back(KeyValue{UUID::random(), "baseUrl", baseURL, true});
    return result;
}

// MARK: - Equality

namespace {
bool same(const std::string& a, const std::string& b) { return text::equal(a, b); }
} // namespace

bool operator==(const KeyValue& a, const KeyValue& b) {
    return a.id == b.id && same(a.key, b.key) && same(a.value, b.value) && a.enabled == b.enabled;
}

bool operator==(const OAuth2Config& a, const OAuth2Config& b) {
    return a.grant == b.grant && same(a.authURL, b.authURL) && same(a.tokenURL, b.tokenURL) &&
           same(a.deviceAuthURL, b.deviceAuthURL) && same(a.clientID, b.clientID) &&
           same(a.clientSecret, b.clientSecret) && same(a.scope, b.scope) && same(a.redirectURI, b.redirectURI) &&
           a.usePKCE == b.usePKCE && a.clientAuth == b.clientAuth && same(a.username, b.username) &&
           same(a.password, b.password) && same(a.refreshToken, b.refreshToken) && a.authParams == b.authParams &&
           a.tokenParams == b.tokenParams && a.placement == b.placement && same(a.headerPrefix, b.headerPrefix) &&
           same(a.queryParamName, b.queryParamName) && a.useIDToken == b.useIDToken;
}

bool operator==(const RequestBody& a, const RequestBody& b) {
    return a.kind == b.kind && same(a.raw, b.raw) && a.form == b.form;
}

bool operator==(const Auth& a, const Auth& b) {
    return a.kind == b.kind && same(a.token, b.token) && same(a.username, b.username) &&
           same(a.password, b.password) && same(a.apiKeyName, b.apiKeyName) && same(a.apiKeyValue, b.apiKeyValue) &&
           a.apiKeyIn == b.apiKeyIn && a.oauth2 == b.oauth2;
}

bool operator==(const APIRequest& a, const APIRequest& b) {
    return a.id == b.id && same(a.name, b.name) && a.method == b.method && same(a.url, b.url) && a.query == b.query &&
           a.headers == b.headers && a.body == b.body && a.auth == b.auth && same(a.notes, b.notes) &&
           a.followRedirects == b.followRedirects && a.timeout == b.timeout;
}

bool operator==(const Folder& a, const Folder& b) {
    return a.id == b.id && same(a.name, b.name) && a.items == b.items;
}

bool operator==(const CollectionItem& a, const CollectionItem& b) {
    if (a.payload_ == b.payload_) return true;
    return *a.payload_ == *b.payload_;
}

bool operator==(const APICollection& a, const APICollection& b) {
    return a.id == b.id && same(a.name, b.name) && a.items == b.items && a.variables == b.variables &&
           a.auth == b.auth && same(a.notes, b.notes) && same(a.baseURL, b.baseURL) && same(a.icon, b.icon) &&
           same(a.color, b.color);
}

bool operator==(const APIEnvironment& a, const APIEnvironment& b) {
    return a.id == b.id && same(a.name, b.name) && a.variables == b.variables;
}

bool operator==(const Workspace& a, const Workspace& b) {
    return a.version == b.version && a.collections == b.collections && a.environments == b.environments &&
           a.activeEnvironmentID == b.activeEnvironmentID;
}

// MARK: - Hashing

namespace {

class Hasher {
public:
    Hasher& add(std::size_t v) {
        // 64-bit mix in the manner of boost::hash_combine with a stronger multiplier.
        state_ ^= v + 0x9E3779B97F4A7C15ULL + (state_ << 12) + (state_ >> 4);
        return *this;
    }
    Hasher& text(const std::string& s) { return add(text::hash(s)); }
    Hasher& flag(bool b) { return add(b ? 1 : 0); }
    Hasher& id(const UUID& u) { return add(std::hash<UUID>{}(u)); }
    template <class E>
    Hasher& enumeration(E e) {
        return add(static_cast<std::size_t>(e) + 0x51);
    }
    Hasher& number(double d) {
        if (d == 0) d = 0;  // -0 equals 0
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return add(static_cast<std::size_t>(bits));
    }
    template <class T>
    Hasher& list(const CowVector<T>& items) {
        add(items.size());
        for (const T& item : items) add(hashValue(item));
        return *this;
    }
    std::size_t value() const { return state_; }

private:
    std::size_t state_ = 0xCBF29CE484222325ULL;
};

} // namespace

std::size_t hashValue(const KeyValue& v) {
    return Hasher().id(v.id).text(v.key).text(v.value).flag(v.enabled).value();
}

std::size_t hashValue(const OAuth2Config& c) {
    return Hasher()
        .enumeration(c.grant)
        .text(c.authURL)
        .text(c.tokenURL)
        .text(c.deviceAuthURL)
        .text(c.clientID)
        .text(c.clientSecret)
        .text(c.scope)
        .text(c.redirectURI)
        .flag(c.usePKCE)
        .enumeration(c.clientAuth)
        .text(c.username)
        .text(c.password)
        .text(c.refreshToken)
        .list(c.authParams)
        .list(c.tokenParams)
        .enumeration(c.placement)
        .text(c.headerPrefix)
        .text(c.queryParamName)
        .flag(c.useIDToken)
        .value();
}

std::size_t hashValue(const RequestBody& b) { return Hasher().enumeration(b.kind).text(b.raw).list(b.form).value(); }

std::size_t hashValue(const Auth& a) {
    Hasher h;
    h.enumeration(a.kind)
        .text(a.token)
        .text(a.username)
        .text(a.password)
        .text(a.apiKeyName)
        .text(a.apiKeyValue)
        .enumeration(a.apiKeyIn)
        .flag(a.oauth2.has_value());
    if (a.oauth2) h.add(hashValue(*a.oauth2));
    return h.value();
}

std::size_t hashValue(const APIRequest& r) {
    return Hasher()
        .id(r.id)
        .text(r.name)
        .enumeration(r.method)
        .text(r.url)
        .list(r.query)
        .list(r.headers)
        .add(hashValue(r.body))
        .add(hashValue(r.auth))
        .text(r.notes)
        .flag(r.followRedirects)
        .number(r.timeout)
        .value();
}

std::size_t hashValue(const Folder& f) { return Hasher().id(f.id).text(f.name).list(f.items).value(); }

std::size_t hashValue(const CollectionItem& item) {
    if (const Folder* f = item.folder()) return Hasher().add(1).add(hashValue(*f)).value();
    return Hasher().add(2).add(hashValue(*item.request())).value();
}

std::size_t hashValue(const APICollection& c) {
    return Hasher()
        .id(c.id)
        .text(c.name)
        .list(c.items)
        .list(c.variables)
        .add(hashValue(c.auth))
        .text(c.notes)
        .text(c.baseURL)
        .text(c.icon)
        .text(c.color)
        .value();
}

std::size_t hashValue(const APIEnvironment& e) { return Hasher().id(e.id).text(e.name).list(e.variables).value(); }

std::size_t hashValue(const Workspace& w) {
    Hasher h;
    h.add(static_cast<std::size_t>(w.version)).list(w.collections).list(w.environments).flag(w.activeEnvironmentID.has_value());
    if (w.activeEnvironmentID) h.id(*w.activeEnvironmentID);
    return h.value();
}

} // namespace dovremark
