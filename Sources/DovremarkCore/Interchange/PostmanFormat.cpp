/*
 * Turns collections, items and auth settings into Postman's collection JSON. Each export creates
 * one Writer and hands it down by reference, from collection to folders, requests, URL, body, auth
 * and rows, so every function appends at the point its caller has reached. The exports that return
 * a JSON value run the same functions and parse the resulting text, so both forms agree. Because
 * keys go out in the order of the calls, a new member has to be inserted at its sorted place, and
 * callers filter out inherited auth before they reach authObject.
 */
#include "Interchange/PostmanFormat.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"

namespace dovremark::PostmanFormat {

using JSON = nlohmann::json;

namespace {

// The file is written in one pass with the store's deterministic writer: pretty-printed,
// members in ascending key order (each object below emits its keys in that order), "/" plain.
using Writer = StoreJSON::Writer;

// Text from the model is UTF-8; anything that is not is repaired rather than refused.
void text(Writer& w, std::string_view value) {
    // The qualifier before "::" is looked up among namespaces and types only, so it finds the text
    // namespace although this function has the same name.
    if (text::isValidUTF8(value)) w.string(value);
    else w.string(text::repairUTF8(value));
}

void member(Writer& w, std::string_view key, std::string_view value) {
    w.key(key);
    text(w, value);
}

// The model holds "enabled" and Postman's rows hold "disabled", hence the negation. Rows that are
// switched off or have an empty key are still written, unlike in queryString.
void row(Writer& w, const KeyValue& kv) {
    w.beginObject();
    w.key("disabled");
    w.boolean(!kv.enabled);
    member(w, "key", kv.key);
    member(w, "value", kv.value);
    w.endObject();
}

// Takes any range of KeyValue, so form fields, headers and the collection's variables share it. An
// empty list gives an empty array.
template <class Rows>
void rows(Writer& w, const Rows& list) {
    w.beginArray();
    for (const auto& kv : list) row(w, kv);
    w.endArray();
}

// Postman's auth settings are arrays of key/type/value objects rather than plain members. Sorted
// order therefore matters inside each entry, not between entries.
void attribute(Writer& w, std::string_view key, std::string_view value) {
    w.beginObject();
    member(w, "key", key);
    member(w, "type", "string");
    member(w, "value", value);
    w.endObject();
}

// Device code and refresh token have no name of their own here and borrow the nearest one, so this
// result alone can't be mapped back: "client_credentials" stands for two grants. oauth2List also
// writes the exact grant as "dovremark_grant". The return after the switch covers a value outside
// the enum.
std::string_view grantType(const OAuth2Config& c) {
    switch (c.grant) {
    case OAuth2Grant::authorizationCode: return c.usePKCE ? "authorization_code_with_pkce" : "authorization_code";
    case OAuth2Grant::clientCredentials: return "client_credentials";
    case OAuth2Grant::password: return "password_credentials";
    case OAuth2Grant::deviceCode: return "authorization_code_with_pkce";
    case OAuth2Grant::refreshToken: return "client_credentials";
    }
    return "client_credentials";
}

// One attribute whose value is itself a list, hence type "any". `sendAs` is the same for every row
// in the list. These rows carry "enabled" directly, where row() writes the inverted "disabled".
void paramRows(Writer& w, std::string_view key, const KeyValues& list, std::string_view sendAs) {
    w.beginObject();
    member(w, "key", key);
    member(w, "type", "any");
    w.key("value");
    w.beginArray();
    for (const auto& kv : list) {
        // Nameless rows are dropped, so a list made up only of them still gives the attribute,
        // with an empty array as its value.
        if (kv.key.empty()) continue;
        w.beginObject();
        w.key("enabled");
        w.boolean(kv.enabled);
        member(w, "key", kv.key);
        member(w, "send_as", sendAs);
        member(w, "value", kv.value);
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

void oauth2List(Writer& w, const OAuth2Config& c) {
    w.beginArray();
    attribute(w, "grant_type", grantType(c));
    attribute(w, "dovremark_grant", rawValue(c.grant));
    attribute(w, "authUrl", c.authURL);
    attribute(w, "accessTokenUrl", c.tokenURL);
    attribute(w, "clientId", c.clientID);
    attribute(w, "clientSecret", c.clientSecret);
    attribute(w, "scope", c.scope);
    // An empty redirect URI means the default one, and the export spells that default out instead
    // of writing an empty value.
    attribute(w, "redirect_uri", c.redirectURI.empty() ? OAuth2Config::defaultRedirectURI : std::string_view(c.redirectURI));
    attribute(w, "client_authentication", c.clientAuth == OAuth2ClientAuth::basicHeader ? "header" : "body");
    attribute(w, "addTokenTo", c.placement == OAuth2TokenPlacement::header ? "header" : "queryParams");
    attribute(w, "headerPrefix", c.headerPrefix);
    attribute(w, "tokenType", c.useIDToken ? "id_token" : "access_token");
    attribute(w, "challengeAlgorithm", "S256");
    if (c.grant == OAuth2Grant::password) {
        attribute(w, "username", c.username);
        attribute(w, "password", c.password);
    }
    // Settings under a "dovremark_" name are this program's own additions. These three are written
    // only when they say something: a non-empty URL or token, or a parameter name other than
    // "access_token".
    if (!c.deviceAuthURL.empty()) attribute(w, "dovremark_deviceAuthUrl", c.deviceAuthURL);
    if (!c.refreshToken.empty()) attribute(w, "dovremark_refreshToken", c.refreshToken);
    if (c.queryParamName != "access_token") attribute(w, "dovremark_queryParam", c.queryParamName);
    if (!c.authParams.empty()) paramRows(w, "authRequestParams", c.authParams, "request_url");
    if (!c.tokenParams.empty()) paramRows(w, "tokenRequestParams", c.tokenParams, "request_body");
    w.endArray();
}

// False for kind inherit, which has no auth object.
bool hasAuthObject(const Auth& auth) { return auth.kind != AuthKind::inherit; }

// Expects a kind other than inherit, which callers check with hasAuthObject. Kind none gives an
// object holding just the type "noauth", which differs from having no auth object at all.
void authObject(Writer& w, const Auth& auth) {
    w.beginObject();
    switch (auth.kind) {
    case AuthKind::inherit:
    case AuthKind::none: break;
    case AuthKind::bearer:
        w.key("bearer");
        w.beginArray();
        attribute(w, "token", auth.token);
        w.endArray();
        break;
    case AuthKind::basic:
        w.key("basic");
        w.beginArray();
        attribute(w, "username", auth.username);
        attribute(w, "password", auth.password);
        w.endArray();
        break;
    case AuthKind::apiKey:
        w.key("apikey");
        w.beginArray();
        attribute(w, "key", auth.apiKeyName);
        attribute(w, "value", auth.apiKeyValue);
        attribute(w, "in", auth.apiKeyIn == APIKeyLocation::query ? "query" : "header");
        w.endArray();
        break;
    case AuthKind::oauth2:
        w.key("oauth2");
        // Kind oauth2 without a stored configuration is exported with the default settings, so the
        // optional is never dereferenced while empty.
        oauth2List(w, auth.oauth2 ? *auth.oauth2 : OAuth2Config{});
        break;
    }
    // The type is chosen in a second switch because "type" sorts after each of the settings keys
    // ("apikey", "basic", "bearer", "oauth2") and so has to be written after them.
    std::string_view type = "noauth";
    switch (auth.kind) {
    case AuthKind::bearer: type = "bearer"; break;
    case AuthKind::basic: type = "basic"; break;
    case AuthKind::apiKey: type = "apikey"; break;
    case AuthKind::oauth2: type = "oauth2"; break;
    case AuthKind::none:
    case AuthKind::inherit: break;
    }
    member(w, "type", type);
    w.endObject();
}

// "mode" moves about between the cases to keep the keys sorted: it comes before "options", "raw"
// and "urlencoded", but after "formdata". requestObject leaves the body out for kind none; called
// with that kind, this writes an empty object.
void bodyObject(Writer& w, const RequestBody& body) {
    w.beginObject();
    switch (body.kind) {
    case BodyKind::json:
    case BodyKind::text:
    case BodyKind::xml:
        member(w, "mode", "raw");
        w.key("options");
        w.beginObject();
        w.key("raw");
        w.beginObject();
        member(w, "language", body.kind == BodyKind::json ? "json" : body.kind == BodyKind::text ? "text" : "xml");
        w.endObject();
        w.endObject();
        member(w, "raw", body.raw);
        break;
    case BodyKind::formURLEncoded:
        member(w, "mode", "urlencoded");
        w.key("urlencoded");
        rows(w, body.form);
        break;
    case BodyKind::multipart:
        w.key("formdata");
        w.beginArray();
        for (const auto& kv : body.form) {
            // A leading "@" marks a file part: "@/tmp/a.png" becomes src "/tmp/a.png" with type
            // "file". The emptiness test keeps the index valid for blank values.
            bool file = !kv.value.empty() && kv.value[0] == '@';
            w.beginObject();
            w.key("disabled");
            w.boolean(!kv.enabled);
            member(w, "key", kv.key);
            if (file) {
                member(w, "src", std::string_view(kv.value).substr(1));
                member(w, "type", "file");
            } else {
                member(w, "type", "text");
                member(w, "value", kv.value);
            }
            w.endObject();
        }
        w.endArray();
        member(w, "mode", "formdata");
        break;
    case BodyKind::none: break;
    }
    w.endObject();
}

// The structured parts of a stored URL: Postman's runners send from protocol, host, port,
// path and query, and show "raw" only. Query pieces written in the stored URL come first in
// "query", ahead of the request's rows, so that nothing of the URL is lost there.
struct URLParts {
    // These views, like those in `host` and `path`, point into the string given to urlParts, which
    // has to outlive the struct. An unset optional means the member is left out.
    std::optional<std::string_view> hash, protocol, port;
    std::vector<std::string_view> host, path;
    // Copied rather than viewed, so that row() can write these pieces the same way as the
    // request's own rows.
    std::vector<KeyValue> ownQuery;
    bool hasHost = false, hasPath = false;
};

// "{{base.url}}.x.com" gives "{{base.url}}", "x" and "com". A placeholder that is never closed
// keeps the rest of the host in one segment.
std::vector<std::string_view> hostSegments(std::string_view host) {
    // Dots inside {{placeholders}} do not split, as in Postman.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host.compare(i, 2, "{{") == 0) {
            ++depth;
            // Steps over the second brace, so that it isn't read again as the start of another
            // pair.
            ++i;
        } else if (host.compare(i, 2, "}}") == 0 && depth > 0) {
            --depth;
            ++i;
        } else if (host[i] == '.' && depth == 0) {
            out.push_back(host.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(host.substr(start));
    return out;
}

// Peels the URL from the outside in: fragment, query, scheme, port, host, path. The order matters,
// since a "?" after "#" belongs to the fragment, and a "/" or "://" inside the query must not be
// taken for path or scheme.
URLParts urlParts(std::string_view url) {
    URLParts parts;
    if (auto at = url.find('#'); at != std::string_view::npos) {
        parts.hash = url.substr(at + 1);
        url = url.substr(0, at);
    }
    if (auto at = url.find('?'); at != std::string_view::npos) {
        auto pieces = url.substr(at + 1);
        url = url.substr(0, at);
        for (auto piece : text::split(pieces, '&')) {
            if (piece.empty()) continue;
            auto eq = piece.find('=');
            KeyValue kv;
            // Without "=", `eq` is npos and the whole piece becomes the key. Only the first "="
            // splits: "a=b=c" gives key "a" and value "b=c".
            kv.key = std::string(piece.substr(0, eq));
            if (eq != std::string_view::npos) kv.value = std::string(piece.substr(eq + 1));
            parts.ownQuery.push_back(std::move(kv));
        }
    }
    auto schemeAt = url.find("://");
    bool hasScheme = schemeAt != std::string_view::npos && schemeAt > 0 &&
        url.substr(0, schemeAt).find_first_of("/{}?") == std::string_view::npos;
    if (hasScheme) {
        parts.protocol = url.substr(0, schemeAt);
        url = url.substr(schemeAt + 3);
    }
    auto slash = url.find('/');
    auto authority = url.substr(0, slash);
    if (hasScheme) {
        auto colon = authority.rfind(':');
        // Only digits after the last colon count as a port. "[::1]:8080" gives port 8080, while
        // "[::1]" and "{{host}}:{{port}}" stay whole in the host.
        if (colon != std::string_view::npos && colon + 1 < authority.size() &&
            authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
            parts.port = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
        }
    }
    if (!authority.empty()) {
        parts.hasHost = true;
        parts.host = hostSegments(authority);
    }
    if (slash != std::string_view::npos) {
        parts.hasPath = true;
        for (auto segment : text::split(url.substr(slash + 1), '/')) parts.path.push_back(segment);
    }
    return parts;
}

void stringArray(Writer& w, const std::vector<std::string_view>& list) {
    w.beginArray();
    for (auto s : list) text(w, s);
    w.endArray();
}

// "query" and "raw" differ on purpose: the array lists every row, with disabled ones marked, while
// "raw" holds just the rows that queryString lets through.
void urlObject(Writer& w, const APIRequest& request) {
    auto parts = urlParts(request.url);
    w.beginObject();
    if (parts.hash) member(w, "hash", *parts.hash);
    if (parts.hasHost) {
        w.key("host");
        stringArray(w, parts.host);
    }
    if (parts.hasPath) {
        w.key("path");
        stringArray(w, parts.path);
    }
    if (parts.port) member(w, "port", *parts.port);
    if (parts.protocol) member(w, "protocol", *parts.protocol);
    if (!parts.ownQuery.empty() || !request.query.empty()) {
        w.key("query");
        w.beginArray();
        for (const auto& kv : parts.ownQuery) row(w, kv);
        for (const auto& kv : request.query) row(w, kv);
        w.endArray();
    }
    // The query text goes before a "#fragment", which stays last.
    std::string_view url = request.url;
    // Without a fragment, find gives npos; min turns that into the length, so the later
    // substr(fragment) yields an empty view instead of throwing.
    auto fragment = std::min(url.find('#'), url.size());
    std::string raw(url.substr(0, fragment));
    raw += queryString(request);
    raw += url.substr(fragment);
    member(w, "raw", raw);
    w.endObject();
}

// Auth is omitted when inherited, as are an empty body and empty notes. The header array is always
// written, even with no rows.
void requestObject(Writer& w, const APIRequest& request) {
    w.beginObject();
    if (hasAuthObject(request.auth)) {
        w.key("auth");
        authObject(w, request.auth);
    }
    if (request.body.kind != BodyKind::none) {
        w.key("body");
        bodyObject(w, request.body);
    }
    if (!request.notes.empty()) member(w, "description", request.notes);
    w.key("header");
    rows(w, request.headers);
    member(w, "method", rawValue(request.method));
    w.key("url");
    urlObject(w, request);
    w.endObject();
}

// Recurses once per folder level, keeping the order of the children. An entry that isn't a folder
// must hold a request, since the pointer is dereferenced unchecked.
void item(Writer& w, const CollectionItem& entry) {
    w.beginObject();
    if (const Folder* folder = entry.folder()) {
        w.key("item");
        w.beginArray();
        for (const auto& child : folder->items) item(w, child);
        w.endArray();
        member(w, "name", folder->name);
    } else {
        const APIRequest& request = *entry.request();
        member(w, "name", request.name);
        w.key("request");
        requestObject(w, request);
    }
    w.endObject();
}

} // namespace

// Returns the text to append to the stored URL, separator included, or an empty string when no row
// is enabled and named. Keys and values are joined as they stand, without percent-encoding.
std::string queryString(const APIRequest& request) {
    std::string out;
    for (const auto& kv : request.query) {
        if (!kv.enabled || kv.key.empty()) continue;
        if (!out.empty()) out += '&';
        out += kv.key;
        out += '=';
        out += kv.value;
    }
    if (out.empty()) return out;
    // A stored URL that already has a query continues it; a "?" in the fragment starts none.
    std::string_view url = request.url;
    url = url.substr(0, url.find('#'));
    // For a row x=1, the URL "/a" gives "?x=1", "/a?" gives "x=1" and "/a?b=2" gives "&x=1". Past
    // this line the URL contains a "?", so back() never meets an empty view.
    if (url.find('?') == std::string_view::npos) return "?" + out;
    if (url.back() == '?' || url.back() == '&') return out;
    return "&" + out;
}

// The result is the bare array of attributes, without the object and "type" that exportAuth puts
// around it.
JSON exportOAuth2(const OAuth2Config& config) {
    Writer w;
    oauth2List(w, config);
    return JSON::parse(w.take());
}

// Nothing for inherited auth, so a caller can tell it from kind none, which comes back as a
// "noauth" object.
std::optional<JSON> exportAuth(const Auth& auth) {
    if (!hasAuthObject(auth)) return std::nullopt;
    Writer w;
    authObject(w, auth);
    return JSON::parse(w.take());
}

JSON exportItem(const CollectionItem& entry) {
    Writer w;
    item(w, entry);
    return JSON::parse(w.take());
}

// Unlike a request's notes, the collection's are written even when empty. The text is returned
// straight from the writer, without being parsed again.
std::string exportCollection(const APICollection& collection) {
    Writer w;
    w.beginObject();
    if (hasAuthObject(collection.auth)) {
        w.key("auth");
        authObject(w, collection.auth);
    }
    w.key("info");
    w.beginObject();
    member(w, "_postman_id", collection.id.lowercaseString());
    member(w, "description", collection.notes);
    member(w, "name", collection.name);
    member(w, "schema", schemaV21);
    w.endObject();
    w.key("item");
    w.beginArray();
    for (const auto& entry : collection.items) item(w, entry);
    w.endArray();
    w.key("variable");
    rows(w, collection.effectiveVariables());
    w.endObject();
    return w.take();
}

} // namespace dovremark::PostmanFormat
