// The store's mutators and restores: each looks its target up and does nothing when there is
// nothing to do, then makes its change through commit() (a version first when it deletes or
// restores, an undo step, the change, the delayed save). The sample upgrades, which record no
// undo step and save at once.
#include "Store/WorkspaceStore.h"

#include <algorithm>

#include "Platform/System/Preferences.h"
#include "Platform/Text/Text.h"
#include "Store/SampleUpgrades.h"
#include "Store/WorkspaceRestore.h"

namespace dovremark {

namespace {

// Puts the item at the end of the top level when no folder is given, when the folder is not in
// these items, or when Tree::insert refuses. The item goes to Tree::insert without a move, since
// the push_back below may still need it.
void appendOrInsert(CollectionItems& items, CollectionItem item, const std::optional<UUID>& folder) {
    if (folder && Tree::firstFolder(items, *folder)) {
        if (Tree::insert(items, item, folder)) return;
    }
    items.push_back(std::move(item));
}

// How many folders deep the deepest folder of `items` stands: 0 without folders. Walked
// without recursion, since what is measured may be deeper than a save allows.
std::size_t folderHeight(const CollectionItems& items) {
    std::size_t height = 0;
    // Each entry pairs a list with the number of folders above it. With folder A holding folder B,
    // the lists are visited at depths 0, 1 and 2, and the result is 2.
    std::vector<std::pair<const CollectionItems*, std::size_t>> pending{{&items, 0}};
    while (!pending.empty()) {
        // Copied out, not bound by reference, because pop_back destroys the entry.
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

// Callers run this before commit(), so that a refusal leaves no version, undo step or change
// behind. A depth equal to maxFolderDepth still passes.
void WorkspaceStore::checkFolderNesting(std::size_t depth) {
    if (depth <= maxFolderDepth) return;
    throw Error("Folders can be nested at most " + std::to_string(maxFolderDepth) +
        " levels deep, so that the workspace can still be saved; this change would nest them " +
        std::to_string(depth) + " levels deep. Nothing was changed.");
}

// ---- Adding ----

APICollection WorkspaceStore::addCollection(APICollection collection) {
    // The collection's own list is depth 0, so the height of its items is the whole depth to
    // check.
    checkFolderNesting(folderHeight(collection.items));
    // The first closure repeats this call and holds its own copies, ids included, so it does not
    // depend on this call's locals. The second captures by reference and must therefore run before
    // commit() returns. The other mutators follow the same pattern.
    commit([this, collection] { addCollection(collection); }, {.label = "New Collection"},
        [&] { workspace_.collections.push_back(collection); });
    return collection;
}

// An unknown collection gives nullopt and no undo step. An unknown parent is no failure: the
// folder then goes to the top level of the collection.
std::optional<Folder> WorkspaceStore::addFolder(Folder folder, const UUID& toCollection, const std::optional<UUID>& parent) {
    auto index = Tree::collectionIndex(workspace_, toCollection);
    if (!index) return std::nullopt;
    // The levels above, the folder itself and the levels inside it. A parent at depth 2 and a new
    // folder that holds one more folder level give 2 + 1 + 1 = 4.
    checkFolderNesting(depthOf(workspace_.collections[*index].items, parent) + 1 + folderHeight(folder.items));
    commit([this, folder, toCollection, parent] { addFolder(folder, toCollection, parent); }, {.label = "New Folder"},
        [&] { appendOrInsert(workspace_.collections.mutableAt(*index).items, CollectionItem(folder), parent); });
    return folder;
}

// Places the request as addFolder places a folder, but without a nesting check, since a request
// adds no folder level.
std::optional<APIRequest> WorkspaceStore::addRequest(
    APIRequest request, const UUID& toCollection, const std::optional<UUID>& folder) {
    auto index = Tree::collectionIndex(workspace_, toCollection);
    if (!index) return std::nullopt;
    commit([this, request, toCollection, folder] { addRequest(request, toCollection, folder); }, {.label = "New Request"},
        [&] { appendOrInsert(workspace_.collections.mutableAt(*index).items, CollectionItem(request), folder); });
    return request;
}

APIEnvironment WorkspaceStore::addEnvironment(APIEnvironment environment) {
    commit([this, environment] { addEnvironment(environment); }, {.label = "New Environment"}, [&] {
        workspace_.environments.push_back(environment);
        // The first environment added while none is active becomes the active one; an existing
        // choice is left alone.
        if (!workspace_.activeEnvironmentID) workspace_.activeEnvironmentID = environment.id;
    });
    return environment;
}

// ---- Changing ----

void WorkspaceStore::update(const APIRequest& request) {
    auto placed = index().request(request.id);
    // An unknown id or an unchanged request ends here, so saving the same content twice adds no
    // second undo step.
    if (!placed || *placed->request == request) return;
    const std::size_t holder = placed->collection;  // the first collection that holds the id
    // An unchanged name makes this an edit; otherwise the label says rename and carries the old
    // name. Changing "Login" to "Sign in" is labelled as a rename of "Login".
    const std::string label = text::equal(placed->request->name, request.name)
        ? text::quotedName("Edit ", request.name)
        : text::quotedName("Rename ", placed->request->name);
    // The key is the same for each edit of one request. Its prefix keeps it apart from the keys of
    // collections and environments, even if their ids were equal.
    commit([this, request] { update(request); }, {.label = label, .key = "request-" + request.id.string()},
        [&] { Tree::replaceRequest(workspace_.collections.mutableAt(holder).items, request); });
}

void WorkspaceStore::update(const APICollection& collection) {
    auto index = Tree::collectionIndex(workspace_, collection.id);
    if (!index || workspace_.collections[*index] == collection) return;
    // Items that still share storage with the stored ones are the same tree, so a change to the
    // collection's name alone skips the walk through its folders.
    if (!collection.items.sharesStorageWith(workspace_.collections[*index].items)) checkFolderNesting(folderHeight(collection.items));
    commit([this, collection] { update(collection); },
        {.label = text::quotedName("Edit ", workspace_.collections[*index].name), .key = "collection-" + collection.id.string()},
        [&] { workspace_.collections.mutableAt(*index) = collection; });
}

// Replaces the first environment with this id. An unknown id or an equal environment returns
// before anything is recorded.
void WorkspaceStore::update(const APIEnvironment& environment) {
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < workspace_.environments.size(); ++i) {
        if (workspace_.environments[i].id == environment.id) {
            index = i;
            break;
        }
    }
    if (!index || workspace_.environments[*index] == environment) return;
    commit([this, environment] { update(environment); },
        {.label = text::quotedName("Edit ", workspace_.environments[*index].name), .key = "environment-" + environment.id.string()},
        [&] { workspace_.environments.mutableAt(*index) = environment; });
}

// Unlike the update() overloads, this passes no key with its undo step. A name that text::equal
// takes as the same changes nothing.
void WorkspaceStore::renameFolder(const UUID& id, const std::string& name) {
    auto placed = index().folder(id);
    if (!placed || text::equal(placed->folder->name, name)) return;
    const std::size_t holder = placed->collection;
    commit([this, id, name] { renameFolder(id, name); }, {.label = text::quotedName("Rename ", placed->folder->name)},
        [&] { Tree::renameFolder(workspace_.collections.mutableAt(holder).items, id, name); });
}

// The id is stored as given, without checking that such an environment exists; nullopt leaves none
// active.
void WorkspaceStore::setActiveEnvironment(const std::optional<UUID>& id) {
    // Switching the active environment records no undo step.
    commit([this, id] { setActiveEnvironment(id); }, {}, [&] { workspace_.activeEnvironmentID = id; });
}

// ---- Duplicating and moving ----

std::optional<APIRequest> WorkspaceStore::duplicateRequest(const UUID& id) {
    // The new id is chosen here and handed on, so that repeating the step later creates the copy
    // under the same id instead of a fresh one.
    return duplicateRequestAs(id, UUID::random());
}

std::optional<APIRequest> WorkspaceStore::duplicateRequestAs(const UUID& id, const UUID& copyID) {
    auto placed = this->index().request(id);
    if (!placed) return std::nullopt;
    const std::size_t index = placed->collection;
    APIRequest copy = *placed->request;
    // Taken before the name is extended, so the label names the original: duplicating "Login"
    // creates "Login copy" under a label with "Login".
    const std::string label = text::quotedName("Duplicate ", copy.name);
    copy.id = copyID;
    copy.name += " copy";
    commit([this, id, copyID] { duplicateRequestAs(id, copyID); }, {.label = label}, [&] {
        auto& items = workspace_.collections.mutableAt(index).items;
        // The copy stands right after its original, in the same list; only if that place cannot be
        // found does it go to the end of the top level.
        if (!Tree::insertAfter(items, id, CollectionItem(copy))) items.push_back(CollectionItem(copy));
    });
    return copy;
}

// Moves a request or folder within a collection or into another one. All lookups and the nesting
// check come before commit(), so an unknown item, an unknown collection or a refused depth leaves
// the workspace as it was.
void WorkspaceStore::move(const UUID& itemID, const UUID& toCollection, const std::optional<UUID>& folder) {
    auto target = Tree::collectionIndex(workspace_, toCollection);
    if (!target) return;
    // Find the item before recording anything: an id that no collection holds changes nothing.
    std::optional<std::size_t> source;
    Tree::ItemPath path;
    for (std::size_t i = 0; i < workspace_.collections.size(); ++i) {
        if (auto found = Tree::pathOf(workspace_.collections[i].items, itemID)) {
            source = i;
            path = std::move(*found);
            break;
        }
    }
    if (!source) return;
    // Only a folder brings levels of its own; a request skips the check.
    if (const Folder* moved = Tree::itemAt(workspace_.collections[*source].items, path).folder()) {
        // Where it goes, as found before it is taken out (an id inside itself puts it at the top).
        const CollectionItems& into = workspace_.collections[*target].items;
        const bool intoItself = folder && (*folder == itemID || Tree::firstFolder(moved->items, *folder));
        // Moving a folder that holds one folder level into a target at depth 3 gives 3 + 1 + 1 =
        // 5. A move into itself counts from 0, because the target folder leaves the tree together
        // with the item.
        checkFolderNesting((intoItself ? 0 : depthOf(into, folder)) + 1 + folderHeight(moved->items));
    }
    commit([this, itemID, toCollection, folder] { move(itemID, toCollection, folder); }, {.label = "Move"}, [&] {
        // The item is copied before removeAt takes it out of the tree. The path holds only as long
        // as nothing else in the source changes first, while the target folder is looked up by id
        // afterwards, so shifted positions do not matter.
        CollectionItem item = Tree::itemAt(workspace_.collections[*source].items, path);
        Tree::removeAt(workspace_.collections.mutableAt(*source).items, path);  // exactly the item found
        appendOrInsert(workspace_.collections.mutableAt(*target).items, std::move(item), folder);
    });
}

// ---- Deleting ----

void WorkspaceStore::deleteItem(const UUID& id) {
    // Collections are tried first, then requests in all collections, then folders.
    if (auto index = Tree::collectionIndex(workspace_, id)) {
        const APICollection& c = workspace_.collections[*index];
        Step step{.label = text::quotedName("Delete ", c.name), .version = text::quotedName("Before deleting ", c.name)};
        // The ids are gathered before the erase, since c refers to the collection that is about to
        // go. They tell commit() which response histories to forget.
        Tree::forEachRequest(c.items, [&](const APIRequest& r) { step.forget.push_back(r.id); });
        commit([this, id] { deleteItem(id); }, step, [&] { workspace_.collections.erase(*index); });
        return;
    }
    // A request with the id first, else a folder; the item found is the one removed.
    for (bool folders : {false, true}) {
        for (std::size_t i = 0; i < workspace_.collections.size(); ++i) {
            const auto path = Tree::pathOf(
                workspace_.collections[i].items, id, folders ? Tree::ItemKind::folder : Tree::ItemKind::request);
            if (!path) continue;
            // A copy, so that the name and the request ids do not depend on the tree being
            // changed.
            const CollectionItem item = Tree::itemAt(workspace_.collections[i].items, *path);
            commit([this, id] { deleteItem(id); },
                {.label = text::quotedName("Delete ", item.name()),
                    .version = text::quotedName("Before deleting ", item.name()),
                    .forget = Tree::requestIDs(item)},
                [&] { Tree::removeAt(workspace_.collections.mutableAt(i).items, *path); });
            // One call removes one item; the search does not go on to another with the same id.
            return;
        }
    }
}

void WorkspaceStore::deleteEnvironment(const UUID& id) {
    auto found = std::find_if(workspace_.environments.begin(), workspace_.environments.end(),
        [&](const APIEnvironment& e) { return e.id == id; });
    if (found == workspace_.environments.end()) return;
    // Copied because the erase below invalidates the iterator.
    const std::string name = found->name;
    commit([this, id] { deleteEnvironment(id); },
        {.label = text::quotedName("Delete ", name), .version = text::quotedName("Before deleting ", name)}, [&] {
            std::erase_if(workspace_.environments.mutate(), [&](const APIEnvironment& e) { return e.id == id; });
            // Deleting the active environment activates the first one left: with A, B and C,
            // deleting an active B selects A. Deleting an inactive one keeps the choice.
            if (workspace_.activeEnvironmentID == id) {
                if (workspace_.environments.empty())
                    workspace_.activeEnvironmentID.reset();
                else
                    workspace_.activeEnvironmentID = workspace_.environments.front().id;
            }
        });
}

// ---- Restoring from an older workspace ----

void WorkspaceStore::restoreChange(const WorkspaceChange& change, const Workspace& from) {
    // Restoring a change of kind added takes the item away again, hence the label "Remove". The
    // closure keeps its own copy of the older workspace, so the step can be repeated after the
    // caller's is gone.
    commit([this, change, from] { restoreChange(change, from); },
        {.label = text::quotedName(change.kind == WorkspaceChange::Kind::added ? "Remove " : "Restore ", change.name),
            .version = text::quotedName("Before restoring ", change.name),
            .endsCoalescing = true,
            .preloads = true},
        [&] { WorkspaceRestore::restore(workspace_, change, from); });
}

void WorkspaceStore::restoreRequest(const APIRequest& oldCopy) {
    // Only a request that is still in the workspace is replaced; one that was deleted is not
    // brought back here.
    if (!index().request(oldCopy.id)) return;
    commit([this, oldCopy] { restoreRequest(oldCopy); },
        {.label = text::quotedName("Restore ", oldCopy.name),
            .version = text::quotedName("Before restoring ", oldCopy.name),
            .endsCoalescing = true},
        [&] { WorkspaceRestore::replaceRequest(workspace_, oldCopy); });
}

// ---- Sample upgrades ----

void WorkspaceStore::resetStarterIfOutdated() {
    // Created at first use and kept for later calls, unless the store was already given
    // preferences.
    if (!preferences_) preferences_ = std::make_shared<Preferences>(Preferences::defaultPath());
    upgradeSample(SampleUpgrades::reset(*preferences_, workspace_));
}

void WorkspaceStore::migrateLegacyStarterIfNeeded() { upgradeSample(SampleUpgrades::migration(workspace_)); }

void WorkspaceStore::upgradeSample(std::optional<SampleUpgrades::Upgrade> upgrade) {
    if (!upgrade) return;
    // The version is taken before the change, so that it holds the workspace as it was before the
    // upgrade.
    snapshotVersion(std::string(SampleUpgrades::versionReason));
    // Copied out of the upgrade so that the closure below can outlive this call.
    auto apply = upgrade->apply;
    noteChange([this, apply] { change([&] { apply(workspace_); }); });
    change([&] { apply(workspace_); });
    // Drops the histories of the requests that the upgrade took out, before the result is saved at
    // once.
    histories_.forget(upgrade->removedRequests, true);
    saveNow();
}

} // namespace dovremark
