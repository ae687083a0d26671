// The store's mutators: each looks its target up and does nothing when there is nothing to do;
// takes a version first when it deletes; records an undo step; changes the workspace; schedules
// the delayed save.
#include <algorithm>

#include "Platform/Text/Text.h"
#include "Store/WorkspaceStore.h"

namespace dovremark {

namespace {

std::string quotedName(std::string_view prefix, std::string_view name) {
    std::string out(prefix);
    out += "\u201C";
    out += name;
    out += "\u201D";
    return out;
}

// The pre-order position of the first item (folder or request) with the id: indexes from the
// top level down.
bool findPath(const CollectionItems& items, const UUID& id, std::vector<std::size_t>& path) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        path.push_back(i);
        const CollectionItem& item = items[i];
        if (item.id() == id) return true;
        if (const Folder* f = item.folder(); f && findPath(f->items, id, path)) return true;
        path.pop_back();
    }
    return false;
}

const CollectionItem& itemAt(const CollectionItems& items, const std::vector<std::size_t>& path, std::size_t depth = 0) {
    const CollectionItem& item = items[path[depth]];
    if (depth + 1 == path.size()) return item;
    return itemAt(item.folder()->items, path, depth + 1);
}

void removeAt(CollectionItems& items, const std::vector<std::size_t>& path, std::size_t depth = 0) {
    if (depth + 1 == path.size()) {
        items.erase(path[depth]);
        return;
    }
    removeAt(items.mutableAt(path[depth]).mutableFolder()->items, path, depth + 1);
}

// The first request (or, with `folders`, folder) with the id, in pre-order.
bool findPathOfKind(const CollectionItems& items, const UUID& id, bool folders, std::vector<std::size_t>& path) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        path.push_back(i);
        const CollectionItem& item = items[i];
        if (item.id() == id && item.isFolder() == folders) return true;
        if (const Folder* f = item.folder(); f && findPathOfKind(f->items, id, folders, path)) return true;
        path.pop_back();
    }
    return false;
}

void collectRequestIDs(const CollectionItem& item, std::vector<UUID>& ids) {
    if (const APIRequest* r = item.request()) {
        ids.push_back(r->id);
        return;
    }
    for (const auto& child : item.folder()->items) collectRequestIDs(child, ids);
}

// This level first; only when nothing here matches, each folder in order.
bool insertAfter(CollectionItems& items, const UUID& id, const CollectionItem& item) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].id() == id) {
            items.insert(i + 1, item);
            return true;
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].isFolder()) continue;
        // Look before unsharing: only the folder that takes the copy is copied.
        std::vector<std::size_t> probe;
        if (!findPath(items[i].folder()->items, id, probe)) continue;
        if (insertAfter(items.mutableAt(i).mutableFolder()->items, id, item)) return true;
    }
    return false;
}

void appendOrInsert(CollectionItems& items, CollectionItem item, const std::optional<UUID>& folder) {
    if (folder && Tree::firstFolder(items, *folder)) {
        if (Tree::insert(items, item, folder)) return;
    }
    items.push_back(std::move(item));
}

std::optional<std::size_t> collectionIndex(const Workspace& w, const UUID& id) {
    for (std::size_t i = 0; i < w.collections.size(); ++i)
        if (w.collections[i].id == id) return i;
    return std::nullopt;
}

// How many folders deep the deepest folder of `items` stands: 0 without folders. Walked
// without recursion, since what is measured may be deeper than a save allows.
std::size_t folderHeight(const CollectionItems& items) {
    std::size_t height = 0;
    std::vector<std::pair<const CollectionItems*, std::size_t>> pending{{&items, 0}};
    while (!pending.empty()) {
        auto [list, depth] = pending.back();
        pending.pop_back();
        for (const CollectionItem& item : *list) {
            if (const Folder* f = item.folder()) {
                height = std::max(height, depth + 1);
                pending.emplace_back(&f->items, depth + 1);
            }
        }
    }
    return height;
}

// How many folders deep `folder` stands in `items` (1 at the top level); 0 when it is not
// there, as the mutators then put the item at the top level.
std::size_t depthOf(const CollectionItems& items, const std::optional<UUID>& folder) {
    if (!folder || !Tree::firstFolder(items, *folder)) return 0;
    auto path = Tree::folderPath(items, *folder);
    return path ? path->size() : 0;
}

} // namespace

void WorkspaceStore::checkFolderNesting(std::size_t depth) {
    if (depth <= maxFolderDepth) return;
    throw Error("Folders can be nested at most " + std::to_string(maxFolderDepth) +
        " levels deep, so that the workspace can still be saved; this change would nest them " +
        std::to_string(depth) + " levels deep. Nothing was changed.");
}

// MARK: - Adding

APICollection WorkspaceStore::addCollection(APICollection collection) {
    checkFolderNesting(folderHeight(collection.items));
    noteChange([this, collection] { addCollection(collection); });
    checkpoint("New Collection");
    change([&] { workspace_.collections.push_back(collection); });
    scheduleSave();
    return collection;
}

std::optional<Folder> WorkspaceStore::addFolder(Folder folder, const UUID& toCollection, const std::optional<UUID>& parent) {
    auto index = collectionIndex(workspace_, toCollection);
    if (!index) return std::nullopt;
    checkFolderNesting(depthOf(workspace_.collections[*index].items, parent) + 1 + folderHeight(folder.items));
    noteChange([this, folder, toCollection, parent] { addFolder(folder, toCollection, parent); });
    checkpoint("New Folder");
    change([&] { appendOrInsert(workspace_.collections.mutableAt(*index).items, CollectionItem(folder), parent); });
    scheduleSave();
    return folder;
}

std::optional<APIRequest> WorkspaceStore::addRequest(
    APIRequest request, const UUID& toCollection, const std::optional<UUID>& folder) {
    auto index = collectionIndex(workspace_, toCollection);
    if (!index) return std::nullopt;
    noteChange([this, request, toCollection, folder] { addRequest(request, toCollection, folder); });
    checkpoint("New Request");
    change([&] { appendOrInsert(workspace_.collections.mutableAt(*index).items, CollectionItem(request), folder); });
    scheduleSave();
    return request;
}

APIEnvironment WorkspaceStore::addEnvironment(APIEnvironment environment) {
    noteChange([this, environment] { addEnvironment(environment); });
    checkpoint("New Environment");
    change([&] {
        workspace_.environments.push_back(environment);
        if (!workspace_.activeEnvironmentID) workspace_.activeEnvironmentID = environment.id;
    });
    scheduleSave();
    return environment;
}

// MARK: - Changing

void WorkspaceStore::update(const APIRequest& request) {
    auto placed = index().request(request.id);
    if (!placed || *placed->request == request) return;
    noteChange([this, request] { update(request); });
    const std::size_t holder = placed->collection;  // the first collection that holds the id
    const std::string label = text::equal(placed->request->name, request.name)
        ? quotedName("Edit ", request.name)
        : quotedName("Rename ", placed->request->name);
    checkpoint(label, "request-" + request.id.string());
    change([&] { Tree::replaceRequest(workspace_.collections.mutableAt(holder).items, request); });
    scheduleSave();
}

void WorkspaceStore::update(const APICollection& collection) {
    auto index = collectionIndex(workspace_, collection.id);
    if (!index || workspace_.collections[*index] == collection) return;
    if (!collection.items.sharesStorageWith(workspace_.collections[*index].items)) checkFolderNesting(folderHeight(collection.items));
    noteChange([this, collection] { update(collection); });
    checkpoint(quotedName("Edit ", workspace_.collections[*index].name), "collection-" + collection.id.string());
    change([&] { workspace_.collections.mutableAt(*index) = collection; });
    scheduleSave();
}

void WorkspaceStore::update(const APIEnvironment& environment) {
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < workspace_.environments.size(); ++i) {
        if (workspace_.environments[i].id == environment.id) {
            index = i;
            break;
        }
    }
    if (!index || workspace_.environments[*index] == environment) return;
    noteChange([this, environment] { update(environment); });
    checkpoint(quotedName("Edit ", workspace_.environments[*index].name), "environment-" + environment.id.string());
    change([&] { workspace_.environments.mutableAt(*index) = environment; });
    scheduleSave();
}

void WorkspaceStore::renameFolder(const UUID& id, const std::string& name) {
    auto placed = index().folder(id);
    if (!placed || text::equal(placed->folder->name, name)) return;
    noteChange([this, id, name] { renameFolder(id, name); });
    const std::size_t holder = placed->collection;
    checkpoint(quotedName("Rename ", placed->folder->name));
    change([&] { Tree::renameFolder(workspace_.collections.mutableAt(holder).items, id, name); });
    scheduleSave();
}

void WorkspaceStore::setActiveEnvironment(const std::optional<UUID>& id) {
    noteChange([this, id] { setActiveEnvironment(id); });
    change([&] { workspace_.activeEnvironmentID = id; });
    scheduleSave();
}

// MARK: - Duplicating and moving

std::optional<APIRequest> WorkspaceStore::duplicateRequest(const UUID& id) {
    return duplicateRequestAs(id, UUID::random());
}

std::optional<APIRequest> WorkspaceStore::duplicateRequestAs(const UUID& id, const UUID& copyID) {
    auto placed = this->index().request(id);
    if (!placed) return std::nullopt;
    const std::optional<std::size_t> index = placed->collection;
    APIRequest copy = *placed->request;
    noteChange([this, id, copyID] { duplicateRequestAs(id, copyID); });
    checkpoint(quotedName("Duplicate ", copy.name));
    copy.id = copyID;
    copy.name += " copy";
    change([&] {
        auto& items = workspace_.collections.mutableAt(*index).items;
        if (!insertAfter(items, id, CollectionItem(copy))) items.push_back(CollectionItem(copy));
    });
    scheduleSave();
    return copy;
}

void WorkspaceStore::move(const UUID& itemID, const UUID& toCollection, const std::optional<UUID>& folder) {
    auto target = collectionIndex(workspace_, toCollection);
    if (!target) return;
    // Find the item before recording anything: an id that no collection holds changes nothing.
    std::optional<std::size_t> source;
    std::vector<std::size_t> path;
    for (std::size_t i = 0; i < workspace_.collections.size(); ++i) {
        path.clear();
        if (findPath(workspace_.collections[i].items, itemID, path)) {
            source = i;
            break;
        }
    }
    if (!source) return;
    if (const Folder* moved = itemAt(workspace_.collections[*source].items, path).folder()) {
        // Where it goes, as found before it is taken out (an id inside itself puts it at the top).
        const CollectionItems& into = workspace_.collections[*target].items;
        const bool intoItself = folder && (*folder == itemID || Tree::firstFolder(moved->items, *folder));
        checkFolderNesting((intoItself ? 0 : depthOf(into, folder)) + 1 + folderHeight(moved->items));
    }
    noteChange([this, itemID, toCollection, folder] { move(itemID, toCollection, folder); });
    checkpoint("Move");
    change([&] {
        CollectionItem item = itemAt(workspace_.collections[*source].items, path);
        removeAt(workspace_.collections.mutableAt(*source).items, path);  // exactly the item found
        appendOrInsert(workspace_.collections.mutableAt(*target).items, std::move(item), folder);
    });
    scheduleSave();
}

// MARK: - Deleting

void WorkspaceStore::deleteItem(const UUID& id) {
    if (auto index = collectionIndex(workspace_, id)) {
        const APICollection& c = workspace_.collections[*index];
        std::vector<UUID> ids;
        for (const auto& item : c.items) collectRequestIDs(item, ids);
        const std::string name = c.name;
        noteChange([this, id] { deleteItem(id); });
        snapshotVersion(quotedName("Before deleting ", name));
        checkpoint(quotedName("Delete ", name));
        eraseHistoryEntries(ids);
        change([&] { workspace_.collections.erase(*index); });
        scheduleSave();
        return;
    }
    // A request with the id first, else a folder; the item found is the one removed.
    for (bool folders : {false, true}) {
        for (std::size_t i = 0; i < workspace_.collections.size(); ++i) {
            std::vector<std::size_t> path;
            if (!findPathOfKind(workspace_.collections[i].items, id, folders, path)) continue;
            const CollectionItem item = itemAt(workspace_.collections[i].items, path);
            std::vector<UUID> ids;
            collectRequestIDs(item, ids);
            noteChange([this, id] { deleteItem(id); });
            snapshotVersion(quotedName("Before deleting ", item.name()));
            checkpoint(quotedName("Delete ", item.name()));
            change([&] { removeAt(workspace_.collections.mutableAt(i).items, path); });
            eraseHistoryEntries(ids);
            scheduleSave();
            return;
        }
    }
}

void WorkspaceStore::deleteEnvironment(const UUID& id) {
    auto found = std::find_if(workspace_.environments.begin(), workspace_.environments.end(),
        [&](const APIEnvironment& e) { return e.id == id; });
    if (found == workspace_.environments.end()) return;
    const std::string name = found->name;
    noteChange([this, id] { deleteEnvironment(id); });
    snapshotVersion(quotedName("Before deleting ", name));
    checkpoint(quotedName("Delete ", name));
    change([&] {
        std::erase_if(workspace_.environments.mutate(), [&](const APIEnvironment& e) { return e.id == id; });
        if (workspace_.activeEnvironmentID == id) {
            if (workspace_.environments.empty())
                workspace_.activeEnvironmentID.reset();
            else
                workspace_.activeEnvironmentID = workspace_.environments.front().id;
        }
    });
    scheduleSave();
}

} // namespace dovremark
