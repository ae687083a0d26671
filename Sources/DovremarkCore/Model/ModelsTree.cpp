// Look-ups and edits on a list of collection items. Searches visit the tree in pre-order
// (a folder before its contents, its whole subtree before its next sibling) and take the first
// match. Edits find their target first without touching anything, then copy only the folders
// on the path down to it, so that storage shared with other copies stays shared.
#include "Model/Models.h"

#include "Platform/Text/Text.h"

namespace dovremark::Tree {

namespace {

using Path = std::vector<std::size_t>;

// A match leaves its indices in `path`, and a failed branch pops what it pushed, so on false
// `path` is as it was on entry. Finding the first child of the second top-level item yields {1,
// 0}.
template <class Pred>
bool findPreOrder(const CollectionItems& items, Pred&& pred, Path& path) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const CollectionItem& item = items[i];
        path.push_back(i);
        if (pred(item)) return true;
        if (const Folder* f = item.folder()) {
            if (findPreOrder(f->items, pred, path)) return true;
        }
        path.pop_back();
    }
    return false;
}

// The list that holds the item at the end of `path`, unshared along the way.
CollectionItems& mutableListAt(CollectionItems& items, const Path& path) {
    CollectionItems* list = &items;
    // The loop stops before the last index, which is a position in the returned list and not a
    // folder to enter. For {2, 0, 1} it passes through item 2 and its item 0, then returns that
    // inner folder's list.
    for (std::size_t d = 0; d + 1 < path.size(); ++d) list = &list->mutableAt(path[d]).mutableFolder()->items;
    return *list;
}

// The item at the end of `path`, unshared with the folders on the way.
CollectionItem& mutableItemAt(CollectionItems& items, const Path& path) {
    return mutableListAt(items, path).mutableAt(path.back());
}

// remove(id:) and insertAfter search a level whole before entering its folders.
bool findLevelFirst(const CollectionItems& items, const UUID& id, Path& path) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].id() == id) {
            path.push_back(i);
            return true;
        }
    }
    // Folders are entered only once no item of this level has matched. If an id occurs twice, a
    // later sibling therefore wins over an item nested in an earlier folder, where findPreOrder
    // would pick the nested one.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (const Folder* f = items[i].folder()) {
            path.push_back(i);
            if (findLevelFirst(f->items, id, path)) return true;
            path.pop_back();
        }
    }
    return false;
}

// Pre-order, with a folder's own id ahead of those of its contents; repeated ids are kept.
void collectIDs(const CollectionItems& items, std::vector<UUID>& out) {
    for (const CollectionItem& item : items) {
        out.push_back(item.id());
        if (const Folder* f = item.folder()) collectIDs(f->items, out);
    }
}

} // namespace

// A folder counts as one item besides its contents, so a folder holding two requests gives 3.
std::size_t itemCount(const CollectionItems& items) {
    std::size_t n = 0;
    for (const CollectionItem& item : items) {
        ++n;
        if (const Folder* f = item.folder()) n += itemCount(f->items);
    }
    return n;
}

std::size_t requestCount(const CollectionItems& items) {
    std::size_t n = 0;
    forEachRequest(items, [&](const APIRequest&) { ++n; });
    return n;
}

// An item that is not a request is taken to be a folder. One without requests gives an empty list.
std::vector<UUID> requestIDs(const CollectionItem& item) {
    if (const APIRequest* r = item.request()) return {r->id};
    std::vector<UUID> ids;
    forEachRequest(item.folder()->items, [&](const APIRequest& r) { ids.push_back(r.id); });
    return ids;
}

// An item with the right id but the wrong kind does not end the search. A returned path has at
// least one index, which is what lets callers use back() on it unchecked.
std::optional<ItemPath> pathOf(const CollectionItems& items, const UUID& id, ItemKind kind) {
    Path path;
    auto matches = [&](const CollectionItem& item) {
        if (item.id() != id) return false;
        return kind == ItemKind::any || item.isFolder() == (kind == ItemKind::folder);
    };
    if (!findPreOrder(items, matches, path)) return std::nullopt;
    return path;
}

// The path must be non-empty, and each index before the last must lead to a folder. Take it from
// pathOf on the same tree with no edit in between, since nothing is checked here.
const CollectionItem& itemAt(const CollectionItems& items, const ItemPath& path) {
    const CollectionItems* list = &items;
    for (std::size_t d = 0; d + 1 < path.size(); ++d) list = &(*list)[path[d]].folder()->items;
    return (*list)[path.back()];
}

void removeAt(CollectionItems& items, const ItemPath& path) {
    mutableListAt(items, path).erase(path.back());
}

// The new item becomes the next sibling of the match, even when the match is a folder. After the
// last item, back() + 1 equals the list's size, so the insertion appends.
bool insertAfter(CollectionItems& items, const UUID& id, const CollectionItem& item) {
    Path path;
    if (!findLevelFirst(items, id, path)) return false;
    mutableListAt(items, path).insert(path.back() + 1, item);
    return true;
}

std::vector<APIRequest> allRequests(const CollectionItems& items) {
    std::vector<APIRequest> out;
    forEachRequest(items, [&](const APIRequest& r) { out.push_back(r); });
    return out;
}

std::vector<UUID> allIDs(const CollectionItems& items) {
    std::vector<UUID> out;
    collectIDs(items, out);
    return out;
}

// The kind is tested first because request() is dereferenced for the name; a folder of that name
// is passed over. The pointer refers into the tree, so do not hold it across an edit.
const APIRequest* firstRequestNamed(const CollectionItems& items, std::string_view name) {
    const CollectionItem* found = firstItem(items, [&](const CollectionItem& item) {
        return item.isRequest() && text::equal(item.request()->name, name);
    });
    return found ? found->request() : nullptr;
}

const APIRequest* firstRequestWithID(const CollectionItems& items, const UUID& id) {
    const CollectionItem* found =
        firstItem(items, [&](const CollectionItem& item) { return item.isRequest() && item.id() == id; });
    return found ? found->request() : nullptr;
}

const Folder* firstFolder(const CollectionItems& items, const UUID& id) {
    const CollectionItem* found =
        firstItem(items, [&](const CollectionItem& item) { return item.isFolder() && item.id() == id; });
    return found ? found->folder() : nullptr;
}

bool containsAny(const CollectionItems& items, const std::unordered_set<UUID>& ids) {
    for (const CollectionItem& item : items) {
        if (ids.count(item.id()) != 0) return true;
        if (const Folder* f = item.folder()) {
            if (containsAny(f->items, ids)) return true;
        }
    }
    return false;
}

bool containsRequest(const CollectionItems& items, const UUID& requestID) {
    return firstRequestWithID(items, requestID) != nullptr;
}

std::optional<std::size_t> collectionIndex(const Workspace& workspace, const UUID& id) {
    for (std::size_t i = 0; i < workspace.collections.size(); ++i)
        if (workspace.collections[i].id == id) return i;
    return std::nullopt;
}

// Folders run from the outermost inwards: a request in B, itself in A, gives {A, B}, and looking
// up B gives the same. A request at the top level gives an empty list, which differs from nullopt
// for an unknown id.
std::optional<std::vector<Folder>> folderPath(const CollectionItems& items, const UUID& id) {
    for (const CollectionItem& item : items) {
        if (const APIRequest* r = item.request()) {
            if (r->id == id) return std::vector<Folder>{};
            continue;
        }
        const Folder& f = *item.folder();
        if (f.id == id) return std::vector<Folder>{f};
        if (auto below = folderPath(f.items, id)) {
            // Each level puts its own folder in front as the recursion returns.
            below->insert(below->begin(), f);
            return below;
        }
    }
    return std::nullopt;
}

// Searching for the request kind alone keeps a folder with the same id from being reached, so
// mutableRequest() is applied to a request. The item keeps its place.
bool replaceRequest(CollectionItems& items, const APIRequest& request) {
    const auto path = pathOf(items, request.id, ItemKind::request);
    if (!path) return false;
    *mutableItemAt(items, *path).mutableRequest() = request;
    return true;
}

bool renameFolder(CollectionItems& items, const UUID& id, const std::string& name) {
    const auto path = pathOf(items, id, ItemKind::folder);
    if (!path) return false;
    mutableItemAt(items, *path).mutableFolder()->name = name;
    return true;
}

// Only the first match goes, and a folder takes its whole subtree with it.
bool remove(CollectionItems& items, const UUID& id) {
    Path path;
    if (!findLevelFirst(items, id, path)) return false;
    removeAt(items, path);
    return true;
}

void removeAll(CollectionItems& items, const std::unordered_set<UUID>& ids) {
    // Checked before mutate(), so a call that would remove nothing leaves the storage shared.
    if (ids.empty() || !containsAny(items, ids)) return;
    std::vector<CollectionItem>& list = items.mutate();
    std::vector<CollectionItem> kept;
    kept.reserve(list.size());
    for (CollectionItem& item : list) {
        // A listed folder is dropped with its contents, whether or not their ids are listed.
        if (ids.count(item.id()) != 0) continue;
        if (const Folder* f = item.folder()) {
            // Only folders with something to remove below them are unshared. `f` is not used after
            // mutableFolder(), which may put a copy in place of the folder it points to.
            if (containsAny(f->items, ids)) removeAll(item.mutableFolder()->items, ids);
        }
        kept.push_back(std::move(item));
    }
    // The items moved out above are left hollow in `list`; this assignment replaces them with the
    // kept ones, in their old order.
    list = std::move(kept);
}

// Without a folder id the item goes into the top-level list. An unknown folder returns false
// before anything is changed.
bool insert(CollectionItems& items, CollectionItem item, const std::optional<UUID>& intoFolder,
    std::optional<std::size_t> position) {
    CollectionItems* target = &items;
    if (intoFolder) {
        const auto path = pathOf(items, *intoFolder, ItemKind::folder);
        if (!path) return false;
        target = &mutableItemAt(items, *path).mutableFolder()->items;
    }
    std::size_t place = target->size();
    // A missing or too large position appends: in a list of three, 1 stays 1 while 7 becomes 3.
    if (position && *position < place) place = *position;
    target->insert(place, std::move(item));
    return true;
}

} // namespace dovremark::Tree
