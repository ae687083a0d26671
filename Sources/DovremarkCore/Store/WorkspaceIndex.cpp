#include "Store/WorkspaceIndex.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Platform/Text/Text.h"

namespace dovremark {

namespace {

// The order the trees' tables are sorted by: the id's two halves as machine words. Any strict
// order serves a binary search, and this one costs two loads instead of a byte comparison.
bool idBefore(const UUID& a, const UUID& b) {
    std::uint64_t x[2], y[2];
    std::memcpy(x, a.bytes.data(), sizeof x);
    std::memcpy(y, b.bytes.data(), sizeof y);
    return x[0] != y[0] ? x[0] < y[0] : x[1] < y[1];
}

} // namespace

// One collection's tree: its requests and folders by id (the first in pre-order of each id),
// as vectors sorted by id, and its requests by name key, made on first use.
struct WorkspaceIndex::Tree {
    CollectionItems items;  // shares the tree's storage, which keeps the pointers below valid
    std::vector<std::pair<UUID, const APIRequest*>> requests;
    std::vector<std::pair<UUID, const Folder*>> folders;
    // Sorted by key; requests with one key in pre-order.
    mutable std::optional<std::vector<std::pair<std::string, const APIRequest*>>> names;

    explicit Tree(const CollectionItems& tree) : items(tree) {
        walk(items);
        firstOfEach(requests);
        firstOfEach(folders);
    }

    template <class T>
    static const T* find(const std::vector<std::pair<UUID, const T*>>& list, const UUID& id) {
        auto it = std::lower_bound(list.begin(), list.end(), id, [](const auto& e, const UUID& k) { return idBefore(e.first, k); });
        return it != list.end() && it->first == id ? it->second : nullptr;
    }
    const APIRequest* request(const UUID& id) const { return find(requests, id); }
    const Folder* folder(const UUID& id) const { return find(folders, id); }

    const std::vector<std::pair<std::string, const APIRequest*>>& nameTable() const {
        if (!names) {
            names.emplace();
            names->reserve(requests.size());
            addNames(items);
            std::stable_sort(names->begin(), names->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        }
        return *names;
    }

private:
    void walk(const CollectionItems& list) {
        for (const CollectionItem& item : list) {
            if (const APIRequest* r = item.request()) {
                requests.emplace_back(r->id, r);
            } else if (const Folder* f = item.folder()) {
                folders.emplace_back(f->id, f);
                walk(f->items);
            }
        }
    }
    void addNames(const CollectionItems& list) const {
        for (const CollectionItem& item : list) {
            if (const APIRequest* r = item.request()) names->emplace_back(nameKey(r->name), r);
            else if (const Folder* f = item.folder()) addNames(f->items);
        }
    }
    // Sorted by id, keeping of each id the entry that came first in pre-order.
    template <class T>
    static void firstOfEach(std::vector<std::pair<UUID, const T*>>& list) {
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return idBefore(a.first, b.first); });
        list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            list.end());
    }
};

WorkspaceIndex::WorkspaceIndex(const Workspace& workspace) : workspace_(workspace) {
    trees_.reserve(workspace_.collections.size());
    for (const auto& c : workspace_.collections) trees_.push_back(std::make_unique<const Tree>(c.items));
    rebuildFirsts();
}

WorkspaceIndex::~WorkspaceIndex() = default;

void WorkspaceIndex::update(const Workspace& workspace) {
    workspace_ = workspace;
    std::vector<std::unique_ptr<const Tree>> old = std::move(trees_);
    const auto& collections = workspace_.collections;
    const bool sameCount = old.size() == collections.size();
    std::vector<std::unique_ptr<const Tree>> replaced(collections.size());
    trees_.clear();
    trees_.resize(collections.size());
    for (std::size_t c = 0; c < collections.size(); ++c) {
        // The same tree at the same place, or, when collections were added or removed, one place off.
        for (std::size_t from : {c, c + 1, c - 1}) {
            if (from < old.size() && old[from] && old[from]->items.sharesStorageWith(collections[c].items)) {
                if (from == c || !sameCount) trees_[c] = std::move(old[from]);
                break;
            }
        }
        if (!trees_[c]) {
            trees_[c] = std::make_unique<const Tree>(collections[c].items);
            if (sameCount) replaced[c] = std::move(old[c]);
        }
    }
    if (!sameCount) {
        rebuildFirsts();
        return;
    }
    for (std::size_t c = 0; c < collections.size(); ++c)
        if (replaced[c]) patchFirsts(c, *replaced[c]);
}

void WorkspaceIndex::rebuildFirsts() {
    requests_.clear();
    folders_.clear();
    std::size_t requestCount = 0, folderCount = 0;
    for (const auto& t : trees_) {
        requestCount += t->requests.size();
        folderCount += t->folders.size();
    }
    requests_.reserve(requestCount);
    folders_.reserve(folderCount);
    for (std::size_t c = 0; c < trees_.size(); ++c) {
        for (const auto& [id, r] : trees_[c]->requests) requests_.try_emplace(id, Placed{c, r});  // earlier collections win
        for (const auto& [id, f] : trees_[c]->folders) folders_.try_emplace(id, PlacedFolder{c, f});
    }
}

namespace {

// Brings the first holder of each id up to date after the tree of collection `c` was replaced:
// `before` and `now` are its entries by id, `first` the firsts across all collections, and
// `later(id)` the first holder of the id after collection `c`, if any.
template <class T, class Placed, class Later>
void patch(std::unordered_map<UUID, Placed>& first, std::size_t c, const std::vector<std::pair<UUID, const T*>>& before,
    const std::vector<std::pair<UUID, const T*>>& now, Later later) {
    for (const auto& [id, item] : now) {
        auto [it, added] = first.try_emplace(id, Placed{c, item});
        if (!added && it->second.collection >= c) it->second = Placed{c, item};  // an earlier collection keeps it
    }
    for (const auto& [id, item] : before) {
        if (std::binary_search(now.begin(), now.end(), std::pair<UUID, const T*>{id, nullptr},
                [](const auto& a, const auto& b) { return idBefore(a.first, b.first); }))
            continue;
        auto it = first.find(id);
        if (it == first.end() || it->second.collection != c) continue;
        if (auto next = later(id)) it->second = *next;
        else first.erase(it);
    }
}

} // namespace

void WorkspaceIndex::patchFirsts(std::size_t c, const Tree& before) {
    const Tree& now = *trees_[c];
    patch(requests_, c, before.requests, now.requests, [&](const UUID& id) -> std::optional<Placed> {
        for (std::size_t k = c + 1; k < trees_.size(); ++k)
            if (const APIRequest* r = trees_[k]->request(id)) return Placed{k, r};
        return std::nullopt;
    });
    patch(folders_, c, before.folders, now.folders, [&](const UUID& id) -> std::optional<PlacedFolder> {
        for (std::size_t k = c + 1; k < trees_.size(); ++k)
            if (const Folder* f = trees_[k]->folder(id)) return PlacedFolder{k, f};
        return std::nullopt;
    });
}

std::optional<WorkspaceIndex::Placed> WorkspaceIndex::request(const UUID& id) const {
    auto it = requests_.find(id);
    if (it == requests_.end()) return std::nullopt;
    return it->second;
}

std::optional<WorkspaceIndex::PlacedFolder> WorkspaceIndex::folder(const UUID& id) const {
    auto it = folders_.find(id);
    if (it == folders_.end()) return std::nullopt;
    return it->second;
}

std::vector<WorkspaceIndex::Placed> WorkspaceIndex::requestsNamedIgnoringCase(std::string_view name) const {
    std::vector<Placed> found;
    const std::string key = nameKey(name);
    for (std::size_t c = 0; c < trees_.size(); ++c) {
        const auto& table = trees_[c]->nameTable();
        auto range = std::equal_range(table.begin(), table.end(), std::pair<std::string, const APIRequest*>{key, nullptr},
            [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = range.first; it != range.second; ++it) found.push_back(Placed{c, it->second});
    }
    return found;
}

// text::equalIgnoringCase(a, b) compares the NFC forms of the case-folded texts, so two names
// are equal ignoring case exactly when their keys are the same bytes.
std::string WorkspaceIndex::nameKey(std::string_view name) { return text::nfc(text::foldCase(name)); }

} // namespace dovremark
