#pragma once
// The workspace model: plain values with copy-on-write containers, compared and hashed over
// all their fields. Texts are UTF-8 and compare by canonical equivalence (text::equal). Each
// stored value lists its fields once in `fields()` (see Model/Fields.h): equality, hashing and
// the JSON form are written from that list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Model/Fields.h"
#include "Platform/Utility/CowVector.h"
#include "Platform/Text/UUID.h"

namespace dovremark {

namespace StoreJSON {
class Writer;
class Node;
} // namespace StoreJSON

// MARK: - Rows

struct KeyValue {
    UUID id;
    std::string key;
    std::string value;
    bool enabled = true;

    // A new row with a fresh id.
    static KeyValue make(std::string key, std::string value, bool enabled = true);
    bool isBlank() const { return key.empty() && value.empty(); }
    friend bool operator==(const KeyValue& a, const KeyValue& b);

    static constexpr auto fields() {
        return std::tuple{field("id", &KeyValue::id), field("key", &KeyValue::key), field("value", &KeyValue::value),
            field("enabled", &KeyValue::enabled)};
    }
};

using KeyValues = CowVector<KeyValue>;

// MARK: - Enumerations

enum class HTTPMethod { get, post, put, patch, delete_, head, options };
enum class BodyKind { none, json, text, xml, formURLEncoded, multipart };
enum class AuthKind { none, inherit, bearer, basic, apiKey, oauth2 };
enum class APIKeyLocation { header, query };
enum class OAuth2Grant { authorizationCode, clientCredentials, password, deviceCode, refreshToken };
enum class OAuth2ClientAuth { basicHeader, body };
enum class OAuth2TokenPlacement { header, query };

// Stored strings and exact, case-sensitive look-ups; allCases in declaration order.
std::string_view rawValue(HTTPMethod);
std::string_view rawValue(BodyKind);
std::string_view rawValue(AuthKind);
std::string_view rawValue(APIKeyLocation);
std::string_view rawValue(OAuth2Grant);
std::string_view rawValue(OAuth2ClientAuth);
std::string_view rawValue(OAuth2TokenPlacement);

// The names of the enumerations, as reading errors give them.
constexpr std::string_view typeName(HTTPMethod) { return "HTTPMethod"; }
constexpr std::string_view typeName(BodyKind) { return "BodyKind"; }
constexpr std::string_view typeName(AuthKind) { return "AuthKind"; }
constexpr std::string_view typeName(APIKeyLocation) { return "APIKeyLocation"; }
constexpr std::string_view typeName(OAuth2Grant) { return "OAuth2Grant"; }
constexpr std::string_view typeName(OAuth2ClientAuth) { return "OAuth2ClientAuth"; }
constexpr std::string_view typeName(OAuth2TokenPlacement) { return "OAuth2TokenPlacement"; }

template <class E>
std::optional<E> fromRawValue(std::string_view);
template <> std::optional<HTTPMethod> fromRawValue<HTTPMethod>(std::string_view);
template <> std::optional<BodyKind> fromRawValue<BodyKind>(std::string_view);
template <> std::optional<AuthKind> fromRawValue<AuthKind>(std::string_view);
template <> std::optional<APIKeyLocation> fromRawValue<APIKeyLocation>(std::string_view);
template <> std::optional<OAuth2Grant> fromRawValue<OAuth2Grant>(std::string_view);
template <> std::optional<OAuth2ClientAuth> fromRawValue<OAuth2ClientAuth>(std::string_view);
template <> std::optional<OAuth2TokenPlacement> fromRawValue<OAuth2TokenPlacement>(std::string_view);

constexpr std::array<HTTPMethod, 7> allHTTPMethods{HTTPMethod::get, HTTPMethod::post, HTTPMethod::put,
    HTTPMethod::patch, HTTPMethod::delete_, HTTPMethod::head, HTTPMethod::options};
constexpr std::array<BodyKind, 6> allBodyKinds{BodyKind::none, BodyKind::json, BodyKind::text, BodyKind::xml,
    BodyKind::formURLEncoded, BodyKind::multipart};
constexpr std::array<AuthKind, 6> allAuthKinds{AuthKind::none, AuthKind::inherit, AuthKind::bearer,
    AuthKind::basic, AuthKind::apiKey, AuthKind::oauth2};
constexpr std::array<APIKeyLocation, 2> allAPIKeyLocations{APIKeyLocation::header, APIKeyLocation::query};
constexpr std::array<OAuth2Grant, 5> allOAuth2Grants{OAuth2Grant::authorizationCode,
    OAuth2Grant::clientCredentials, OAuth2Grant::password, OAuth2Grant::deviceCode, OAuth2Grant::refreshToken};
constexpr std::array<OAuth2ClientAuth, 2> allOAuth2ClientAuths{OAuth2ClientAuth::basicHeader, OAuth2ClientAuth::body};
constexpr std::array<OAuth2TokenPlacement, 2> allOAuth2TokenPlacements{OAuth2TokenPlacement::header,
    OAuth2TokenPlacement::query};

bool allowsBody(HTTPMethod);
std::string_view label(BodyKind);
std::optional<std::string_view> contentType(BodyKind);
std::string_view label(AuthKind);
std::string_view label(OAuth2Grant);
bool isInteractive(OAuth2Grant);

// MARK: - OAuth 2 settings

struct OAuth2Config {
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
    KeyValues authParams;
    KeyValues tokenParams;
    OAuth2TokenPlacement placement = OAuth2TokenPlacement::header;
    std::string headerPrefix = "Bearer";
    std::string queryParamName = "access_token";
    bool useIDToken = false;

    static constexpr std::string_view defaultRedirectURI = "dovremark://oauth/callback";
    // A default-constructed value holds the default settings.
    friend bool operator==(const OAuth2Config& a, const OAuth2Config& b);

    // Every setting may be left out of a document and then keeps its default.
    static constexpr auto fields() {
        using C = OAuth2Config;
        return std::tuple{optionalField("grant", &C::grant), optionalField("authURL", &C::authURL),
            optionalField("tokenURL", &C::tokenURL), optionalField("deviceAuthURL", &C::deviceAuthURL),
            optionalField("clientID", &C::clientID), optionalField("clientSecret", &C::clientSecret),
            optionalField("scope", &C::scope), optionalField("redirectURI", &C::redirectURI),
            optionalField("usePKCE", &C::usePKCE), optionalField("clientAuth", &C::clientAuth),
            optionalField("username", &C::username), optionalField("password", &C::password),
            optionalField("refreshToken", &C::refreshToken), optionalField("authParams", &C::authParams),
            optionalField("tokenParams", &C::tokenParams), optionalField("placement", &C::placement),
            optionalField("headerPrefix", &C::headerPrefix), optionalField("queryParamName", &C::queryParamName),
            optionalField("useIDToken", &C::useIDToken)};
    }
};

// MARK: - Body and authorisation

struct RequestBody {
    BodyKind kind = BodyKind::none;
    std::string raw;
    KeyValues form;
    friend bool operator==(const RequestBody& a, const RequestBody& b);

    static constexpr auto fields() {
        return std::tuple{field("kind", &RequestBody::kind), field("raw", &RequestBody::raw),
            field("form", &RequestBody::form)};
    }
};

struct Auth {
    AuthKind kind = AuthKind::none;
    std::string token;
    std::string username;
    std::string password;
    std::string apiKeyName = "X-API-Key";
    std::string apiKeyValue;
    APIKeyLocation apiKeyIn = APIKeyLocation::header;
    std::optional<OAuth2Config> oauth2;

    // Kind none, "X-API-Key", header, no OAuth 2 settings.
    static const Auth& none();
    // The same with kind inherit: what a new request starts with.
    static Auth requestDefault();
    friend bool operator==(const Auth& a, const Auth& b);

    static constexpr auto fields() {
        return std::tuple{field("kind", &Auth::kind), field("token", &Auth::token), field("username", &Auth::username),
            field("password", &Auth::password), field("apiKeyName", &Auth::apiKeyName),
            field("apiKeyValue", &Auth::apiKeyValue), field("apiKeyIn", &Auth::apiKeyIn), field("oauth2", &Auth::oauth2)};
    }
};

// MARK: - Requests, folders, items

// A default-constructed request holds the defaults of a new request: GET, authorisation
// inherited from the collection, redirects followed, a 30-second time-out.
struct APIRequest {
    UUID id;
    std::string name;
    HTTPMethod method = HTTPMethod::get;
    std::string url;
    KeyValues query;
    KeyValues headers;
    RequestBody body;
    Auth auth = Auth::requestDefault();
    std::string notes;
    bool followRedirects = true;
    double timeout = 30;

    // A new request with a fresh id, that name and URL, and the defaults above.
    static APIRequest make(std::string name, std::string url = {});
    friend bool operator==(const APIRequest& a, const APIRequest& b);

    static constexpr auto fields() {
        using R = APIRequest;
        return std::tuple{field("id", &R::id), field("name", &R::name), field("method", &R::method),
            field("url", &R::url), field("query", &R::query), field("headers", &R::headers), field("body", &R::body),
            field("auth", &R::auth), field("notes", &R::notes), field("followRedirects", &R::followRedirects),
            field("timeout", &R::timeout)};
    }
};

struct CollectionItem;
using CollectionItems = CowVector<CollectionItem>;

struct Folder {
    UUID id;
    std::string name;
    CollectionItems items;
    friend bool operator==(const Folder& a, const Folder& b);

    static constexpr auto fields() {
        return std::tuple{field("id", &Folder::id), field("name", &Folder::name), field("items", &Folder::items)};
    }
};

// Exactly one of a folder or a request. The payload is shared between copies and copied on
// the first change, like the model's containers.
struct CollectionItem {
    CollectionItem(Folder folder);       // NOLINT(google-explicit-constructor)
    CollectionItem(APIRequest request);  // NOLINT(google-explicit-constructor)

    bool isFolder() const { return std::holds_alternative<Folder>(*payload_); }
    bool isRequest() const { return std::holds_alternative<APIRequest>(*payload_); }
    const Folder* folder() const { return std::get_if<Folder>(payload_.get()); }
    const APIRequest* request() const { return std::get_if<APIRequest>(payload_.get()); }
    // Mutable access unshares the payload; null when the item is of the other case.
    Folder* mutableFolder();
    APIRequest* mutableRequest();

    const UUID& id() const;
    const std::string& name() const;
    std::vector<UUID> nestedIDs() const;

    friend bool operator==(const CollectionItem& a, const CollectionItem& b);

private:
    using Payload = std::variant<Folder, APIRequest>;
    std::shared_ptr<Payload> payload_;
};

// MARK: - Collections, environments, workspace

struct APICollection {
    static constexpr std::string_view defaultIcon = "square.stack.3d.up.fill";
    static constexpr std::string_view defaultColor = "indigo";
    // The key names of a collection's JSON object, in declaration order (those of fields()).
    static constexpr std::array<std::string_view, 9> codingKeys{
        "id", "name", "items", "variables", "auth", "notes", "baseURL", "icon", "color"};

    UUID id;
    std::string name;
    CollectionItems items;
    KeyValues variables;
    Auth auth;  // Auth::none() by default
    std::string notes;
    std::string baseURL;
    std::string icon{defaultIcon};
    std::string color{defaultColor};

    // variables, plus a fresh enabled "baseUrl" row holding baseURL when baseURL is not empty
    // and no enabled row is named exactly "baseUrl".
    std::vector<KeyValue> effectiveVariables() const;
    friend bool operator==(const APICollection& a, const APICollection& b);

    // A document may leave out everything but the id and the name.
    static constexpr auto fields() {
        using C = APICollection;
        return std::tuple{field("id", &C::id), field("name", &C::name), optionalField("items", &C::items),
            optionalField("variables", &C::variables), optionalField("auth", &C::auth),
            optionalField("notes", &C::notes), optionalField("baseURL", &C::baseURL), optionalField("icon", &C::icon),
            optionalField("color", &C::color)};
    }
};

// The authorisation a request is sent with: its own, or its collection's when it inherits
// (none when it inherits and has no collection). `collection` may be null.
Auth effectiveAuth(const APIRequest& request, const APICollection* collection);

struct APIEnvironment {
    UUID id;
    std::string name;
    KeyValues variables;
    friend bool operator==(const APIEnvironment& a, const APIEnvironment& b);

    static constexpr auto fields() {
        using E = APIEnvironment;
        return std::tuple{field("id", &E::id), field("name", &E::name), field("variables", &E::variables)};
    }
};

struct Workspace {
    static constexpr std::int64_t currentVersion = 1;
    std::int64_t version = currentVersion;
    CowVector<APICollection> collections;
    CowVector<APIEnvironment> environments;
    std::optional<UUID> activeEnvironmentID;
    friend bool operator==(const Workspace& a, const Workspace& b);

    static constexpr auto fields() {
        using W = Workspace;
        return std::tuple{field("version", &W::version), field("collections", &W::collections),
            field("environments", &W::environments), field("activeEnvironmentID", &W::activeEnvironmentID)};
    }
};

// Values read without a field list of their own (Model/FieldsCoding.h): an item by its one
// case; a large array of collections, or of the items of a collection or folder, on several
// threads.
template <>
struct fields::Reader<CollectionItem> {
    static CollectionItem read(const StoreJSON::Node&);
};
template <>
struct fields::Reader<CowVector<APICollection>> {
    static CowVector<APICollection> read(const StoreJSON::Node&);
};
template <>
struct fields::Reader<CollectionItems> {
    static CollectionItems read(const StoreJSON::Node&);
};

// MARK: - Hashing (every field, in declaration order)

std::size_t hashValue(const KeyValue&);
std::size_t hashValue(const OAuth2Config&);
std::size_t hashValue(const RequestBody&);
std::size_t hashValue(const Auth&);
std::size_t hashValue(const APIRequest&);
std::size_t hashValue(const Folder&);
std::size_t hashValue(const CollectionItem&);
std::size_t hashValue(const APICollection&);
std::size_t hashValue(const APIEnvironment&);
std::size_t hashValue(const Workspace&);

// MARK: - Tree operations on a list of items (pre-order, first match wins)

namespace Tree {
std::vector<APIRequest> allRequests(const CollectionItems& items);
std::vector<UUID> allIDs(const CollectionItems& items);
const APIRequest* firstRequestNamed(const CollectionItems& items, std::string_view name);
const APIRequest* firstRequestWithID(const CollectionItems& items, const UUID& id);
const Folder* firstFolder(const CollectionItems& items, const UUID& id);
bool containsRequest(const CollectionItems& items, const UUID& requestID);
// Whether any item at any depth (folder or request) has one of the ids.
bool containsAny(const CollectionItems& items, const std::unordered_set<UUID>& ids);
std::optional<std::vector<Folder>> folderPath(const CollectionItems& items, const UUID& id);

bool replaceRequest(CollectionItems& items, const APIRequest& request);
bool renameFolder(CollectionItems& items, const UUID& id, const std::string& name);
bool remove(CollectionItems& items, const UUID& id);  // this level first, then folders in order
void removeAll(CollectionItems& items, const std::unordered_set<UUID>& ids);
bool insert(CollectionItems& items, CollectionItem item, const std::optional<UUID>& intoFolder,
    std::optional<std::size_t> position = std::nullopt);
} // namespace Tree

// MARK: - JSON form (read and written with StoreJSON)

void encode(StoreJSON::Writer&, const KeyValue&);
void encode(StoreJSON::Writer&, const KeyValues&);
void encode(StoreJSON::Writer&, const OAuth2Config&);
void encode(StoreJSON::Writer&, const RequestBody&);
void encode(StoreJSON::Writer&, const Auth&);
void encode(StoreJSON::Writer&, const APIRequest&);
void encode(StoreJSON::Writer&, const Folder&);
void encode(StoreJSON::Writer&, const CollectionItem&);
void encode(StoreJSON::Writer&, const APICollection&);
void encode(StoreJSON::Writer&, const APIEnvironment&);
void encode(StoreJSON::Writer&, const Workspace&);

// Each throws StoreJSON::DecodingError.
KeyValues decodeKeyValues(const StoreJSON::Node&);
OAuth2Config decodeOAuth2Config(const StoreJSON::Node&);
APIRequest decodeAPIRequest(const StoreJSON::Node&);
Folder decodeFolder(const StoreJSON::Node&);
CollectionItem decodeCollectionItem(const StoreJSON::Node&);
APICollection decodeAPICollection(const StoreJSON::Node&);
APIEnvironment decodeAPIEnvironment(const StoreJSON::Node&);
Workspace decodeWorkspace(const StoreJSON::Node&);

// Whole documents: the store's bytes of a workspace, and back.
std::string encodeWorkspaceDocument(const Workspace&);
// With `padding` readable bytes after the end (Files::readPadding after a Files::read), the
// bytes are parsed where they are.
Workspace decodeWorkspaceDocument(std::string_view bytes, std::size_t padding = 0);

} // namespace dovremark

// std::hash for the model types, so they can be kept in sets.
#define DOVREMARK_STD_HASH(T)                                                                   \
    template <>                                                                                \
    struct std::hash<dovremark::T> {                                                           \
        std::size_t operator()(const dovremark::T& v) const noexcept { return dovremark::hashValue(v); } \
    };
DOVREMARK_STD_HASH(KeyValue)
DOVREMARK_STD_HASH(OAuth2Config)
DOVREMARK_STD_HASH(RequestBody)
DOVREMARK_STD_HASH(Auth)
DOVREMARK_STD_HASH(APIRequest)
DOVREMARK_STD_HASH(Folder)
DOVREMARK_STD_HASH(CollectionItem)
DOVREMARK_STD_HASH(APICollection)
DOVREMARK_STD_HASH(APIEnvironment)
DOVREMARK_STD_HASH(Workspace)
#undef DOVREMARK_STD_HASH
