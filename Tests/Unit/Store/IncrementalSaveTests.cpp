// The incremental save: after every kind of change the file holds exactly the bytes of a full
// encode of the workspace, the encoder reuses what did not change, and the store knows its own
// writes by their fingerprint.
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "Platform/System/Preferences.h"
#include "Platform/JSON/StoreJSON.h"
#include "Store/WorkspaceDiff.h"
#include "Store/WorkspaceEncoder.h"
#include "Support/StoreTestSupport.h"
#include "Support/ModelBuilders.h"

using namespace dovremark;
using namespace dovremark::storetest;
using P = WorkspaceStore::Property;

// Compares what the store and its encoder write, byte for byte, with a full encode of the same
// workspace. A table of changes runs over a sample workspace twice, first with a new store for
// each entry and then in a row on one store, with a save and a comparison after each change. The
// encoder tests call WorkspaceEncoder directly and read reusedCount(), because equal bytes alone
// would not show that anything was reused. The last tests rewrite the file from outside and tell
// from undo steps and notifications whether the store took the bytes for known ones.
class IncrementalSaveTest;

namespace {

using test::row;

// Two collections with folders to three levels, two environments.
struct Sample {
    Workspace workspace;
    // Ids, not pointers: edits replace items by value, and an id still finds the item afterwards.
    UUID a, b, outer, inner, r1, r2, r3, r4, r5, e1, e2;
};

// Builds from the inside out, since a folder or collection takes copies of its items; a request
// must be complete before it is put in one. The result is A with Outer (One, Inner (Three), Two)
// and Four, and B with Five.
Sample sample() {
    Sample s;
    APIRequest r1 = makeRequest("One", "https://one.example.com/{{id}}");
    r1.headers = KeyValues({row("Accept", "application/json")});
    APIRequest r2 = makeRequest("Two");
    r2.body.kind = BodyKind::json;
    // Holds a non-ASCII letter, a slash and escaped quotes, so the body also puts string escaping
    // to the test.
    r2.body.raw = "{\"a\": \"caf\u00E9 / \\\"q\\\"\"}";
    APIRequest r3 = makeRequest("Three");
    r3.auth.kind = AuthKind::oauth2;
    r3.auth.oauth2 = OAuth2Config{};
    APIRequest r4 = makeRequest("Four");
    APIRequest r5 = makeRequest("Five");
    Folder inner = makeFolder("Inner", {CollectionItem(r3)});
    Folder outer = makeFolder("Outer", {CollectionItem(r1), CollectionItem(inner), CollectionItem(r2)});
    APICollection a = makeCollection("A", {CollectionItem(outer), CollectionItem(r4)});
    a.variables = KeyValues({row("id", "7")});
    a.baseURL = "https://a.example.com";
    APICollection b = makeCollection("B", {CollectionItem(r5)});
    APIEnvironment e1 = makeEnvironment("Staging", {row("token", "s3cret"), row("host", "staging")});
    APIEnvironment e2 = makeEnvironment("Empty");
    s.workspace.collections = CowVector<APICollection>({a, b});
    s.workspace.environments = CowVector<APIEnvironment>({e1, e2});
    // Staging is active, so deleting it also touches the active id.
    s.workspace.activeEnvironmentID = e1.id;
    s.a = a.id, s.b = b.id, s.outer = outer.id, s.inner = inner.id;
    s.r1 = r1.id, s.r2 = r2.id, s.r3 = r3.id, s.r4 = r4.id, s.r5 = r5.id;
    s.e1 = e1.id, s.e2 = e2.id;
    return s;
}

struct Change {
    const char* name;
    // The fixture is passed in so that an entry can save, compare or write from outside between
    // two steps.
    std::function<void(WorkspaceStore&, const Sample&, IncrementalSaveTest&)> apply;
};

} // namespace

// Public, since the lambdas of the change table are not members and reach these functions through
// a reference to the fixture.
class IncrementalSaveTest : public StoreFixture {
public:
    using StoreFixture::openExisting;
    using StoreFixture::path;
    void SetUp() override {
        StoreFixture::SetUp();
        s = sample();
        preferences = std::make_shared<Preferences>(path("config/preferences.json"));
    }
    // Opens the sample from its encoded bytes and saves once. Without that save the encoder would
    // have nothing to reuse, and the comparison after a change would only set one full encode
    // against another.
    WorkspaceStore& openSample() {
        WorkspaceStore& store = open(encodeWorkspaceDocument(s.workspace));
        EXPECT_TRUE(store.saveNow());  // the first save fills the encoder
        return store;
    }
    // What another process writes.
    void writeOutside(const Workspace& w) { Files::writeAtomically(path("workspace.json"), encodeWorkspaceDocument(w)); }

    // The expected bytes are encoded after saveNow(), because a save may first take over an
    // outside change and so alter the workspace. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    void expectSavedAsFullEncode(WorkspaceStore& store, const std::string& what) {
        ASSERT_TRUE(store.saveNow()) << what << ": " << store.lastError().value_or("");
        EXPECT_EQ(readFile(path("workspace.json")), encodeWorkspaceDocument(store.workspace())) << what;
    }

    Sample s;
};

namespace {

// Returns a changed copy; the store sees nothing until it is passed to update(). The id must
// exist, as the look-up is dereferenced unchecked.
APIRequest renamed(WorkspaceStore& store, const UUID& id, std::string name) {
    APIRequest r = *store.request(id);
    r.name = std::move(name);
    return r;
}

// Gives the first request in collection order. With none left it returns nullopt, and the caller
// adds a collection instead.
std::optional<UUID> anyRequest(const WorkspaceStore& store) {
    for (const auto& c : store.workspace().collections)
        for (const auto& r : Tree::allRequests(c.items)) return r.id;
    return std::nullopt;
}

// Every kind of change the store makes to its workspace.
const std::vector<Change>& changes() {
    // Static, so that all calls return the same vector; the test that numbers its entries by
    // address depends on this.
    static const std::vector<Change> table{
        {"update a request deep in folders", [](auto& st, auto& s, auto&) { st.update(renamed(st, s.r3, "Three!")); }},
        {"update the first request of a folder", [](auto& st, auto& s, auto&) { st.update(renamed(st, s.r1, "1")); }},
        {"update a collection", [](auto& st, auto& s, auto&) {
             APICollection c = *st.collection(s.b);
             // The line feed has to be escaped in the file.
             c.notes = "notes\nwith a line";
             c.auth.kind = AuthKind::bearer;
             st.update(c);
         }},
        {"rename an environment (rows unchanged)", [](auto& st, auto& s, auto&) {
             APIEnvironment e = st.workspace().environments[0];
             e.name = "Production";
             st.update(e);
             (void)s;
         }},
        {"change an environment's rows", [](auto& st, auto&, auto&) {
             APIEnvironment e = st.workspace().environments[0];
             e.variables.push_back(row("more", "x"));
             st.update(e);
         }},
        {"add a collection that copies another (shared items)", [](auto& st, auto& s, auto&) {
             // Only the id and name of the collection are new. Its items keep their ids and stay
             // shared, so the encoder meets the same values in two places.
             APICollection c = *st.collection(s.a);
             c.id = UUID::random();
             c.name = "Copy of A";
             st.addCollection(c);
         }},
        {"add an environment that shares another's rows", [](auto& st, auto&, auto&) {
             // The rows are shared with Staging while id and name differ, so reused rows must not
             // bring the other environment's name along.
             APIEnvironment e = st.workspace().environments[0];
             e.id = UUID::random();
             e.name = "Twin";
             st.addEnvironment(e);
         }},
        {"add a folder and a request", [](auto& st, auto& s, auto&) {
             // The new folder goes into Inner, which puts the new request three folders deep. The
             // folder returned is dereferenced unchecked, so s.inner must exist.
             auto f = st.addFolder(makeFolder("New"), s.a, s.inner);
             st.addRequest(makeRequest("New request"), s.a, f->id);
         }},
        {"duplicate a request", [](auto& st, auto& s, auto&) { st.duplicateRequest(s.r1); }},
        {"rename a folder", [](auto& st, auto& s, auto&) { st.renameFolder(s.inner, "Renamed inner"); }},
        {"move a request deeper", [](auto& st, auto& s, auto&) { st.move(s.r4, s.a, s.inner); }},
        {"move a folder to the top of another collection", [](auto& st, auto& s, auto&) { st.move(s.inner, s.b, std::nullopt); }},
        {"move the first request to the end", [](auto& st, auto& s, auto&) { st.move(s.r1, s.a, s.outer); }},
        {"delete the first item of a folder", [](auto& st, auto& s, auto&) { st.deleteItem(s.r1); }},
        {"delete a folder", [](auto& st, auto& s, auto&) { st.deleteItem(s.outer); }},
        {"delete a collection", [](auto& st, auto& s, auto&) { st.deleteItem(s.a); }},
        {"delete the active environment", [](auto& st, auto& s, auto&) { st.deleteEnvironment(s.e1); }},
        {"switch and clear the active environment", [](auto& st, auto& s, auto& t) {
             // Two states are to be saved: the switch to another environment here, and the cleared
             // id by the test that runs the entry.
             st.setActiveEnvironment(s.e2);
             t.expectSavedAsFullEncode(st, "switched");
             st.setActiveEnvironment(std::nullopt);
         }},
        {"undo and redo", [](auto& st, auto& s, auto& t) {
             // Undo brings back a value that the last save did not hold, so it is saved and
             // compared before redo moves on.
             st.update(renamed(st, s.r2, "Changed"));
             t.expectSavedAsFullEncode(st, "changed");
             st.undo();
             t.expectSavedAsFullEncode(st, "undone");
             st.redo();
         }},
        {"a group of changes", [](auto& st, auto& s, auto&) {
             st.group("Several", [&] {
                 st.update(renamed(st, s.r5, "Five!"));
                 st.deleteItem(s.r4);
             });
         }},
        {"replace the workspace directly", [](auto& st, auto& s, auto&) {
             // Drops the whole of A and changes the version, which lies outside the collections
             // and must be written as well.
             Workspace w = st.workspace();
             w.collections.erase(0);
             w.version = 2;
             st.setWorkspace(w);
             (void)s;
         }},
        {"take over an outside change, then change it", [](auto& st, auto& s, auto& t) {
             // Starts from the current workspace, so "Two" is the only difference in the file. The
             // later change of "Three" must then be encoded on top of their document, not the one
             // before it.
             Workspace theirs = st.workspace();
             Tree::replaceRequest(theirs.collections.mutableAt(0).items, renamed(st, s.r2, "Theirs"));
             t.writeOutside(theirs);
             st.reloadIfChanged();
             t.expectSavedAsFullEncode(st, "taken over");
             st.update(renamed(st, s.r3, "Mine after theirs"));
         }},
        {"an outside change taken over under unsaved changes", [](auto& st, auto& s, auto& t) {
             // Copied before the rename below, so the outside file lacks that rename. The two
             // changes touch different parts, an environment and a request, and can both be kept.
             Workspace theirs = st.workspace();
             theirs.environments.mutableAt(1).name = "Theirs";
             st.update(renamed(st, s.r1, "Unsaved mine"));
             t.writeOutside(theirs);
             st.reloadIfChanged();  // takes theirs, makes mine again on top
         }},
        {"another store's save merged into ours", [](auto& st, auto& s, auto& t) {
             // A second store on the same file. The first has not seen its save when it makes its
             // own change, and the two rename different requests.
             WorkspaceStore& other = t.openExisting();
             other.update(renamed(other, s.r5, "From the other store"));
             ASSERT_TRUE(other.saveNow());
             st.update(renamed(st, s.r3, "From this store"));  // saveNow() takes theirs over first
         }},
        {"edit() on the newest document", [](auto& st, auto& s, auto& t) {
             // There is no saveNow() before the file is read, as edit() itself must have saved.
             ASSERT_TRUE(st.edit([&] { st.update(renamed(st, s.r2, "Edited")); }));
             EXPECT_EQ(readFile(t.path("workspace.json")), encodeWorkspaceDocument(st.workspace()));
         }},
        {"restore one change", [](auto& st, auto& s, auto&) {
             // Two differences arise from this copy, a rename and a deletion. Only the first one
             // listed is restored, which leaves the workspace equal to neither state.
             const Workspace old = st.workspace();
             st.update(renamed(st, s.r3, "Changed"));
             st.deleteItem(s.r5);
             for (const auto& line : WorkspaceDiff::changes(old, st.workspace())) {
                 st.restoreChange(line, old);
                 break;
             }
         }},
        {"restore a request revision", [](auto& st, auto& s, auto&) {
             // A copy, so it still holds the old name after the update.
             const APIRequest old = *st.request(s.r1);
             st.update(renamed(st, s.r1, "Changed"));
             st.restoreRequest(old);
         }},
        {"restore a version", [](auto& st, auto& s, auto&) {
             st.snapshotVersion("Kept");
             st.deleteItem(s.a);
             // Kept in a local so that restoring cannot change the list being walked. The version
             // is found by its reason, as the list may hold others.
             auto versions = st.versions().list();
             for (const auto& v : versions)
                 if (v.reason == "Kept") {
                     st.restoreVersion(v);
                     break;
                 }
         }},
        {"sample reset", [](auto& st, auto&, auto&) { st.resetStarterIfOutdated(); }},
        {"legacy sample migration", [](auto& st, auto&, auto&) {
             // Only the saved bytes are compared here, not what the migration makes of this
             // collection.
             st.addCollection(makeCollection("Getting Started", {CollectionItem(makeRequest("Legacy"))}));
             st.migrateLegacyStarterIfNeeded();
         }},
    };
    return table;
}

} // namespace

TEST_F(IncrementalSaveTest, EachKindOfChangeSavesTheBytesOfAFullEncode) {
    // Each entry starts from the untouched sample, so a failure belongs to that entry alone.
    for (const auto& change : changes()) {
        stores.clear();
        // The address difference is the entry's index, so the first uses preferences-0.json. With
        // a file each, preferences stored during one entry do not reach the next.
        preferences = std::make_shared<Preferences>(path("config/preferences-" + std::to_string(&change - &changes()[0]) + ".json"));
        WorkspaceStore& store = openSample();
        change.apply(store, s, *this);
        expectSavedAsFullEncode(store, change.name);
        clock->advance(3);  // past the coalescing window
        // The first save can be right while what the encoder kept from it is wrong. Only a further
        // edit and save, which reuses those pieces, brings that to light.
        if (auto id = anyRequest(store)) {
            store.update(renamed(store, *id, "after"));
        } else {
            store.addCollection(makeCollection("after"));
        }
        expectSavedAsFullEncode(store, std::string(change.name) + ", then one more edit");
    }
}

// One store and its undo history pass through all entries, so leftovers of one change meet the
// next.
TEST_F(IncrementalSaveTest, AllKindsOfChangeInARowSaveTheBytesOfAFullEncode) {
    WorkspaceStore& store = openSample();
    for (const auto& change : changes()) {
        // Every case finds the ids it names again: put the sample back first, as one change.
        Workspace w = store.workspace();
        // Only collections and environments are put back. The version and the active environment
        // carry over, such as version 2 after the entry that sets it.
        w.collections = s.workspace.collections;
        w.environments = s.workspace.environments;
        store.setWorkspace(w);
        expectSavedAsFullEncode(store, std::string("reset before ") + change.name);
        change.apply(store, s, *this);
        expectSavedAsFullEncode(store, change.name);
        clock->advance(3);
    }
}

// ---- The encoder ----

TEST(WorkspaceEncoderTest, ReusesEverythingButTheChangedRequestAndItsPlace) {
    Sample s = sample();
    WorkspaceEncoder encoder;
    EXPECT_EQ(encoder.encode(s.workspace).flattened(), encodeWorkspaceDocument(s.workspace));
    // The count covers the latest encode only, and a new encoder has nothing to reuse.
    EXPECT_EQ(encoder.reusedCount(), 0u);
    EXPECT_EQ(encoder.encode(s.workspace).flattened(), encodeWorkspaceDocument(s.workspace));
    // A folder reused whole counts once, without the requests inside it. Collections are not
    // counted.
    EXPECT_EQ(encoder.reusedCount(), 3u + 2u);  // the outer folder whole, two requests, two environments

    // A change deep inside: the folders around it are written again, their other items reused.
    Workspace w = s.workspace;
    // A copy is edited and put back by id; the sample itself stays as it was for the other
    // look-ups.
    APIRequest r3 = *Tree::firstRequestWithID(w.collections[0].items, s.r3);
    r3.url = "https://changed.example.com";
    Tree::replaceRequest(w.collections.mutableAt(0).items, r3);
    EXPECT_EQ(encoder.encode(w).flattened(), encodeWorkspaceDocument(w));
    EXPECT_EQ(encoder.reusedCount(), 4u + 2u);  // One, Two, Four, Five

    // Then one beside it: the inner folder is reused whole, though last time it was written.
    APIRequest r1 = *Tree::firstRequestWithID(w.collections[0].items, s.r1);
    // This builds on the previous change, so the encoder has to compare with the last workspace it
    // saw, not with the first.
    r1.notes = "changed";
    Tree::replaceRequest(w.collections.mutableAt(0).items, r1);
    EXPECT_EQ(encoder.encode(w).flattened(), encodeWorkspaceDocument(w));
    EXPECT_EQ(encoder.reusedCount(), 4u + 2u);  // Inner, Two, Four, Five

    // A folder reused whole keeps what is inside it for a later change there.
    EXPECT_EQ(encoder.encode(w).flattened(), encodeWorkspaceDocument(w));
    APIRequest r3again = *Tree::firstRequestWithID(w.collections[0].items, s.r3);
    r3again.name = "Three again";
    Tree::replaceRequest(w.collections.mutableAt(0).items, r3again);
    EXPECT_EQ(encoder.encode(w).flattened(), encodeWorkspaceDocument(w));
    // If that whole reuse had lost what is inside Outer, One and Two would be written again and
    // only Four and Five reused, giving 2 + 2.
    EXPECT_EQ(encoder.reusedCount(), 4u + 2u);  // One, Two, Four, Five
}

TEST(WorkspaceEncoderTest, TheSameValueAtAnotherPlaceIsWrittenForThatPlace) {
    Sample s = sample();
    WorkspaceEncoder encoder;
    // Fills the encoder with the sample, which the cases then alter; all of them share this one
    // encoder.
    encoder.encode(s.workspace);
    struct Case {
        const char* name;
        std::function<void(Workspace&)> change;
    };
    const std::vector<Case> cases{
        {"a request moved one level deeper", [&](Workspace& w) {
             auto items = w.collections[0].items;
             // Four is the second item, after Outer. It is copied out before the removal and
             // inserted unchanged, so only its place differs and a reuse by value alone would go
             // wrong.
             const CollectionItem four = items[1];
             Tree::remove(w.collections.mutableAt(0).items, s.r4);
             Tree::insert(w.collections.mutableAt(0).items, four, s.outer);
         }},
        {"the second request becoming the first", [&](Workspace& w) { Tree::remove(w.collections.mutableAt(0).items, s.outer); }},
        {"the first request becoming the second", [&](Workspace& w) {
             // No parent and index 0 mean the top of B, so Five slips from first to second place
             // without changing itself.
             Tree::insert(w.collections.mutableAt(1).items, CollectionItem(makeRequest("Before")), std::nullopt, 0);
         }},
        {"one request twice in one list", [&](Workspace& w) {
             // The same id and value now stand twice in one list, once as the first item and once
             // as the last.
             const CollectionItem five = w.collections[1].items[0];
             w.collections.mutableAt(1).items.push_back(five);
         }},
        {"a collection holding another's items", [&](Workspace& w) {
             APICollection c = w.collections[0];
             c.id = UUID::random();
             // Inserting at 0 also moves A and B back one place, though neither has changed.
             w.collections.insert(0, c);
         }},
        {"an environment renamed, its rows shared", [&](Workspace& w) { w.environments.mutableAt(0).name = "Other"; }},
        {"an environment with another id, its rows shared", [&](Workspace& w) { w.environments.mutableAt(0).id = UUID::random(); }},
        {"two environments without rows swapped", [&](Workspace& w) {
             // The list is Staging, Empty and this one. Both swapped environments have no rows, so
             // only id and name can tell them apart.
             APIEnvironment none = makeEnvironment("None either");
             w.environments.push_back(none);
             std::swap(w.environments.mutableAt(1), w.environments.mutableAt(2));
         }},
        {"a name in decomposed form", [&](Workspace& w) {
             APIRequest r5 = *w.collections[1].items[0].request();
             r5.name = "Cafe\u0301";  // canonically equal to "Café", other bytes
             Tree::replaceRequest(w.collections.mutableAt(1).items, r5);
         }},
    };
    for (const auto& c : cases) {
        Workspace w = s.workspace;
        c.change(w);
        EXPECT_EQ(encoder.encode(w).flattened(), encodeWorkspaceDocument(w)) << c.name;
        // The encoder now remembers the changed workspace, so going back is a test in itself. It
        // also restores the state the next case starts from.
        EXPECT_EQ(encoder.encode(s.workspace).flattened(), encodeWorkspaceDocument(s.workspace)) << c.name << ", back";
    }
}

TEST(WorkspaceEncoderTest, AfterAFailedEncodeTheBytesAreStillRight) {
    Sample s = sample();
    WorkspaceEncoder encoder;
    encoder.encode(s.workspace);
    Workspace bad = s.workspace;
    APIRequest r5 = *bad.collections[1].items[0].request();
    // JSON has no way to write infinity, so the encode throws. Five lies in the second collection,
    // beyond all of A.
    r5.timeout = std::numeric_limits<double>::infinity();
    Tree::replaceRequest(bad.collections.mutableAt(1).items, r5);
    EXPECT_THROW(encoder.encode(bad), StoreJSON::EncodingError);
    // Right after the failure only the bytes are required, and how much was reused is left open.
    // The second encode must then reuse as much as if nothing had failed.
    EXPECT_EQ(encoder.encode(s.workspace).flattened(), encodeWorkspaceDocument(s.workspace));
    EXPECT_EQ(encoder.encode(s.workspace).flattened(), encodeWorkspaceDocument(s.workspace));
    EXPECT_EQ(encoder.reusedCount(), 3u + 2u);
}

TEST(WorkspaceEncoderTest, AnEmptyWorkspace) {
    WorkspaceEncoder encoder;
    EXPECT_EQ(encoder.encode(Workspace{}).flattened(), encodeWorkspaceDocument(Workspace{}));
}

// ---- Fingerprints ----

TEST(DocumentFingerprintTest, MatchesTheSameBytesOnlyInAnyLayout) {
    Sample s = sample();
    WorkspaceEncoder encoder;
    const EncodedDocument document = encoder.encode(s.workspace);
    const std::string bytes = document.flattened();
    // Makes sure the document really is in several pieces; otherwise both fingerprints below would
    // be taken over the same layout.
    ASSERT_GT(document.pieces().size(), 3u);
    const auto pieces = DocumentFingerprint::of(document);
    const auto whole = DocumentFingerprint::of(bytes);
    EXPECT_TRUE(pieces.matches(bytes));
    EXPECT_TRUE(whole.matches(bytes));
    EXPECT_EQ(pieces.size(), bytes.size());
    // Equality is expected between fingerprints of one layout. That of the pieces and that of the
    // whole string both match the bytes but are not compared with each other.
    EXPECT_EQ(DocumentFingerprint::of(encoder.encode(s.workspace)), pieces);  // the same layout again
    // One byte changed anywhere, or one more or fewer.
    for (std::size_t at : {std::size_t{0}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
        std::string other = bytes;
        // An x becomes y and anything else becomes x, so the byte does change while the size stays
        // equal. Comparing sizes would therefore not be enough.
        other[at] = other[at] == 'x' ? 'y' : 'x';
        EXPECT_FALSE(pieces.matches(other)) << at;
        EXPECT_FALSE(whole.matches(other)) << at;
    }
    // Here the size differs, by one byte more and then one fewer.
    EXPECT_FALSE(pieces.matches(bytes + "\n"));
    EXPECT_FALSE(pieces.matches(bytes.substr(1)));
    EXPECT_FALSE(DocumentFingerprint::of(std::string_view()).matches("x"));
    EXPECT_TRUE(DocumentFingerprint::of(std::string_view()).matches(""));
}

// ---- Own writes after opening ----

TEST_F(IncrementalSaveTest, TheOpenedDocumentRewrittenUnchangedIsNotAnOutsideChange) {
    const std::string bytes = encodeWorkspaceDocument(s.workspace);
    auto& store = open(bytes);
    // Taken before the rewrite, to show later that neither an undo step nor a version was added.
    const auto steps = store.undoStack().undoCount();
    const auto revision = store.versionsRevision();
    Files::writeAtomically(path("workspace.json"), bytes);  // a new file, the same bytes
    // Created after the write and before the reload, so that it counts what the reload announces.
    NotificationCounter counter(store);
    store.reloadIfChanged();
    // The new file is noticed, but its known bytes cause no change of the workspace.
    EXPECT_EQ(counter[P::watchedModification], 1);
    EXPECT_EQ(counter[P::workspace], 0);
    EXPECT_EQ(store.undoStack().undoCount(), steps);
    EXPECT_EQ(store.versionsRevision(), revision);

    // Also under a change not saved yet (the desktop client's pending save), which stays.
    store.update(renamed(store, s.r1, "Pending"));
    Files::writeAtomically(path("workspace.json"), bytes);
    store.reloadIfChanged();
    // The label still names the rename. Had the rewrite counted as an outside change, the pending
    // edit would have been made again on top of it.
    EXPECT_EQ(store.undoLabel(), "Rename \u201COne\u201D");
    EXPECT_EQ(store.request(s.r1)->name, "Pending");
    expectSavedAsFullEncode(store, "pending change");
}

TEST_F(IncrementalSaveTest, AnOutsideWriteOfTheOpenedSizeWithOtherBytesIsTakenOver) {
    auto& store = open(encodeWorkspaceDocument(s.workspace));
    Workspace theirs = s.workspace;
    theirs.collections.mutableAt(1).name = "C";  // as long as "B"
    const std::string bytes = encodeWorkspaceDocument(theirs);
    // With equal sizes only the content can show that the file changed, so this must hold for the
    // test to mean anything.
    ASSERT_EQ(bytes.size(), encodeWorkspaceDocument(s.workspace).size());
    Files::writeAtomically(path("workspace.json"), bytes);
    store.reloadIfChanged();
    EXPECT_EQ(store.workspace(), theirs);
    // The takeover is an undo step of its own, so the user can go back to the opened state.
    EXPECT_EQ(store.undoLabel(), "External Change");
}

TEST_F(IncrementalSaveTest, AnOpenedDocumentInAnotherLayoutRewrittenUnchangedLosesNothing) {
    // Laid out by another writer, it is not known by its bytes: the rewrite counts as a change
    // that changes nothing.
    const std::string compact = nlohmann::json::parse(encodeWorkspaceDocument(s.workspace)).dump();
    auto& store = open(compact);
    Files::writeAtomically(path("workspace.json"), compact);
    store.reloadIfChanged();
    EXPECT_EQ(store.workspace(), s.workspace);
    EXPECT_EQ(readFile(path("workspace.json")), compact);  // taken over, not written
    expectSavedAsFullEncode(store, "after the rewrite");
}

TEST_F(IncrementalSaveTest, OwnSaveAndATakenOverDocumentAreKnownByTheirBytes) {
    auto& store = openSample();
    store.update(renamed(store, s.r2, "Saved"));
    ASSERT_TRUE(store.saveNow());
    const auto steps = store.undoStack().undoCount();
    // The store's own saved bytes in a new file: the reload must not add an undo step.
    Files::writeAtomically(path("workspace.json"), readFile(path("workspace.json")));
    store.reloadIfChanged();
    EXPECT_EQ(store.undoStack().undoCount(), steps);

    Workspace theirs = store.workspace();
    theirs.environments.mutableAt(0).name = "Theirs";
    const std::string bytes = encodeWorkspaceDocument(theirs);
    writeOutside(theirs);
    store.reloadIfChanged();
    // One step for the changed environment name, and with it their bytes become the ones the store
    // knows.
    EXPECT_EQ(store.undoStack().undoCount(), steps + 1);
    Files::writeAtomically(path("workspace.json"), bytes);  // the taken-over bytes again
    store.reloadIfChanged();
    // Still one step. If only the store's own saves were remembered, the same document would be
    // taken over twice.
    EXPECT_EQ(store.undoStack().undoCount(), steps + 1);
}

TEST(DocumentPieceTest, HoldersShareOnePieceThatOutlivesEachOfThem) {
    auto first = DocumentPiece::make("{\n  \"a\" : 1\n}");
    // A view into the piece without a copy, usable as long as some holder keeps the piece alive.
    const std::string_view bytes = first->bytes();
    auto copy = first;
    // Compares addresses: copying a holder shares the piece and does not duplicate it.
    EXPECT_EQ(&*copy, &*first);
    first = DocumentPiece::Ref();  // the copy still holds it
    EXPECT_FALSE(first);
    EXPECT_EQ(copy->bytes(), "{\n  \"a\" : 1\n}");
    // The same address as before the first holder let go, so the bytes have neither moved nor been
    // copied.
    EXPECT_EQ(copy->bytes().data(), bytes.data());
    EXPECT_EQ(copy->digest(), sha256::digest("{\n  \"a\" : 1\n}"));
    auto moved = std::move(copy);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move)
    // The only holder left is assigned to itself. Releasing the old piece before taking hold of
    // the new one would destroy it here.
    moved = moved;
    EXPECT_EQ(moved->bytes(), "{\n  \"a\" : 1\n}");
    EXPECT_EQ(DocumentPiece::make("")->bytes(), "");
}
