/*
 * Turns an API collection into the JSON text of a Postman collection. The work goes top down: the
 * collection export walks the item tree recursively, each request becomes an object with its
 * method, headers, URL, body and auth, and the finished tree is dumped once at the end. Nothing is
 * shared between calls; the helpers return JSON values, except the URL splitter, which fills the
 * objects it is handed. A request's URL is written twice, as one display string and as split
 * parts, so a change to how queries are joined usually concerns both.
 */
#include "DovremarkCore/PostmanFormat.h"

namespace dovremark::PostmanFormat {

using JSON = nlohmann::json;

namespace {

// Postman stores the opposite flag, so an enabled row is written with "disabled": false.
JSON rowObject(const KeyValue& row) {
    return JSON{{"key", row.key}, {"value", row.value}, {"disabled", !row.enabled}};
}

JSON rowArray(const std::vector<KeyValue>& rows) {
    JSON out = JSON::array();
    for (const auto& row : rows) out.push_back(rowObject(row));
    return out;
}

JSON attribute(std::string_view key, std::string_view value) {
    return JSON{{"key", key}, {"value", value}, {"type", "string"}};
}

// Several grants share one Postman name: deviceCode is written like authorization code with PKCE,
// and refreshToken like client credentials. The result alone therefore can't be turned back into
// the grant; exportOAuth2 writes the exact one beside it.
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

// Unlike rowObject, these rows carry "enabled" uninverted, and rows without a key are dropped.
JSON paramRows(const KeyValues& rows, std::string_view sendAs) {
    JSON out = JSON::array();
    for (const auto& row : rows) {
        if (row.key.empty()) continue;
        out.push_back(JSON{{"key", row.key}, {"value", row.value}, {"enabled", row.enabled}, {"send_as", sendAs}});
    }
    return out;
}

// Gives a null JSON value for BodyKind::none; requestObject checks the kind first, so that no null
// "body" is written.
JSON bodyObject(const RequestBody& body) {
    switch (body.kind) {
    case BodyKind::json:
    case BodyKind::text:
    case BodyKind::xml: {
        std::string_view language = body.kind == BodyKind::json ? "json" : body.kind == BodyKind::text ? "text" : "xml";
        return JSON{{"mode", "raw"}, {"raw", body.raw}, {"options", {{"raw", {{"language", language}}}}}};
    }
    case BodyKind::formURLEncoded:
        return JSON{{"mode", "urlencoded"}, {"urlencoded", rowArray(body.form)}};
    case BodyKind::multipart: {
        JSON rows = JSON::array();
        for (const auto& row : body.form) {
            // A leading "@" marks a file row: "@/tmp/a.png" is written with src "/tmp/a.png". Any
            // other value, the empty one included, is a text row.
            if (!row.value.empty() && row.value[0] == '@') {
                rows.push_back(JSON{{"key", row.key}, {"type", "file"}, {"src", row.value.substr(1)},
                    {"disabled", !row.enabled}});
            } else {
                rows.push_back(JSON{{"key", row.key}, {"value", row.value}, {"type", "text"},
                    {"disabled", !row.enabled}});
            }
        }
        return JSON{{"mode", "formdata"}, {"formdata", rows}};
    }
    case BodyKind::none: break;
    }
    return JSON();
}

// Splits a host at the dots that stand outside {{placeholders}}, as Postman does.
JSON hostSegments(std::string_view host) {
    // "{{a.b}}.example.com" gives "{{a.b}}", "example", "com". Empty segments are kept, so "a..b"
    // gives three. After a "{{" that is never closed, the rest stays in one segment.
    JSON out = JSON::array();
    std::string segment;
    int depth = 0;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host.compare(i, 2, "{{") == 0) {
            ++depth;
            segment += "{{";
            // Both braces are consumed here, so the second one can't start another match.
            ++i;
        } else if (host.compare(i, 2, "}}") == 0 && depth > 0) {
            --depth;
            segment += "}}";
            ++i;
        } else if (host[i] == '.' && depth == 0) {
            out.push_back(segment);
            segment.clear();
        } else {
            segment += host[i];
        }
    }
    out.push_back(segment);
    return out;
}

// The structured parts of a stored URL (protocol, host, port, path, hash) that Postman's own
// runners send from; "raw" alone is only for display there. Query pieces written in the
// stored URL are returned as enabled rows, ahead of the request's query rows.
void addURLParts(JSON& url, std::string_view text, JSON& query) {
    // The fragment is cut off before the query is looked for, because a "?" behind "#" belongs to
    // the fragment.
    auto hashAt = text.find('#');
    if (hashAt != std::string_view::npos) {
        url["hash"] = std::string(text.substr(hashAt + 1));
        text = text.substr(0, hashAt);
    }
    auto questionAt = text.find('?');
    if (questionAt != std::string_view::npos) {
        auto pieces = text.substr(questionAt + 1);
        text = text.substr(0, questionAt);
        std::size_t start = 0;
        // The last piece sets end to the size and start to one past it, which ends the loop. With
        // a trailing "&" one more round runs on an empty piece, which is skipped.
        while (start <= pieces.size()) {
            auto end = pieces.find('&', start);
            if (end == std::string_view::npos) end = pieces.size();
            auto piece = pieces.substr(start, end - start);
            start = end + 1;
            if (piece.empty()) continue;
            auto eq = piece.find('=');
            KeyValue row;
            // Split at the first "=" only: "a=b=c" gives key "a" and value "b=c". Without "=", eq
            // is npos and the whole piece becomes the key.
            row.key = std::string(piece.substr(0, eq));
            row.value = eq == std::string_view::npos ? std::string() : std::string(piece.substr(eq + 1));
            query.push_back(rowObject(row));
        }
    }
    auto schemeAt = text.find("://");
    bool hasScheme = schemeAt != std::string_view::npos && schemeAt > 0 &&
        text.substr(0, schemeAt).find_first_of("/{}?") == std::string_view::npos;
    if (hasScheme) {
        url["protocol"] = std::string(text.substr(0, schemeAt));
        text = text.substr(schemeAt + 3);
    }
    auto slash = text.find('/');
    auto authority = text.substr(0, slash);
    if (hasScheme) {
        auto colon = authority.rfind(':');
        // Only digits up to the end count as a port. "[::1]" and "{{host}}:{{port}}" therefore
        // stay whole, and "[::1]:8080" loses just its last part.
        if (colon != std::string_view::npos && colon + 1 < authority.size() &&
            authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
            url["port"] = std::string(authority.substr(colon + 1));
            authority = authority.substr(0, colon);
        }
    }
    if (!authority.empty()) url["host"] = hostSegments(authority);
    // Without a slash no "path" is written. A trailing slash survives as an empty last segment:
    // "/a/" gives "a" and "".
    if (slash != std::string_view::npos) {
        JSON path = JSON::array();
        auto rest = text.substr(slash + 1);
        std::size_t start = 0;
        while (true) {
            auto end = rest.find('/', start);
            path.push_back(std::string(rest.substr(start, end == std::string_view::npos ? end : end - start)));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        url["path"] = path;
    }
}

// "raw" holds only the enabled query rows, while the "query" array also keeps the disabled ones
// with their flag.
JSON requestObject(const APIRequest& request) {
    JSON url{{"raw", request.url + queryString(request)}};
    JSON query = JSON::array();
    addURLParts(url, request.url, query);
    for (const auto& row : request.query) query.push_back(rowObject(row));
    if (!query.empty()) url["query"] = query;
    JSON out{{"method", rawValue(request.method)}, {"header", rowArray(request.headers)}, {"url", url}};
    if (!request.notes.empty()) out["description"] = request.notes;
    if (auto auth = exportAuth(request.auth)) out["auth"] = *auth;
    if (request.body.kind != BodyKind::none) out["body"] = bodyObject(request.body);
    return out;
}

} // namespace

// Keys and values are joined as stored, without percent-encoding. With rows a=1 and b=2, a URL
// without "?" gets "?a=1&b=2", one ending in "?x=0" gets "&a=1&b=2", and one ending in "?" or "&"
// gets "a=1&b=2".
std::string queryString(const APIRequest& request) {
    std::string out;
    for (const auto& row : request.query) {
        if (!row.enabled || row.key.empty()) continue;
        out += out.empty() ? "" : "&";
        out += row.key;
        out += '=';
        out += row.value;
    }
    if (out.empty()) return out;
    // A stored URL that already has a query continues it.
    const std::string& url = request.url;
    if (url.find('?') == std::string::npos) return "?" + out;
    // back() needs a non-empty string, which the "?" found above guarantees.
    if (url.back() == '?' || url.back() == '&') return out;
    return "&" + out;
}

// Gives a flat list of key, value and type entries. Keys starting with "dovremark_" carry what the
// other keys can't express.
JSON exportOAuth2(const OAuth2Config& c) {
    JSON list = JSON::array();
    list.push_back(attribute("grant_type", grantType(c)));
    // Keeps the exact grant, which grantType may have merged with another.
    list.push_back(attribute("dovremark_grant", rawValue(c.grant)));
    list.push_back(attribute("authUrl", c.authURL));
    list.push_back(attribute("accessTokenUrl", c.tokenURL));
    list.push_back(attribute("clientId", c.clientID));
    list.push_back(attribute("clientSecret", c.clientSecret));
    list.push_back(attribute("scope", c.scope));
    list.push_back(attribute("redirect_uri", c.redirectURI.empty() ? std::string(OAuth2Config::defaultRedirectURI)
                                                                   : c.redirectURI));
    list.push_back(attribute("client_authentication", c.clientAuth == OAuth2ClientAuth::basicHeader ? "header" : "body"));
    list.push_back(attribute("addTokenTo", c.placement == OAuth2TokenPlacement::header ? "header" : "queryParams"));
    list.push_back(attribute("headerPrefix", c.headerPrefix));
    list.push_back(attribute("tokenType", c.useIDToken ? "id_token" : "access_token"));
    list.push_back(attribute("challengeAlgorithm", "S256"));
    if (c.grant == OAuth2Grant::password) {
        list.push_back(attribute("username", c.username));
        list.push_back(attribute("password", c.password));
    }
    // These extras are written only when they say something: a non-empty value, or a query
    // parameter name other than "access_token".
    if (!c.deviceAuthURL.empty()) list.push_back(attribute("dovremark_deviceAuthUrl", c.deviceAuthURL));
    if (!c.refreshToken.empty()) list.push_back(attribute("dovremark_refreshToken", c.refreshToken));
    if (c.queryParamName != "access_token") list.push_back(attribute("dovremark_queryParam", c.queryParamName));
    if (!c.authParams.empty())
        list.push_back(JSON{{"key", "authRequestParams"}, {"value", paramRows(c.authParams, "request_url")}, {"type", "any"}});
    // The value is an array of rows, so the entry can't go through attribute, which writes
    // strings.
    if (!c.tokenParams.empty())
        list.push_back(JSON{{"key", "tokenRequestParams"}, {"value", paramRows(c.tokenParams, "request_body")}, {"type", "any"}});
    return list;
}

// Gives nothing for inherit, so that callers leave "auth" out; none is written explicitly as
// "noauth". The two must stay distinct, or a request that switches auth off would read as
// inheriting it.
std::optional<JSON> exportAuth(const Auth& auth) {
    switch (auth.kind) {
    case AuthKind::inherit: return std::nullopt;
    case AuthKind::none: return JSON{{"type", "noauth"}};
    case AuthKind::bearer: return JSON{{"type", "bearer"}, {"bearer", JSON::array({attribute("token", auth.token)})}};
    case AuthKind::basic:
        return JSON{{"type", "basic"},
            {"basic", JSON::array({attribute("username", auth.username), attribute("password", auth.password)})}};
    case AuthKind::apiKey:
        return JSON{{"type", "apikey"},
            {"apikey", JSON::array({attribute("key", auth.apiKeyName), attribute("value", auth.apiKeyValue),
                           attribute("in", auth.apiKeyIn == APIKeyLocation::query ? "query" : "header")})}};
    case AuthKind::oauth2:
        // Without a stored configuration, the defaults of OAuth2Config are written.
        return JSON{{"type", "oauth2"}, {"oauth2", exportOAuth2(auth.oauth2 ? *auth.oauth2 : OAuth2Config{})}};
    }
    return std::nullopt;
}

// Calls itself for each child, so nesting and order are kept. An item that is not a folder must
// hold a request, since the pointer is dereferenced unchecked.
JSON exportItem(const CollectionItem& item) {
    if (const Folder* folder = item.folder()) {
        JSON items = JSON::array();
        for (const auto& child : folder->items) items.push_back(exportItem(child));
        return JSON{{"name", folder->name}, {"item", items}};
    }
    const APIRequest& request = *item.request();
    return JSON{{"name", request.name}, {"request", requestObject(request)}};
}

std::string exportCollection(const APICollection& collection) {
    JSON items = JSON::array();
    for (const auto& item : collection.items) items.push_back(exportItem(item));
    JSON root{{"info", {{"_postman_id", collection.id.lowercaseString()}, {"name", collection.name},
                           {"description", collection.notes}, {"schema", schemaV21}}},
        {"item", items}, {"variable", rowArray(collection.effectiveVariables())}};
    // For a collection set to inherit, the "auth" key is absent.
    if (auto auth = exportAuth(collection.auth)) root["auth"] = *auth;
    // nlohmann keeps object keys sorted and never escapes "/"; text that is not UTF-8 is repaired.
    return root.dump(2, ' ', false, JSON::error_handler_t::replace);
}

} // namespace dovremark::PostmanFormat
