// Postman collection (v2.0 and v2.1) and environment import.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "Interchange/PostmanFormat.h"
#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"

namespace dovremark::PostmanFormat {

using LooseJSON::Value;
using OptionalValue = std::optional<Value>;

// Turns the bytes of a Postman file into model values. importFile parses them, tells a collection
// from an environment by the shape of the root, and hands the root to collection() or
// environment(). A collection is built top down: items() and appendItems() call each other for
// nested folders, and request() fills in URL, query, headers, body and auth through the smaller
// readers. No state is shared between calls. The order matters in two places: importFile's shape
// check must precede the builders, which dereference what it tested, and headers are read before
// the body, whose kind may depend on them.
ImportError ImportError::notACollection() {
    return ImportError(Kind::notACollection, "This file isn't a Postman collection (v2.x) or environment.");
}

// Row values and auth attributes go through here, so a number or an object survives as text.
// Readers that call string() directly, as for keys and names, treat such a value as absent
// instead.
std::string stringValue(const OptionalValue& value) {
    if (!value) return {};
    switch (value->type()) {
    case LooseJSON::Type::null: return {};
    case LooseJSON::Type::string: return std::string(*value->string());
    case LooseJSON::Type::boolean: return *value->boolean() ? "1" : "0";
    case LooseJSON::Type::number: {
        std::string out;
        LooseJSON::appendNumber(out, *value);
        return out;
    }
    case LooseJSON::Type::array:
    case LooseJSON::Type::object: return value->compact();
    }
    return {};
}

OptionalValue rawParam(const OptionalValue& container, std::string_view key) {
    if (!container) return std::nullopt;
    // In the v2.0 form the attribute is a direct member, so its value is returned with its own
    // type, which may be an array or object.
    if (container->isObject()) return container->member(key);
    if (!container->isArray()) return std::nullopt;
    OptionalValue found;
    // Kept apart from `found` because the first matching entry may have no "value". The result is
    // then absent, and a later entry with the same key must not replace it.
    bool done = false;
    container->forEach([&](const Value& entry) {
        if (done || !entry.isObject()) return;
        if (entry.text("key") == key) {
            found = entry.member("value");
            done = true;
        }
    });
    return found;
}

namespace {

// One row object: a text "key", the text of "value", disabled only by "disabled": true.
constexpr std::array<std::string_view, 3> rowKeys{"key", "value", "disabled"};

// An entry with an empty text key still makes a row; only a missing or non-text key drops it.
std::optional<KeyValue> row(const Value& entry) {
    auto [keyValue, value, disabled] = entry.members(rowKeys);
    auto key = keyValue ? keyValue->string() : std::nullopt;
    if (!key) return std::nullopt;
    bool enabled = !(disabled && disabled->boolean() == true);
    return KeyValue{UUID::random(), std::string(*key), stringValue(value), enabled};
}

// File order and duplicate keys are preserved. Dropped entries leave no gap, so the reserved size
// is only an upper bound.
KeyValues rows(const Value& array) {
    std::vector<KeyValue> out;
    out.reserve(array.size());
    array.forEach([&](const Value& entry) {
        if (auto kv = row(entry)) out.push_back(std::move(*kv));
    });
    return KeyValues(std::move(out));
}

// Extra parameters of the OAuth 2 settings: entries with a non-empty text "key".
KeyValues parameterRows(const OptionalValue& value) {
    std::vector<KeyValue> out;
    if (!value || !value->isArray()) return {};
    value->forEach([&](const Value& entry) {
        if (!entry.isObject()) return;
        auto key = entry.text("key");
        if (!key || key->empty()) return;
        // These entries carry "enabled", not the "disabled" that row() reads. A missing or
        // non-boolean flag means enabled.
        auto enabled = entry.member("enabled");
        out.push_back(KeyValue{UUID::random(), std::string(*key), stringValue(entry.member("value")),
            enabled && enabled->isBoolean() ? *enabled->boolean() : true});
    });
    return KeyValues(std::move(out));
}

// The text of a file field's "src": a text, or the first text of an array of them.
std::string fileSource(const OptionalValue& src) {
    if (src && src->isArray()) {
        std::string first;
        // A separate flag, not a test for empty text, so that an empty first text still counts as
        // the first. [null, "a.txt", "b.txt"] gives "a.txt", and an array without texts gives the
        // empty text.
        bool found = false;
        src->forEach([&](const Value& e) {
            if (!found && e.isString()) {
                first = std::string(*e.string());
                found = true;
            }
        });
        return first;
    }
    return stringValue(src);
}

// Builds the JSON text of a GraphQL request body, an object with "query" and "variables". A
// missing query is written as an empty text and missing variables as an empty object, so both
// members are present.
std::string graphQLText(const OptionalValue& graphql) {
    OptionalValue query, variables;
    if (graphql && graphql->isObject()) {
        query = graphql->member("query");
        variables = graphql->member("variables");
    }
    // Variables written as JSON text (as Postman stores them) are embedded as the object.
    std::optional<LooseJSON::Document> parsedVariables;
    // Only text that parses to an object is replaced. Text such as "[1]", or text that isn't JSON,
    // stays a string and is written quoted. The parsed document is declared outside this block so
    // that it still exists when `variables` is written below.
    if (variables && variables->isString()) {
        try {
            parsedVariables.emplace(*variables->string());
            if (parsedVariables->root().isObject()) variables = parsedVariables->root();
        } catch (const LooseJSON::ParseError&) {
        }
    }
    try {
        StoreJSON::Writer w;
        w.beginObject();
        w.key("query");
        if (query) LooseJSON::write(w, *query);
        else w.string("");
        w.key("variables");
        if (variables) LooseJSON::write(w, *variables);
        else {
            w.beginObject();
            w.endObject();
        }
        w.endObject();
        return w.take();
    } catch (const StoreJSON::EncodingError&) {
        // Text the writer can't encode costs this request its body, not the whole import.
        return {};
    }
}

// The value of a header named Content-Type (any case), lower-cased; empty when there is none.
std::string contentTypeOf(const KeyValues& headers) {
    // The first matching row decides, whether it is enabled or not.
    for (const auto& h : headers) {
        if (text::equalIgnoringCase(h.key, "Content-Type")) return text::lowercased(h.value);
    }
    return {};
}

// Either source is enough, and JSON is tested before XML: language "xml" with a Content-Type of
// application/json gives json. The substring search also accepts types such as
// application/problem+json.
BodyKind rawKind(const OptionalValue& options, const KeyValues& headers) {
    std::optional<std::string_view> language;
    if (options && options->isObject()) {
        if (auto raw = options->object("raw")) language = raw->text("language");
    }
    std::string type = contentTypeOf(headers);
    if (language == "json" || type.find("json") != std::string::npos) return BodyKind::json;
    if (language == "xml" || type.find("xml") != std::string::npos) return BodyKind::xml;
    return BodyKind::text;
}

// The order is part of the contract: request() unpacks the members by position, so a key added or
// moved here needs the same change in its structured binding.
constexpr std::array<std::string_view, 6> requestKeys{"method", "description", "url", "header", "body", "auth"};
// Unpacked by position in request() as well, where "auth" arrives as `credentials`.
constexpr std::array<std::string_view, 8> urlKeys{"raw", "query", "protocol", "auth", "host", "port", "path", "hash"};

// "raw" without its query: the text before the first "?", then the "#fragment" when there is
// one (a "?" inside the fragment starts no query).
std::string urlWithoutQuery(std::string_view raw) {
    // Both searches are clamped, because substr() throws for a start of npos. With no "#", `hash`
    // is the text's length and the fragment is empty; with no "?" before it, `question` equals
    // `hash` and the text comes back unchanged. For "/p?a=1#s?x", `question` is 2 and `hash` is 6,
    // which gives "/p#s?x".
    const auto hash = std::min(raw.find('#'), raw.size());
    const auto question = std::min(raw.substr(0, hash).find('?'), hash);
    std::string out(raw.substr(0, question));
    out += raw.substr(hash);
    return out;
}

// A host label or a path segment: a text, a number's decimal text, the "value" text of a
// segment object ({"type": "string", "value": ...}); anything else gives the empty text.
std::string segmentText(const Value& segment) {
    if (auto t = segment.string()) return std::string(*t);
    if (segment.isNumber()) return stringValue(segment);
    if (auto value = segment.text("value")) return std::string(*value);
    return {};
}

// The separator depends on position, not on whether the text so far is empty, so an unreadable
// element keeps its place: "a", null, "b" joined with "/" gives "a//b".
std::string joined(const Value& array, char separator) {
    std::string out;
    bool first = true;
    array.forEach([&](const Value& e) {
        if (!first) out += separator;
        first = false;
        out += segmentText(e);
    });
    return out;
}

// The URL of a URL object without "raw", put together from its parts as the postman-collection
// SDK writes a URL as text: protocol and "://", user and password with "@", host (labels joined
// by "."), ":" and the port, the path after a "/" (segments joined by "/"), "#" and the hash.
// The query stays in the rows. Path variables (":id") are kept as written, as in "raw".
std::string urlFromParts(const OptionalValue& protocol, const OptionalValue& credentials, const OptionalValue& host,
    const OptionalValue& port, const OptionalValue& path, const OptionalValue& hash) {
    // Each part brings its own punctuation, so an absent part leaves no stray separator. Host
    // ["a", "b"], port 81 and path ["x", "y"] without a protocol give "a.b:81/x/y".
    std::string out;
    if (auto p = protocol ? protocol->string() : std::nullopt; p && !p->empty()) {
        out += *p;
        // A protocol that already ends in "://" must not get it twice.
        if (!p->ends_with("://")) out += "://";
    }
    if (credentials && credentials->isObject()) {
        auto user = credentials->text("user");
        auto password = credentials->text("password");
        if (user) out += *user;
        if (password) {
            out += ':';
            out += *password;
        }
        // One "@" closes the credentials when either half is present: a user alone gives "u@", a
        // password alone ":p@". Both are copied as written, without percent-encoding.
        if (user || password) out += '@';
    }
    if (host) {
        if (host->isArray()) out += joined(*host, '.');
        else if (auto t = host->string()) out += *t;
    }
    // The port may be a JSON text or a number; stringValue gives the same digits for "81" and 81.
    if (port && (port->isString() || port->isNumber())) {
        out += ':';
        out += stringValue(port);
    }
    if (path) {
        if (path->isArray()) {
            out += '/';
            out += joined(*path, '/');
        } else if (auto t = path->string(); t && !t->empty()) {
            // A leading "/" is the separator written here.
            if (t->front() == '/') t->remove_prefix(1);
            out += '/';
            out += *t;
        }
    }
    if (auto h = hash ? hash->string() : std::nullopt) {
        out += '#';
        out += *h;
    }
    return out;
}

APIRequest request(const Value& value, std::string name) {
    APIRequest r;
    r.id = UUID::random();
    r.name = std::move(name);
    // The short form of a request is just its URL. Query rows come from the text, and everything
    // else keeps APIRequest's defaults.
    if (auto url = value.string()) {
        applyURL(*url, r, true);
        return r;
    }
    // A value that is neither text nor object still yields a request with its name and a new id,
    // so the item is not lost from its folder.
    if (!value.isObject()) return r;
    auto [method, description, url, headers, bodyValue, authValue] = value.members(requestKeys);
    if (auto methodName = method ? method->string() : std::nullopt) {
        // Upper-cased first so that "post" matches. A text HTTPMethod doesn't know becomes GET,
        // while a missing or non-text method leaves the model's default.
        r.method = fromRawValue<HTTPMethod>(text::uppercased(*methodName)).value_or(HTTPMethod::get);
    }
    if (description) {
        // A description is either plain text or an object whose "content" holds the text.
        if (auto textValue = description->string()) r.notes = std::string(*textValue);
        else if (auto content = description->text("content")) r.notes = std::string(*content);
    }
    if (url) {
        if (auto textValue = url->string()) {
            applyURL(*textValue, r, true);
        } else if (url->isObject()) {
            auto [raw, query, protocol, credentials, host, port, path, hash] = url->members(urlKeys);
            // The query is cut from "raw" because the rows come from "query", which can also hold
            // disabled ones. Left in the URL, the parameters would appear twice once queryString()
            // adds the enabled rows.
            if (auto rawText = raw ? raw->string() : std::nullopt) r.url = urlWithoutQuery(*rawText);
            else r.url = urlFromParts(protocol, credentials, host, port, path, hash);
            if (query && query->isArray()) r.query = rows(*query);
        }
    }
    if (headers && headers->isArray()) r.headers = rows(*headers);
    // Must follow the headers: body() looks for a Content-Type among these rows.
    if (bodyValue && bodyValue->isObject()) r.body = body(*bodyValue, r.headers);
    if (authValue && authValue->isObject()) r.auth = auth(*authValue);
    return r;
}

// Unpacked by position in appendItems().
constexpr std::array<std::string_view, 3> itemKeys{"name", "item", "request"};

void appendItems(std::vector<CollectionItem>& out, const Value& array) {
    array.forEach([&](const Value& entry) {
        auto [nameValue, children, requestValue] = entry.members(itemKeys);
        if (!entry.isObject()) return;
        std::string name(nameValue ? nameValue->string().value_or("Untitled") : "Untitled");
        // An "item" array makes a folder even when it is empty or a "request" stands beside it. An
        // object with neither an "item" array nor a "request" is dropped.
        if (children && children->isArray()) {
            // The recursion is as deep as the folders are nested, which the parser's nesting limit
            // bounds.
            out.emplace_back(Folder{UUID::random(), std::move(name), items(*children)});
        } else if (requestValue) {
            out.emplace_back(request(*requestValue, std::move(name)));
        }
    });
}

APICollection collection(const Value& root) {
    APICollection c;
    c.id = UUID::random();
    // Dereferenced below without a test: importFile calls this only after finding "info" to be an
    // object.
    auto info = root.object("info");
    c.name = std::string(info->text("name").value_or("Imported Collection"));
    c.notes = std::string(info->text("description").value_or(""));
    if (auto list = root.array("item")) c.items = items(*list);
    if (auto list = root.array("variable")) c.variables = variables(*list);
    // The first match in file order wins, not the first of the three names: "host" listed before
    // "baseUrl" supplies the base URL. The variable also stays in the list.
    for (const auto& v : c.variables) {
        if (v.key == "baseUrl" || v.key == "base_url" || v.key == "host") {
            c.baseURL = v.value;
            break;
        }
    }
    // Without an auth object the collection is set to none explicitly, whereas request() leaves
    // the model's default in place.
    if (auto authValue = root.object("auth")) c.auth = auth(*authValue);
    else c.auth = Auth::none();
    return c;
}

APIEnvironment environment(const Value& root) {
    APIEnvironment e;
    e.id = UUID::random();
    e.name = std::string(root.text("name").value_or("Imported Environment"));
    std::vector<KeyValue> list;
    // Relies on importFile having found "values" to be an array.
    root.array("values")->forEach([&](const Value& entry) {
        if (!entry.isObject()) return;
        auto key = entry.text("key");
        if (!key) return;
        // Environment entries are switched by "enabled", so rows() can't read them. Anything but a
        // boolean counts as enabled.
        auto enabled = entry.member("enabled");
        list.push_back(KeyValue{UUID::random(), std::string(*key), stringValue(entry.member("value")),
            enabled && enabled->isBoolean() ? *enabled->boolean() : true});
    });
    e.variables = KeyValues(std::move(list));
    return e;
}

} // namespace

CollectionItems items(const Value& array) {
    std::vector<CollectionItem> out;
    out.reserve(array.size());
    appendItems(out, array);
    return CollectionItems(std::move(out));
}

KeyValues variables(const Value& array) { return rows(array); }

KeyValues formRows(const OptionalValue& value) {
    std::vector<KeyValue> out;
    if (!value || !value->isArray()) return {};
    static constexpr std::array<std::string_view, 5> keys{"key", "type", "src", "value", "disabled"};
    value->forEach([&](const Value& entry) {
        auto [keyValue, type, src, fieldValue, disabled] = entry.members(keys);
        auto key = keyValue ? keyValue->string() : std::nullopt;
        if (!key) return;
        // A file field is stored as "@" and its path: type "file" with src ["a.txt"] gives the
        // value "@a.txt". Its "value" member is ignored.
        bool file = type && type->string() == "file";
        std::string v = file ? "@" + fileSource(src) : stringValue(fieldValue);
        out.push_back(KeyValue{UUID::random(), std::string(*key), std::move(v),
            !(disabled && disabled->boolean() == true)});
    });
    return KeyValues(std::move(out));
}

RequestBody body(const Value& object, const KeyValues& headers) {
    static constexpr std::array<std::string_view, 6> keys{"mode", "raw", "options", "urlencoded", "formdata", "graphql"};
    auto [modeValue, raw, options, urlencoded, formdata, graphql] = object.members(keys);
    RequestBody b;
    // A missing or non-text mode is read as raw. A mode that matches no branch below leaves
    // RequestBody's defaults.
    std::string_view mode = modeValue ? modeValue->string().value_or("raw") : "raw";
    if (mode == "raw") {
        b.kind = rawKind(options, headers);
        b.raw = std::string(raw ? raw->string().value_or("") : "");
    } else if (mode == "urlencoded") {
        b.kind = BodyKind::formURLEncoded;
        b.form = formRows(urlencoded);
    } else if (mode == "formdata") {
        b.kind = BodyKind::multipart;
        b.form = formRows(formdata);
    } else if (mode == "graphql") {
        // A GraphQL body is kept as ordinary JSON text, with the query and variables already
        // combined.
        b.kind = BodyKind::json;
        b.raw = graphQLText(graphql);
    }
    return b;
}

Auth auth(const Value& object) {
    // Returned as is for a missing type and for a type no branch below handles.
    Auth a = Auth::requestDefault();
    auto type = object.text("type");
    if (!type) return a;
    // The attributes sit under a member named after the type itself: type "bearer" is looked up in
    // "bearer". A missing attribute gives the empty text.
    auto attribute = [&](std::string_view name) { return stringValue(rawParam(object.member(*type), name)); };
    if (*type == "bearer") {
        a.kind = AuthKind::bearer;
        a.token = attribute("token");
    } else if (*type == "basic") {
        a.kind = AuthKind::basic;
        a.username = attribute("username");
        a.password = attribute("password");
    } else if (*type == "apikey") {
        a.kind = AuthKind::apiKey;
        a.apiKeyName = attribute("key");
        a.apiKeyValue = attribute("value");
        a.apiKeyIn = attribute("in") == "query" ? APIKeyLocation::query : APIKeyLocation::header;
    } else if (*type == "oauth2") {
        a.kind = AuthKind::oauth2;
        a.oauth2 = oauth2(object.member("oauth2"));
    } else if (*type == "noauth") {
        a = Auth::none();
    }
    return a;
}

OAuth2Config oauth2(const OptionalValue& attributes) {
    auto text = [&](std::string_view name) { return stringValue(rawParam(attributes, name)); };
    OAuth2Config c;
    // When present, this entry takes precedence over "grant_type", which alone can't name every
    // grant the model has.
    const std::string dovremarkGrant = text("dovremark_grant");
    const std::string grantType = text("grant_type");
    const std::string& grant = dovremarkGrant.empty() ? grantType : dovremarkGrant;
    c.usePKCE = true;
    if (grant == "client_credentials" || grant == "clientCredentials") {
        c.grant = OAuth2Grant::clientCredentials;
    } else if (grant == "password_credentials" || grant == "password") {
        c.grant = OAuth2Grant::password;
    } else if (grant == "deviceCode") {
        c.grant = OAuth2Grant::deviceCode;
    } else if (grant == "refreshToken") {
        c.grant = OAuth2Grant::refreshToken;
    } else {
        // Any other grant, also a missing one, ends here with PKCE on unless it is exactly
        // "authorization_code". With dovremark_grant "authorizationCode" and grant_type
        // "authorization_code", this rule first gives true, and the check of grant_type then
        // corrects it to false.
        c.grant = OAuth2Grant::authorizationCode;
        c.usePKCE = grant != "authorization_code";
        // Our own files name the grant exactly; "grant_type" then carries the PKCE setting.
        if (!dovremarkGrant.empty()) c.usePKCE = grantType != "authorization_code";
    }
    c.authURL = text("authUrl");
    c.tokenURL = text("accessTokenUrl");
    c.deviceAuthURL = text("dovremark_deviceAuthUrl");
    c.clientID = text("clientId");
    c.clientSecret = text("clientSecret");
    c.scope = text("scope");
    c.redirectURI = text("redirect_uri");
    c.clientAuth = text("client_authentication") == "body" ? OAuth2ClientAuth::body : OAuth2ClientAuth::basicHeader;
    c.username = text("username");
    c.password = text("password");
    c.refreshToken = text("dovremark_refreshToken");
    // Passed on as a value, not through text(), because parameterRows needs the array itself and
    // not its JSON text.
    c.authParams = parameterRows(rawParam(attributes, "authRequestParams"));
    c.tokenParams = parameterRows(rawParam(attributes, "tokenRequestParams"));
    c.placement = text("addTokenTo") == "queryParams" ? OAuth2TokenPlacement::query : OAuth2TokenPlacement::header;
    // Assigned only when present, so that an absent prefix keeps OAuth2Config's default while an
    // empty one is taken as given.
    if (auto prefix = rawParam(attributes, "headerPrefix")) c.headerPrefix = stringValue(prefix);
    std::string queryParam = text("dovremark_queryParam");
    c.queryParamName = queryParam.empty() ? "access_token" : queryParam;
    c.useIDToken = text("tokenType") == "id_token";
    return c;
}

void applyURL(std::string_view url, APIRequest& request, bool keepQueryRows) {
    auto question = url.find('?');
    // Without a "?" the existing query rows stay as they are, even with keepQueryRows.
    if (question == std::string_view::npos) {
        request.url = std::string(url);
        return;
    }
    request.url = std::string(url.substr(0, question));
    if (!keepQueryRows) return;
    std::vector<KeyValue> query;
    for (auto piece : text::split(url.substr(question + 1), '&')) {
        // Skips the gaps of "a=1&&b=2", which gives two rows.
        if (piece.empty()) continue;
        // Split once at the first "=": "a=" has an empty value, and a piece that begins with "="
        // has the rest as its key ("=z=w" the key z=w) and an empty value.
        std::string_view key = piece, value;
        if (piece.front() == '=') {
            key = piece.substr(1);
        } else if (auto eq = piece.find('='); eq != std::string_view::npos) {
            // Only the first "=" splits: "a=b=c" gives key a and value "b=c". A piece without "="
            // is a key with an empty value. Nothing is percent-decoded.
            key = piece.substr(0, eq);
            value = piece.substr(eq + 1);
        }
        query.push_back(KeyValue{UUID::random(), std::string(key), std::string(value), true});
    }
    // Replaces the rows even when no piece was usable, so a text ending in a bare "?" clears them.
    request.query = KeyValues(std::move(query));
}

Imported importFile(std::string_view bytes) {
    LooseJSON::Document document(bytes);
    Value root = document.root();
    if (!root.isObject()) throw ImportError::notACollection();
    // Only the presence of "item" is tested; collection() reads it if it is an array and otherwise
    // leaves the collection without items.
    if (root.object("info") && root.has("item")) return collection(root);
    if (root.array("values") && root.has("name")) return environment(root);
    throw ImportError::notACollection();
}

} // namespace dovremark::PostmanFormat
