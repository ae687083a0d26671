// The store's index by id and by name gives the answers of a scan of the workspace in document
// order, after every kind of change: mutators, undo, redo, direct replacement, an outside change
// taken over, and a version restored.
#include <functional>
#include <random>

#include "Platform/Text/Text.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;

namespace {

// The answers as a scan gives them.
std::optional<APIRequest> scanRequest(const Workspace& w, const UUID& id) {
    for (const auto& c : w.collections)
        if (const APIRequest* r = Tree::firstRequestWithID(c.items, id)) return *r;
    return std::nullopt;
}

std::optional<UUID> scanHolder(const Workspace& w, const UUID& id) {
    for (const auto& c : w.collections)
        if (Tree::firstRequestWithID(c.items, id)) return c.id;
    return std::nullopt;
}

std::optional<std::pair<UUID, Folder>> scanFolder(const Workspace& w, const UUID& id) {
    for (const auto& c : w.collections)
        if (const Folder* f = Tree::firstFolder(c.items, id)) return std::make_pair(c.id, *f);
    return std::nullopt;
}

std::vector<UUID> scanNamed(const Workspace& w, std::string_view name) {
    std::vector<UUID> ids;
    for (const auto& c : w.collections)
        for (const auto& r : Tree::allRequests(c.items))
            if (text::equalIgnoringCase(r.name, name)) ids.push_back(r.id);
    return ids;
}

void collectIDsAndNames(const CollectionItems& items, std::vector<UUID>& ids, std::vector<std::string>& names) {
    for (const auto& item : items) {
        ids.push_back(item.id());
        names.push_back(item.name());
        if (const Folder* f = item.folder()) collectIDsAndNames(f->items, ids, names);
    }
}

// Every id and name of the workspace, and variants of them, asked of the store and of a scan.
void expectIndexMatchesScan(WorkspaceStore& store, const std::string& when) {
    SCOPED_TRACE(when);
    const Workspace& w = store.workspace();
    std::vector<UUID> ids{UUID::random()};
    std::vector<std::string> names{"", "no such name", "STRASSE", "strasse", "Caf\u00E9"};
    for (const auto& c : w.collections) {
        ids.push_back(c.id);
        collectIDsAndNames(c.items, ids, names);
    }
    for (const auto& id : ids) {
        EXPECT_EQ(store.request(id), scanRequest(w, id)) << id.string();
        auto holder = store.collectionContaining(id);
        EXPECT_EQ(holder ? std::optional<UUID>(holder->id) : std::nullopt, scanHolder(w, id)) << id.string();
        auto folder = store.folder(id);
        auto scanned = scanFolder(w, id);
        ASSERT_EQ(folder.has_value(), scanned.has_value()) << id.string();
        if (folder) {
            EXPECT_EQ(folder->first.id, scanned->first);
            EXPECT_EQ(folder->second, scanned->second);
        }
    }
    const std::size_t count = names.size();
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(text::uppercased(names[i]));
        names.push_back(text::lowercased(names[i]));
    }
    for (const auto& name : names) {
        std::vector<UUID> indexed;
        for (const auto& placed : store.index().requestsNamedIgnoringCase(name)) {
            indexed.push_back(placed.request->id);
            EXPECT_TRUE(Tree::firstRequestWithID(w.collections[placed.collection].items, placed.request->id));
        }
        EXPECT_EQ(indexed, scanNamed(w, name)) << name;
    }
}

} // namespace

class WorkspaceIndexTest : public StoreFixture {
protected:
    // Two collections; one id shared by requests in both, a folder that shares an id with a
    // request, names that differ only in case, and names that are equal only after case folding
    // or normalisation.
    WorkspaceStore& openTricky() {
        auto& store = open();
        shared = makeRequest("Login");
        APIRequest elsewhere = shared;
        elsewhere.name = "Login (second copy)";
        APIRequest street = makeRequest("Stra\u00DFe");
        APIRequest cafe = makeRequest("Cafe\u0301");  // decomposed: equal to "Café"
        APIRequest upper = makeRequest("LOGIN");
        Folder inner = makeFolder("Inner", {CollectionItem(makeRequest("Deep")), CollectionItem(upper)});
        Folder sameID = makeFolder("Same id as a request");
        sameID.id = street.id;
        Folder outer = makeFolder("Outer", {CollectionItem(inner), CollectionItem(cafe)});
        a = store.addCollection(makeCollection("A", {CollectionItem(shared), CollectionItem(outer), CollectionItem(street)}));
        b = store.addCollection(makeCollection("B", {CollectionItem(sameID), CollectionItem(elsewhere),
                                                        CollectionItem(makeRequest("strasse"))}));
        innerID = inner.id;
        return store;
    }
    APIRequest shared;
    APICollection a, b;
    UUID innerID;
};

TEST_F(WorkspaceIndexTest, AnswersAsAScanAfterEveryMutator) {
    auto& store = openTricky();
    expectIndexMatchesScan(store, "opened");

    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Step> steps{
        {"addRequest", [&] { store.addRequest(makeRequest("login"), b.id, std::nullopt); }},
        {"addRequest into a folder", [&] { store.addRequest(makeRequest("Deeper"), a.id, innerID); }},
        {"update, renamed", [&] {
             APIRequest r = *store.request(shared.id);
             r.name = "Renamed";
             store.update(r);
         }},
        {"update, same name", [&] {
             APIRequest r = *store.request(shared.id);
             r.url = "https://example.com/changed";
             clock->advance(3);
             store.update(r);
         }},
        {"renameFolder", [&] { store.renameFolder(innerID, "LOGIN"); }},
        {"duplicateRequest", [&] { store.duplicateRequest(shared.id); }},
        {"move into the other collection", [&] { store.move(innerID, b.id, std::nullopt); }},
        {"update of a collection", [&] {
             APICollection c = *store.collection(a.id);
             c.items = CollectionItems{CollectionItem(makeRequest("Replaced"))};
             store.update(c);
         }},
        {"addEnvironment", [&] { store.addEnvironment(makeEnvironment("Env")); }},
        {"deleteItem of a request", [&] { store.deleteItem(shared.id); }},
        {"deleteItem of a collection", [&] { store.deleteItem(a.id); }},
        {"addCollection", [&] { store.addCollection(makeCollection("C", {CollectionItem(makeRequest("Login"))})); }},
        {"setWorkspace", [&] {
             Workspace w = store.workspace();
             w.collections.push_back(makeCollection("D", {CollectionItem(makeRequest("LOGIN"))}));
             store.setWorkspace(w);
         }},
    };
    for (const auto& step : steps) {
        const auto before = store.generation();
        step.change();
        EXPECT_NE(store.generation(), before) << step.name;
        expectIndexMatchesScan(store, step.name);
    }
    for (int i = 0; i < 6; ++i) {
        store.undo();
        expectIndexMatchesScan(store, "undo " + std::to_string(i));
    }
    for (int i = 0; i < 3; ++i) {
        store.redo();
        expectIndexMatchesScan(store, "redo " + std::to_string(i));
    }
}

TEST_F(WorkspaceIndexTest, AnswersAsAScanAfterAnOutsideChangeAndARestoredVersion) {
    auto& store = openTricky();
    ASSERT_TRUE(store.saveNow());
    expectIndexMatchesScan(store, "saved");  // builds the index before the outside change

    Workspace outside = store.workspace();
    APIRequest moved = makeRequest("Login");
    moved.id = shared.id;  // the id now names another request, in the other collection
    outside.collections.mutableAt(0).items = CollectionItems{};
    outside.collections.mutableAt(1).items.push_back(CollectionItem(moved));
    Files::writeAtomically(path("workspace.json"), encodeWorkspaceDocument(outside) + "\n");
    store.reloadIfChanged();
    ASSERT_EQ(store.workspace(), outside);
    expectIndexMatchesScan(store, "outside change taken over");

    store.undo();  // back to before the outside change
    expectIndexMatchesScan(store, "outside change undone");

    clock->advance(700);
    store.deleteItem(b.id);  // takes a version first
    auto versions = store.versions().list();
    ASSERT_FALSE(versions.empty());
    store.restoreVersion(versions.front());
    expectIndexMatchesScan(store, "version restored");
}

TEST_F(WorkspaceIndexTest, AChangeOfTheEnvironmentsAloneKeepsTheIndexOfTheCollections) {
    auto& store = openTricky();
    const WorkspaceIndex* before = &store.index();
    store.addEnvironment(makeEnvironment("Env"));
    EXPECT_EQ(&store.index(), before);  // the same collections: nothing to walk again
    store.addRequest(makeRequest("New"), a.id, std::nullopt);
    EXPECT_EQ(store.index().requestsNamedIgnoringCase("new").size(), 1u);
}

// Replacements of whole workspaces that change one, several or no collections' trees, move
// requests and ids between collections, reorder, add and remove collections: after each, the
// index (updated, not rebuilt, where the number of collections stays) answers as a scan.
TEST_F(WorkspaceIndexTest, AnswersAsAScanAfterChangesOfSomeCollections) {
    auto& store = openTricky();
    store.addCollection(makeCollection("C", {CollectionItem(makeRequest("Login")), CollectionItem(shared)}));
    store.addCollection(makeCollection("D", {CollectionItem(makeFolder("F", {CollectionItem(shared)}))}));
    expectIndexMatchesScan(store, "four collections");
    std::mt19937 random(20261219);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int step = 0; step < 60; ++step) {
        Workspace w = store.workspace();
        const std::size_t count = w.collections.size();
        std::string what;
        switch (pick(7)) {
        case 0: {  // a request of one collection renamed, or given an id another request has
            auto& items = w.collections.mutableAt(pick(count)).items;
            auto all = Tree::allRequests(items);
            if (all.empty()) break;
            APIRequest r = all[pick(all.size())];
            r.name = pick(2) ? "login" : "Renamed " + std::to_string(step);
            Tree::replaceRequest(items, r);
            what = "renamed";
            break;
        }
        case 1: {  // the first item of one collection removed
            auto& items = w.collections.mutableAt(pick(count)).items;
            if (!items.empty()) items.erase(0);
            what = "removed";
            break;
        }
        case 2: {  // a copy of a request of one collection added to another, same id
            auto from = Tree::allRequests(w.collections[pick(count)].items);
            if (from.empty()) break;
            w.collections.mutableAt(pick(count)).items.push_back(CollectionItem(from[pick(from.size())]));
            what = "copied with its id";
            break;
        }
        case 3: {  // two collections change at once
            w.collections.mutableAt(0).items.push_back(CollectionItem(makeRequest("Added")));
            w.collections.mutableAt(count - 1).items.insert(0, CollectionItem(shared));
            what = "two changed";
            break;
        }
        case 4:  // two collections swap places
            std::swap(w.collections.mutableAt(0), w.collections.mutableAt(count - 1));
            what = "swapped";
            break;
        case 5:  // a collection added, or one removed
            if (count > 2 && pick(2)) w.collections.erase(pick(count));
            else w.collections.insert(pick(count + 1), makeCollection("New", {CollectionItem(makeRequest("LOGIN"))}));
            what = "collection added or removed";
            break;
        default:  // the environments only
            w.environments.push_back(makeEnvironment("Env " + std::to_string(step)));
            what = "environments";
            break;
        }
        store.setWorkspace(w);
        expectIndexMatchesScan(store, "step " + std::to_string(step) + ": " + what);
        if (step % 10 == 9) {
            store.undo();
            expectIndexMatchesScan(store, "undo after step " + std::to_string(step));
        }
    }
}
