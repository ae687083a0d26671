// The JSON form of the workspace model, written from each value's field list
// (Model/FieldsCoding.h). Writers emit the members of each object in ascending byte order of
// their keys, as the store's writer requires. Readers look up every member of an object in one
// pass and then read the fields in declaration order, so the first bad field in that order is
// the one reported.
#include "Model/Models.h"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Model/FieldsCoding.h"
#include "Platform/JSON/StoreJSON.h"

namespace dovremark {

using StoreJSON::DecodingError;
using StoreJSON::Node;
using StoreJSON::Writer;

// MARK: - Values with field lists

void encode(Writer& w, const KeyValue& v) { fields::encode(w, v); }
void encode(Writer& w, const KeyValues& v) { fields::writeValue(w, v); }
void encode(Writer& w, const OAuth2Config& c) { fields::encode(w, c); }
void encode(Writer& w, const RequestBody& b) { fields::encode(w, b); }
void encode(Writer& w, const Auth& a) { fields::encode(w, a); }
void encode(Writer& w, const APIRequest& r) { fields::encode(w, r); }
void encode(Writer& w, const Folder& f) { fields::encode(w, f); }
void encode(Writer& w, const APICollection& c) { fields::encode(w, c); }
void encode(Writer& w, const APIEnvironment& e) { fields::encode(w, e); }
void encode(Writer& w, const Workspace& ws) { fields::encode(w, ws); }

KeyValues decodeKeyValues(const Node& node) { return fields::readValue<KeyValues>(node); }
OAuth2Config decodeOAuth2Config(const Node& node) { return fields::decode<OAuth2Config>(node); }
APIRequest decodeAPIRequest(const Node& node) { return fields::decode<APIRequest>(node); }
Folder decodeFolder(const Node& node) { return fields::decode<Folder>(node); }
// The lenient reader: everything but the id and the name may be missing.
APICollection decodeAPICollection(const Node& node) { return fields::decode<APICollection>(node); }
APIEnvironment decodeAPIEnvironment(const Node& node) { return fields::decode<APIEnvironment>(node); }
Workspace decodeWorkspace(const Node& node) { return fields::decode<Workspace>(node); }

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
    auto payload = p.member(0);
    if (!payload) fields::failMissing(wrapper, payloadKeys[0]);
    if (folder) return CollectionItem(decodeFolder(*payload));
    return CollectionItem(decodeAPIRequest(*payload));
}

CollectionItem fields::Reader<CollectionItem>::read(const Node& node) { return decodeCollectionItem(node); }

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

} // namespace

// Collections are independent of one another, so a large document reads them on several
// threads. The outcome is that of reading them in order: the collections in order, or the
// failure of the first collection that fails.
CowVector<APICollection> fields::Reader<CowVector<APICollection>>::read(const Node& array) {
    constexpr std::uint64_t parallelExtent = std::uint64_t{1} << 18;  // words of the parsed form
    std::size_t count = array.size();
    unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    std::size_t threads = std::min<std::size_t>({count, hardware, 8});
    if (threads < 2 || array.extent() < parallelExtent) {
        std::vector<APICollection> out;
        out.reserve(count);
        array.forEach([&](const Node& e) { out.push_back(decodeAPICollection(e)); });
        return CowVector<APICollection>(std::move(out));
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
