// Restoring one line of a workspace comparison, and an older copy of a request: every case of
// requests, folders, collections and environments, each one undo step after a version, with
// undo giving back exactly the workspace before it.
#include <functional>

#include "Store/WorkspaceDiff.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;
using Kind = WorkspaceChange::Kind;
using Entity = WorkspaceChange::Entity;

namespace {

// Keeps the order of the items and stays on one level, so comparing the result with a list checks
// positions as well as membership. The contents of a folder need a call of their own through
// folderIn.
std::vector<std::string> names(const CollectionItems& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name());
    return out;
}

// The result refers into the workspace passed in, so use it within the same expression or keep
// that workspace alive. A missing id throws, which ends the test at once instead of comparing
// against an empty folder.
const Folder& folderIn(const Workspace& w, const UUID& id) {
    for (const auto& c : w.collections)
        if (const Folder* f = Tree::firstFolder(c.items, id)) return *f;
    throw std::runtime_error("no such folder");
}

// Counts an id across all collections. A result of 1 after a restore shows that an item was moved
// back and not copied, which a check of names in one folder could not show.
std::size_t occurrences(const Workspace& w, const UUID& id) {
    std::size_t n = 0;
    for (const auto& c : w.collections)
        for (const auto& x : Tree::allIDs(c.items)) n += x == id;
    return n;
}

} // namespace

// `old` is the older side of each comparison. A test edits the store and then restores one line
// against `old`; tests that need other content replace `old` before or after their edits, so that
// lineFor and restoreChange work from the same older workspace.
class RestoreChangeTest : public StoreFixture {
protected:
    // Old: C1 { Auth { Login, Me, Refresh }, Top }, C2 { Spare }, environments Dev, Prod.
    void SetUp() override {
        StoreFixture::SetUp();
        store = &open();
        login = makeRequest("Login", "https://old/login");
        me = makeRequest("Me");
        refresh = makeRequest("Refresh");
        top = makeRequest("Top");
        // The items in the tree keep the ids of these members, so a test can edit or delete an
        // item in the store and still name it by `me.id` or compare it with the unedited member.
        auth = makeFolder("Auth", {CollectionItem(login), CollectionItem(me), CollectionItem(refresh)});
        c1 = makeCollection("C1", {CollectionItem(auth), CollectionItem(top)});
        c2 = makeCollection("C2", {CollectionItem(makeRequest("Spare"))});
        dev = makeEnvironment("Dev", {KeyValue::make("k", "v")});
        prod = makeEnvironment("Prod");
        Workspace w;
        w.collections = CowVector<APICollection>({c1, c2});
        w.environments = CowVector<APIEnvironment>({dev, prod});
        // Dev is first in the list and active, which the environment tests rely on: deleting it
        // makes Prod active, and removing an active added environment makes Dev active again.
        w.activeEnvironmentID = dev.id;
        store->setWorkspace(w);
        // Read back from the store instead of copied from `w`, so that comparisons start from the
        // content the store really holds.
        old = store->workspace();
        clock->advance(10);
    }

    // The line of the comparison old → now with this kind and id.
    WorkspaceChange lineFor(Kind kind, const UUID& id) const {
        // Takes the first line that matches both kind and id. If none does, the failure is
        // recorded but the test runs on with an empty line, so later failures in the same test may
        // only follow from this one.
        for (const auto& l : WorkspaceDiff::changes(old, store->workspace()))
            if (l.kind == kind && l.entityID == id) return l;
        ADD_FAILURE() << "no such line";
        return {};
    }
    // Restores the line, checking the undo step, the version and that undo gives back the
    // workspace exactly.
    void restore(const WorkspaceChange& line, const std::string& expectedLabel) {
        clock->advance(1);  // the version sorts after those of the changes made just now
        // The workspace and both counts must be read before the restore, since the checks below
        // measure the difference it makes.
        before = store->workspace();
        const auto undo = store->undoStack().undoCount();
        const auto versions = store->versions().list().size();
        store->restoreChange(line, old);
        EXPECT_EQ(store->undoStack().undoCount(), undo + 1);
        EXPECT_EQ(store->undoLabel(), expectedLabel);
        // A new step makes waiting redo steps meaningless, so the restore must drop them. The
        // first test leaves one waiting so that this check has something to prove.
        EXPECT_EQ(store->undoStack().redoCount(), 0u);
        // An assertion and not an expectation, because the next line reads the front of the list.
        // It leaves only this helper when it fails, not the calling test.
        ASSERT_EQ(store->versions().list().size(), versions + 1);
        // The newest version stands at the front of the list. The escapes are curly quotation
        // marks and must match the store's text exactly.
        EXPECT_EQ(store->versions().list().front().reason, "Before restoring \u201C" + line.name + "\u201D");
        EXPECT_TRUE(store->hasPendingSave());
        after = store->workspace();
        store->undo();
        // Exactly the workspace before, except that the environment active now stays active
        // when that workspace has it, as after every undo.
        Workspace expected = before;
        // Example: with Added active before and Dev active after the restore, undo brings Added
        // back but Dev stays active, so the expected id becomes Dev's. If no environment is active
        // after the restore, nothing matches here and the id from `before` is expected.
        for (const auto& e : before.environments)
            if (after.activeEnvironmentID == e.id) expected.activeEnvironmentID = e.id;
        EXPECT_EQ(store->workspace(), expected);
        // Besides checking redo, this puts the store back into the restored state, which the
        // callers' own checks read once the helper returns.
        store->redo();
        EXPECT_EQ(store->workspace(), after);
    }
    // The line is looked up before the other overload moves the clock or reads its counts, so it
    // describes the workspace as the test left it.
    void restore(Kind kind, const UUID& id, const std::string& expectedLabel) { restore(lineFor(kind, id), expectedLabel); }
    // Refers into the store's present workspace. Copy the result if it must outlive another change
    // to the store.
    const APICollection& collection(std::size_t i) const { return store->workspace().collections[i]; }

    // Points to the store that open() returned; the test class does not own it through this
    // member.
    WorkspaceStore* store = nullptr;
    Workspace old, before, after;
    APIRequest login, me, refresh, top;
    Folder auth;
    APICollection c1, c2;
    APIEnvironment dev, prod;
};

TEST_F(RestoreChangeTest, AnAddedRequestIsRemovedFromTheFirstCollectionHoldingIt) {
    auto added = makeRequest("Added");
    // No folder id means the top level of the collection, so Added goes after Top in C1.
    store->addRequest(added, c1.id, std::nullopt);
    auto twin = added;
    twin.name = "Twin";
    store->addRequest(twin, c2.id, std::nullopt);  // same id in a later collection
    // A redo step waiting: the restore empties the redo stack.
    store->addEnvironment(makeEnvironment("Undone"));
    store->undo();
    ASSERT_EQ(store->undoStack().redoCount(), 1u);
    // The twin in C2 has the same id and must survive: the removal stops at the first collection
    // that holds the id, even though the line names no collection id.
    restore(WorkspaceChange{Kind::added, Entity::request, added.id, "Added", "in C1"}, "Remove \u201CAdded\u201D");
    EXPECT_EQ(names(collection(0).items), (std::vector<std::string>{"Auth", "Top"}));
    EXPECT_EQ(names(collection(1).items), (std::vector<std::string>{"Spare", "Twin"}));
}

TEST_F(RestoreChangeTest, ARemovedRequestComesBackAtItsOldPosition) {
    store->deleteItem(me.id);
    // Auth now holds Login and Refresh. Me had index 1, so it goes between them and not to the
    // end.
    restore(Kind::removed, me.id, "Restore \u201CMe\u201D");
    EXPECT_EQ(names(folderIn(store->workspace(), auth.id).items), (std::vector<std::string>{"Login", "Me", "Refresh"}));
}

TEST_F(RestoreChangeTest, ARemovedRequestGoesLastWhenItsFolderHoldsFewerItems) {
    store->deleteItem(refresh.id);
    store->deleteItem(login.id);
    // Refresh had index 2, but Auth holds just Me. The index is limited to the length, 1, so
    // Refresh lands after Me.
    restore(Kind::removed, refresh.id, "Restore \u201CRefresh\u201D");
    EXPECT_EQ(names(folderIn(store->workspace(), auth.id).items), (std::vector<std::string>{"Me", "Refresh"}));
}

TEST_F(RestoreChangeTest, ARemovedRequestWhoseFolderIsGoneComesBackAtTheTopLevel) {
    store->move(me.id, c1.id, std::nullopt);
    store->deleteItem(auth.id);  // now C1 { Top, Me }
    store->deleteItem(me.id);
    // Refresh went with Auth, so the comparison names Auth only: a line made for it.
    restore(WorkspaceChange{Kind::removed, Entity::request, refresh.id, "Refresh", ""}, "Restore \u201CRefresh\u201D");
    // Old position 2 within Auth, clamped to the top-level length (1).
    EXPECT_EQ(names(collection(0).items), (std::vector<std::string>{"Top", "Refresh"}));
}

TEST_F(RestoreChangeTest, ARemovedRequestWhoseCollectionIsGoneGoesIntoTheFirstCollection) {
    // C2 moves up to index 0, so collection(0) below is C2. It holds one item, which makes the old
    // index 1 its end.
    store->deleteItem(c1.id);
    WorkspaceChange line{Kind::removed, Entity::request, me.id, "Me", ""};
    store->restoreChange(line, old);
    // Auth is not in C2: the top level, at its old index 1 within Auth.
    EXPECT_EQ(names(collection(0).items), (std::vector<std::string>{"Spare", "Me"}));
}

TEST_F(RestoreChangeTest, AMovedAndEditedRequestGoesBackWhole) {
    auto edited = *store->request(login.id);
    edited.url = "https://new/login";
    store->update(edited);
    store->move(login.id, c2.id, std::nullopt);
    // One line covers both changes: the request returns to index 0 of Auth with its old URL, and
    // the copy in C2 goes away. A restore that only moved it would leave the new URL.
    restore(Kind::moved, login.id, "Restore \u201CLogin\u201D");
    EXPECT_EQ(names(folderIn(store->workspace(), auth.id).items), (std::vector<std::string>{"Login", "Me", "Refresh"}));
    EXPECT_EQ(store->request(login.id)->url, "https://old/login");
    EXPECT_EQ(names(collection(1).items), (std::vector<std::string>{"Spare"}));
}

TEST_F(RestoreChangeTest, AModifiedFolderGetsItsNameAndPlaceBackAndKeepsItsContents) {
    store->renameFolder(auth.id, "Authentication");
    store->move(auth.id, c2.id, std::nullopt);
    store->addRequest(makeRequest("New"), c2.id, auth.id);
    store->deleteItem(me.id);
    // For a folder on both sides, name and place come from `old` but the contents from now: the
    // deleted Me stays away and New stays in. The label uses the present name, Authentication, as
    // the line does.
    restore(Kind::modified, auth.id, "Restore \u201CAuthentication\u201D");
    EXPECT_EQ(names(collection(0).items), (std::vector<std::string>{"Auth", "Top"}));
    EXPECT_EQ(names(folderIn(store->workspace(), auth.id).items), (std::vector<std::string>{"Login", "Refresh", "New"}));
    EXPECT_EQ(names(collection(1).items), (std::vector<std::string>{"Spare"}));
}

TEST_F(RestoreChangeTest, ARemovedFolderComesBackWithARequestThatMovedAway) {
    store->move(me.id, c2.id, std::nullopt);
    store->deleteItem(auth.id);
    // The old contents of Auth include Me, which now stands in C2. It has to be taken out there
    // first, or its id would occur twice; the count below checks this.
    restore(Kind::removed, auth.id, "Restore \u201CAuth\u201D");
    EXPECT_EQ(names(folderIn(store->workspace(), auth.id).items), (std::vector<std::string>{"Login", "Me", "Refresh"}));
    EXPECT_EQ(names(collection(1).items), (std::vector<std::string>{"Spare"}));
    EXPECT_EQ(occurrences(store->workspace(), me.id), 1u);
}

TEST_F(RestoreChangeTest, ARemovedFolderThatExistsAgainGetsItsOldContents) {
    store->deleteItem(auth.id);
    Folder again = makeFolder("Auth again", {CollectionItem(makeRequest("Other"))});
    // Sharing the id makes this the same folder to the store, although its name, place and
    // contents differ.
    again.id = auth.id;
    store->addFolder(again, c2.id, std::nullopt);
    // The id exists on both sides, so the line is made by hand. Restoring it takes the folder out
    // of C2 and puts it back first in C1 with its old name and items; Other, which was not among
    // them, follows at the end.
    WorkspaceChange line{Kind::removed, Entity::folder, auth.id, "Auth", ""};
    store->restoreChange(line, old);
    EXPECT_EQ(names(collection(0).items), (std::vector<std::string>{"Auth", "Top"}));
    EXPECT_EQ(names(folderIn(store->workspace(), auth.id).items), (std::vector<std::string>{"Login", "Me", "Refresh", "Other"}));
    EXPECT_EQ(names(collection(1).items), (std::vector<std::string>{"Spare"}));
}

// Nothing is lost: what stood inside a folder that is taken out and that no restored id names
// goes to the end of that folder's restored copy.
TEST_F(RestoreChangeTest, ContentThatNoRestoredIdNamesIsKept) {
    // Old F { G { r1 } }; now F gone and G at the top level holding { r1, r2 }.
    auto r1 = makeRequest("r1");
    auto g = makeFolder("G", {CollectionItem(r1)});
    auto f = makeFolder("F", {CollectionItem(g)});
    store->addFolder(f, c2.id, std::nullopt);
    // Taken after F was added, so F, G and r1 belong to the older side and r2 does not.
    old = store->workspace();
    // G has to leave F before F is deleted, otherwise it would go with it and nothing would stand
    // elsewhere to be merged.
    store->move(g.id, c2.id, std::nullopt);
    store->deleteItem(f.id);
    auto r2 = makeRequest("r2");
    store->addRequest(r2, c2.id, g.id);
    // F returns holding the old G with r1, and the G at the top level is taken out. Its r2 has no
    // place in the old content, so it is appended to the restored G, giving r1, r2.
    restore(Kind::removed, f.id, "Restore \u201CF\u201D");
    EXPECT_EQ(names(collection(1).items), (std::vector<std::string>{"Spare", "F"}));
    EXPECT_EQ(names(folderIn(store->workspace(), f.id).items), (std::vector<std::string>{"G"}));
    EXPECT_EQ(names(folderIn(store->workspace(), g.id).items), (std::vector<std::string>{"r1", "r2"}));
}

TEST_F(RestoreChangeTest, ContentOfAFolderTakenOutByARestoredCollectionIsKept) {
    auto inner = makeFolder("Inner", {CollectionItem(makeRequest("old inner"))});
    APICollection gone = makeCollection("Gone", {CollectionItem(inner)});
    store->addCollection(gone);
    old = store->workspace();
    store->move(inner.id, c2.id, std::nullopt);
    store->deleteItem(gone.id);
    store->addRequest(makeRequest("new inner"), c2.id, inner.id);
    // The same rule one level up: restoring the collection takes Inner out of C2, and the request
    // added there meanwhile moves into the restored Inner, after its old item.
    restore(Kind::removed, gone.id, "Restore \u201CGone\u201D");
    EXPECT_EQ(names(collection(2).items), (std::vector<std::string>{"Inner"}));
    EXPECT_EQ(names(folderIn(store->workspace(), inner.id).items), (std::vector<std::string>{"old inner", "new inner"}));
    EXPECT_EQ(names(collection(1).items), (std::vector<std::string>{"Spare"}));
}

TEST_F(RestoreChangeTest, Collections) {
    // Modified: settings back, items as they are now, same index.
    auto changed = *store->collection(c1.id);
    changed.name = "Renamed";
    changed.baseURL = "https://b";
    changed.notes = "n";
    changed.icon = "star";
    changed.color = "red";
    changed.variables = KeyValues{KeyValue::make("v", "1")};
    changed.auth.kind = AuthKind::bearer;
    store->update(changed);
    // A change to the items on top of the changed settings: Top must still be missing after the
    // restore, which shows that the items are not taken from `old`.
    store->deleteItem(top.id);
    restore(Kind::modified, c1.id, "Restore \u201CRenamed\u201D");
    const APICollection back = collection(0);
    auto expected = c1;
    // With the present items put in, the comparison covers the remaining fields of the collection
    // at once, including those not edited above.
    expected.items = back.items;
    EXPECT_EQ(back, expected);
    EXPECT_EQ(names(back.items), (std::vector<std::string>{"Auth"}));
}

TEST_F(RestoreChangeTest, AddedAndRemovedCollections) {
    auto added = makeCollection("Added", {CollectionItem(makeFolder("F", {CollectionItem(makeRequest("x"))}))});
    store->addCollection(added);
    // The folder and the request inside the collection go with it.
    restore(Kind::added, added.id, "Remove \u201CAdded\u201D");
    EXPECT_EQ(store->workspace().collections.size(), 2u);

    // Removed: back at its old index, with its old items, taken out of elsewhere first.
    store->move(top.id, c2.id, std::nullopt);
    store->deleteItem(c1.id);
    restore(Kind::removed, c1.id, "Restore \u201CC1\u201D");
    EXPECT_EQ(store->workspace().collections[0], c1);
    EXPECT_EQ(names(collection(1).items), (std::vector<std::string>{"Spare"}));
}

TEST_F(RestoreChangeTest, ARemovedCollectionGoesLastWhenFewerExist) {
    // With both collections gone, the old index 1 of C2 is beyond the empty list and is limited to
    // 0.
    store->deleteItem(c2.id);
    store->deleteItem(c1.id);
    WorkspaceChange line{Kind::removed, Entity::collection, c2.id, "C2", ""};
    store->restoreChange(line, old);
    ASSERT_EQ(store->workspace().collections.size(), 1u);
    EXPECT_EQ(collection(0), c2);
}

// The three parts share one store. Each restore brings the environments back to those in `old`, so
// the next comparison finds just the change made in its own part.
TEST_F(RestoreChangeTest, Environments) {
    // Added and active: removed, the first remaining one becomes active.
    auto added = makeEnvironment("Added");
    store->addEnvironment(added);
    store->setActiveEnvironment(added.id);
    restore(Kind::added, added.id, "Remove \u201CAdded\u201D");
    EXPECT_EQ(store->workspace().activeEnvironmentID, dev.id);

    // Removed: back at its old index; the active one stays.
    store->deleteEnvironment(dev.id);
    EXPECT_EQ(store->workspace().activeEnvironmentID, prod.id);
    restore(Kind::removed, dev.id, "Restore \u201CDev\u201D");
    ASSERT_EQ(store->workspace().environments.size(), 2u);
    EXPECT_EQ(store->workspace().environments[0], dev);
    EXPECT_EQ(store->workspace().activeEnvironmentID, prod.id);

    // Modified: name and variables back, same index.
    auto changed = prod;
    changed.name = "Production";
    changed.variables = KeyValues{KeyValue::make("x", "y")};
    store->update(changed);
    restore(Kind::modified, prod.id, "Restore \u201CProduction\u201D");
    EXPECT_EQ(store->workspace().environments[1], prod);
}

TEST_F(RestoreChangeTest, TheLastEnvironmentRemovedLeavesNoneActive) {
    Workspace empty = old;
    empty.environments = {};
    empty.activeEnvironmentID.reset();
    store->setWorkspace(empty);
    auto added = makeEnvironment("Only");
    store->addEnvironment(added);
    // An environment added while none is active becomes active by itself, so removing it below
    // really takes away the active one.
    ASSERT_EQ(store->workspace().activeEnvironmentID, added.id);
    // The comparison must start from the workspace without environments, or Dev and Prod would
    // show up as removed.
    old = empty;
    restore(Kind::added, added.id, "Remove \u201COnly\u201D");
    EXPECT_TRUE(store->workspace().environments.empty());
    EXPECT_EQ(store->workspace().activeEnvironmentID, std::nullopt);
}

TEST_F(RestoreChangeTest, AnEntityOnNeitherSideChangesNothingButIsStillOneStep) {
    WorkspaceChange line{Kind::modified, Entity::request, UUID::random(), "Ghost", ""};
    // The count is taken after the line is made and before the call, since the step is expected
    // even though the content stays equal.
    const auto undo = store->undoStack().undoCount();
    before = store->workspace();
    store->restoreChange(line, old);
    EXPECT_EQ(store->workspace(), before);
    EXPECT_EQ(store->undoStack().undoCount(), undo + 1);
    EXPECT_EQ(store->undoLabel(), "Restore \u201CGhost\u201D");
}

TEST_F(RestoreChangeTest, InsideAGroupNoStepOfItsOwn) {
    store->deleteItem(me.id);
    WorkspaceChange line{Kind::removed, Entity::request, me.id, "Me", ""};
    // Read after the deletion, which is a step of its own. The group then adds exactly one, under
    // its own label and not that of the restore.
    const auto undo = store->undoStack().undoCount();
    store->group("Put back", [&] { store->restoreChange(line, old); });
    EXPECT_EQ(store->undoStack().undoCount(), undo + 1);
    EXPECT_EQ(store->undoLabel(), "Put back");
}

TEST_F(RestoreChangeTest, AnOlderCopyOfARequestGoesBackInPlace) {
    auto renamed = *store->request(me.id);
    renamed.name = "Who am I";
    renamed.url = "https://new";
    store->update(renamed);
    clock->advance(10);
    before = store->workspace();
    // `me` still holds the values from the set-up, so it serves as the older copy. The present
    // request is found by its id and replaced where it stands, at index 1 of Auth.
    store->restoreRequest(me);
    EXPECT_EQ(store->undoLabel(), "Restore \u201CMe\u201D");
    EXPECT_EQ(store->versions().list().front().reason, "Before restoring \u201CMe\u201D");
    EXPECT_EQ(*store->request(me.id), me);
    EXPECT_EQ(names(folderIn(store->workspace(), auth.id).items), (std::vector<std::string>{"Login", "Me", "Refresh"}));
    store->undo();
    EXPECT_EQ(store->workspace(), before);

    // A request that no longer exists: nothing at all.
    store->deleteItem(me.id);
    const auto undo = store->undoStack().undoCount();
    const auto versions = store->versions().list().size();
    store->restoreRequest(me);
    EXPECT_EQ(store->undoStack().undoCount(), undo);
    EXPECT_EQ(store->versions().list().size(), versions);
}
