// Making entities of a workspace as they were in an older one: one line of a comparison, the
// lines of a step that replaced the whole document, an older copy of one request.
#include "Store/WorkspaceRestore.h"

#include <algorithm>
#include <unordered_set>

namespace dovremark::WorkspaceRestore {

namespace {

using IDs = std::unordered_set<UUID>;
using Kind = WorkspaceChange::Kind;

IDs allIDs(const CollectionItems& items) {
    auto list = Tree::allIDs(items);
    return IDs(list.begin(), list.end());
}

// Something that stood inside a folder that is taken out and that no restored id names: it goes
// to the end of the restored copy of the nearest folder above it that is taken out (`chain`,
// nearest first).
struct Orphan {
    CollectionItem item;
    std::vector<UUID> chain;
};

// Taking the cleared ids out of a workspace, keeping what stood inside them.
struct TakeOut {
    const IDs& cleared;
    const IDs& restored;  // every id of what is put back
    std::vector<Orphan> orphans;

    void from(CollectionItems& items, const std::vector<UUID>& chain) {
        if (!Tree::containsAny(items, cleared)) return;  // storage shared with other copies stays shared
        std::vector<CollectionItem> kept;
        kept.reserve(items.size());
        for (const CollectionItem& item : items) {
            if (cleared.count(item.id())) {
                if (const Folder* f = item.folder()) collect(f->items, within(item.id(), chain));
                continue;
            }
            CollectionItem copy = item;
            if (const Folder* f = copy.folder(); f && Tree::containsAny(f->items, cleared)) from(copy.mutableFolder()->items, chain);
            kept.push_back(std::move(copy));
        }
        items = CollectionItems(std::move(kept));
    }

private:
    static std::vector<UUID> within(const UUID& folder, const std::vector<UUID>& chain) {
        std::vector<UUID> inner{folder};
        inner.insert(inner.end(), chain.begin(), chain.end());
        return inner;
    }

    // The contents of a folder that is taken out.
    void collect(const CollectionItems& items, const std::vector<UUID>& chain) {
        for (const CollectionItem& item : items) {
            if (cleared.count(item.id())) {
                if (const Folder* f = item.folder()) collect(f->items, within(item.id(), chain));
                continue;
            }
            if (restored.count(item.id())) continue;  // it comes back inside what is restored
            CollectionItem orphan = item;
            if (orphan.isFolder()) from(orphan.mutableFolder()->items, chain);
            orphans.push_back(Orphan{std::move(orphan), chain});
        }
    }
};

// Appends an orphan to the end of the nearest folder of its chain found in `items`. False when
// none is there.
bool adoptInto(CollectionItems& items, const Orphan& orphan) {
    for (const UUID& id : orphan.chain)
        if (Tree::firstFolder(items, id)) return Tree::insert(items, orphan.item, id);
    return false;
}

// The same within a folder that is put back, the folder itself included.
bool adoptInto(CollectionItem& root, const Orphan& orphan) {
    const Folder* folder = root.folder();
    if (!folder) return false;
    for (const UUID& id : orphan.chain) {
        if (root.id() == id) {
            root.mutableFolder()->items.push_back(orphan.item);
            return true;
        }
        if (Tree::firstFolder(folder->items, id)) return Tree::insert(root.mutableFolder()->items, orphan.item, id);
    }
    return false;
}

// Takes the cleared ids out of every collection; what stood inside them is returned.
std::vector<Orphan> takeOutEverywhere(Workspace& w, const IDs& cleared, const IDs& restored) {
    TakeOut takeOut{cleared, restored, {}};
    for (std::size_t i = 0; i < w.collections.size(); ++i) {
        if (!Tree::containsAny(w.collections[i].items, cleared)) continue;
        takeOut.from(w.collections.mutableAt(i).items, {});
    }
    return std::move(takeOut.orphans);
}

// A folder or request.
void restoreItem(Workspace& w, const WorkspaceChange& change, const Workspace& old) {
    const UUID& id = change.entityID;
    const auto p = WorkspaceDiff::placed(old, id);
    if (!p) {
        // It did not exist then: it goes from the first collection that holds it.
        for (std::size_t i = 0; i < w.collections.size(); ++i) {
            if (!Tree::containsAny(w.collections[i].items, {id})) continue;
            if (Tree::remove(w.collections.mutableAt(i).items, id)) break;
        }
        return;
    }

    CollectionItem item = p->item;
    IDs cleared{id};
    IDs restored{id};
    bool keepsContents = false;
    if (const Folder* oldFolder = item.folder(); oldFolder && change.kind != Kind::removed) {
        for (const APICollection& c : w.collections) {
            if (const Folder* now = Tree::firstFolder(c.items, id)) {
                Folder folder = *oldFolder;
                folder.items = now->items;
                item = CollectionItem(std::move(folder));
                keepsContents = true;
                break;
            }
        }
    }
    if (const Folder* f = item.folder()) {
        IDs inside = allIDs(f->items);
        restored.insert(inside.begin(), inside.end());
        if (!keepsContents) cleared.insert(inside.begin(), inside.end());
    }

    std::size_t fallback = 0;
    for (std::size_t i = 0; i < w.collections.size(); ++i) {
        if (Tree::containsAny(w.collections[i].items, {id})) {
            fallback = i;
            break;
        }
    }
    std::vector<Orphan> orphans = takeOutEverywhere(w, cleared, restored);

    const std::size_t target = Tree::collectionIndex(w, p->collectionID).value_or(fallback);
    if (target >= w.collections.size()) return;  // no collection to put it into

    // The old place: its index among its old siblings.
    const CollectionItems* siblings = nullptr;
    static const CollectionItems none;
    if (auto oldIndex = Tree::collectionIndex(old, p->collectionID)) {
        const CollectionItems& top = old.collections[*oldIndex].items;
        siblings = &top;
        if (p->parentID) {
            if (const Folder* parent = Tree::firstFolder(top, *p->parentID)) siblings = &parent->items;
        }
    }
    if (!siblings) siblings = &none;
    std::optional<std::size_t> position;
    for (std::size_t k = 0; k < siblings->size(); ++k) {
        if ((*siblings)[k].id() == id) {
            position = k;
            break;
        }
    }

    std::vector<CollectionItem> leftovers;
    for (const Orphan& orphan : orphans)
        if (!adoptInto(item, orphan)) leftovers.push_back(orphan.item);

    CollectionItems& items = w.collections.mutableAt(target).items;
    std::optional<UUID> into = p->parentID;
    if (!Tree::insert(items, item, into, position)) {
        into.reset();
        Tree::insert(items, item, into, position);
    }
    // What found no folder to go into stands right after the restored item.
    std::size_t next = 0;
    const CollectionItems* list = &items;
    if (into) list = &Tree::firstFolder(items, *into)->items;
    for (std::size_t k = 0; k < list->size(); ++k)
        if ((*list)[k].id() == id) next = k + 1;
    for (auto& leftover : leftovers) Tree::insert(items, std::move(leftover), into, next++);
}

void restoreEnvironment(Workspace& w, const WorkspaceChange& change, const Workspace& old) {
    const APIEnvironment* oldEnvironment = nullptr;
    std::size_t oldIndex = 0;
    for (std::size_t i = 0; i < old.environments.size(); ++i) {
        if (old.environments[i].id == change.entityID) {
            oldEnvironment = &old.environments[i];
            oldIndex = i;
            break;
        }
    }
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < w.environments.size(); ++i) {
        if (w.environments[i].id == change.entityID) {
            current = i;
            break;
        }
    }
    if (current && !oldEnvironment) {
        w.environments.erase(*current);
    } else if (current) {
        w.environments.mutableAt(*current) = *oldEnvironment;
    } else if (oldEnvironment) {
        // Its own index in the older workspace is the first that holds an equal environment.
        std::size_t position = std::min(oldIndex, w.environments.size());
        w.environments.insert(position, *oldEnvironment);
    }
    if (w.activeEnvironmentID) {
        bool exists = false;
        for (const APIEnvironment& e : w.environments) exists = exists || e.id == *w.activeEnvironmentID;
        if (!exists) {
            if (w.environments.empty())
                w.activeEnvironmentID.reset();
            else
                w.activeEnvironmentID = w.environments.front().id;
        }
    }
}

void restoreCollection(Workspace& w, const WorkspaceChange& change, const Workspace& old) {
    const auto oldIndex = Tree::collectionIndex(old, change.entityID);
    const auto current = Tree::collectionIndex(w, change.entityID);
    if (current && !oldIndex) {
        w.collections.erase(*current);
        return;
    }
    if (current) {
        // Its own settings come back; what is inside stays as it is now.
        APICollection restored = old.collections[*oldIndex];
        restored.items = w.collections[*current].items;
        w.collections.mutableAt(*current) = std::move(restored);
        return;
    }
    if (!oldIndex) return;
    APICollection restored = old.collections[*oldIndex];
    const IDs ids = allIDs(restored.items);
    for (const Orphan& orphan : takeOutEverywhere(w, ids, ids))
        if (!adoptInto(restored.items, orphan)) restored.items.push_back(orphan.item);
    const std::size_t position = std::min(*oldIndex, w.collections.size());
    w.collections.insert(position, std::move(restored));
}

} // namespace

void restore(Workspace& w, const WorkspaceChange& line, const Workspace& from) {
    switch (line.entity) {
    case WorkspaceChange::Entity::folder:
    case WorkspaceChange::Entity::request: restoreItem(w, line, from); break;
    case WorkspaceChange::Entity::environment: restoreEnvironment(w, line, from); break;
    case WorkspaceChange::Entity::collection: restoreCollection(w, line, from); break;
    }
}

StepLines stepLines(const Workspace& before, const Workspace& after) {
    // Each line from `after` (as the older side) to `before` names an entity the step changed;
    // restoring it from `after` makes it as the step left it.
    return StepLines{WorkspaceDiff::changes(after, before), before.activeEnvironmentID != after.activeEnvironmentID};
}

void reapply(Workspace& w, const StepLines& lines, const Workspace& after) {
    for (const WorkspaceChange& line : lines.lines) restore(w, line, after);
    if (!lines.activeChanged) return;
    if (!after.activeEnvironmentID) {
        w.activeEnvironmentID.reset();
        return;
    }
    for (const APIEnvironment& e : w.environments)
        if (e.id == *after.activeEnvironmentID) w.activeEnvironmentID = e.id;
}

void replaceRequest(Workspace& w, const APIRequest& oldCopy) {
    for (std::size_t i = 0; i < w.collections.size(); ++i) {
        if (!Tree::firstRequestWithID(w.collections[i].items, oldCopy.id)) continue;
        if (Tree::replaceRequest(w.collections.mutableAt(i).items, oldCopy)) break;
    }
}

} // namespace dovremark::WorkspaceRestore
