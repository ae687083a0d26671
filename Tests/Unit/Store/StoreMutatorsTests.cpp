// The store's mutators: what each changes, its undo label, its version, and what it leaves alone.
#include <filesystem>
#include <functional>

#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;

// Every test starts with a store of its own on a new document, and adds the collections and
// environments it needs. The undo stack therefore already holds steps when the tested call comes,
// which is why most tests compare counts before and after.
class StoreMutatorsTest : public StoreFixture {
protected:
    void SetUp() override {
        // The base fixture has to be set up before open() can be used.
        StoreFixture::SetUp();
        store = &open();
    }
    // Labels put names in curly quotes, so q("Rename ", "A") gives Rename “A”. The prefix brings
    // its own trailing space.
    std::string q(std::string_view prefix, std::string_view name) {
        return std::string(prefix) + "\u201C" + std::string(name) + "\u201D";
    }
    WorkspaceStore* store = nullptr;
};

TEST_F(StoreMutatorsTest, AddingToAnUnknownCollectionChangesNothing) {
    // An unknown collection leaves no place to add to, so the result is empty. An unknown folder
    // in a known collection is handled differently, as the next test shows.
    EXPECT_FALSE(store->addRequest(makeRequest("R"), UUID::random(), std::nullopt));
    EXPECT_FALSE(store->addFolder(makeFolder("F"), UUID::random(), std::nullopt));
    EXPECT_EQ(store->undoStack().undoCount(), 0u);
    EXPECT_FALSE(store->hasPendingSave());
}

TEST_F(StoreMutatorsTest, AddingIntoAnUnknownFolderAppendsAtTheTopLevel) {
    auto c = store->addCollection(makeCollection("C", {CollectionItem(makeFolder("F"))}));
    const auto steps = store->undoStack().undoCount();
    // The collection exists but the folder does not. The request is not refused; it goes to the
    // end of the collection's top level, after "F", as one ordinary undo step.
    auto r = store->addRequest(makeRequest("R"), c.id, UUID::random());
    ASSERT_TRUE(r);
    const auto items = store->collection(c.id)->items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].id(), r->id);
    EXPECT_EQ(store->undoStack().undoCount(), steps + 1);
    EXPECT_EQ(store->undoLabel(), "New Request");

    auto f = store->addFolder(makeFolder("Inner"), c.id, c.items[0].id());
    ASSERT_TRUE(f);
    // folder() returns a pair, and the folder itself is its second part. This time the parent is
    // known, so the new folder lands inside it.
    EXPECT_EQ(store->folder(c.items[0].id())->second.items[0].id(), f->id);
    EXPECT_EQ(store->undoLabel(), "New Folder");
}

TEST_F(StoreMutatorsTest, AddingAnEnvironmentMakesItActiveOnlyWhenNoneIs) {
    auto first = store->addEnvironment(makeEnvironment("One"));
    EXPECT_EQ(store->workspace().activeEnvironmentID, first.id);
    EXPECT_EQ(store->undoLabel(), "New Environment");
    store->addEnvironment(makeEnvironment("Two"));
    EXPECT_EQ(store->workspace().activeEnvironmentID, first.id);
    store->deleteEnvironment(first.id);
    // This id belongs to no environment. It still counts as an active one: adding "Three" looks
    // only at whether an id is set, not at whether it leads anywhere.
    const UUID dangling = UUID::random();
    store->setActiveEnvironment(dangling);
    store->addEnvironment(makeEnvironment("Three"));
    EXPECT_EQ(store->workspace().activeEnvironmentID, dangling);
}

TEST_F(StoreMutatorsTest, UpdateLabelsNameTheOldName) {
    auto c = store->addCollection(makeCollection("Coll", {CollectionItem(makeRequest("A"))}));
    // update() takes a whole changed copy and finds the stored item by its id, so the copy must
    // keep the id.
    APIRequest r = *store->request(c.items[0].id());
    r.name = "B";
    store->update(r);
    // The label names the request as it was before the change, so the user reads which item the
    // undo will bring back.
    EXPECT_EQ(store->undoLabel(), q("Rename ", "A"));
    EXPECT_EQ(store->request(r.id)->name, "B");

    clock->advance(3);
    r.url = "https://changed.example";
    store->update(r);
    // The rename above is in effect by now, so "B" is the old name for this step. A change of the
    // URL gives "Edit" and not "Rename".
    EXPECT_EQ(store->undoLabel(), q("Edit ", "B"));

    clock->advance(3);
    APICollection renamed = *store->collection(c.id);
    renamed.name = "New name";
    store->update(renamed);
    // Only the name changed here, yet the label says "Edit": the "Rename" wording is for requests
    // and folders, not for collections or environments.
    EXPECT_EQ(store->undoLabel(), q("Edit ", "Coll"));
    EXPECT_EQ(store->collection(c.id)->name, "New name");

    auto e = store->addEnvironment(makeEnvironment("Env"));
    e.name = "Env 2";
    store->update(e);
    EXPECT_EQ(store->undoLabel(), q("Edit ", "Env"));
    const auto steps = store->undoStack().undoCount();
    store->update(e);  // equal: nothing
    EXPECT_EQ(store->undoStack().undoCount(), steps);
}

TEST_F(StoreMutatorsTest, RenameFolderToItsOwnNameDoesNothing) {
    auto f = makeFolder("Folder");
    store->addCollection(makeCollection("C", {CollectionItem(f)}));
    const auto steps = store->undoStack().undoCount();
    store->renameFolder(f.id, "Folder");
    EXPECT_EQ(store->undoStack().undoCount(), steps);
    // An empty name is accepted like any other, and the label still shows the old one.
    store->renameFolder(f.id, "");
    EXPECT_EQ(store->folder(f.id)->second.name, "");
    EXPECT_EQ(store->undoLabel(), q("Rename ", "Folder"));
}

TEST_F(StoreMutatorsTest, DuplicateLandsRightAfterTheOriginalWithANewIdAndTheSameRows) {
    APIRequest original = makeRequest("Get user");
    // One row is enough to see what happens to row ids when the request is copied.
    original.query = KeyValues{KeyValue::make("page", "1")};
    APIRequest after = makeRequest("After");
    Folder f = makeFolder("F", {CollectionItem(original), CollectionItem(after)});
    store->addCollection(makeCollection("C", {CollectionItem(makeRequest("Top")), CollectionItem(f)}));
    auto copy = store->duplicateRequest(original.id);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->id, original.id);
    EXPECT_EQ(copy->name, "Get user copy");
    // Only the request gets a new id; its rows keep theirs. Row ids are therefore not unique
    // across requests after a duplication.
    EXPECT_EQ(copy->query[0].id, original.query[0].id);
    const auto items = store->folder(f.id)->second.items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id(), original.id);
    EXPECT_EQ(items[1].id(), copy->id);
    // "After" has moved from index 1 to index 2, so the copy was inserted behind its original and
    // not appended at the end of the folder.
    EXPECT_EQ(items[2].id(), after.id);
    EXPECT_EQ(store->undoLabel(), q("Duplicate ", "Get user"));
    EXPECT_FALSE(store->duplicateRequest(UUID::random()));
}

TEST_F(StoreMutatorsTest, MovingAFolderIntoItsOwnSubfolderLandsAtTheTargetTopLevel) {
    Folder inner = makeFolder("Inner", {CollectionItem(makeRequest("R"))});
    Folder outer = makeFolder("Outer", {CollectionItem(inner)});
    auto source = store->addCollection(makeCollection("Source", {CollectionItem(outer)}));
    auto target = store->addCollection(makeCollection("Target", {CollectionItem(makeRequest("T"))}));
    // The destination folder is inside the folder being moved. It leaves the tree together with
    // "Outer", so no folder of that id is left to receive it, and the item falls back to the end
    // of the target's top level.
    store->move(outer.id, target.id, inner.id);
    EXPECT_TRUE(store->collection(source.id)->items.empty());
    const auto items = store->collection(target.id)->items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].id(), outer.id);
    // "Inner" is still inside "Outer" after the move, so nothing was lost and no folder came to
    // contain itself.
    EXPECT_EQ(items[1].folder()->items[0].id(), inner.id);
    EXPECT_EQ(store->undoLabel(), "Move");
}

TEST_F(StoreMutatorsTest, MovingAnIdThatNoCollectionHoldsRecordsNothing) {
    auto target = store->addCollection(makeCollection("Target"));
    // addCollection has scheduled a save of its own. It is flushed first, so that a pending save
    // at the end could only come from the move.
    ASSERT_TRUE(store->flushPendingSave());
    const auto steps = store->undoStack().undoCount();
    const Workspace before = store->workspace();
    store->move(UUID::random(), target.id, std::nullopt);
    EXPECT_EQ(store->undoStack().undoCount(), steps);
    EXPECT_EQ(store->workspace(), before);
    EXPECT_FALSE(store->hasPendingSave());
}

TEST_F(StoreMutatorsTest, MoveRemovesExactlyTheItemItFound) {
    // Two items with one id: the one found first in pre-order (inside the folder) moves; the
    // top-level namesake after the folder stays.
    APIRequest nested = makeRequest("Nested");
    // The copy keeps the id, which gives the document two items with the same one.
    APIRequest twin = nested;
    twin.name = "Twin at top level";
    Folder f = makeFolder("F", {CollectionItem(nested)});
    auto source = store->addCollection(makeCollection("Source", {CollectionItem(f), CollectionItem(twin)}));
    auto target = store->addCollection(makeCollection("Target"));
    store->move(nested.id, target.id, std::nullopt);
    const auto src = *store->collection(source.id);
    // The source still has its two top-level items, the emptied folder and the twin. Removing
    // everything with this id would have taken the twin as well, and it would then be in neither
    // collection.
    ASSERT_EQ(src.items.size(), 2u);
    EXPECT_TRUE(src.items[0].folder()->items.empty());
    EXPECT_EQ(src.items[1].name(), "Twin at top level");
    ASSERT_EQ(store->collection(target.id)->items.size(), 1u);
    EXPECT_EQ(store->collection(target.id)->items[0].name(), "Nested");
}

TEST_F(StoreMutatorsTest, DeletingAFolderDropsCachedHistoriesButKeepsTheirFiles) {
    APIRequest a = makeRequest("A"), b = makeRequest("B");
    Folder f = makeFolder("Folder", {CollectionItem(a), CollectionItem(b)});
    store->addCollection(makeCollection("C", {CollectionItem(f)}));
    // Recording fills the store's cache and writes the file, so the test can tell apart what the
    // deletion does to each.
    ASSERT_TRUE(store->recordAndFlush(makeResponse(a.id)));
    ASSERT_TRUE(store->recordAndFlush(makeResponse(b.id)));
    const auto revision = store->versionsRevision();
    clock->advance(1);
    store->deleteItem(f.id);
    EXPECT_FALSE(store->folder(f.id));
    EXPECT_FALSE(store->history().count(a.id));
    EXPECT_FALSE(store->history().count(b.id));
    // The files stay because the deletion can be undone, and the histories would otherwise not
    // come back with the requests.
    EXPECT_TRUE(Files::exists(store->histories().filePath(a.id)));
    EXPECT_TRUE(Files::exists(store->histories().filePath(b.id)));
    EXPECT_EQ(store->undoLabel(), q("Delete ", "Folder"));
    EXPECT_GT(store->versionsRevision(), revision);
    // The version is taken before the folder goes and is the first in the list, so it still
    // contains the deleted items.
    EXPECT_EQ(store->versions().list().front().reason, q("Before deleting ", "Folder"));

    // Undo brings the request back, and its history is found again on disk.
    store->undo();
    // The cache entry was dropped above, so this response can only have been read from the file.
    EXPECT_EQ(store->responses(a.id).size(), 1u);
}

TEST_F(StoreMutatorsTest, DeletingACollectionOrRequestAndUnknownIds) {
    APIRequest r = makeRequest("R");
    auto c = store->addCollection(makeCollection("C", {CollectionItem(r)}));
    auto d = store->addCollection(makeCollection("D", {CollectionItem(makeRequest("Other"))}));
    // Clears the save scheduled by the two additions, so that the check after the unknown id
    // speaks for that call alone.
    ASSERT_TRUE(store->flushPendingSave());
    const auto steps = store->undoStack().undoCount();
    const auto versions = store->versions().list().size();
    store->deleteItem(UUID::random());
    EXPECT_EQ(store->undoStack().undoCount(), steps);
    // A version is taken only once an item was found; otherwise each unknown id would leave a
    // version with nothing deleted.
    EXPECT_EQ(store->versions().list().size(), versions);
    EXPECT_FALSE(store->hasPendingSave());

    store->deleteItem(r.id);
    EXPECT_FALSE(store->request(r.id));
    EXPECT_EQ(store->undoLabel(), q("Delete ", "R"));
    // The same call takes a request's, a folder's or a collection's id. Here it removes a whole
    // collection and leaves the other in place.
    store->deleteItem(d.id);
    EXPECT_FALSE(store->collection(d.id));
    EXPECT_TRUE(store->collection(c.id));
    EXPECT_EQ(store->undoLabel(), q("Delete ", "D"));
}

TEST_F(StoreMutatorsTest, DeletingTheActiveEnvironmentActivatesTheFirstRemaining) {
    auto one = store->addEnvironment(makeEnvironment("One"));
    auto two = store->addEnvironment(makeEnvironment("Two"));
    auto three = store->addEnvironment(makeEnvironment("Three"));
    // "One" became active when it was added, being the first. Its deletion passes the role to
    // "Two", then to "Three", and when the last one goes no environment is active.
    store->deleteEnvironment(one.id);
    EXPECT_EQ(store->workspace().activeEnvironmentID, two.id);
    EXPECT_EQ(store->undoLabel(), q("Delete ", "One"));
    store->deleteEnvironment(two.id);
    store->deleteEnvironment(three.id);
    EXPECT_FALSE(store->workspace().activeEnvironmentID);
}

TEST_F(StoreMutatorsTest, SwitchingTheActiveEnvironmentRecordsNoStepButSaves) {
    auto e = store->addEnvironment(makeEnvironment("E"));
    ASSERT_TRUE(store->flushPendingSave());
    const auto steps = store->undoStack().undoCount();
    // "E" is already active, as the first one added. The call still schedules a save, so it does
    // not compare the new id with the old.
    store->setActiveEnvironment(e.id);
    EXPECT_EQ(store->undoStack().undoCount(), steps);
    EXPECT_TRUE(store->hasPendingSave());
}

namespace {

// The deepest request the writer knows: OAuth 2 settings with extra parameter rows.
APIRequest deepestRequest() {
    APIRequest r = makeRequest("Bottom");
    r.auth.kind = AuthKind::oauth2;
    OAuth2Config c;
    // Rows inside settings inside the auth part add levels of nesting below the last folder. The
    // folder limit has to leave room for them, which a plain request would not put to the test.
    c.authParams = KeyValues{KeyValue::make("prompt", "login")};
    c.tokenParams = KeyValues{KeyValue::make("audience", "api")};
    r.auth.oauth2 = c;
    r.body.form = KeyValues{KeyValue::make("a", "b")};
    return r;
}

// `depth` folders, each inside the one before, the request at the bottom; the ids top down.
CollectionItem folderChain(std::size_t depth, std::vector<UUID>& ids) {
    CollectionItem inner(deepestRequest());
    std::vector<UUID> made;
    // The chain is built from the bottom up. With a depth of 2 the first round makes "F2" around
    // the request and the second makes "F1" around "F2".
    for (std::size_t i = 0; i < depth; ++i) {
        Folder f = makeFolder("F" + std::to_string(depth - i), {inner});
        made.push_back(f.id);
        inner = CollectionItem(f);
    }
    // The ids were collected innermost first and are turned round here, so front() is the top
    // folder and back() the deepest. Whatever the vector held before is replaced.
    ids.assign(made.rbegin(), made.rend());
    return inner;
}

} // namespace

TEST_F(StoreMutatorsTest, FoldersNestAsDeepAsTheStoreCanSaveAndReadBack) {
    std::vector<UUID> ids;
    const APICollection deepest =
        store->addCollection(makeCollection("Deep", {folderChain(WorkspaceStore::maxFolderDepth, ids)}));
    ASSERT_TRUE(store->saveNow()) << store->lastError().value_or("");
    // A second store reads the file just written, so the comparison proves that the deepest
    // document can be decoded and not only encoded.
    WorkspaceStore& again = openExisting();
    EXPECT_EQ(again.workspace(), store->workspace());
    EXPECT_FALSE(again.readProblem());

    Workspace before = store->workspace();
    std::size_t steps = store->undoStack().undoCount();
    // The lambda holds `before` and `steps` by reference, so both must be taken again after each
    // change that is meant to succeed. An exception of another type is not caught here and fails
    // the test.
    auto refused = [&](const char* what, const std::function<void()>& change) {
        SCOPED_TRACE(what);
        try {
            change();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // The number in the text is the value of maxFolderDepth and has to follow it if the
            // limit changes.
            EXPECT_TRUE(e.description().starts_with("Folders can be nested at most 125 levels deep")) << e.description();
        }
        EXPECT_EQ(store->workspace(), before);
        EXPECT_EQ(store->undoStack().undoCount(), steps);
    };
    std::vector<UUID> more;
    refused("a collection one level deeper",
        [&] { store->addCollection(makeCollection("Deeper", {folderChain(WorkspaceStore::maxFolderDepth + 1, more)})); });
    // ids.back() is at level 125, so a folder inside it would be at 126.
    refused("a folder inside the deepest", [&] { store->addFolder(makeFolder("one more"), deepest.id, ids.back()); });
    // The parent is at level 124. "two" would fit at 125, but "three" inside it would be at 126,
    // so the depth of what is added counts too.
    refused("a folder holding a folder, one level up",
        [&] { store->addFolder(makeFolder("two", {makeFolder("three")}), deepest.id, ids[ids.size() - 2]); });
    const APICollection flat = store->addCollection(makeCollection("Flat", {folderChain(2, more)}));
    // Copied now, because `more` is filled again with another chain further down.
    const UUID flatTop = more.front();
    before = store->workspace();
    steps = store->undoStack().undoCount();
    // Two folders under level 124 would reach 126. The refusal must come before the chain is taken
    // out of "Flat", or the comparison with `before` would fail.
    refused("a move of two folders under the deepest but one", [&] { store->move(flatTop, deepest.id, ids[ids.size() - 2]); });
    APICollection grown = *store->collection(flat.id);
    grown.items = CollectionItems{folderChain(WorkspaceStore::maxFolderDepth + 1, more)};
    refused("a collection whose items grow one level deeper", [&] { store->update(grown); });

    // Up to the limit, all of them work.
    EXPECT_TRUE(store->addFolder(makeFolder("side"), deepest.id, ids[ids.size() - 2]));
    // The parent is at level 123 this time, so the same two folders take levels 124 and 125,
    // exactly up to the limit.
    store->move(flatTop, deepest.id, ids[ids.size() - 3]);
    EXPECT_TRUE(store->collection(flat.id)->items.empty());
    // Saving once more shows that a document brought to the limit by moves and additions can be
    // written, just like one added whole.
    ASSERT_TRUE(store->saveNow()) << store->lastError().value_or("");
}
