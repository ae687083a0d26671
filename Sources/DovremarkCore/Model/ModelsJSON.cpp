// The JSON form of the workspace model, written from each value's field list. Writers emit the
// members of each object in ascending byte order of their keys, as the store's writer requires.
// Readers look up every member of an object in one pass and then read the fields in declaration
// order, so the first bad field in that order is the one reported.
#include <malloc.h>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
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

template <class T, class Decode>
CowVector<T> readList(const Node& n, Decode decode) {
    std::vector<T> out;
    out.reserve(n.size());
    n.forEach([&](const Node& e) { out.push_back(decode(e)); });
    return CowVector<T>(std::move(out));
}

// MARK: Field lists

constexpr std::string_view typeName(HTTPMethod) { return "HTTPMethod"; }
constexpr std::string_view typeName(BodyKind) { return "BodyKind"; }
constexpr std::string_view typeName(AuthKind) { return "AuthKind"; }
constexpr std::string_view typeName(APIKeyLocation) { return "APIKeyLocation"; }
constexpr std::string_view typeName(OAuth2Grant) { return "OAuth2Grant"; }
constexpr std::string_view typeName(OAuth2ClientAuth) { return "OAuth2ClientAuth"; }
constexpr std::string_view typeName(OAuth2TokenPlacement) { return "OAuth2TokenPlacement"; }

CowVector<APICollection> decodeCollections(const Node& array);
template <class T>
T decodeFields(const Node& node);

// One field's value: texts, flags, ids and numbers as themselves, enumerations by their stored
// string, lists as arrays, a nested value as its object.
template <class V>
void writeValue(Writer& w, const V& v) {
    if constexpr (std::is_same_v<V, std::string>) {
        w.string(v);
    } else if constexpr (std::is_same_v<V, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_same_v<V, UUID>) {
        w.uuid(v);
    } else if constexpr (std::is_enum_v<V>) {
        w.string(rawValue(v));
    } else if constexpr (std::is_same_v<V, double>) {
        w.number(v);
    } else if constexpr (std::is_integral_v<V>) {
        w.integer(v);
    } else if constexpr (fields::isCowVector<V>) {
        w.beginArray();
        for (const auto& item : v) encode(w, item);
        w.endArray();
    } else {
        encode(w, v);
    }
}

template <class V>
V readValue(const Node& n) {
    if constexpr (std::is_same_v<V, std::string>) {
        return std::string(n.string());
    } else if constexpr (std::is_same_v<V, bool>) {
        return n.boolean();
    } else if constexpr (std::is_same_v<V, UUID>) {
        return n.uuid();
    } else if constexpr (std::is_enum_v<V>) {
        return readEnum<V>(n, typeName(V{}));
    } else if constexpr (std::is_same_v<V, double>) {
        return n.number();  // refuses a number that is not finite
    } else if constexpr (std::is_integral_v<V>) {
        return n.integer();
    } else if constexpr (std::is_same_v<V, CowVector<APICollection>>) {
        return decodeCollections(n);
    } else if constexpr (fields::isCowVector<V>) {
        using Element = typename V::value_type;
        return readList<Element>(n, [](const Node& e) { return readValue<Element>(e); });
    } else if constexpr (fields::isOptional<V>) {
        return readValue<typename V::value_type>(n);
    } else if constexpr (std::is_same_v<V, CollectionItem>) {
        return decodeCollectionItem(n);
    } else {
        return decodeFields<V>(n);
    }
}

// The object of a value: its fields in ascending byte order of their keys; an optional that
// holds nothing is left out.
template <class T>
void encodeFields(Writer& w, const T& v) {
    w.beginObject();
    fields::forEachInKeyOrder<T>([&](auto index) {
        constexpr auto f = fields::at<T, index>;
        const auto& value = v.*f.member;
        if constexpr (fields::isOptional<fields::MemberType<decltype(f)>>) {
            if (!value) return;
            w.key(f.key);
            writeValue(w, *value);
        } else {
            w.key(f.key);
            writeValue(w, value);
        }
    });
    w.endObject();
}

// Every member looked up in one pass, then the fields read in declaration order: a missing
// required field is reported like a missing key; an optional one keeps its default.
template <class T>
T decodeFields(const Node& node) {
    static constexpr auto keys = fields::keys<T>();
    auto m = node.members(keys);
    T v;
    fields::forEach<T>([&](auto index) {
        constexpr auto f = fields::at<T, index>;
        using Member = fields::MemberType<decltype(f)>;
        if constexpr (fields::mayBeAbsent<decltype(f)>) {
            if (auto n = m.optional(index)) v.*f.member = readValue<Member>(*n);
        } else {
            v.*f.member = readValue<Member>(present(m, node, index, keys));
        }
    });
    return v;
}

} // namespace

// MARK: - Values with field lists

void encode(Writer& w, const KeyValue& v) { encodeFields(w, v); }
void encode(Writer& w, const KeyValues& v) { writeValue(w, v); }
void encode(Writer& w, const OAuth2Config& c) { encodeFields(w, c); }
void encode(Writer& w, const RequestBody& b) { encodeFields(w, b); }
void encode(Writer& w, const Auth& a) { encodeFields(w, a); }
void encode(Writer& w, const APIRequest& r) { encodeFields(w, r); }
void encode(Writer& w, const Folder& f) { encodeFields(w, f); }
void encode(Writer& w, const APICollection& c) { encodeFields(w, c); }
void encode(Writer& w, const APIEnvironment& e) { encodeFields(w, e); }
void encode(Writer& w, const Workspace& ws) { encodeFields(w, ws); }

KeyValue decodeKeyValue(const Node& node) { return decodeFields<KeyValue>(node); }
KeyValues decodeKeyValues(const Node& node) { return readValue<KeyValues>(node); }
OAuth2Config decodeOAuth2Config(const Node& node) { return decodeFields<OAuth2Config>(node); }
RequestBody decodeRequestBody(const Node& node) { return decodeFields<RequestBody>(node); }
Auth decodeAuth(const Node& node) { return decodeFields<Auth>(node); }
APIRequest decodeAPIRequest(const Node& node) { return decodeFields<APIRequest>(node); }
Folder decodeFolder(const Node& node) { return decodeFields<Folder>(node); }
// The lenient reader: everything but the id and the name may be missing.
APICollection decodeAPICollection(const Node& node) { return decodeFields<APICollection>(node); }
APIEnvironment decodeAPIEnvironment(const Node& node) { return decodeFields<APIEnvironment>(node); }
Workspace decodeWorkspace(const Node& node) { return decodeFields<Workspace>(node); }

// MARK: - CollectionItem (one of two payloads)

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

namespace {

// The decoding threads allocate the workspace from glibc's per-thread arenas, which grow by
// mprotect one page at a time; each call takes the process's memory map lock and stalls the
// page faults of every other thread. A larger top pad lets an arena grow in large steps.
void growArenasInLargeSteps() {
#if defined(__GLIBC__)
    static const bool done = [] { return ::mallopt(M_TOP_PAD, 16 << 20) == 1; }();
    (void)done;
#endif
}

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

    growArenasInLargeSteps();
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

std::string encodeWorkspaceDocument(const Workspace& ws) {
    Writer w;
    encode(w, ws);
    return w.take();
}

Workspace decodeWorkspaceDocument(std::string_view bytes, std::size_t padding) {
    StoreJSON::Document doc(bytes, padding);
    return decodeWorkspace(doc.root());
}

} // namespace dovremark
