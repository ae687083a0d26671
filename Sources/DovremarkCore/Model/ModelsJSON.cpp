// The JSON form of the workspace model. Writers emit the members of each object in ascending
// byte order of their keys, as the store's writer requires. Readers look up every member of an
// object in one pass and then read the fields in declaration order, so the first bad field in
// that order is the one reported.
#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Model/Models.h"
#include "Platform/StoreJSON.h"

namespace dovremark {

using StoreJSON::DecodingError;
using StoreJSON::Node;
using StoreJSON::Writer;

namespace {

// MARK: Reading helpers

template <class E>
E readEnum(const Node& node, std::string_view typeName) {
    std::string_view raw = node.string();
    if (auto value = fromRawValue<E>(raw)) return *value;
    node.fail(DecodingError::Kind::dataCorrupted,
        "Cannot initialize " + std::string(typeName) + " from invalid String value " + std::string(raw));
}

template <std::size_t N>
Node present(const Node::Members<N>& m, const Node& owner, std::size_t i, const std::array<std::string_view, N>& keys) {
    auto n = m.member(i);
    if (!n) {
        // Reported like a missing required key, with the container's path.
        std::string k(keys[i]);
        owner.fail(DecodingError::Kind::keyNotFound,
            "No value associated with key CodingKeys(stringValue: \"" + k + "\", intValue: nil) (\"" + k + "\").");
    }
    return *n;
}

std::string readString(const Node& n) { return std::string(n.string()); }

template <class T, class Decode>
CowVector<T> readList(const Node& n, Decode decode) {
    std::vector<T> out;
    out.reserve(n.size());
    n.forEach([&](const Node& e) { out.push_back(decode(e)); });
    return CowVector<T>(std::move(out));
}

// MARK: Writing helpers

void writeString(Writer& w, std::string_view key, std::string_view value) {
    w.key(key);
    w.string(value);
}

void writeBool(Writer& w, std::string_view key, bool value) {
    w.key(key);
    w.boolean(value);
}

template <class T>
void writeList(Writer& w, const CowVector<T>& items) {
    w.beginArray();
    for (const T& item : items) encode(w, item);
    w.endArray();
}

} // namespace

// MARK: - KeyValue

void encode(Writer& w, const KeyValue& v) {
    w.beginObject();
    writeBool(w, "enabled", v.enabled);
    w.key("id");
    w.uuid(v.id);
    writeString(w, "key", v.key);
    writeString(w, "value", v.value);
    w.endObject();
}

void encode(Writer& w, const KeyValues& v) { writeList(w, v); }

KeyValue decodeKeyValue(const Node& node) {
    static constexpr std::array<std::string_view, 4> keys{"id", "key", "value", "enabled"};
    auto m = node.members(keys);
    KeyValue v;
    v.id = present(m, node, 0, keys).uuid();
    v.key = readString(present(m, node, 1, keys));
    v.value = readString(present(m, node, 2, keys));
    v.enabled = present(m, node, 3, keys).boolean();
    return v;
}

KeyValues decodeKeyValues(const Node& node) { return readList<KeyValue>(node, decodeKeyValue); }

// MARK: - OAuth2Config

void encode(Writer& w, const OAuth2Config& c) {
    w.beginObject();
    w.key("authParams");
    encode(w, c.authParams);
    writeString(w, "authURL", c.authURL);
    writeString(w, "clientAuth", rawValue(c.clientAuth));
    writeString(w, "clientID", c.clientID);
    writeString(w, "clientSecret", c.clientSecret);
    writeString(w, "deviceAuthURL", c.deviceAuthURL);
    writeString(w, "grant", rawValue(c.grant));
    writeString(w, "headerPrefix", c.headerPrefix);
    writeString(w, "password", c.password);
    writeString(w, "placement", rawValue(c.placement));
    writeString(w, "queryParamName", c.queryParamName);
    writeString(w, "redirectURI", c.redirectURI);
    writeString(w, "refreshToken", c.refreshToken);
    writeString(w, "scope", c.scope);
    w.key("tokenParams");
    encode(w, c.tokenParams);
    writeString(w, "tokenURL", c.tokenURL);
    writeBool(w, "useIDToken", c.useIDToken);
    writeBool(w, "usePKCE", c.usePKCE);
    writeString(w, "username", c.username);
    w.endObject();
}

OAuth2Config decodeOAuth2Config(const Node& node) {
    static constexpr std::array<std::string_view, 19> keys{"grant", "authURL", "tokenURL", "deviceAuthURL",
        "clientID", "clientSecret", "scope", "redirectURI", "usePKCE", "clientAuth", "username", "password",
        "refreshToken", "authParams", "tokenParams", "placement", "headerPrefix", "queryParamName", "useIDToken"};
    auto m = node.members(keys);
    OAuth2Config c;  // the defaults
    auto text = [&](std::size_t i, std::string& field) {
        if (auto n = m.optional(i)) field = readString(*n);
    };
    auto flag = [&](std::size_t i, bool& field) {
        if (auto n = m.optional(i)) field = n->boolean();
    };
    if (auto n = m.optional(0)) c.grant = readEnum<OAuth2Grant>(*n, "OAuth2Grant");
    text(1, c.authURL);
    text(2, c.tokenURL);
    text(3, c.deviceAuthURL);
    text(4, c.clientID);
    text(5, c.clientSecret);
    text(6, c.scope);
    text(7, c.redirectURI);
    flag(8, c.usePKCE);
    if (auto n = m.optional(9)) c.clientAuth = readEnum<OAuth2ClientAuth>(*n, "OAuth2ClientAuth");
    text(10, c.username);
    text(11, c.password);
    text(12, c.refreshToken);
    if (auto n = m.optional(13)) c.authParams = decodeKeyValues(*n);
    if (auto n = m.optional(14)) c.tokenParams = decodeKeyValues(*n);
    if (auto n = m.optional(15)) c.placement = readEnum<OAuth2TokenPlacement>(*n, "OAuth2TokenPlacement");
    text(16, c.headerPrefix);
    text(17, c.queryParamName);
    flag(18, c.useIDToken);
    return c;
}

// MARK: - RequestBody

void encode(Writer& w, const RequestBody& b) {
    w.beginObject();
    w.key("form");
    encode(w, b.form);
    writeString(w, "kind", rawValue(b.kind));
    writeString(w, "raw", b.raw);
    w.endObject();
}

RequestBody decodeRequestBody(const Node& node) {
    static constexpr std::array<std::string_view, 3> keys{"kind", "raw", "form"};
    auto m = node.members(keys);
    RequestBody b;
    b.kind = readEnum<BodyKind>(present(m, node, 0, keys), "BodyKind");
    b.raw = readString(present(m, node, 1, keys));
    b.form = decodeKeyValues(present(m, node, 2, keys));
    return b;
}

// MARK: - Auth

void encode(Writer& w, const Auth& a) {
    w.beginObject();
    writeString(w, "apiKeyIn", rawValue(a.apiKeyIn));
    writeString(w, "apiKeyName", a.apiKeyName);
    writeString(w, "apiKeyValue", a.apiKeyValue);
    writeString(w, "kind", rawValue(a.kind));
    if (a.oauth2) {
        w.key("oauth2");
        encode(w, *a.oauth2);
    }
    writeString(w, "password", a.password);
    writeString(w, "token", a.token);
    writeString(w, "username", a.username);
    w.endObject();
}

Auth decodeAuth(const Node& node) {
    static constexpr std::array<std::string_view, 8> keys{
        "kind", "token", "username", "password", "apiKeyName", "apiKeyValue", "apiKeyIn", "oauth2"};
    auto m = node.members(keys);
    Auth a;
    a.kind = readEnum<AuthKind>(present(m, node, 0, keys), "AuthKind");
    a.token = readString(present(m, node, 1, keys));
    a.username = readString(present(m, node, 2, keys));
    a.password = readString(present(m, node, 3, keys));
    a.apiKeyName = readString(present(m, node, 4, keys));
    a.apiKeyValue = readString(present(m, node, 5, keys));
    a.apiKeyIn = readEnum<APIKeyLocation>(present(m, node, 6, keys), "APIKeyLocation");
    if (auto n = m.optional(7)) a.oauth2 = decodeOAuth2Config(*n);
    return a;
}

// MARK: - APIRequest

void encode(Writer& w, const APIRequest& r) {
    w.beginObject();
    w.key("auth");
    encode(w, r.auth);
    w.key("body");
    encode(w, r.body);
    writeBool(w, "followRedirects", r.followRedirects);
    w.key("headers");
    encode(w, r.headers);
    w.key("id");
    w.uuid(r.id);
    writeString(w, "method", rawValue(r.method));
    writeString(w, "name", r.name);
    writeString(w, "notes", r.notes);
    w.key("query");
    encode(w, r.query);
    w.key("timeout");
    w.number(r.timeout);
    writeString(w, "url", r.url);
    w.endObject();
}

APIRequest decodeAPIRequest(const Node& node) {
    static constexpr std::array<std::string_view, 11> keys{"id", "name", "method", "url", "query", "headers", "body",
        "auth", "notes", "followRedirects", "timeout"};
    auto m = node.members(keys);
    APIRequest r;
    r.id = present(m, node, 0, keys).uuid();
    r.name = readString(present(m, node, 1, keys));
    r.method = readEnum<HTTPMethod>(present(m, node, 2, keys), "HTTPMethod");
    r.url = readString(present(m, node, 3, keys));
    r.query = decodeKeyValues(present(m, node, 4, keys));
    r.headers = decodeKeyValues(present(m, node, 5, keys));
    r.body = decodeRequestBody(present(m, node, 6, keys));
    r.auth = decodeAuth(present(m, node, 7, keys));
    r.notes = readString(present(m, node, 8, keys));
    r.followRedirects = present(m, node, 9, keys).boolean();
    r.timeout = present(m, node, 10, keys).number();  // refuses a number that is not finite
    return r;
}

// MARK: - Folder and CollectionItem

void encode(Writer& w, const Folder& f) {
    w.beginObject();
    w.key("id");
    w.uuid(f.id);
    w.key("items");
    writeList(w, f.items);
    writeString(w, "name", f.name);
    w.endObject();
}

Folder decodeFolder(const Node& node) {
    static constexpr std::array<std::string_view, 3> keys{"id", "name", "items"};
    auto m = node.members(keys);
    Folder f;
    f.id = present(m, node, 0, keys).uuid();
    f.name = readString(present(m, node, 1, keys));
    f.items = readList<CollectionItem>(present(m, node, 2, keys), decodeCollectionItem);
    return f;
}

void encode(Writer& w, const CollectionItem& item) {
    w.beginObject();
    w.key(item.isFolder() ? "folder" : "request");
    w.beginObject();
    w.key("_0");
    if (const Folder* f = item.folder()) {
        encode(w, *f);
    } else {
        encode(w, *item.request());
    }
    w.endObject();
    w.endObject();
}

CollectionItem decodeCollectionItem(const Node& node) {
    static constexpr std::array<std::string_view, 2> keys{"folder", "request"};
    static constexpr std::array<std::string_view, 1> payloadKeys{"_0"};
    auto m = node.members(keys);
    auto folder = m.member(0);
    auto request = m.member(1);
    if (folder.has_value() == request.has_value()) {
        node.fail(DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
    }
    const Node& wrapper = folder ? *folder : *request;
    auto p = wrapper.members(payloadKeys);
    Node payload = present(p, wrapper, 0, payloadKeys);
    if (folder) return CollectionItem(decodeFolder(payload));
    return CollectionItem(decodeAPIRequest(payload));
}

// MARK: - APICollection (the lenient reader)

void encode(Writer& w, const APICollection& c) {
    w.beginObject();
    w.key("auth");
    encode(w, c.auth);
    writeString(w, "baseURL", c.baseURL);
    writeString(w, "color", c.color);
    writeString(w, "icon", c.icon);
    w.key("id");
    w.uuid(c.id);
    w.key("items");
    writeList(w, c.items);
    writeString(w, "name", c.name);
    writeString(w, "notes", c.notes);
    w.key("variables");
    encode(w, c.variables);
    w.endObject();
}

APICollection decodeAPICollection(const Node& node) {
    static constexpr auto& keys = APICollection::codingKeys;
    auto m = node.members(keys);
    APICollection c;
    c.id = present(m, node, 0, keys).uuid();
    c.name = readString(present(m, node, 1, keys));
    if (auto n = m.optional(2)) c.items = readList<CollectionItem>(*n, decodeCollectionItem);
    if (auto n = m.optional(3)) c.variables = decodeKeyValues(*n);
    if (auto n = m.optional(4)) c.auth = decodeAuth(*n);
    if (auto n = m.optional(5)) c.notes = readString(*n);
    if (auto n = m.optional(6)) c.baseURL = readString(*n);
    if (auto n = m.optional(7)) c.icon = readString(*n);
    if (auto n = m.optional(8)) c.color = readString(*n);
    return c;
}

// MARK: - APIEnvironment

void encode(Writer& w, const APIEnvironment& e) {
    w.beginObject();
    w.key("id");
    w.uuid(e.id);
    writeString(w, "name", e.name);
    w.key("variables");
    encode(w, e.variables);
    w.endObject();
}

APIEnvironment decodeAPIEnvironment(const Node& node) {
    static constexpr std::array<std::string_view, 3> keys{"id", "name", "variables"};
    auto m = node.members(keys);
    APIEnvironment e;
    e.id = present(m, node, 0, keys).uuid();
    e.name = readString(present(m, node, 1, keys));
    e.variables = decodeKeyValues(present(m, node, 2, keys));
    return e;
}

// MARK: - Workspace

void encode(Writer& w, const Workspace& ws) {
    w.beginObject();
    if (ws.activeEnvironmentID) {
        w.key("activeEnvironmentID");
        w.uuid(*ws.activeEnvironmentID);
    }
    w.key("collections");
    writeList(w, ws.collections);
    w.key("environments");
    writeList(w, ws.environments);
    w.key("version");
    w.integer(ws.version);
    w.endObject();
}

namespace {

// Collections are independent of one another, so a large document reads them on several
// threads. The outcome is that of reading them in order: the collections in order, or the
// failure of the first collection that fails.
CowVector<APICollection> decodeCollections(const Node& array) {
    constexpr std::uint64_t parallelExtent = std::uint64_t{1} << 18;  // words of the parsed form
    std::size_t count = array.size();
    unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    std::size_t threads = std::min<std::size_t>({count, hardware, 8});
    if (threads < 2 || array.extent() < parallelExtent) {
        return readList<APICollection>(array, decodeAPICollection);
    }

    std::vector<Node> elements;
    elements.reserve(count);
    array.forEach([&](const Node& e) { elements.push_back(e); });
    std::vector<std::optional<APICollection>> results(count);
    std::vector<std::exception_ptr> failures(count);

    // Each worker reads a contiguous range and stops at its first failure.
    auto work = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            try {
                results[i] = decodeAPICollection(elements[i]);
            } catch (...) {
                failures[i] = std::current_exception();
                return;
            }
        }
    };
    std::vector<std::thread> workers;
    std::size_t per = (count + threads - 1) / threads;
    std::size_t next = per;  // this thread takes the first range
    try {
        for (; next < count; next += per) workers.emplace_back(work, next, std::min(count, next + per));
    } catch (const std::system_error&) {
        // No more threads: the rest is read here, after the first range.
    }
    work(0, std::min(count, per));
    if (next < count) work(next, count);
    for (auto& t : workers) t.join();

    std::vector<APICollection> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (failures[i]) std::rethrow_exception(failures[i]);
        out.push_back(std::move(*results[i]));
    }
    return CowVector<APICollection>(std::move(out));
}

} // namespace

Workspace decodeWorkspace(const Node& node) {
    static constexpr std::array<std::string_view, 4> keys{"version", "collections", "environments", "activeEnvironmentID"};
    auto m = node.members(keys);
    Workspace ws;
    ws.version = present(m, node, 0, keys).integer();
    ws.collections = decodeCollections(present(m, node, 1, keys));
    ws.environments = readList<APIEnvironment>(present(m, node, 2, keys), decodeAPIEnvironment);
    if (auto n = m.optional(3)) ws.activeEnvironmentID = n->uuid();
    return ws;
}

std::string encodeWorkspaceDocument(const Workspace& ws) {
    Writer w;
    encode(w, ws);
    return w.take();
}

Workspace decodeWorkspaceDocument(std::string_view bytes) {
    StoreJSON::Document doc(bytes);
    return decodeWorkspace(doc.root());
}

} // namespace dovremark
