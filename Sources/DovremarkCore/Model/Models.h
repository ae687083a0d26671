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
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// ---- Rows ----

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

// ---- Enumerations ----
//
// Each enumeration is declared beside one table, EnumCases<E>, that lists every case in
// declaration order with its stored string (and its label where it has one). The stored strings
// (rawValue), the look-up by stored string (fromRawValue, exact and case-sensitive), the list of
// cases (allCases) and the type name reading errors give (typeName) all come from that table.

template <class E>
struct EnumCase {
    E value;
    std::string_view raw;
    std::string_view label = {};
};

// Specialized beside each enumeration: `typeName` and `cases`.
template <class E>
struct EnumCases;

enum class HTTPMethod { get, post, put, patch, delete_, head, options };
template <>
struct EnumCases<HTTPMethod> {
    static constexpr std::string_view typeName = "HTTPMethod";
    static constexpr std::array<EnumCase<HTTPMethod>, 7> cases{{{HTTPMethod::get, "GET"},
        {HTTPMethod::post, "POST"}, {HTTPMethod::put, "PUT"}, {HTTPMethod::patch, "PATCH"},
        {HTTPMethod::delete_, "DELETE"}, {HTTPMethod::head, "HEAD"}, {HTTPMethod::options, "OPTIONS"}}};
};

enum class BodyKind { none, json, text, xml, formURLEncoded, multipart };
template <>
struct EnumCases<BodyKind> {
    static constexpr std::string_view typeName = "BodyKind";
    static constexpr std::array<EnumCase<BodyKind>, 6> cases{{{BodyKind::none, "none", "None"},
        {BodyKind::json, "json", "JSON"}, {BodyKind::text, "text", "Text"}, {BodyKind::xml, "xml", "XML"},
        {BodyKind::formURLEncoded, "formURLEncoded", "Form URL-Encoded"},
        {BodyKind::multipart, "multipart", "Multipart Form"}}};
};

enum class AuthKind { none, inherit, bearer, basic, apiKey, oauth2 };
template <>
struct EnumCases<AuthKind> {
    static constexpr std::string_view typeName = "AuthKind";
    static constexpr std::array<EnumCase<AuthKind>, 6> cases{{{AuthKind::none, "none", "No Auth"},
        {AuthKind::inherit, "inherit", "Inherit from Collection"}, {AuthKind::bearer, "bearer", "Bearer Token"},
        {AuthKind::basic, "basic", "Basic Auth"}, {AuthKind::apiKey, "apiKey", "API Key"},
        {AuthKind::oauth2, "oauth2", "OAuth 2.0"}}};
};

enum class APIKeyLocation { header, query };
template <>
struct EnumCases<APIKeyLocation> {
    static constexpr std::string_view typeName = "APIKeyLocation";
    static constexpr std::array<EnumCase<APIKeyLocation>, 2> cases{
        {{APIKeyLocation::header, "header"}, {APIKeyLocation::query, "query"}}};
};

enum class OAuth2Grant { authorizationCode, clientCredentials, password, deviceCode, refreshToken };
template <>
struct EnumCases<OAuth2Grant> {
    static constexpr std::string_view typeName = "OAuth2Grant";
    static constexpr std::array<EnumCase<OAuth2Grant>, 5> cases{
        {{OAuth2Grant::authorizationCode, "authorizationCode", "Authorization Code"},
            {OAuth2Grant::clientCredentials, "clientCredentials", "Client Credentials"},
            {OAuth2Grant::password, "password", "Password"}, {OAuth2Grant::deviceCode, "deviceCode", "Device Code"},
            {OAuth2Grant::refreshToken, "refreshToken", "Refresh Token"}}};
};

enum class OAuth2ClientAuth { basicHeader, body };
template <>
struct EnumCases<OAuth2ClientAuth> {
    static constexpr std::string_view typeName = "OAuth2ClientAuth";
    static constexpr std::array<EnumCase<OAuth2ClientAuth>, 2> cases{
        {{OAuth2ClientAuth::basicHeader, "basicHeader"}, {OAuth2ClientAuth::body, "body"}}};
};

enum class OAuth2TokenPlacement { header, query };
template <>
struct EnumCases<OAuth2TokenPlacement> {
    static constexpr std::string_view typeName = "OAuth2TokenPlacement";
    static constexpr std::array<EnumCase<OAuth2TokenPlacement>, 2> cases{
        {{OAuth2TokenPlacement::header, "header"}, {OAuth2TokenPlacement::query, "query"}}};
};

// An enumeration of the model: one with a table of cases.
template <class E>
concept ModelEnum = std::is_enum_v<E> && requires { EnumCases<E>::cases; };

namespace detail {
// The table lists every case at the index of its value, so a value finds its row directly.
template <ModelEnum E>
constexpr bool casesInDeclarationOrder() {
    for (std::size_t i = 0; i < EnumCases<E>::cases.size(); ++i) {
        if (static_cast<std::size_t>(EnumCases<E>::cases[i].value) != i) return false;
    }
    return true;
}
template <ModelEnum E>
constexpr const EnumCase<E>& caseOf(E e) {
    static_assert(casesInDeclarationOrder<E>(), "the cases of an enumeration are listed in declaration order");
    const auto& cases = EnumCases<E>::cases;
    auto i = static_cast<std::size_t>(e);
    return i < cases.size() ? cases[i] : cases[0];
}
template <ModelEnum E>
constexpr auto valuesOf() {
    std::array<E, EnumCases<E>::cases.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = EnumCases<E>::cases[i].value;
    return out;
}
} // namespace detail

// Every case in declaration order.
template <ModelEnum E>
inline constexpr auto allCases = detail::valuesOf<E>();

// The stored string of a case.
template <ModelEnum E>
constexpr std::string_view rawValue(E e) { return detail::caseOf(e).raw; }

// The case whose stored string is exactly `raw`.
template <ModelEnum E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& c : EnumCases<E>::cases) {
        if (c.raw == raw) return c.value;
    }
    return std::nullopt;
}

// The name of the enumeration, as reading errors give it.
template <ModelEnum E>
constexpr std::string_view typeName(E) { return EnumCases<E>::typeName; }

// The label a user sees: of body kinds, auth kinds and grants.
template <ModelEnum E>
constexpr std::string_view label(E e) { return detail::caseOf(e).label; }

bool allowsBody(HTTPMethod);
std::optional<std::string_view> contentType(BodyKind);
bool isInteractive(OAuth2Grant);

// ---- OAuth 2 settings ----

// The fifteen settings a token depends on: how it is fetched and from where. OAuth2Config holds
// them as stored (rows are KeyValues), OAuth2ResolvedConfig as resolved for one exchange (rows are
// std::vector<KeyValue>); both list them once, through grantFields.
template <class Rows>
struct OAuth2GrantSettings {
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
    Rows authParams;
    Rows tokenParams;

    // The fifteen settings in declaration order, each made a field by `make` (a call of field
    // or optionalField with a key and a member).
    template <class Make>
    static constexpr auto grantFields(Make make) {
        using C = OAuth2GrantSettings;
        return std::tuple{make("grant", &C::grant), make("authURL", &C::authURL), make("tokenURL", &C::tokenURL),
            make("deviceAuthURL", &C::deviceAuthURL), make("clientID", &C::clientID),
            make("clientSecret", &C::clientSecret), make("scope", &C::scope), make("redirectURI", &C::redirectURI),
            make("usePKCE", &C::usePKCE), make("clientAuth", &C::clientAuth), make("username", &C::username),
            make("password", &C::password), make("refreshToken", &C::refreshToken),
            make("authParams", &C::authParams), make("tokenParams", &C::tokenParams)};
    }
};

struct OAuth2Config : OAuth2GrantSettings<KeyValues> {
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
        return std::tuple_cat(grantFields([](std::string_view key, auto member) { return optionalField(key, member); }),
            std::tuple{optionalField("placement", &C::placement), optionalField("headerPrefix", &C::headerPrefix),
                optionalField("queryParamName", &C::queryParamName), optionalField("useIDToken", &C::useIDToken)});
    }
};

// ---- Body and authorisation ----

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

// ---- Requests, folders, items ----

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

// ---- Collections, environments, workspace ----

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

// ---- Hashing (every field, in declaration order) ----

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

// ---- Tree operations on a list of items (pre-order, first match wins) ----

namespace Tree {

// Calls visit(item, ancestors) for every item at any depth in pre-order (a folder before its
// contents, its whole subtree before its next sibling); `ancestors` are the folders that hold the
// item, outermost first (empty at the top level).
template <class Visit>
void forEachItem(const CollectionItems& items, Visit&& visit);
// The first item at any depth, in pre-order, for which match(item) is true; none when no item is.
template <class Match>
const CollectionItem* firstItem(const CollectionItems& items, Match&& match);
// Calls visit(request) for every request at any depth, in pre-order.
template <class Visit>
void forEachRequest(const CollectionItems& items, Visit&& visit);
std::size_t itemCount(const CollectionItems& items);     // folders and requests at any depth
std::size_t requestCount(const CollectionItems& items);  // requests at any depth

std::vector<APIRequest> allRequests(const CollectionItems& items);
std::vector<UUID> allIDs(const CollectionItems& items);
const APIRequest* firstRequestNamed(const CollectionItems& items, std::string_view name);
const APIRequest* firstRequestWithID(const CollectionItems& items, const UUID& id);
const Folder* firstFolder(const CollectionItems& items, const UUID& id);
bool containsRequest(const CollectionItems& items, const UUID& requestID);
// Whether any item at any depth (folder or request) has one of the ids.
bool containsAny(const CollectionItems& items, const std::unordered_set<UUID>& ids);
std::optional<std::vector<Folder>> folderPath(const CollectionItems& items, const UUID& id);
// The position of the first collection of the workspace with the id.
std::optional<std::size_t> collectionIndex(const Workspace& workspace, const UUID& id);

// The ids of the request, or of every request inside the folder, in pre-order.
std::vector<UUID> requestIDs(const CollectionItem& item);

// The place of an item: its index at each level, from the top level down.
using ItemPath = std::vector<std::size_t>;
enum class ItemKind { any, request, folder };
// The place of the first item in pre-order with the id (and of the kind asked for).
std::optional<ItemPath> pathOf(const CollectionItems& items, const UUID& id, ItemKind kind = ItemKind::any);
// The item at a place pathOf gave for these items.
const CollectionItem& itemAt(const CollectionItems& items, const ItemPath& path);
// Removes exactly the item at a place pathOf gave; only the folders on the way are copied.
void removeAt(CollectionItems& items, const ItemPath& path);
// Inserts `item` right after the item with the id: this level first; only when nothing here has
// the id, each folder in order (only the folder that takes the item is copied). False when no
// item has the id.
bool insertAfter(CollectionItems& items, const UUID& id, const CollectionItem& item);

bool replaceRequest(CollectionItems& items, const APIRequest& request);
bool renameFolder(CollectionItems& items, const UUID& id, const std::string& name);
bool remove(CollectionItems& items, const UUID& id);  // this level first, then folders in order
void removeAll(CollectionItems& items, const std::unordered_set<UUID>& ids);
bool insert(CollectionItems& items, CollectionItem item, const std::optional<UUID>& intoFolder,
    std::optional<std::size_t> position = std::nullopt);

namespace detail {
template <class Visit>
void forEachItem(const CollectionItems& items, std::vector<const Folder*>& ancestors, Visit& visit) {
    for (const CollectionItem& item : items) {
        visit(item, std::span<const Folder* const>(ancestors));
        if (const Folder* f = item.folder()) {
            ancestors.push_back(f);
            forEachItem(f->items, ancestors, visit);
            ancestors.pop_back();
        }
    }
}
} // namespace detail

template <class Visit>
void forEachItem(const CollectionItems& items, Visit&& visit) {
    std::vector<const Folder*> ancestors;
    detail::forEachItem(items, ancestors, visit);
}

template <class Match>
const CollectionItem* firstItem(const CollectionItems& items, Match&& match) {
    for (const CollectionItem& item : items) {
        if (match(item)) return &item;
        if (const Folder* f = item.folder()) {
            if (const CollectionItem* found = firstItem(f->items, match)) return found;
        }
    }
    return nullptr;
}

template <class Visit>
void forEachRequest(const CollectionItems& items, Visit&& visit) {
    for (const CollectionItem& item : items) {
        if (const APIRequest* r = item.request()) visit(*r);
        else forEachRequest(item.folder()->items, visit);
    }
}

} // namespace Tree

// ---- JSON form (read and written with StoreJSON) ----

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
