// Look-ups shared by the tools (request, collection, environment, folder), the request
// description, and the reading tools: list_collections, list_requests, get_request and
// list_environments. Look-ups by id and by whole name go through the store's index of its current
// workspace, which is rebuilt after every change (a change reloaded from disk between two
// messages included); partial names are matched by a scan.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Server/MCPServer.h"
#include "Platform/Text/Text.h"
#include "Store/WorkspaceStore.h"

namespace dovremark {

using JSON = MCPServer::JSON;

namespace {

// Compares many names against one text: "equal ignoring case" (Unicode case folding, then
// canonical equivalence) and "lower-cased name contains the lower-cased text". ASCII names,
// the common case, are decided without ICU.
class NameMatcher {
public:
    explicit NameMatcher(std::string_view text)
        : text_(text), folded_(text::nfc(text::foldCase(text))), lowered_(text::lowercased(text)) {
        for (std::size_t i = 0; i < folded_.size(); i += 8) foldedWords_.push_back(word(folded_, i));
    }

    bool equalsIgnoringCase(std::string_view name) const {
        if (name.size() == folded_.size()) {
            // Eight bytes at a time: ASCII letters lowered and compared with the folded text.
            std::uint64_t high = 0;
            std::uint64_t diff = 0;
            for (std::size_t i = 0, k = 0; i < name.size(); i += 8, ++k) {
                std::uint64_t w = word(name, i);
                high |= w;
                diff |= asciiLowered(w) ^ foldedWords_[k];
            }
            // An ASCII name folds to its lower case, which is already in NFC.
            if ((high & highBits) == 0) return diff == 0;
        } else if (text::isASCII(name)) {
            return false;
        }
        return text::equalIgnoringCase(name, text_);
    }

    bool isPartOf(std::string_view name) const {
        if (text::isASCII(name)) {
            if (lowered_.size() > name.size()) return false;
            std::string lower(name);
            for (char& c : lower) c = text::asciiLower(c);
            return lower.find(lowered_) != std::string::npos;
        }
        return text::lowercased(name).find(lowered_) != std::string::npos;
    }

private:
    static constexpr std::uint64_t highBits = 0x8080808080808080ULL;
    static constexpr std::uint64_t ones = 0x0101010101010101ULL;

    // The eight bytes from `i`, zero-padded past the end.
    static std::uint64_t word(std::string_view s, std::size_t i) {
        std::uint64_t w = 0;
        std::memcpy(&w, s.data() + i, std::min<std::size_t>(8, s.size() - i));
        return w;
    }
    // 'A'-'Z' become 'a'-'z' in every byte; other bytes (below 0x80) stay.
    static std::uint64_t asciiLowered(std::uint64_t w) {
        std::uint64_t low = w & ~highBits;
        std::uint64_t atLeastA = low + (0x80 - 'A') * ones;
        std::uint64_t aboveZ = low + (0x80 - 'Z' - 1) * ones;
        std::uint64_t upper = atLeastA & ~aboveZ & ~w & highBits;
        return w | (upper >> 2);
    }

    std::string text_;
    std::string folded_;
    std::string lowered_;
    std::vector<std::uint64_t> foldedWords_;
};

template <class F>
void forEachRequest(const CollectionItems& items, const F& f) {
    for (const auto& item : items) {
        if (const APIRequest* r = item.request()) {
            f(*r);
        } else if (const Folder* folder = item.folder()) {
            forEachRequest(folder->items, f);
        }
    }
}

std::size_t requestCount(const CollectionItems& items) {
    std::size_t n = 0;
    forEachRequest(items, [&](const APIRequest&) { ++n; });
    return n;
}

// Enabled rows with a non-empty key; the first row of a repeated key wins.
JSON rowObject(const KeyValues& rows) {
    JSON o = JSON::object();
    for (const auto& row : rows) {
        if (!row.enabled || row.key.empty()) continue;
        if (!o.contains(row.key)) o[row.key] = row.value;
    }
    return o;
}

} // namespace

// MARK: - Look-ups

APIRequest MCPServer::findRequest(const JSON* value) const {
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        throw MCPError(rpc::invalidParams, "request is required (id or name)");
    }
    const std::string& text = value->get_ref<const std::string&>();
    if (auto id = UUID::parse(text)) {
        if (auto request = store_.request(*id)) return *request;
    }
    // Whole names through the store's index: the matches in document order, as a scan finds them.
    const auto& exact = store_.index().requestsNamedIgnoringCase(text);
    if (exact.size() == 1) return *exact.front().request;
    if (exact.size() > 1) {
        std::string message = std::to_string(exact.size()) + " requests are named " + text + "; use an id: ";
        for (std::size_t i = 0; i < exact.size(); ++i) {
            if (i > 0) message += ", ";
            message += exact[i].request->id.string();
        }
        throw MCPError(rpc::invalidParams, message);
    }
    const Workspace& workspace = store_.workspace();
    NameMatcher matcher(text);
    const APIRequest* partial = nullptr;
    std::size_t partialCount = 0;
    for (std::size_t c = 0; c < workspace.collections.size() && partialCount < 2; ++c) {
        forEachRequest(workspace.collections[c].items, [&](const APIRequest& r) {
            if (partialCount < 2 && matcher.isPartOf(r.name)) {
                ++partialCount;
                partial = &r;
            }
        });
    }
    if (partialCount == 1) return *partial;
    throw MCPError(rpc::invalidParams, "No request matches " + text + ". Use list_requests.");
}

APICollection MCPServer::findCollection(std::string_view text) const {
    if (auto id = UUID::parse(text)) {
        if (auto collection = store_.collection(*id)) return *collection;
    }
    NameMatcher matcher(text);
    for (const auto& collection : store_.workspace().collections) {
        if (matcher.equalsIgnoringCase(collection.name)) return collection;
    }
    throw MCPError(rpc::invalidParams, "No collection named " + std::string(text) + ". Use list_collections.");
}

std::optional<APIEnvironment> MCPServer::findEnvironment(std::string_view name) const {
    NameMatcher matcher(name);
    for (const auto& environment : store_.workspace().environments) {
        if (matcher.equalsIgnoringCase(environment.name)) return environment;
    }
    return std::nullopt;
}

APICollection MCPServer::findOrCreateCollection(const std::string& text) {
    try {
        return findCollection(text);
    } catch (const MCPError&) {
    }
    APICollection collection;
    collection.id = UUID::random();
    collection.name = text;
    collection.auth = Auth::none();
    collection.icon = std::string(APICollection::defaultIcon);
    collection.color = std::string(APICollection::defaultColor);
    return store_.addCollection(std::move(collection));
}

std::optional<UUID> MCPServer::folderIDNamed(std::string_view name, const CollectionItems& items) {
    NameMatcher matcher(name);
    std::optional<UUID> found;
    std::function<bool(const CollectionItems&)> search = [&](const CollectionItems& level) {
        for (const auto& item : level) {
            if (const Folder* folder = item.folder()) {
                if (matcher.equalsIgnoringCase(folder->name)) {
                    found = folder->id;
                    return true;
                }
                if (search(folder->items)) return true;
            }
        }
        return false;
    };
    search(items);
    return found;
}

void MCPServer::walk(const CollectionItems& items, std::vector<std::string>& path, const Visitor& visit) {
    for (const auto& item : items) {
        if (const APIRequest* r = item.request()) {
            visit(*r, path);
        } else if (const Folder* folder = item.folder()) {
            path.push_back(folder->name);
            walk(folder->items, path, visit);
            path.pop_back();
        }
    }
}

// MARK: - Request description

JSON MCPServer::describe(const APIRequest& request) const {
    // The holding collection is the first one that has a request with this id.
    std::optional<std::string> holder;
    const WorkspaceIndex& index = store_.index();
    if (auto placed = index.request(request.id)) holder = index.workspace().collections[placed->collection].name;
    JSON d = JSON::object();
    d["id"] = request.id.string();
    d["name"] = request.name;
    d["method"] = std::string(rawValue(request.method));
    d["url"] = request.url;
    d["query"] = rowObject(request.query);
    d["headers"] = rowObject(request.headers);
    d["auth"] = std::string(rawValue(request.auth.kind));
    d["followRedirects"] = request.followRedirects;
    d["timeout"] = request.timeout;
    if (holder) d["collection"] = std::move(*holder);
    if (request.body.kind != BodyKind::none) {
        d["bodyKind"] = std::string(rawValue(request.body.kind));
        if (request.body.kind == BodyKind::formURLEncoded || request.body.kind == BodyKind::multipart) {
            JSON form = JSON::object();
            for (const auto& row : request.body.form) {
                if (row.enabled && !form.contains(row.key)) form[row.key] = row.value;
            }
            d["body"] = std::move(form);
        } else {
            d["body"] = request.body.raw;
        }
    }
    if (!request.notes.empty()) d["notes"] = request.notes;
    return d;
}

// MARK: - Reading tools

std::string MCPServer::listCollectionsTool(const JSON&) {
    JSON list = JSON::array();
    for (const auto& collection : store_.workspace().collections) {
        JSON variables = JSON::array();
        for (const auto& row : collection.variables) {
            if (row.enabled && !row.key.empty()) variables.push_back(row.key);
        }
        list.push_back(JSON{{"id", collection.id.string()}, {"name", collection.name},
            {"requests", requestCount(collection.items)}, {"baseUrl", collection.baseURL},
            {"variables", std::move(variables)}, {"defaultAuth", std::string(rawValue(collection.auth.kind))}});
    }
    return pretty(list);
}

std::string MCPServer::listRequestsTool(const JSON& arguments) {
    std::vector<APICollection> selected;
    if (auto name = stringArg(arguments, "collection")) {
        selected.push_back(findCollection(*name));
    } else {
        const auto& all = store_.workspace().collections.vector();
        selected.assign(all.begin(), all.end());
    }
    JSON list = JSON::array();
    for (const auto& collection : selected) {
        std::vector<std::string> path{collection.name};
        walk(collection.items, path, [&](const APIRequest& r, const std::vector<std::string>& p) {
            std::string joined;
            for (std::size_t i = 0; i < p.size(); ++i) {
                if (i > 0) joined += " / ";
                joined += p[i];
            }
            list.push_back(JSON{{"id", r.id.string()}, {"name", r.name}, {"method", std::string(rawValue(r.method))},
                {"url", r.url}, {"path", std::move(joined)}});
        });
    }
    return pretty(list);
}

std::string MCPServer::getRequestTool(const JSON& arguments) {
    return pretty(describe(findRequest(memberArg(arguments, "request"))));
}

std::string MCPServer::listEnvironmentsTool(const JSON& arguments) {
    bool reveal = boolArg(arguments, "reveal").value_or(false);
    const Workspace& workspace = store_.workspace();
    JSON list = JSON::array();
    for (const auto& environment : workspace.environments) {
        JSON variables = JSON::object();
        for (const auto& row : environment.variables) {
            if (!row.enabled || row.key.empty()) continue;
            // A later row of the same key replaces the earlier one, as the resolver reads it.
            variables[row.key] = (reveal || !looksSecret(row.key)) ? row.value : std::string("\u2022\u2022\u2022\u2022\u2022\u2022");
        }
        bool active = workspace.activeEnvironmentID && *workspace.activeEnvironmentID == environment.id;
        list.push_back(JSON{{"name", environment.name}, {"active", active}, {"variables", std::move(variables)}});
    }
    return pretty(list);
}

} // namespace dovremark
