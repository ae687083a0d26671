#include "Interchange/OpenAPIImport.h"

#include <array>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Interchange/PostmanFormat.h"
#include "Platform/Text/Text.h"

namespace dovremark::OpenAPIImport {

using LooseJSON::Value;
using OptionalValue = std::optional<Value>;

ImportError ImportError::notOpenAPI() {
    return ImportError(Kind::notOpenAPI,
        "This file isn't an OpenAPI 3.x or Swagger 2.0 JSON document. (YAML: convert with `yq -o=json` first.)");
}

namespace {

// A size as the messages give it: whole MiB or KiB where it is one, else bytes.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t kib = 1024, mib = kib * kib;
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

ImportError ImportError::baseURLTooLong(std::size_t limit) {
    return ImportError(Kind::baseURLTooLong, "This document's server URL would be longer than " + sizeText(limit) +
        " once its variables are filled in, so it is not imported.");
}

ImportError ImportError::bodiesTooLarge(std::size_t limit) {
    return ImportError(Kind::bodiesTooLarge, "This document's sample request bodies would take more than " +
        sizeText(limit) + " together, so it is not imported.");
}

namespace {

// Typed look-ups of lists: an array whose elements are all of the kind, else nothing.
std::vector<Value> arrayOfObjects(const Value& owner, std::string_view key) {
    // One element of the wrong kind discards the whole list, so callers can read fields from any
    // element without checking its kind. An absent list and a rejected one look the same to them:
    // both are empty.
    auto list = owner.array(key);
    if (!list) return {};
    auto elements = list->elements();
    for (const auto& e : elements) {
        if (!e.isObject()) return {};
    }
    return elements;
}

std::vector<std::string_view> arrayOfTexts(const Value& owner, std::string_view key) {
    std::vector<std::string_view> out;
    auto list = owner.array(key);
    if (!list) return out;
    // The flag outlives the walk because the texts are gathered as they come: for ["a", 1, "b"]
    // both texts are collected, then cleared, and the caller sees an empty list.
    bool all = true;
    list->forEach([&](const Value& e) {
        if (auto t = e.string()) out.push_back(*t);
        else all = false;
    });
    if (!all) out.clear();
    return out;
}

// An object whose members are all objects, as a member list; nothing otherwise.
std::optional<std::vector<Value::Member>> objectOfObjects(const OptionalValue& v, bool sorted) {
    // An empty object gives a present but empty list, which differs from nothing. oauth2 depends
    // on this: an empty "flows" object still counts as the OpenAPI 3 form and maps to no flow.
    if (!v || !v->isObject()) return std::nullopt;
    auto members = sorted ? v->sortedMembers() : v->members();
    for (const auto& m : members) {
        if (!m.second.isObject()) return std::nullopt;
    }
    return members;
}

// The objects of an array member, in order; other elements are skipped.
std::vector<Value> objectsIn(const Value& owner, std::string_view key) {
    std::vector<Value> out;
    if (auto list = owner.array(key)) {
        list->forEach([&](const Value& e) {
            if (e.isObject()) out.push_back(e);
        });
    }
    return out;
}

// Replaces every `from` in `url` by `to`. The length of the result is worked out first, so a
// URL that would pass `limit` is refused before it is built.
void fillIn(std::string& url, std::string_view from, std::string_view to, std::size_t limit) {
    std::size_t count = 0;
    for (auto at = url.find(from); at != std::string::npos; at = url.find(from, at + from.size())) ++count;
    if (count == 0) return;
    // url.size() <= limit (checked at every turn), so `kept` fits the limit, and the result's
    // size is compared without a product that could overflow.
    std::size_t kept = url.size() - count * from.size();
    if (to.size() > (limit - kept) / count) throw ImportError::baseURLTooLong(limit);
    std::string out;
    out.reserve(kept + count * to.size());
    std::size_t start = 0;
    for (auto at = url.find(from); at != std::string::npos; at = url.find(from, start)) {
        out.append(url, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(url, start, std::string::npos);
    url = std::move(out);
}

// The base URL, refused with ImportError::baseURLTooLong past `limit`. Server variables are
// filled in one by one in document order, each default taken as it is: a default that names
// another variable is filled in by that variable's turn when it comes later. The bound holds at
// every turn, so the URL never grows past it on the way either.
std::string baseURL(const Value& root, std::size_t limit) {
    auto checked = [limit](std::string url) {
        if (url.size() > limit) throw ImportError::baseURLTooLong(limit);
        return url;
    };
    auto servers = arrayOfObjects(root, "servers");
    if (!servers.empty()) {
        if (auto url = servers.front().text("url")) {
            std::string result = checked(std::string(*url));
            if (auto variables = objectOfObjects(servers.front().member("variables"), false)) {
                for (const auto& [name, variable] : *variables) {
                    auto fallback = variable.member("default");
                    if (!fallback) continue;
                    fillIn(result, "{" + std::string(name) + "}", PostmanFormat::stringValue(fallback), limit);
                }
            }
            return result;
        }
    }
    if (auto host = root.text("host")) {
        auto schemes = arrayOfTexts(root, "schemes");
        std::string scheme = schemes.empty() ? "https" : std::string(schemes.front());
        return checked(scheme + "://" + std::string(*host) + std::string(root.text("basePath").value_or("")));
    }
    return "https://" + std::string(exampleHost);
}

// The path key with each declared path parameter "{name}" written as the variable "{{name}}";
// the key is read once, left to right, so a parameter declared twice is still replaced once.
// Where two declared names could stand at one "{" the one declared first wins. Names are
// looked up by hash: a name without "}" can only end at the first "}" after the "{"; the rare
// names that hold a "}" are compared one by one.
std::string requestURL(std::string_view path, const std::vector<Value>& parameters) {
    std::unordered_map<std::string_view, std::size_t> plain;
    std::vector<std::pair<std::string_view, std::size_t>> braced;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        auto name = parameters[i].text("name");
        if (parameters[i].text("in") != "path" || !name) continue;
        if (name->find('}') == std::string_view::npos) plain.emplace(*name, i);
        else braced.emplace_back(*name, i);
    }
    if (plain.empty() && braced.empty()) return std::string(path);
    std::string out;
    out.reserve(path.size() + 8);
    for (std::size_t i = 0; i < path.size();) {
        if (path[i] == '{') {
            std::optional<std::pair<std::string_view, std::size_t>> best;
            if (auto close = path.find('}', i + 1); close != std::string_view::npos) {
                if (auto at = plain.find(path.substr(i + 1, close - i - 1)); at != plain.end()) best = *at;
            }
            for (const auto& candidate : braced) {
                auto [name, index] = candidate;
                if (best && best->second < index) continue;
                if (path.size() - i >= name.size() + 2 && path.compare(i + 1, name.size(), name) == 0 &&
                    path[i + 1 + name.size()] == '}') {
                    best = candidate;
                }
            }
            if (best) {
                out.append("{{").append(best->first).append("}}");
                i += best->first.size() + 2;
                continue;
            }
        }
        out.push_back(path[i++]);
    }
    return out;
}

// The location and name of a parameter that has both as texts: the key under which an
// operation's parameter replaces the path item's.
using ParameterKey = std::pair<std::string_view, std::string_view>;

struct ParameterKeyHash {
    std::size_t operator()(const ParameterKey& k) const {
        std::size_t h = std::hash<std::string_view>{}(k.first);
        return h ^ (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

std::optional<ParameterKey> parameterKey(const Value& parameter) {
    auto name = parameter.text("name");
    auto location = parameter.text("in");
    if (!name || !location) return std::nullopt;
    return ParameterKey{*location, *name};
}

// The path item's parameters that the operation does not redeclare (same name and location),
// then the operation's own; entries that are not objects are skipped one by one. Linear in
// the two lists: the operation's keys are looked up by hash.
std::vector<Value> parameterList(const std::vector<Value>& pathLevel, const Value& operation) {
    auto own = objectsIn(operation, "parameters");
    std::vector<Value> list;
    list.reserve(pathLevel.size() + own.size());
    std::unordered_set<ParameterKey, ParameterKeyHash> redeclared;
    if (!pathLevel.empty()) {
        redeclared.reserve(own.size());
        for (const auto& o : own) {
            if (auto key = parameterKey(o)) redeclared.insert(*key);
        }
    }
    for (const auto& p : pathLevel) {
        auto key = parameterKey(p);
        if (!key || !redeclared.count(*key)) list.push_back(p);
    }
    list.insert(list.end(), own.begin(), own.end());
    return list;
}

// The operation's body. `room` is what the import's bodies may still take (limits.bodiesText in
// all); a body that does not fit ends the import with ImportError::bodiesTooLarge.
RequestBody requestBody(const Value& operation, const OptionalValue& components, const Limits& limits,
    std::size_t& room) {
    RequestBody body;
    auto requestBodyValue = operation.object("requestBody");
    if (!requestBodyValue) return body;
    auto content = requestBodyValue->object("content");
    if (!content) return body;
    auto takeForm = [&](const Value& mediaType) {
        body.form = formFields(mediaType, components, limits.sampleText);
        std::size_t size = 0;
        for (const auto& row : body.form) size += row.key.size() + row.value.size();
        if (size > room) throw ImportError::bodiesTooLarge(limits.bodiesText);
        room -= size;
    };
    if (auto json = content->object("application/json")) {
        body.kind = BodyKind::json;
        auto text = exampleJSON(*json, components, room, limits.sampleText);
        if (!text) throw ImportError::bodiesTooLarge(limits.bodiesText);
        room -= text->size();
        body.raw = std::move(*text);
    } else if (auto form = content->object("application/x-www-form-urlencoded")) {
        body.kind = BodyKind::formURLEncoded;
        takeForm(*form);
    } else if (auto multipart = content->object("multipart/form-data")) {
        body.kind = BodyKind::multipart;
        takeForm(*multipart);
    }
    return body;
}

APIRequest operationRequest(std::string_view path, HTTPMethod method, const Value& operation,
    const std::vector<Value>& pathParameters, const OptionalValue& components, const Limits& limits,
    std::size_t& bodiesRoom) {
    APIRequest r;
    r.id = UUID::random();
    if (auto summary = operation.text("summary")) r.name = std::string(*summary);
    else if (auto operationID = operation.text("operationId")) r.name = std::string(*operationID);
    else r.name = std::string(rawValue(method)) + " " + std::string(path);
    r.method = method;
    auto parameters = parameterList(pathParameters, operation);
    r.url = requestURL(path, parameters);
    std::vector<KeyValue> query, headers;
    for (const auto& p : parameters) {
        auto name = p.text("name");
        auto location = p.text("in");
        if (!name || !location) continue;
        if (*location != "query" && *location != "header") continue;
        OptionalValue example = p.member("example");
        if (!example) {
            if (auto schema = p.object("schema")) example = schema->member("default");
        }
        if (!example) example = p.member("default");
        auto required = p.member("required");
        KeyValue row{UUID::random(), std::string(*name), PostmanFormat::stringValue(example),
            required && required->boolean() == true};
        (*location == "query" ? query : headers).push_back(std::move(row));
    }
    r.query = KeyValues(std::move(query));
    r.headers = KeyValues(std::move(headers));
    r.body = requestBody(operation, components, limits, bodiesRoom);
    r.auth = Auth::requestDefault();
    r.notes = std::string(operation.text("description").value_or(""));
    r.followRedirects = true;
    r.timeout = 30;
    return r;
}

// The array order fixes the order of requests within a path: "get" precedes "post" however the
// document lists them. Path item members not named here, such as "parameters", are not taken for
// operations.
constexpr std::array<std::pair<std::string_view, HTTPMethod>, 7> methodKeys{{{"get", HTTPMethod::get},
    {"post", HTTPMethod::post}, {"put", HTTPMethod::put}, {"patch", HTTPMethod::patch},
    {"delete", HTTPMethod::delete_}, {"head", HTTPMethod::head}, {"options", HTTPMethod::options}}};

// The scope text of a flow (or Swagger 2.0 scheme): its scope names, sorted, joined by spaces.
std::string scopes(const Value& owner) {
    std::string out;
    if (auto list = owner.object("scopes")) {
        for (const auto& [name, description] : list->sortedMembers()) {
            if (!out.empty()) out.push_back(' ');
            out.append(name);
        }
    }
    return out;
}

Auth placeholderAuth(AuthKind kind) {
    Auth a = Auth::none();
    a.kind = kind;
    return a;
}

} // namespace

// Maps one scheme without looking at its "type", which securityAuth has checked before calling.
// Client id and secret start as variable placeholders, and the authorisation code grants then
// clear the secret.
std::optional<OAuth2Config> oauth2(const Value& scheme) {
    if (!scheme.isObject() || scheme.size() == 0) return std::nullopt;
    OAuth2Config c;
    c.clientID = "{{clientId}}";
    c.clientSecret = "{{clientSecret}}";
    auto text = [](const Value& owner, std::string_view key) { return std::string(owner.text(key).value_or("")); };
    // A usable "flows" object marks the OpenAPI 3 form and settles the result here; the Swagger
    // "flow" text further down is read just when there is none.
    if (auto flows = objectOfObjects(scheme.member("flows"), false)) {
        auto flow = [&](std::string_view key) -> OptionalValue {
            for (const auto& [name, value] : *flows) {
                if (name == key) return value;
            }
            return std::nullopt;
        };
        OptionalValue chosen;
        // A scheme may offer several flows but the config holds one grant, so the order of these
        // tests is the preference: with both "password" and "clientCredentials" present, client
        // credentials is chosen.
        if ((chosen = flow("authorizationCode"))) {
            c.grant = OAuth2Grant::authorizationCode;
            c.authURL = text(*chosen, "authorizationUrl");
            c.tokenURL = text(*chosen, "tokenUrl");
            c.clientSecret.clear();
        } else if ((chosen = flow("clientCredentials"))) {
            c.grant = OAuth2Grant::clientCredentials;
            c.tokenURL = text(*chosen, "tokenUrl");
        } else if ((chosen = flow("password"))) {
            c.grant = OAuth2Grant::password;
            c.tokenURL = text(*chosen, "tokenUrl");
            c.username = "{{username}}";
            c.password = "{{password}}";
        } else if ((chosen = flow("implicit"))) {
            // Implicit has no grant of its own here and becomes authorisation code. The flow
            // defines no token URL, so tokenURL is left untouched and the refresh URL search below
            // can supply one.
            c.grant = OAuth2Grant::authorizationCode;
            c.authURL = text(*chosen, "authorizationUrl");
            c.clientSecret.clear();
        } else {
            return std::nullopt;
        }
        c.scope = scopes(*chosen);
        if (c.tokenURL.empty()) {
            // The chosen flow's own refresh URL first, then the other flows' in document order.
            std::string refresh = text(*chosen, "refreshUrl");
            // The loop ends at the first non-empty URL. If authorizationCode lacks a token URL and
            // only the password flow has a refresh URL "/refresh", the token URL becomes
            // "/refresh".
            for (const auto& [name, value] : *flows) {
                if (!refresh.empty()) break;
                refresh = text(value, "refreshUrl");
            }
            c.tokenURL = refresh;
        }
        return c;
    }
    auto flow = scheme.text("flow");
    // Swagger 2.0 names its flows differently: "accessCode" is the authorisation code flow and
    // "application" is client credentials. A missing "flow" equals none of these texts and ends in
    // the final branch.
    if (flow == "accessCode" || flow == "implicit") {
        c.grant = OAuth2Grant::authorizationCode;
        c.authURL = text(scheme, "authorizationUrl");
        c.clientSecret.clear();
    } else if (flow == "application") {
        c.grant = OAuth2Grant::clientCredentials;
    } else if (flow == "password") {
        c.grant = OAuth2Grant::password;
        c.username = "{{username}}";
        c.password = "{{password}}";
    } else {
        return std::nullopt;
    }
    c.tokenURL = text(scheme, "tokenUrl");
    c.scope = scopes(scheme);
    return c;
}

std::optional<Auth> securityAuth(const Value& root, const OptionalValue& components) {
    OptionalValue schemesValue = components ? components->member("securitySchemes") : std::nullopt;
    // The fallback depends on absence alone. A "securitySchemes" member that is present but
    // malformed yields no authorisation, even if "securityDefinitions" exists.
    if (!schemesValue) schemesValue = root.member("securityDefinitions");
    auto schemes = objectOfObjects(schemesValue, true);
    if (!schemes) return std::nullopt;
    // A scheme that cannot be mapped is skipped rather than ending the search: with "a" using HTTP
    // digest and "b" using bearer, the result is bearer.
    for (const auto& [name, scheme] : *schemes) {
        auto type = scheme.text("type");
        if (!type) continue;
        if (*type == "oauth2") {
            if (auto config = oauth2(scheme)) {
                Auth a = placeholderAuth(AuthKind::oauth2);
                a.oauth2 = std::move(*config);
                return a;
            }
        } else if (*type == "http" || *type == "basic") {
            // HTTP scheme names are case-insensitive, so "Bearer" and "bearer" must match alike.
            // Swagger's own type "basic" carries no "scheme" member and is folded into the same
            // path.
            std::string httpScheme = *type == "basic" ? "basic" : text::lowercased(scheme.text("scheme").value_or(""));
            if (httpScheme == "bearer") {
                Auth a = placeholderAuth(AuthKind::bearer);
                a.token = "{{token}}";
                return a;
            }
            if (httpScheme == "basic") {
                Auth a = placeholderAuth(AuthKind::basic);
                a.username = "{{username}}";
                a.password = "{{password}}";
                return a;
            }
        } else if (*type == "apiKey") {
            Auth a = placeholderAuth(AuthKind::apiKey);
            std::string keyName(scheme.text("name").value_or("X-API-Key"));
            auto location = scheme.text("in");
            if (location == "cookie") {
                // A cookie is sent as the Cookie header holding the named value.
                a.apiKeyName = "Cookie";
                a.apiKeyValue = keyName + "={{apiKey}}";
            } else {
                a.apiKeyName = std::move(keyName);
                a.apiKeyValue = "{{apiKey}}";
                if (location == "query") a.apiKeyIn = APIKeyLocation::query;
            }
            return a;
        }
    }
    return std::nullopt;
}

APICollection importDocument(std::string_view bytes) { return importDocument(bytes, Limits{}); }

APICollection importDocument(std::string_view bytes, const Limits& limits) {
    LooseJSON::Document document(bytes);
    Value root = document.root();
    if (!root.isObject() || !(root.has("openapi") || root.has("swagger"))) throw ImportError::notOpenAPI();
    OptionalValue components = root.object("components");
    auto paths = root.object("paths");
    // OpenAPI 3.1 lets a document describe only webhooks or components: it has no operations.
    bool pathsOptional = !root.has("paths") && root.has("openapi") && (root.object("webhooks") || components);
    if (!paths && !pathsOptional) throw ImportError::notOpenAPI();

    APICollection c;
    c.id = UUID::random();
    auto info = root.object("info");
    c.name = std::string(info ? info->text("title").value_or("OpenAPI Import") : "OpenAPI Import");
    c.notes = std::string(info ? info->text("description").value_or("") : "");
    c.baseURL = baseURL(root, limits.baseURL);
    c.auth = securityAuth(root, components).value_or(Auth::none());
    c.icon = std::string(APICollection::defaultIcon);
    c.color = std::string(APICollection::defaultColor);

    std::size_t bodiesRoom = limits.bodiesText;
    std::map<std::string, std::vector<CollectionItem>, std::less<>> groups;
    std::vector<std::string> groupOrder;
    for (const auto& [path, item] : paths ? paths->sortedMembers() : std::vector<Value::Member>{}) {
        if (!item.isObject()) continue;
        auto pathParameters = objectsIn(item, "parameters");
        for (const auto& [key, method] : methodKeys) {
            auto operation = item.object(key);
            if (!operation) continue;
            auto tags = arrayOfTexts(*operation, "tags");
            std::string group = tags.empty() ? "Other" : std::string(tags.front());
            auto at = groups.find(group);
            if (at == groups.end()) {
                groupOrder.push_back(group);
                at = groups.emplace(group, std::vector<CollectionItem>{}).first;
            }
            at->second.emplace_back(operationRequest(path, method, *operation, pathParameters, components, limits, bodiesRoom));
        }
    }
    if (groupOrder.size() == 1) {
        c.items = CollectionItems(std::move(groups.begin()->second));
    } else {
        std::vector<CollectionItem> folders;
        folders.reserve(groupOrder.size());
        for (auto& name : groupOrder) {
            auto& list = groups.find(name)->second;
            folders.emplace_back(Folder{UUID::random(), name, CollectionItems(std::move(list))});
        }
        c.items = CollectionItems(std::move(folders));
    }
    return c;
}

} // namespace dovremark::OpenAPIImport
