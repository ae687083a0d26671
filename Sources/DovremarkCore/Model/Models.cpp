/*
 * Supplies the working half of the workspace model: stored and display texts for its enumerations,
 * new values with fresh ids, copy-on-write access to collection items, and equality and hashing.
 * Reading an enumeration back scans its list of cases for the one whose stored text matches, so
 * one table serves both directions. A collection item keeps its folder or request behind a shared
 * pointer, which copies share until a mutable accessor splits them. Records are compared and
 * hashed through their field lists, while the collection item has its own versions because it
 * holds one of two payloads. The authorisation and variables in effect are worked out on request
 * and returned as new values.
 */
#include "Model/Models.h"

#include "Model/FieldsCoding.h"

namespace dovremark {

// MARK: - Enumerations

namespace {

// Compares bytes, so "get" does not find GET. Unknown or empty text gives nullopt and leaves the
// choice of a fallback to the caller.
template <class E, std::size_t N>
std::optional<E> lookUp(const std::array<E, N>& all, std::string_view raw) {
    for (E e : all) {
        if (rawValue(e) == raw) return e;
    }
    return std::nullopt;
}

} // namespace

// Stored text, not display text: after changing a string here, documents saved with the old one no
// longer match in lookUp.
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
    // Reached only by a value outside the enumerators, such as one made by a cast. As the switch
    // has no default label, compilers can warn when a new enumerator lacks a case.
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

// An enumerator must be in its array as well as in rawValue, or its text can be written but not
// read back. For "PATCH" the scan passes GET, POST and PUT and stops at the fourth entry.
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

// DELETE and OPTIONS count as allowing a body; GET and HEAD are the two exceptions.
bool allowsBody(HTTPMethod m) { return m != HTTPMethod::get && m != HTTPMethod::head; }

// Display text, which fromRawValue does not consult: "json" is read back as a kind, "JSON" is not.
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

// Multipart has no fixed type to give, because its header must also carry the boundary chosen for
// that body. Callers must therefore not take nullopt to mean that there is no body.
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

// These two grants need a person to approve access, while the others complete with token requests
// alone.
bool isInteractive(OAuth2Grant g) { return g == OAuth2Grant::authorizationCode || g == OAuth2Grant::deviceCode; }

// MARK: - Constructors and constants

KeyValue KeyValue::make(std::string key, std::string value, bool enabled) {
    // Aggregate initialisation follows declaration order, and key and value are both strings, so
    // swapping those members would still compile and exchange their contents.
    return KeyValue{UUID::random(), std::move(key), std::move(value), enabled};
}

const Auth& Auth::none() {
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid.
    static const Auth instance{};
    return instance;
}

APIRequest APIRequest::make(std::string name, std::string url) {
    APIRequest r;
    r.id = UUID::random();
    r.name = std::move(name);
    r.url = std::move(url);
    return r;
}

Auth Auth::requestDefault() {
    // Starts from the plain defaults and changes the kind alone, so the API key name and location
    // match those of Auth::none().
    Auth a;
    a.kind = AuthKind::inherit;
    return a;
}

// The payload is set by both constructors and is null only after a move. A moved-from item may be
// assigned or destroyed, but its accessors would dereference null.
CollectionItem::CollectionItem(Folder folder) : payload_(std::make_shared<Payload>(std::move(folder))) {}
CollectionItem::CollectionItem(APIRequest request) : payload_(std::make_shared<Payload>(std::move(request))) {}

Folder* CollectionItem::mutableFolder() {
    if (!isFolder()) return nullptr;
    // The kind is checked first, so asking for the wrong one never costs a copy. Finish writing
    // through the returned pointer before copying this item, since a later copy shares the payload
    // and would see the writes. Pointers obtained earlier from folder() may still refer to the old
    // payload.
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
    // Not a folder means a request, as the variant has just two alternatives, so this pointer is
    // not null.
    return request()->id;
}

const std::string& CollectionItem::name() const {
    if (const Folder* f = folder()) return f->name;
    return request()->name;
}

// The folder's own id is left out, because the walk starts from its items. A request has nothing
// beneath it and gives an empty list.
std::vector<UUID> CollectionItem::nestedIDs() const {
    if (const Folder* f = folder()) return Tree::allIDs(f->items);
    return {};
}

Auth effectiveAuth(const APIRequest& request, const APICollection* collection) {
    // Any kind but inherit wins, including none: a request set to none stays without authorisation
    // even when its collection has a token.
    if (request.auth.kind != AuthKind::inherit) return request.auth;
    if (collection) return collection->auth;
    return Auth::none();
}

std::vector<KeyValue> APICollection::effectiveVariables() const {
    std::vector<KeyValue> result(variables.begin(), variables.end());
    if (baseURL.empty()) return result;
    for (const KeyValue& row : variables) {
        // A disabled "baseUrl" row does not count, so the collection's baseURL is still added
        // after it. An enabled row blocks the addition even if its value is empty.
        if (row.enabled && row.key == "baseUrl") return result;
    }
    // The id is new on each call, so two results with this row do not compare equal. The row is
    // not saved in variables.
    result.push_back(KeyValue{UUID::random(), "baseUrl", baseURL, true});
    return result;
}

// MARK: - Equality and hashing (every field, in declaration order)

bool operator==(const KeyValue& a, const KeyValue& b) { return fields::equal(a, b); }
bool operator==(const OAuth2Config& a, const OAuth2Config& b) { return fields::equal(a, b); }
bool operator==(const RequestBody& a, const RequestBody& b) { return fields::equal(a, b); }
bool operator==(const Auth& a, const Auth& b) { return fields::equal(a, b); }
bool operator==(const APIRequest& a, const APIRequest& b) { return fields::equal(a, b); }
bool operator==(const Folder& a, const Folder& b) { return fields::equal(a, b); }
bool operator==(const APICollection& a, const APICollection& b) { return fields::equal(a, b); }
bool operator==(const APIEnvironment& a, const APIEnvironment& b) { return fields::equal(a, b); }
bool operator==(const Workspace& a, const Workspace& b) { return fields::equal(a, b); }

bool operator==(const CollectionItem& a, const CollectionItem& b) {
    // Copies that still share a payload are equal without walking the tree. Otherwise the variants
    // are compared, and a folder never equals a request.
    if (a.payload_ == b.payload_) return true;
    return *a.payload_ == *b.payload_;
}

// Equal values must hash alike for sets to work. The std::hash operators that call these are
// noexcept, so an exception escaping from here would end the program.
std::size_t hashValue(const KeyValue& v) { return fields::hash(v); }
std::size_t hashValue(const OAuth2Config& c) { return fields::hash(c); }
std::size_t hashValue(const RequestBody& b) { return fields::hash(b); }
std::size_t hashValue(const Auth& a) { return fields::hash(a); }
std::size_t hashValue(const APIRequest& r) { return fields::hash(r); }
std::size_t hashValue(const Folder& f) { return fields::hash(f); }
std::size_t hashValue(const APICollection& c) { return fields::hash(c); }
std::size_t hashValue(const APIEnvironment& e) { return fields::hash(e); }
std::size_t hashValue(const Workspace& w) { return fields::hash(w); }

std::size_t hashValue(const CollectionItem& item) {
    // The leading 1 or 2 marks the case, so a folder and a request whose own hashes coincide still
    // feed different input to the hasher.
    if (const Folder* f = item.folder()) return fields::Hasher().add(1).add(hashValue(*f)).value();
    return fields::Hasher().add(2).add(hashValue(*item.request())).value();
}

// The key list is written by hand in the header; adding, renaming or reordering a collection field
// without updating it stops the build here.
static_assert(fields::keys<APICollection>() == APICollection::codingKeys);

} // namespace dovremark
