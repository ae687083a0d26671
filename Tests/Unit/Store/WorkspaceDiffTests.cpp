// The workspace diff: lines, kinds, labels, ids, order and summary texts.
#include <functional>
#include <unordered_set>
#include <vector>

#include "Store/WorkspaceDiff.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;
using Kind = WorkspaceChange::Kind;
using Entity = WorkspaceChange::Entity;

namespace {

// A workspace of one collection "C" holding folder "Auth" {Login, Me}, a request "Top" and an
// empty folder "Spare", and one environment "Dev".
struct Base {
    Workspace w;
    // Ids of the items in w. A copy of w keeps them, so the same id finds an item on both sides of
    // a diff.
    UUID c, auth, login, me, top, spare, dev;
    Base() {
        auto l = makeRequest("Login");
        auto m = makeRequest("Me");
        auto t = makeRequest("Top");
        // The items are copies of l and m that keep their ids, which is why the ids can be read
        // from the locals further down.
        auto a = makeFolder("Auth", {CollectionItem(l), CollectionItem(m)});
        auto s = makeFolder("Spare");
        auto col = makeCollection("C", {CollectionItem(a), CollectionItem(t), CollectionItem(s)});
        auto e = makeEnvironment("Dev", {KeyValue::make("host", "x")});
        w.collections = CowVector<APICollection>({col});
        w.environments = CowVector<APIEnvironment>({e});
        c = col.id;
        auth = a.id;
        login = l.id;
        me = m.id;
        top = t.id;
        spare = s.id;
        dev = e.id;
    }
};

// Goes through mutableAt, so that a change made in a copied workspace does not show in the one it
// was copied from. The tests rely on this when they copy b.w and edit the copy.
APICollection& collection(Workspace& w, std::size_t i = 0) { return w.collections.mutableAt(i); }

// Finds a request at any depth and returns it for editing in place. Read-only lookups choose the
// collection and the folder first, so the mutable calls are made only along the path that leads to
// the request.
APIRequest& requestIn(Workspace& w, const UUID& id) {
    for (std::size_t i = 0; i < w.collections.size(); ++i) {
        if (!Tree::firstRequestWithID(w.collections[i].items, id)) continue;
        // A std::function and not a plain lambda, because the body calls itself by name to go down
        // into folders.
        std::function<APIRequest*(CollectionItems&)> find = [&](CollectionItems& items) -> APIRequest* {
            for (std::size_t k = 0; k < items.size(); ++k) {
                // The kind is checked as well as the id, since a folder can carry the id of a
                // request.
                if (items[k].id() == id && items[k].isRequest()) return items.mutableAt(k).mutableRequest();
                if (items[k].isFolder() && Tree::firstRequestWithID(items[k].folder()->items, id))
                    return find(items.mutableAt(k).mutableFolder()->items);
            }
            return nullptr;
        };
        // The dereference relies on the lookup above having found the id in this collection, so
        // that find does not end in its null result.
        return *find(w.collections.mutableAt(i).items);
    }
    throw std::runtime_error("no such request");
}

// Cuts an item out of the workspace and returns it, a folder with all it holds. Put back elsewhere
// it keeps its id, which the diff reports as a move; left out, it counts as removed. Both branches
// return right after removing, so the loop does not go on over a changed list.
CollectionItem take(Workspace& w, const UUID& id) {
    for (const auto& c : w.collections) {
        for (const auto& r : Tree::allRequests(c.items))
            if (r.id == id) {
                for (std::size_t i = 0; i < w.collections.size(); ++i) Tree::remove(w.collections.mutableAt(i).items, id);
                return CollectionItem(r);
            }
        if (const Folder* f = Tree::firstFolder(c.items, id)) {
            // Copied before the removal, because f points into the tree that is about to change.
            CollectionItem item(*f);
            for (std::size_t i = 0; i < w.collections.size(); ++i) Tree::remove(w.collections.mutableAt(i).items, id);
            return item;
        }
    }
    throw std::runtime_error("no such item");
}

WorkspaceChange line(Kind k, Entity e, const UUID& id, std::string name, std::string detail) {
    return WorkspaceChange{k, e, id, std::move(name), std::move(detail)};
}

} // namespace

TEST(WorkspaceDiff, EqualWorkspacesGiveNoLines) {
    Base b;
    Workspace copy = b.w;
    EXPECT_TRUE(WorkspaceDiff::changes(b.w, copy).empty());
    // Equal but not shared: decoded from the same bytes.
    Workspace decoded = decodeWorkspaceDocument(encodeWorkspaceDocument(b.w));
    // The decoded workspace shares no storage with b.w, so an empty result here must come from
    // comparing the contents.
    auto lines = WorkspaceDiff::changes(b.w, decoded);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(WorkspaceDiff::summary(lines), "Same as now");
}

TEST(WorkspaceDiff, RequestFieldLabels) {
    struct Case {
        const char* what;
        std::function<void(APIRequest&)> edit;
        std::string detail;
    };
    // Several fields can share one label: raw and kind both give "body", redirects and timeout
    // both give "settings". A label appears once, and the order of labels is fixed, whatever the
    // order of the edits.
    const std::vector<Case> cases{
        {"rename", [](APIRequest& r) { r.name = "Sign in"; }, "name"},
        {"method", [](APIRequest& r) { r.method = HTTPMethod::post; }, "method"},
        {"URL and a header", [](APIRequest& r) {
             r.url = "https://other";
             r.headers = KeyValues{KeyValue::make("A", "1")};
         }, "URL, headers"},
        {"query", [](APIRequest& r) { r.query = KeyValues{KeyValue::make("q", "1")}; }, "params"},
        {"body raw", [](APIRequest& r) { r.body.raw = "x"; }, "body"},
        {"body kind", [](APIRequest& r) { r.body.kind = BodyKind::json; }, "body"},
        {"auth", [](APIRequest& r) { r.auth.kind = AuthKind::bearer; }, "auth"},
        {"notes", [](APIRequest& r) { r.notes = "n"; }, "docs"},
        {"redirects", [](APIRequest& r) { r.followRedirects = false; }, "settings"},
        {"timeout", [](APIRequest& r) { r.timeout = 30.5; }, "settings"},
        {"everything", [](APIRequest& r) {
             r.name = "N";
             r.method = HTTPMethod::put;
             r.url = "u";
             r.query = KeyValues{KeyValue::make("q", "1")};
             r.headers = KeyValues{KeyValue::make("h", "1")};
             r.body.kind = BodyKind::text;
             // The "auth" label expected below shows that a new request does not start out with
             // the kind none.
             r.auth.kind = AuthKind::none;
             r.notes = "d";
             r.timeout = 1;
         }, "name, method, URL, params, headers, body, auth, docs, settings"},
    };
    for (const auto& c : cases) {
        Base b;
        Workspace after = b.w;
        c.edit(requestIn(after, b.login));
        auto lines = WorkspaceDiff::changes(b.w, after);
        ASSERT_EQ(lines.size(), 1u) << c.what;
        // Read from the edited side, because a line carries the new name: the rename case expects
        // "Sign in", not "Login".
        const std::string name = requestIn(after, b.login).name;
        EXPECT_EQ(lines[0], line(Kind::modified, Entity::request, b.login, name, c.detail)) << c.what;
        EXPECT_EQ(WorkspaceDiff::summary(lines), name + " changed") << c.what;
    }
}

TEST(WorkspaceDiff, CanonicallyEquivalentTextsAreNotChanges) {
    Base b;
    requestIn(b.w, b.login).name = "Caf\u00E9";
    Workspace after = b.w;
    // Here the accented letter is e followed by U+0301, in UTF-8 the bytes 65 CC 81 against C3 A9
    // above. A comparison of bytes would report a rename.
    requestIn(after, b.login).name = "Cafe\u0301";
    EXPECT_TRUE(WorkspaceDiff::changes(b.w, after).empty());
}

TEST(WorkspaceDiff, ChangesCompareAndHashTheirTextsCanonically) {
    const UUID id = UUID::random();
    // Composed and decomposed forms of the name and of the detail.
    WorkspaceChange composed = line(Kind::moved, Entity::folder, id, "Caf\u00E9", "was in R\u00E9sum\u00E9");
    WorkspaceChange decomposed = line(Kind::moved, Entity::folder, id, "Cafe\u0301", "was in Re\u0301sume\u0301");
    EXPECT_EQ(composed, decomposed);
    // Equal values must hash alike, or the set below could keep both forms as separate entries.
    EXPECT_EQ(std::hash<WorkspaceChange>{}(composed), std::hash<WorkspaceChange>{}(decomposed));
    std::unordered_set<WorkspaceChange> set{composed, decomposed};
    EXPECT_EQ(set.size(), 1u);
    // Each of the five fields still counts.
    WorkspaceChange other = composed;
    // Each function alters one field of a fresh copy. The new name differs only in the case of its
    // first letter and the new detail only in its accents, so canonical comparison folds neither
    // case nor accents.
    for (auto change : std::vector<std::function<void(WorkspaceChange&)>>{
             [](WorkspaceChange& c) { c.kind = Kind::added; }, [](WorkspaceChange& c) { c.entity = Entity::request; },
             [](WorkspaceChange& c) { c.entityID = UUID::random(); }, [](WorkspaceChange& c) { c.name = "cafe\u0301"; },
             [](WorkspaceChange& c) { c.detail = "was in Resume"; }}) {
        other = composed;
        change(other);
        EXPECT_NE(other, composed) << other.id() << " " << other.name << " " << other.detail;
    }
}

TEST(WorkspaceDiff, MovedOutOfAFolderAndRenamedGivesTwoLines) {
    Base b;
    Workspace after = b.w;
    CollectionItem login = take(after, b.login);
    login.mutableRequest()->name = "Sign in";
    collection(after).items.push_back(login);
    auto lines = WorkspaceDiff::changes(b.w, after);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], line(Kind::modified, Entity::request, b.login, "Sign in", "name"));
    // The detail of a move names the old place, while the name is already the new one. Both lines
    // bear the same name, and the modified one comes first.
    EXPECT_EQ(lines[1], line(Kind::moved, Entity::request, b.login, "Sign in", "was in Auth"));
    // The id is made of entity, item id and kind. Without the kind at the end, the two lines about
    // this request would have the same id.
    EXPECT_EQ(lines[0].id(), "request-" + b.login.string() + "-modified");
    EXPECT_EQ(lines[1].id(), "request-" + b.login.string() + "-moved");
    EXPECT_NE(std::hash<WorkspaceChange>{}(lines[0]), std::hash<WorkspaceChange>{}(lines[1]));
    EXPECT_EQ(WorkspaceDiff::summary(lines), "2 differences");
}

TEST(WorkspaceDiff, ReorderingWithinOneListIsNoMove) {
    Base b;
    Workspace after = b.w;
    CollectionItem top = take(after, b.top);
    // Top goes from second to first place but stays directly in collection C, and only a change of
    // parent counts as a move.
    collection(after).items.insert(0, top);
    EXPECT_TRUE(WorkspaceDiff::changes(b.w, after).empty());
}

TEST(WorkspaceDiff, AdditionsAreReportedWhereTheyLand) {
    Base b;
    Workspace after = b.w;
    auto atTop = makeRequest("New top");
    auto inFolder = makeRequest("New in folder");
    auto folder = makeFolder("New folder", {CollectionItem(makeRequest("Inside new folder"))});
    collection(after).items.push_back(atTop);
    Tree::insert(collection(after).items, inFolder, b.auth);
    Tree::insert(collection(after).items, folder, b.spare);
    auto lines = WorkspaceDiff::changes(b.w, after);
    // By name; the contents of the new folder give no line; the collection is not modified.
    ASSERT_EQ(lines.size(), 3u);
    // The detail names the direct parent, a folder or else the collection. The order comes from
    // the names, not from the order of insertion: after "New " the letters f, i and t decide.
    EXPECT_EQ(lines[0], line(Kind::added, Entity::folder, folder.id, "New folder", "in Spare"));
    EXPECT_EQ(lines[1], line(Kind::added, Entity::request, inFolder.id, "New in folder", "in Auth"));
    EXPECT_EQ(lines[2], line(Kind::added, Entity::request, atTop.id, "New top", "in C"));
    EXPECT_EQ(WorkspaceDiff::summary(lines), "3 differences");
    EXPECT_EQ(WorkspaceDiff::summary({lines[2]}), "New top added");
}

TEST(WorkspaceDiff, RemovingAFolderGivesOneLine) {
    Base b;
    // Added before the copy is made, so that both sides know the request and it disappears along
    // with its folder.
    Tree::insert(collection(b.w).items, makeRequest("Third"), b.auth);
    Workspace after = b.w;
    take(after, b.auth);
    auto lines = WorkspaceDiff::changes(b.w, after);
    ASSERT_EQ(lines.size(), 1u);
    // The three requests inside Auth get no lines of their own, since the line of the folder
    // covers them.
    EXPECT_EQ(lines[0], line(Kind::removed, Entity::folder, b.auth, "Auth", "in C"));
    EXPECT_EQ(WorkspaceDiff::summary(lines), "Auth removed");
}

TEST(WorkspaceDiff, CollectionsAddedAndRemovedCountTheirRequests) {
    struct Case {
        std::size_t requests;
        std::string detail;
    };
    for (const auto& c : std::vector<Case>{{5, "5 requests"}, {1, "1 request"}, {0, "0 requests"}}) {
        Workspace before;
        std::vector<CollectionItem> items;
        // One request sits in a folder and the loop below adds the rest at the top level: 5 gives
        // 1 + 4, and 1 gives the folder alone. The count thus has to reach into folders without
        // counting the folders themselves.
        if (c.requests > 0) items.emplace_back(makeFolder("F", {CollectionItem(makeRequest("in folder"))}));
        for (std::size_t i = 1; i < c.requests; ++i) items.emplace_back(makeRequest("r" + std::to_string(i)));
        auto gone = makeCollection("Gone", items);
        before.collections = CowVector<APICollection>({gone});
        Workspace after;
        auto lines = WorkspaceDiff::changes(before, after);
        ASSERT_EQ(lines.size(), 1u) << c.detail;
        EXPECT_EQ(lines[0], line(Kind::removed, Entity::collection, gone.id, "Gone", c.detail));
        // The same pair with its sides swapped: what was removed is now added, with the same
        // count.
        auto added = WorkspaceDiff::changes(after, before);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0], line(Kind::added, Entity::collection, gone.id, "Gone", c.detail));
    }
}

TEST(WorkspaceDiff, CollectionSettingLabels) {
    struct Case {
        std::function<void(APICollection&)> edit;
        std::string detail;
    };
    // Icon and colour share the label "appearance", which appears once even when both change.
    const std::vector<Case> cases{
        {[](APICollection& c) {
             c.icon = "star";
             c.color = "red";
         }, "appearance"},
        {[](APICollection& c) { c.color = "red"; }, "appearance"},
        {[](APICollection& c) { c.notes = "Read me"; }, "docs"},
        {[](APICollection& c) {
             c.name = "Renamed";
             c.baseURL = "https://b";
             c.variables = KeyValues{KeyValue::make("v", "1")};
             c.auth.kind = AuthKind::bearer;
             c.notes = "n";
             c.icon = "i";
         }, "name, base URL, variables, auth, docs, appearance"},
    };
    for (const auto& c : cases) {
        Base b;
        Workspace after = b.w;
        c.edit(collection(after));
        auto lines = WorkspaceDiff::changes(b.w, after);
        ASSERT_EQ(lines.size(), 1u) << c.detail;
        EXPECT_EQ(lines[0], line(Kind::modified, Entity::collection, b.c, after.collections[0].name, c.detail));
    }
}

TEST(WorkspaceDiff, Environments) {
    Base b;
    Workspace after = b.w;
    auto& dev = after.environments.mutableAt(0);
    dev.name = "Development";
    dev.variables.mutableAt(0).value = "y";
    auto added = makeEnvironment("Prod");
    after.environments.push_back(added);
    auto gone = makeEnvironment("Old");
    Workspace before = b.w;
    // Put into before only, while Prod went into after only, so one call yields a changed, a
    // removed and an added environment.
    before.environments.push_back(gone);
    auto lines = WorkspaceDiff::changes(before, after);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], line(Kind::modified, Entity::environment, b.dev, "Development", "name, variables"));
    EXPECT_EQ(lines[1], line(Kind::removed, Entity::environment, gone.id, "Old", "environment"));
    EXPECT_EQ(lines[2], line(Kind::added, Entity::environment, added.id, "Prod", "environment"));
    EXPECT_EQ(WorkspaceDiff::summary(lines), "3 differences");
}

TEST(WorkspaceDiff, AFolderRemovedAfterOneOfItsRequestsMovedAway) {
    Base b;
    auto other = makeCollection("Other");
    b.w.collections.push_back(other);
    Workspace after = b.w;
    // Me leaves Auth before the folder is taken out, so only Login is still inside when Auth goes.
    CollectionItem me = take(after, b.me);
    collection(after, 1).items.push_back(me);
    take(after, b.auth);
    auto lines = WorkspaceDiff::changes(b.w, after);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], line(Kind::removed, Entity::folder, b.auth, "Auth", "in C"));
    // Me still exists, so it is a move, and its detail names the old folder although that is gone
    // from the newer workspace. Login went with Auth and gives no line.
    EXPECT_EQ(lines[1], line(Kind::moved, Entity::request, b.me, "Me", "was in Auth"));
}

TEST(WorkspaceDiff, AnItemDeletedWhileItsFolderMovedIsRemoved) {
    Base b;
    Workspace after = b.w;
    CollectionItem auth = take(after, b.auth);
    // Removed from the cut-out folder before that goes into Spare, so that the move and the
    // deletion fall into one diff.
    Tree::remove(auth.mutableFolder()->items, b.login);
    Tree::insert(collection(after).items, auth, b.spare);
    auto lines = WorkspaceDiff::changes(b.w, after);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], line(Kind::moved, Entity::folder, b.auth, "Auth", "was in C"));
    // Login gets a line because its folder still exists; only a removed folder speaks for its
    // contents. Me stays in Auth, so its parent is the same and it gives no line.
    EXPECT_EQ(lines[1], line(Kind::removed, Entity::request, b.login, "Login", "in Auth"));
}

TEST(WorkspaceDiff, AnIdThatChangesKindGivesOnlyAMove) {
    Base b;
    Workspace after = b.w;
    take(after, b.top);
    Folder asFolder = makeFolder("Top");
    // The folder takes over the id of the request that was removed, so the id is present on both
    // sides with a different kind of item.
    asFolder.id = b.top;
    // Same place: nothing at all.
    Workspace samePlace = after;
    collection(samePlace).items.push_back(asFolder);
    // The id is neither new nor gone, and the fields of a request and a folder are not compared,
    // so no line is left.
    EXPECT_TRUE(WorkspaceDiff::changes(b.w, samePlace).empty());
    // Another place: a move, with the entity of the old item.
    Tree::insert(collection(after).items, asFolder, b.spare);
    auto lines = WorkspaceDiff::changes(b.w, after);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], line(Kind::moved, Entity::request, b.top, "Top", "was in C"));
}

TEST(WorkspaceDiff, ItemLinesFollowTheComposedNamesCodePoints) {
    Workspace before;
    auto decomposed = makeRequest("A\u0308rger");  // composes to U+00C4, after every ASCII letter
    auto upper = makeRequest("Zebra");
    auto lower = makeRequest("apple");
    auto prefix = makeRequest("app");
    before.collections = CowVector<APICollection>(
        {makeCollection("C", {CollectionItem(decomposed), CollectionItem(lower), CollectionItem(upper), CollectionItem(prefix)})});
    Workspace after = before;
    for (const auto& id : {decomposed.id, upper.id, lower.id, prefix.id}) take(after, id);
    auto lines = WorkspaceDiff::changes(before, after);
    ASSERT_EQ(lines.size(), 4u);
    // Z is U+005A, a is U+0061 and the composed first letter of the last name is U+00C4. Sorted by
    // its stored form, that name would begin with A, U+0041, and come first. "app" precedes
    // "apple" as its prefix.
    EXPECT_EQ(lines[0].name, "Zebra");
    EXPECT_EQ(lines[1].name, "app");
    EXPECT_EQ(lines[2].name, "apple");
    EXPECT_EQ(lines[3].name, "A\u0308rger");
}

TEST(WorkspaceDiff, GroupsComeInOrder) {
    Base b;
    Workspace after = b.w;
    requestIn(after, b.top).url = "https://changed";
    collection(after).notes = "docs";
    after.environments.mutableAt(0).name = "E";
    auto added = makeCollection("Added");
    after.collections.push_back(added);
    // The edits were made in another order than the lines come in: collections first, the changed
    // one before the added one, then items, then environments.
    auto lines = WorkspaceDiff::changes(b.w, after);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].entity, Entity::collection);
    EXPECT_EQ(lines[0].kind, Kind::modified);
    EXPECT_EQ(lines[1].entityID, added.id);
    EXPECT_EQ(lines[2].entity, Entity::request);
    EXPECT_EQ(lines[3].entity, Entity::environment);
}

TEST(WorkspaceDiff, FlattenKeepsTheLastOccurrence) {
    Base b;
    auto dup = makeRequest("Duplicate");
    // Gives a request in the second collection the id of Login, so that one id occurs twice in the
    // workspace.
    dup.id = b.login;
    auto second = makeCollection("Second", {CollectionItem(dup)});
    b.w.collections.push_back(second);
    auto flat = WorkspaceDiff::flatten(b.w);
    // Auth, Login, Me, Top and Spare make five: folders count, collections and environments do
    // not, and the duplicate takes the entry of Login instead of adding a sixth.
    EXPECT_EQ(flat.size(), 5u);
    EXPECT_EQ(flat.at(b.login).collectionID, second.id);
    EXPECT_EQ(flat.at(b.login).item.name(), "Duplicate");
    EXPECT_EQ(flat.at(b.me).parentID, std::optional<UUID>(b.auth));
    EXPECT_EQ(flat.at(b.top).parentID, std::nullopt);
    // Looking up a single id must settle on the same occurrence as flatten does, here the one in
    // the second collection.
    auto placed = WorkspaceDiff::placed(b.w, b.login);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->collectionID, second.id);
    EXPECT_FALSE(WorkspaceDiff::placed(b.w, UUID::random()));
}

TEST(WorkspaceDiff, KindsAndEntitiesFromText) {
    EXPECT_EQ(changeKind("moved"), Kind::moved);
    // The match is exact: a capital letter or a plural is refused, and so is "changed", which is
    // the word of the summary and not of the kind.
    EXPECT_EQ(changeKind("Moved"), std::nullopt);
    EXPECT_EQ(changeKind("changed"), std::nullopt);
    EXPECT_EQ(changeEntity("environment"), Entity::environment);
    EXPECT_EQ(changeEntity("requests"), std::nullopt);
    for (auto k : {Kind::added, Kind::removed, Kind::modified, Kind::moved}) EXPECT_EQ(changeKind(textForm(k)), k);
}
