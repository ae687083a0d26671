// Opening, saving, look-ups, observation and outside changes of the workspace store, on real
// temporary folders with a manual clock and queue.
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "Platform/JSON/StoreJSON.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;
using P = WorkspaceStore::Property;

// Adds nothing to StoreFixture; it gives these tests their own suite name. The folder, the queue
// and the stores they use are inherited.
class WorkspaceStoreTest : public StoreFixture {};

// ---- Opening ----

TEST_F(WorkspaceStoreTest, NewFolderOpensOnTheSampleAndWritesIt0_4SecondsLater) {
    // Reassigned before open() so that path() and the store both use the nested folder. Two levels
    // are missing here, so opening has to create the parent as well.
    folder = Files::join(folder, "deeper/Dovremark");  // does not exist yet
    // Passing nullopt means no document is put in the folder, which is the case where the store
    // makes up a sample.
    auto& store = open(std::nullopt);
    EXPECT_TRUE(Files::isDirectory(folder));
    EXPECT_TRUE(Files::isDirectory(path("history")));
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(path("history")), 0700u);
    ASSERT_EQ(store.workspace().collections.size(), 1u);
    EXPECT_EQ(store.workspace().collections[0].name, "DummyJSON");
    EXPECT_TRUE(store.hasPendingSave());

    // The two steps add up to 0.40 seconds and bracket the delay: nothing may be on disk at 0.39,
    // and the file must be there at 0.40.
    queue->advance(0.39);
    EXPECT_FALSE(Files::exists(path("workspace.json")));
    queue->advance(0.01);
    ASSERT_TRUE(Files::exists(path("workspace.json")));
    EXPECT_EQ(mode(path("workspace.json")), 0600u);
    // Comparing the decoded file with the whole workspace also covers the generated ids, which
    // must survive encoding and decoding unchanged.
    EXPECT_EQ(decodeWorkspaceDocument(readFile(path("workspace.json"))), store.workspace());
    EXPECT_FALSE(store.hasPendingSave());
}

TEST_F(WorkspaceStoreTest, HostThatNeverRunsQueuedWorkFlushesTheSampleSynchronously) {
    WorkspaceStore::Options options;  // a NeverMainQueue
    WorkspaceStore store(folder, options);
    // The pending flag says that a save is owed, not that something will run it. With this queue
    // the delayed save never fires, so flushPendingSave() has to do the writing itself.
    ASSERT_TRUE(store.hasPendingSave());
    EXPECT_FALSE(Files::exists(path("workspace.json")));
    EXPECT_TRUE(store.flushPendingSave());
    EXPECT_FALSE(store.hasPendingSave());
    ASSERT_TRUE(Files::exists(path("workspace.json")));

    // The next start finds the same ids instead of inventing a new sample.
    WorkspaceStore again(folder, options);
    EXPECT_EQ(again.workspace(), store.workspace());
    EXPECT_FALSE(again.hasPendingSave());
    // The result means that nothing is left unsaved, so true does not prove that this call wrote a
    // file.
    EXPECT_TRUE(again.flushPendingSave());  // nothing pending: saved already
}

// A missing document and an empty one are different cases: the sample depends on the file being
// absent, not on the workspace having no collections. A user who deleted everything must not get
// the sample back.
TEST_F(WorkspaceStoreTest, AnEmptyDocumentIsKeptWithoutSampleOrSave) {
    auto& store = open(emptyDocument);
    EXPECT_TRUE(store.workspace().collections.empty());
    EXPECT_TRUE(store.workspace().environments.empty());
    EXPECT_FALSE(store.hasPendingSave());
    EXPECT_FALSE(store.lastError());
}

TEST_F(WorkspaceStoreTest, AnUnreadableDocumentIsNeverOverwritten) {
    const std::string broken = "{ \"collections\": [ this is not JSON";
    // Two kinds of damage: text that does not parse, and valid JSON that does not fit the model
    // because "nope" is not a UUID. Both must block saving in the same way.
    for (const std::string& bytes : {broken, std::string(R"({"collections":[{"id":"nope"}],"environments":[]})")}) {
        writeFile(path("workspace.json"), bytes);
        auto& store = openExisting();
        EXPECT_TRUE(store.workspace().collections.empty());
        EXPECT_EQ(store.workspace().version, 1);
        // Opening reports nothing by itself; the error text appears once a save has been refused.
        // Until then isUnreadable() is the way to tell this state from a document that is really
        // empty.
        EXPECT_FALSE(store.lastError());
        EXPECT_FALSE(store.hasPendingSave());
        EXPECT_TRUE(store.document().isUnreadable());

        // A change and its save, as a tool would make them.
        store.addCollection(makeCollection("New"));
        // The store now holds one new collection and none of what the file contained, so writing
        // it would destroy data that could still be repaired by hand.
        EXPECT_FALSE(store.saveNow());
        ASSERT_TRUE(store.lastError());
        EXPECT_TRUE(store.lastError()->starts_with("Couldn't save workspace: "));
        EXPECT_EQ(*store.lastError(), "Couldn't save workspace: the existing file \u201C" + path("workspace.json") +
                                          "\u201D could not be read, so it was kept as it is and not replaced.");
        queue->advance(1);  // the delayed save refuses too
        EXPECT_EQ(readFile(path("workspace.json")), bytes);
        // Flushing goes through the same refusal and returns false, because the added collection
        // is still unsaved.
        EXPECT_FALSE(store.flushPendingSave());
        EXPECT_EQ(readFile(path("workspace.json")), bytes);
    }
}

TEST_F(WorkspaceStoreTest, AMendedDocumentIsTakenOverAndSavesResume) {
    writeFile(path("workspace.json"), "not json");
    auto& store = openExisting();
    // Establishes that saving is blocked first, so that the successful save further down can be
    // credited to the reload.
    EXPECT_FALSE(store.saveNow());

    Workspace mended;
    mended.collections = CowVector<APICollection>({makeCollection("Mended")});
    // Written past the store, as another program would do it; the store learns of it in
    // reloadIfChanged().
    Files::writeAtomically(path("workspace.json"), encodeWorkspaceDocument(mended));
    store.reloadIfChanged();
    EXPECT_EQ(store.workspace(), mended);
    // A successful decode has to clear this state, or the save below would still be refused.
    EXPECT_FALSE(store.document().isUnreadable());
    store.addCollection(makeCollection("Second"));
    EXPECT_TRUE(store.saveNow());
    // Two collections, the mended one and the added one, show that the save built on the reloaded
    // content instead of replacing it.
    EXPECT_EQ(decodeWorkspaceDocument(readFile(path("workspace.json"))).collections.size(), 2u);
}

TEST_F(WorkspaceStoreTest, AFolderInTheWayOfTheDocumentCountsAsUnreadable) {
    // Something exists at the path but cannot be read as a file. If that counted as a missing
    // document, the store would create a sample and schedule a save for it.
    std::filesystem::create_directory(path("workspace.json"));
    auto& store = openExisting();
    EXPECT_TRUE(store.workspace().collections.empty());  // no sample over it
    EXPECT_FALSE(store.hasPendingSave());
    EXPECT_FALSE(store.saveNow());
    EXPECT_TRUE(Files::isDirectory(path("workspace.json")));
}

TEST_F(WorkspaceStoreTest, AFailedSaveIsReportedAndTheTextStaysAfterALaterSuccess) {
    auto& store = open();
    store.addCollection(makeCollection("A"));
    ASSERT_TRUE(store.saveNow());
    std::filesystem::remove(path("workspace.json"));
    // Root ignores permission bits, so a read-only folder would not make the write fail there. A
    // file cannot be renamed over a directory by any user, which makes this failure dependable.
    std::filesystem::create_directory(path("workspace.json"));  // CI runs as root: a folder in the way

    store.addCollection(makeCollection("B"));
    EXPECT_FALSE(store.saveNow());
    ASSERT_TRUE(store.lastError());
    // Copied out, because the comparison after the later save needs the text as it was at the time
    // of the failure.
    const std::string text = *store.lastError();
    EXPECT_TRUE(text.starts_with("Couldn't save workspace: "));
    // The prefix alone would not help a user, so some reason must follow it.
    EXPECT_GT(text.size(), std::string("Couldn't save workspace: ").size());

    std::filesystem::remove(path("workspace.json"));
    EXPECT_TRUE(store.saveNow());
    // Success does not clear lastError(). Callers must judge a save by its return value and not by
    // whether an error text is present.
    EXPECT_EQ(store.lastError(), text);
    // No temporary files are left behind by the failed write.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(WorkspaceStoreTest, SavesAreAtomicPrivateAndDeterministic) {
    auto& store = open();
    store.addCollection(makeCollection("A"));
    ASSERT_TRUE(store.saveNow());
    const std::string first = readFile(path("workspace.json"));
    // Saving an unchanged workspace again must give the same bytes; reloadIfChanged() relies on
    // comparing bytes to tell a real outside change from a mere rewrite.
    ASSERT_TRUE(store.saveNow());
    EXPECT_EQ(readFile(path("workspace.json")), first);
    EXPECT_EQ(mode(path("workspace.json")), 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    // Comparing the full list also shows that no temporary file stayed behind.
    std::sort(names.begin(), names.end());
    // The lock file that orders the saves of stores sharing the folder is private too.
    EXPECT_EQ(names, (std::vector<std::string>{".workspace.lock", "history", "versions", "workspace.json"}));
    EXPECT_EQ(mode(path(".workspace.lock")), 0600u);
}

TEST_F(WorkspaceStoreTest, ABurstOfChangesIsSavedOnce0_4SecondsAfterTheLast) {
    auto& store = open();
    auto c = store.addCollection(makeCollection("A"));
    // Gets the save for the added collection out of the way, so that the writes counted below
    // belong to the edits alone.
    ASSERT_TRUE(store.flushPendingSave());
    const std::string before = readFile(path("workspace.json"));
    int writes = 0;
    auto subscription = store.subscribe([&](P p, ChangePhase phase) {
        // A save records the new modification date of the document, so counting changes of this
        // property counts the writes.
        if (p == P::watchedModification && phase == ChangePhase::didChange) ++writes;
    });
    // The edits fall at 0, 0.1 and 0.2 seconds, and the loop ends at 0.3. Each edit restarts the
    // delay, so the save is due at 0.6; counted from the first edit it would come at 0.4, inside
    // the next advance.
    for (int i = 0; i < 3; ++i) {
        c.notes = "edit " + std::to_string(i);
        store.update(c);
        queue->advance(0.1);
    }
    queue->advance(0.29);  // 0.39 after the third change
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(readFile(path("workspace.json")), before);
    queue->advance(0.01);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(decodeWorkspaceDocument(readFile(path("workspace.json"))).collections[0].notes, "edit 2");
    // Delays that later edits replaced must not fire afterwards and write again.
    queue->advance(5);
    EXPECT_EQ(writes, 1);
}

TEST_F(WorkspaceStoreTest, ADestroyedStoreDoesNotSaveLater) {
    auto& store = open();
    store.addCollection(makeCollection("A"));
    const std::string before = readFile(path("workspace.json"));
    // Destroys the store while its save is still due, so the reference is dangling from here on.
    // Running the queue past 0.4 seconds must neither reach the dead object nor write the file.
    stores.clear();
    queue->advance(1);
    EXPECT_EQ(readFile(path("workspace.json")), before);
    (void)store;
}

// ---- Look-ups ----

TEST_F(WorkspaceStoreTest, LookUpsAnswerFromTheFirstMatchInDocumentOrder) {
    auto& store = open();
    APIRequest shared = makeRequest("Shared");
    Folder folder = makeFolder("F", {CollectionItem(shared)});
    APICollection first = makeCollection("First", {CollectionItem(folder)});
    // Copying keeps the id, so the document holds two requests with one id and different names;
    // the name tells which of them a look-up found.
    APIRequest other = shared;
    other.name = "Other copy";
    APICollection second = makeCollection("Second", {CollectionItem(other)});
    store.addCollection(first);
    store.addCollection(second);

    // The match in the first collection sits inside a folder, the other one at the top level of
    // the second. The search therefore has to go down into folders before moving on to the next
    // collection.
    EXPECT_EQ(store.request(shared.id)->name, "Shared");
    EXPECT_EQ(store.collectionContaining(shared.id)->id, first.id);
    // Request look-ups do not answer for the id of a folder, even though the folder is an item of
    // the collection. folder() is the look-up for it, and its result carries the containing
    // collection as first.
    EXPECT_FALSE(store.request(folder.id));
    EXPECT_FALSE(store.collectionContaining(folder.id));
    ASSERT_TRUE(store.folder(folder.id));
    EXPECT_EQ(store.folder(folder.id)->first.id, first.id);
    EXPECT_EQ(store.collection(second.id)->name, "Second");
    EXPECT_FALSE(store.collection(UUID::random()));

    auto env = store.addEnvironment(makeEnvironment("Env"));
    // Nothing was selected explicitly: adding an environment where there was none made it the
    // active one.
    EXPECT_EQ(store.activeEnvironment()->id, env.id);
    store.setActiveEnvironment(UUID::random());
    // An id that matches no environment gives none, with no fallback to "Env".
    EXPECT_FALSE(store.activeEnvironment());
}

// ---- Observation ----

TEST_F(WorkspaceStoreTest, ObserversHearChangesOnlyWhenValuesDiffer) {
    auto& store = open();
    NotificationCounter counter(store);
    int before = 0;
    auto s = store.subscribe([&](P p, ChangePhase phase) {
        if (p == P::workspace && phase == ChangePhase::willChange) ++before;
    });
    // Assigning an equal workspace must be silent, otherwise observers would refresh for nothing.
    store.setWorkspace(store.workspace());
    EXPECT_EQ(counter[P::workspace], 0);
    Workspace w = store.workspace();
    w.collections.push_back(makeCollection("X"));
    store.setWorkspace(w);
    EXPECT_EQ(counter[P::workspace], 1);
    // The willChange phase comes once for the one real change, so observers can still see the old
    // value before it is replaced.
    EXPECT_EQ(before, 1);

    // An equal request update: no notification, no step, no save.
    auto c = store.addCollection(makeCollection("C", {CollectionItem(makeRequest("R"))}));
    ASSERT_TRUE(store.flushPendingSave());
    // Taken after addCollection(), which notifies too, so that the comparison isolates the equal
    // update.
    const int workspaceCount = counter[P::workspace];
    const auto steps = store.undoStack().undoCount();
    store.update(*store.request(c.items[0].id()));
    EXPECT_EQ(counter[P::workspace], workspaceCount);
    EXPECT_EQ(store.undoStack().undoCount(), steps);
    EXPECT_FALSE(store.hasPendingSave());

    // The same failure twice notifies once; every assignment to the undo stack notifies.
    std::filesystem::remove(path("workspace.json"));
    // A folder in place of the document makes both saves fail with the same text. The second
    // assignment equals the first, hence one notification.
    std::filesystem::create_directory(path("workspace.json"));
    store.saveNow();
    store.saveNow();
    EXPECT_EQ(counter[P::lastError], 1);
    const int undoNotes = counter[P::undoStack];
    store.addCollection(makeCollection("D"));
    EXPECT_EQ(counter[P::undoStack], undoNotes + 1);
}

// ---- Outside changes ----

TEST_F(WorkspaceStoreTest, OwnSaveIsNotTakenForAnOutsideChange) {
    auto& store = open();
    store.addCollection(makeCollection("A"));
    ASSERT_TRUE(store.saveNow());
    const auto steps = store.undoStack().undoCount();
    const auto revision = store.versionsRevision();
    // Created after the save so that it hears the reload alone.
    NotificationCounter counter(store);
    store.reloadIfChanged();
    EXPECT_EQ(store.undoStack().undoCount(), steps);
    EXPECT_EQ(store.versionsRevision(), revision);
    // Not even watchedModification changes, because the save itself already recorded the date of
    // the file it wrote.
    EXPECT_TRUE(counter.counts.empty());
}

TEST_F(WorkspaceStoreTest, SameBytesRewrittenOutsideChangeNothingButTheDate) {
    auto& store = open();
    store.addCollection(makeCollection("A"));
    ASSERT_TRUE(store.saveNow());
    const auto steps = store.undoStack().undoCount();
    // Replaces the file with an identical one: its date is new, its content is what the store last
    // wrote.
    Files::writeAtomically(path("workspace.json"), readFile(path("workspace.json")));
    NotificationCounter counter(store);
    store.reloadIfChanged();
    // The new date is remembered, so the next check need not read the file again. Equal bytes end
    // the reload there, before any decoding, version or undo step.
    EXPECT_EQ(counter[P::watchedModification], 1);
    EXPECT_EQ(counter[P::workspace], 0);
    EXPECT_EQ(store.undoStack().undoCount(), steps);
}

TEST_F(WorkspaceStoreTest, OutsideChangeIsTakenOverWithVersionAndUndoStep) {
    auto& store = open();
    auto c = store.addCollection(makeCollection("Mine"));
    ASSERT_TRUE(store.saveNow());
    queue->advance(1);
    const Workspace mine = store.workspace();

    Workspace theirs = mine;
    // Changes the copy alone; mine must keep its old name, since it is compared with the archived
    // version and with the result of undo below.
    theirs.collections.mutableAt(0).name = "Theirs";
    Files::writeAtomically(path("workspace.json"), encodeWorkspaceDocument(theirs));
    store.reloadIfChanged();
    EXPECT_EQ(store.workspace(), theirs);
    EXPECT_EQ(store.undoLabel(), "External Change");
    EXPECT_FALSE(store.canRedo());
    auto versions = store.versions().list();
    ASSERT_FALSE(versions.empty());
    // The state being replaced is archived before the outside one is adopted, so it can be
    // recovered through the versions as well as by undo.
    EXPECT_EQ(versions.front().reason, "Before external change");
    EXPECT_EQ(store.versions().load(versions.front()), mine);
    // Taken over, not saved again.
    EXPECT_EQ(readFile(path("workspace.json")), encodeWorkspaceDocument(theirs));
    store.undo();
    EXPECT_EQ(store.workspace(), mine);
    (void)c;
}

TEST_F(WorkspaceStoreTest, EqualDocumentInOtherLayoutRecordsAStepButDoesNotNotify) {
    auto& store = open();
    store.addCollection(makeCollection("A"));
    ASSERT_TRUE(store.saveNow());
    const auto steps = store.undoStack().undoCount();
    // Parsing and dumping without indentation keeps the content but changes the bytes, so the byte
    // comparison that stops a plain rewrite does not stop this one.
    std::string compact = nlohmann::json::parse(readFile(path("workspace.json"))).dump();
    Files::writeAtomically(path("workspace.json"), compact);
    NotificationCounter counter(store);
    store.reloadIfChanged();
    EXPECT_EQ(counter[P::workspace], 0);
    EXPECT_EQ(counter[P::lastWrittenData], 1);
    // Undo steps follow from differing bytes, workspace notifications from differing values. Here
    // the first differ and the second do not.
    EXPECT_EQ(store.undoStack().undoCount(), steps + 1);
    EXPECT_EQ(store.undoLabel(), "External Change");
}

TEST_F(WorkspaceStoreTest, MalformedOutsideWriteIsIgnoredUntilFixed) {
    auto& store = open();
    store.addCollection(makeCollection("A"));
    ASSERT_TRUE(store.saveNow());
    const Workspace mine = store.workspace();
    const auto steps = store.undoStack().undoCount();
    Files::writeAtomically(path("workspace.json"), "{ broken");
    store.reloadIfChanged();
    // Unlike at opening, there is a good workspace in memory, and it stays in place when the file
    // cannot be decoded.
    EXPECT_EQ(store.workspace(), mine);
    EXPECT_EQ(store.undoStack().undoCount(), steps);

    Workspace fixed = mine;
    fixed.collections.mutableAt(0).notes = "fixed";
    Files::writeAtomically(path("workspace.json"), encodeWorkspaceDocument(fixed));
    // The earlier failure must not stop the store from looking again once the file has changed
    // once more.
    store.reloadIfChanged();
    EXPECT_EQ(store.workspace(), fixed);
}

TEST_F(WorkspaceStoreTest, DeletedDocumentChangesNothingAndTheNextSaveRecreatesIt) {
    auto& store = open();
    store.addCollection(makeCollection("A"));
    ASSERT_TRUE(store.saveNow());
    const Workspace mine = store.workspace();
    std::filesystem::remove(path("workspace.json"));
    NotificationCounter counter(store);
    store.reloadIfChanged();
    // A missing file is not read as an emptied workspace; the content in memory stays.
    EXPECT_EQ(store.workspace(), mine);
    // The recorded date goes from a value to none, which counts as one change.
    EXPECT_EQ(counter[P::watchedModification], 1);
    EXPECT_TRUE(store.saveNow());
    EXPECT_EQ(decodeWorkspaceDocument(readFile(path("workspace.json"))), mine);
}

TEST_F(WorkspaceStoreTest, RewriteWithinOneClockTickIsNoticedByInodeAndSize) {
    auto& store = open();
    store.addCollection(makeCollection("A"));
    ASSERT_TRUE(store.saveNow());
    struct stat st {};
    // Taken before the outside write, to have the times that are put back on the replacement file.
    ASSERT_EQ(::stat(path("workspace.json").c_str(), &st), 0);

    Workspace theirs = store.workspace();
    theirs.collections.mutableAt(0).name = "Renamed outside";
    Files::writeAtomically(path("workspace.json"), encodeWorkspaceDocument(theirs));
    // The same modification time to the nanosecond, as a coarse file system clock would give.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // With the old time restored, a check of the modification date alone would see no change. The
    // replacement is a different file and, with its longer name, also a larger one.
    ASSERT_EQ(::utimensat(AT_FDCWD, path("workspace.json").c_str(), times, 0), 0);
    store.reloadIfChanged();
    EXPECT_EQ(store.workspace(), theirs);
}

TEST_F(WorkspaceStoreTest, TwoStoresOnOneFolderSeeEachOthersChangesAndTokens) {
    auto& desktop = open();
    auto& server = openExisting();
    auto c = desktop.addCollection(makeCollection("From desktop"));
    // The stores share files and no memory, so one must save before the other can see anything by
    // reloading.
    ASSERT_TRUE(desktop.saveNow());
    server.reloadIfChanged();
    ASSERT_TRUE(server.collection(c.id));

    auto r = server.addRequest(makeRequest("From server"), c.id, std::nullopt);
    ASSERT_TRUE(r);
    ASSERT_TRUE(server.saveNow());
    desktop.reloadIfChanged();
    ASSERT_TRUE(desktop.request(r->id));
    EXPECT_EQ(desktop.workspace(), server.workspace());

    OAuth2Token token;
    token.accessToken = "at-123";
    token.tokenType = "Bearer";
    token.obtainedAt = Date(std::chrono::seconds(1735689600));
    desktop.oauthTokens()->set(token, "0123456789abcdef0123456789abcdef", "label");
    // No reload comes between storing and reading: tokens pass through their shared file straight
    // away, unlike the workspace.
    auto seen = server.oauthTokens()->token("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, token);
    EXPECT_EQ(mode(path("oauth-tokens.json")), 0600u);

    // Histories too: a loaded history re-read after the other store records.
    EXPECT_TRUE(desktop.responses(r->id).empty());
    // The desktop store already holds an empty history for this request from the line above.
    // Without that earlier read, the check below would pass by simply loading the file for the
    // first time.
    server.recordAndFlush(makeResponse(r->id, 201));
    desktop.reloadIfChanged();
    ASSERT_EQ(desktop.responses(r->id).size(), 1u);
    EXPECT_EQ(desktop.responses(r->id)[0].status, 201);
}

TEST_F(WorkspaceStoreTest, LoadedHistoryWhoseFileIsDeletedBecomesEmpty) {
    auto& store = open();
    auto c = store.addCollection(makeCollection("C", {CollectionItem(makeRequest("R"))}));
    const UUID id = c.items[0].id();
    ASSERT_TRUE(store.recordAndFlush(makeResponse(id)));
    store.reloadIfChanged();  // its own write counts as a change once
    ASSERT_EQ(store.responses(id).size(), 1u);
    std::filesystem::remove(store.histories().filePath(id));
    // The reload above has already absorbed the store's own write, so what this one notices is the
    // deletion.
    store.reloadIfChanged();
    EXPECT_TRUE(store.responses(id).empty());
    // The entry stays loaded with no responses instead of being dropped from the map.
    EXPECT_TRUE(store.history().count(id));
}

TEST_F(WorkspaceStoreTest, WatchingReloadsEverySecondAndRestartingKeepsOneTimer) {
    auto& store = open();
    store.startWatching();
    store.startWatching();
    // Starting again replaces the timer; a second one would make two pending entries and reload
    // twice a second.
    EXPECT_EQ(queue->pendingCount(), 1u);
    Workspace theirs;
    theirs.collections = CowVector<APICollection>({makeCollection("Outside")});
    Files::writeAtomically(path("workspace.json"), encodeWorkspaceDocument(theirs));
    queue->advance(0.9);
    EXPECT_TRUE(store.workspace().collections.empty());
    queue->advance(0.1);
    EXPECT_EQ(store.workspace(), theirs);
    // The timer has queued itself again after firing. A single entry also shows that taking over
    // the outside document scheduled no save.
    EXPECT_EQ(queue->pendingCount(), 1u);
}

// ---- Paths ----

TEST(WorkspaceStorePaths, DefaultFolderFollowsXDGDataHomeOrHome) {
    const char* oldXDG = std::getenv("XDG_DATA_HOME");
    // Copied because setenv() may invalidate the string getenv() returned. Afterwards the old
    // pointer is merely tested for null.
    const std::string savedXDG = oldXDG ? oldXDG : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/data/xdg", 1);
#if defined(__APPLE__)
    EXPECT_EQ(WorkspaceStore::defaultFolder(), "/home/someone/Library/Application Support/Dovremark");
#else
    // Where XDG applies, XDG_DATA_HOME wins over HOME; unsetting it below reveals the fallback
    // under HOME.
    EXPECT_EQ(WorkspaceStore::defaultFolder(), "/data/xdg/Dovremark");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(WorkspaceStore::defaultFolder(), "/home/someone/.local/share/Dovremark");
#endif
    // The environment belongs to the whole process, so later tests would see leftovers. A variable
    // that was unset is removed again, not set to empty. EXPECT instead of ASSERT above lets a
    // failing test still get here.
    if (oldXDG) ::setenv("XDG_DATA_HOME", savedXDG.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
}

TEST(WorkspaceStorePaths, ModificationDateOfAMissingFileIsNone) {
    EXPECT_FALSE(WorkspaceStore::modificationDate("/nonexistent/dovremark/file.json"));
    // Two absent dates compare equal, so a document that stays missing does not look like a new
    // change at every check.
    EXPECT_EQ(WorkspaceStore::modificationDate("/nonexistent/a"), WorkspaceStore::modificationDate("/nonexistent/b"));
}
