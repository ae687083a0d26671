// The JSON form of the workspace model, written from each value's field list
// (Model/FieldsCoding.h). Writers emit the members of each object in ascending byte order of
// their keys, as the store's writer requires. Readers look up every member of an object in one
// pass and then read the fields in declaration order, so the first bad field in that order is
// the one reported.
#include "Model/Models.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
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

constexpr unsigned maxDecodingThreads = 8;

// Threads that parallel reads may start beside the ones reading, shared by every level of
// every document being read: the collections of a workspace take what they can use, and the
// items of one large collection (or of a folder) what is left, so that a document whose
// requests all sit in one collection is read as widely as one with many collections.
std::atomic<int>& spareDecodingThreads() {
    static std::atomic<int> spare{
        static_cast<int>(std::min(maxDecodingThreads, std::max(1u, std::thread::hardware_concurrency()))) - 1};
    return spare;
}

// Takes up to `wanted` threads from the spare ones; returns how many it took.
int takeDecodingThreads(int wanted) {
    auto& spare = spareDecodingThreads();
    int available = spare.load(std::memory_order_relaxed);
    while (available > 0) {
        const int taken = std::min(available, wanted);
        if (spare.compare_exchange_weak(available, available - taken, std::memory_order_acq_rel)) return taken;
    }
    return 0;
}

// The elements of `array` decoded by `decode`, on several threads when the array is large and
// threads are spare. The outcome is that of reading the elements in order: all of them in
// order, or the failure of the first element that fails. Workers take the next element in turn,
// so elements of unequal size spread evenly; an element after one that failed is not read.
template <class T, class Decode>
std::vector<T> readElements(const Node& array, Decode decode) {
    constexpr std::uint64_t parallelExtent = std::uint64_t{1} << 18;  // words of the parsed form
    const std::size_t count = array.size();
    int helpers = 0;
    if (count >= 2 && array.extent() >= parallelExtent)
        helpers = takeDecodingThreads(static_cast<int>(std::min<std::size_t>(count - 1, maxDecodingThreads - 1)));
    if (helpers == 0) {
        std::vector<T> out;
        out.reserve(count);
        array.forEach([&](const Node& e) { out.push_back(decode(e)); });
        return out;
    }
    struct Release {
        int threads;
        ~Release() { spareDecodingThreads().fetch_add(threads, std::memory_order_acq_rel); }
    } release{helpers};

    growArenasInLargeSteps();
    std::vector<Node> elements;
    elements.reserve(count);
    array.forEach([&](const Node& e) { elements.push_back(e); });
    std::vector<std::optional<T>> results(count);
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailure{count};
    // Elements are taken in increasing order, so every element before one that fails has been
    // taken, and is read to its end, before the failure is known.
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count || i > firstFailure.load(std::memory_order_relaxed)) return;
            try {
                results[i] = decode(elements[i]);
            } catch (...) {
                failures[i] = std::current_exception();
                std::size_t seen = firstFailure.load(std::memory_order_relaxed);
                while (i < seen && !firstFailure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
                }
                return;
            }
        }
    };
    std::vector<std::thread> workers;
    try {
        for (int t = 0; t < helpers; ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads: those started and this one read the rest.
    }
    work();
    for (auto& t : workers) t.join();

    std::vector<T> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (failures[i]) std::rethrow_exception(failures[i]);
        out.push_back(std::move(*results[i]));
    }
    return out;
}

} // namespace

// Collections are independent of one another, and so are the items of a collection or folder:
// a large document reads them on several threads.
CowVector<APICollection> fields::Reader<CowVector<APICollection>>::read(const Node& array) {
    return CowVector<APICollection>(readElements<APICollection>(array, decodeAPICollection));
}

CollectionItems fields::Reader<CollectionItems>::read(const Node& array) {
    return CollectionItems(readElements<CollectionItem>(array, decodeCollectionItem));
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
