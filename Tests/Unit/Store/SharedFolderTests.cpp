// Two stores on one folder, failed saves and damaged files: nothing that a store reported as
// saved is lost, and no file that another program wrote is destroyed unseen.
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "Platform/JSON/StoreJSON.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;

namespace {

// The set drops order and repeats, so two requests of one name count once here. A check for
// duplicates has to count Tree::allRequests instead, as the retry test below does.
std::set<std::string> requestNames(const Workspace& w) {
    std::set<std::string> names;
    for (const auto& c : w.collections)
        for (const auto& r : Tree::allRequests(c.items)) names.insert(r.name);
    return names;
}

// Decodes the file afresh and asks no store, so a check on it sees what was really written and not
// what a store holds in memory.
Workspace onDisk(const std::string& file) { return decodeWorkspaceDocument(readFile(file)); }

void makeOld(const std::string& file, int secondsAgo) {
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    // Only the seconds are moved back; utimes reads the first entry as the access time and the
    // second as the modification time, so both end up equally old.
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    ::utimes(file.c_str(), times);
}

} // namespace

// Both stores live in this process but share nothing through the fixture except the folder, so
// what one learns of the other comes from the files. The pointers do not own the stores, and they
// are valid only after openTwo().
class SharedFolderTest : public StoreFixture {
protected:
    // A folder holding one collection "C", and two stores opened on it.
    void openTwo() {
        // The id is taken before the document is encoded, and both stores read that same document,
        // so `collection` names the same collection in either of them.
        Workspace w;
        w.collections = CowVector<APICollection>({makeCollection("C")});
        collection = w.collections[0].id;
        a = &open(encodeWorkspaceDocument(w));
        b = &openExisting();
    }
    // The body runs inside edit(), which also saves. True therefore means that the request is in
    // the file, not just in memory, and false means that the edit was not saved.
    bool addTo(WorkspaceStore& store, const std::string& name) {
        return store.edit([&] { store.addRequest(makeRequest(name), collection, std::nullopt); });
    }
    WorkspaceStore* a = nullptr;
    WorkspaceStore* b = nullptr;
    UUID collection;
};

TEST_F(SharedFolderTest, ASaveTakesOverTheOtherStoresChangeAndMakesItsOwnAgainOnTop) {
    openTwo();
    // Neither store looks at the folder between the changes: each save finds the other's.
    a->addRequest(makeRequest("from A"), collection, std::nullopt);
    ASSERT_TRUE(a->saveNow());
    // B's memory still lacks "from A" at this point. Its save has to notice the newer file and
    // merge it; writing B's own document as it stands would drop A's request.
    b->addRequest(makeRequest("from B"), collection, std::nullopt);
    ASSERT_TRUE(b->saveNow());

    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"from A", "from B"}));
    EXPECT_EQ(requestNames(b->workspace()), (std::set<std::string>{"from A", "from B"}));
    // B can undo its own change, then the change it took over.
    EXPECT_EQ(b->undoLabel(), "New Request");
    // B's change was made again on top of the takeover, so the undo stack holds "External Change"
    // below "New Request". The first undo removes only "from B", and the takeover is the next
    // step.
    b->undo();
    EXPECT_EQ(requestNames(b->workspace()), (std::set<std::string>{"from A"}));
    EXPECT_EQ(b->undoLabel(), "External Change");

    // A saved before B did, so it learns of "from B" only by looking at the folder again.
    a->reloadIfChanged();
    EXPECT_EQ(requestNames(a->workspace()), (std::set<std::string>{"from A", "from B"}));
}

TEST_F(SharedFolderTest, TheDelayedSaveOfADesktopHostKeepsBothSides) {
    openTwo();
    a->addRequest(makeRequest("typed in the desktop"), collection, std::nullopt);
    // A change made outside edit() only schedules a save. Time passes on the test's queue when
    // advance() is called, so B's edit below surely reaches the file first.
    EXPECT_TRUE(a->hasPendingSave());
    ASSERT_TRUE(addTo(*b, "from the server"));
    // The delayed save runs now, against a file that has changed since A last read it, and must
    // merge just as saveNow() does.
    queue->advance(0.4);
    EXPECT_FALSE(a->hasPendingSave());
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))),
        (std::set<std::string>{"typed in the desktop", "from the server"}));
}

TEST_F(SharedFolderTest, EditRunsOnTheNewestDocument) {
    openTwo();
    ASSERT_TRUE(addTo(*a, "one"));
    // B decides from what it finds under the lock: the collection A just filled.
    std::size_t seen = 0;
    ASSERT_TRUE(b->edit([&] {
        // B has not been told to reload, so a count of 1 shows that edit() took over A's document
        // before it called the body. On B's old memory the collection would be empty and the count
        // 0.
        seen = b->collection(collection)->items.size();
        b->addRequest(makeRequest("two"), collection, std::nullopt);
    }));
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"one", "two"}));
}

TEST_F(SharedFolderTest, AWriterWithoutTheLockIsCaughtRightBeforeTheRename) {
    openTwo();
    int runs = 0;
    // An edit body can run more than once: if the document changes underneath it, the first result
    // is dropped and the body runs again on the new document. What it does outside the store, like
    // this counter, is not taken back.
    ASSERT_TRUE(a->edit([&] {
        // Only the first run interferes. If each run replaced the file, each attempt would find a
        // changed document again.
        if (++runs == 1) {
            // Another program replaces the document while this change is being made.
            Workspace other = onDisk(path("workspace.json"));
            other.collections.mutableAt(0).items.push_back(CollectionItem(makeRequest("outside")));
            Files::writeAtomically(path("workspace.json"), encodeWorkspaceDocument(other));
        }
        a->addRequest(makeRequest("inside"), collection, std::nullopt);
    }));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"outside", "inside"}));
    EXPECT_EQ(requestNames(a->workspace()), (std::set<std::string>{"outside", "inside"}));
}

TEST_F(SharedFolderTest, TwoStoresOnTwoThreadsLoseNoChange) {
    openTwo();
    constexpr int perStore = 60;
    // Each thread works on its own store only, so the two meet in the folder and not in shared
    // store calls. A failed ASSERT in the lambda ends that thread's loop, not the whole test.
    auto run = [&](WorkspaceStore* store, const std::string& prefix) {
        for (int i = 0; i < perStore; ++i) {
            store->reloadIfChanged();
            ASSERT_TRUE(addTo(*store, prefix + std::to_string(i)));
        }
    };
    std::thread first(run, a, "a");
    std::thread second(run, b, "b");
    first.join();
    second.join();
    // The names a0 to a59 and b0 to b59 are all different, so the set has 120 entries exactly when
    // no change was lost.
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))).size(), 2u * perStore);
    // B may have finished before A's last save, so it has to look once more before its memory can
    // be compared.
    b->reloadIfChanged();
    EXPECT_EQ(requestNames(b->workspace()).size(), 2u * perStore);
}

TEST_F(SharedFolderTest, AFailedSaveTakesTheChangeBackSoThatARetryMakesNoDuplicate) {
    openTwo();
    ASSERT_TRUE(addTo(*a, "kept"));
    // A copy of the whole document and the undo count together show that a failed edit was taken
    // back completely, without an extra step to undo.
    const Workspace before = a->workspace();
    const std::size_t undoSteps = a->undoStack().undoCount();
    // A folder in the document's place: the rename fails (permissions do not stop root).
    std::filesystem::remove(path("workspace.json"));
    // A file cannot be renamed over a directory, so the write fails at its last step, after the
    // change has already been made in memory.
    std::filesystem::create_directory(path("workspace.json"));

    EXPECT_FALSE(addTo(*a, "retried"));
    ASSERT_TRUE(a->lastError());
    EXPECT_TRUE(a->lastError()->starts_with("Couldn't save workspace: "));
    EXPECT_EQ(a->workspace(), before);
    EXPECT_EQ(a->undoStack().undoCount(), undoSteps);
    EXPECT_EQ(a->undoLabel(), "New Request");

    // A body that fails halfway leaves nothing behind either.
    EXPECT_THROW(a->edit([&] {
        a->addRequest(makeRequest("half"), collection, std::nullopt);
        // The exception passes through edit() to the caller, but the request added just before it
        // is taken out of the document and the undo stack first.
        throw Error("refused");
    }),
        Error);
    EXPECT_EQ(a->workspace(), before);
    EXPECT_EQ(a->undoStack().undoCount(), undoSteps);

    // The folder is empty, so a plain remove is enough. No document exists at this moment, and the
    // next edit still writes "kept", which comes from A's memory.
    std::filesystem::remove(path("workspace.json"));
    ASSERT_TRUE(addTo(*a, "retried"));
    const Workspace saved = onDisk(path("workspace.json"));
    // The number of requests is checked as well as the names, because a second "retried" left over
    // from the failed attempt would vanish in the set.
    EXPECT_EQ(Tree::allRequests(saved.collections[0].items).size(), 2u);
    EXPECT_EQ(requestNames(saved), (std::set<std::string>{"kept", "retried"}));
}

TEST_F(SharedFolderTest, ADocumentThatStopsDecodingIsSetAsideBeforeTheDesktopHostsNextSave) {
    openTwo();
    ASSERT_TRUE(addTo(*a, "first"));
    // One closing brace too many makes the text undecodable while keeping it nearly whole, and the
    // exact bytes are kept to compare with the copy set aside.
    const std::string typo = readFile(path("workspace.json")) + "}";
    writeFile(path("workspace.json"), typo);
    a->reloadIfChanged();
    EXPECT_EQ(requestNames(a->workspace()), (std::set<std::string>{"first"}));  // kept in memory
    a->addRequest(makeRequest("second"), collection, std::nullopt);
    // The save writes A's memory as the new document, but the damaged text would be lost with it.
    // It is therefore put under the ".unreadable" name first.
    ASSERT_TRUE(a->saveNow());
    EXPECT_EQ(readFile(path("workspace.json.unreadable")), typo);
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"first", "second"}));

    // Another typo, found only by the save: set aside under the next free name.
    writeFile(path("workspace.json"), "{ nope");
    a->addRequest(makeRequest("third"), collection, std::nullopt);
    // No reload came before this save, so the save itself has to find that the file no longer
    // decodes.
    ASSERT_TRUE(a->saveNow());
    EXPECT_EQ(readFile(path("workspace.json.unreadable")), typo);
    // The earlier copy keeps its name and content; the new one gets "-2", since taking the first
    // name again would destroy the text set aside before.
    EXPECT_EQ(readFile(path("workspace.json.unreadable-2")), "{ nope");
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"first", "second", "third"}));
}

TEST_F(SharedFolderTest, StaleTemporaryFilesOfKilledWritesAreRemovedAtOpening) {
    Files::createDirectories(path("history"));
    // Both names have the full pattern: a leading dot, the document's name, six letters or digits,
    // and ".tmp". One lies in the history folder, which is searched too.
    const std::vector<std::string> stale = {".workspace.json.Ab12Cd.tmp", "history/.X.json.zzzzzz.tmp"};
    const std::vector<std::string> kept = {
        ".workspace.json.Fresh1.tmp",  // a write of another process that is under way
        "notes.tmp",                   // not our pattern
        ".workspace.json.short.tmp",
        "history/.X.json.ab-cd_.tmp",
    };
    for (const auto& name : stale) {
        writeFile(path(name), "partial");
        // Two minutes is old enough to count as left over, while a file written just now is not.
        makeOld(path(name), 120);
    }
    for (const auto& name : kept) {
        writeFile(path(name), "other");
        // The first name fits the pattern, so only its fresh time protects it. The others are made
        // old, so only their names can: no pattern at all, five characters instead of six, or six
        // with a dash and an underscore.
        if (name != kept[0]) makeOld(path(name), 120);
    }
    // Both the name and the age of this one fit, so being a folder is the only thing that keeps
    // it.
    std::filesystem::create_directory(path(".old.json.Qw12er.tmp"));  // a folder is never ours
    makeOld(path(".old.json.Qw12er.tmp"), 120);
    open();
    for (const auto& name : stale) EXPECT_FALSE(Files::exists(path(name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(Files::exists(path(name))) << name;
    EXPECT_TRUE(Files::isDirectory(path(".old.json.Qw12er.tmp")));
}

TEST_F(SharedFolderTest, NoSaveWithoutTheLock) {
    openTwo();
    ASSERT_TRUE(addTo(*a, "kept"));
    const std::string bytes = readFile(path("workspace.json"));
    const Workspace before = a->workspace();
    const std::size_t undoSteps = a->undoStack().undoCount();
    // A folder in the lock file's place: flock cannot be taken (permissions do not stop root).
    std::filesystem::remove(path(".workspace.lock"));
    // Opening a directory for writing fails with EISDIR, which is where the "Is a directory" in
    // the expected message comes from.
    std::filesystem::create_directory(path(".workspace.lock"));

    bool ran = false;
    // The lock is taken before the body is called. Without it the body does not run at all, so
    // there is nothing to take back afterwards.
    EXPECT_FALSE(a->edit([&] {
        ran = true;
        a->addRequest(makeRequest("lost"), collection, std::nullopt);
    }));
    EXPECT_FALSE(ran);
    ASSERT_TRUE(a->lastError());
    EXPECT_EQ(*a->lastError(), "Couldn't save workspace: the lock file \u201C" + path(".workspace.lock") +
                                   "\u201D could not be taken: Is a directory.");
    EXPECT_EQ(a->workspace(), before);
    EXPECT_EQ(a->undoStack().undoCount(), undoSteps);
    EXPECT_EQ(readFile(path("workspace.json")), bytes);

    // The desktop host's save keeps its change in memory, and writes nothing either.
    b->addRequest(makeRequest("typed"), collection, std::nullopt);
    // Unlike edit(), this save concerns a change that is already in memory, and a failure leaves
    // it there for a later save.
    EXPECT_FALSE(b->saveNow());
    EXPECT_TRUE(b->lastError()->find(".workspace.lock") != std::string::npos);
    EXPECT_EQ(readFile(path("workspace.json")), bytes);
    // "kept" is missing because A added it after B had opened, and B does not take over the newer
    // document without the lock.
    EXPECT_EQ(requestNames(b->workspace()), (std::set<std::string>{"typed"}));

    std::filesystem::remove(path(".workspace.lock"));
    // With the folder gone the lock can be taken again. The same unsaved change now goes through
    // and is merged with "kept".
    ASSERT_TRUE(b->saveNow());
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"kept", "typed"}));
}

TEST_F(SharedFolderTest, AToolsEditRefusesADocumentThatDoesNotDecodeAndLeavesItAsItIs) {
    openTwo();
    ASSERT_TRUE(addTo(*b, "seen by both"));
    // A now knows "seen by both" but will not know the next request. If its edit wrote from memory
    // over the broken file, that request would be gone.
    a->reloadIfChanged();
    // B saves a change A never reads; then a hand edit breaks the file.
    ASSERT_TRUE(addTo(*b, "only B saved this"));
    // The trailing comma breaks the decoding but leaves all the data readable to a person, so the
    // file is worth mending.
    const std::string typo = readFile(path("workspace.json")) + ",";
    writeFile(path("workspace.json"), typo);

    // In the first round the edit itself meets the broken file; in the second a reload has already
    // seen it. The edit has to refuse both times, and not take the file for known because it was
    // looked at before.
    for (bool reloadedFirst : {false, true}) {
        if (reloadedFirst) a->reloadIfChanged();  // the server's loop looks before each message
        const Workspace before = a->workspace();
        const std::size_t undoSteps = a->undoStack().undoCount();
        EXPECT_FALSE(addTo(*a, "A's edit"));
        ASSERT_TRUE(a->lastError());
        EXPECT_TRUE(a->lastError()->starts_with("Couldn't read workspace: \u201C" + path("workspace.json") +
                                                "\u201D is not a workspace document: "))
            << *a->lastError();
        EXPECT_TRUE(a->lastError()->ends_with(" The file was kept as it is.")) << *a->lastError();
        EXPECT_EQ(a->workspace(), before);
        EXPECT_EQ(a->undoStack().undoCount(), undoSteps);
        EXPECT_EQ(readFile(path("workspace.json")), typo);
        // No copy is set aside, in contrast to saveNow() in the test above: a refused edit leaves
        // the file in its place, to be mended there.
        EXPECT_FALSE(Files::exists(path("workspace.json.unreadable")));
    }

    // Mended by hand: the next edit takes it over, B's saved change included.
    writeFile(path("workspace.json"), typo.substr(0, typo.size() - 1));
    ASSERT_TRUE(addTo(*a, "A's edit"));
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))),
        (std::set<std::string>{"seen by both", "only B saved this", "A's edit"}));
}

// A step that replaces the whole document (undo, redo, a version, setWorkspace) and is not
// saved yet when another writer changes the file.
TEST_F(SharedFolderTest, AnUnsavedWholeDocumentStepKeepsTheOutsideChange) {
    // Each step is applied to A after "mine" was saved, so the file and A's memory differ by just
    // that step when B writes.
    struct Case {
        const char* name;
        std::function<void(WorkspaceStore&)> step;
        std::set<std::string> mine;  // what the step leaves of this store's requests
    };
    const std::vector<Case> cases = {
        {"undo", [](WorkspaceStore& s) { s.undo(); }, {}},
        {"undo then redo", [](WorkspaceStore& s) { s.undo(); s.redo(); }, {"mine"}},
        {"setWorkspace",
            [](WorkspaceStore& s) {
                Workspace w = s.workspace();
                w.collections.mutableAt(0).items.push_back(CollectionItem(makeRequest("set")));
                s.setWorkspace(w);
            },
            {"mine", "set"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stores are closed before their folder is deleted, and each case begins in an empty
        // one. From here until openTwo() returns, `a` and `b` point to stores that no longer
        // exist.
        stores.clear();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        openTwo();
        a->addRequest(makeRequest("mine"), collection, std::nullopt);
        ASSERT_TRUE(a->saveNow());
        c.step(*a);  // its delayed save is still pending
        ASSERT_TRUE(addTo(*b, "theirs"));
        // A three-way merge is needed here. In the "undo" case the last common document has
        // "mine", A's has nothing and the file has "mine" and "theirs". The result must be
        // "theirs" alone: the removal is A's change, the addition is B's.
        a->reloadIfChanged();
        std::set<std::string> expected = c.mine;
        expected.insert("theirs");
        EXPECT_EQ(requestNames(a->workspace()), expected);
        EXPECT_EQ(a->undoLabel(), "External Change");
        // The merge happened in memory only; the delayed save now has to write that result and not
        // the document as it was before the reload.
        queue->advance(0.4);
        EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), expected);
    }
}

TEST_F(SharedFolderTest, WhereBothSidesChangedOneRequestOursWinsAndTheirsIsKeptInAVersion) {
    openTwo();
    // The request is made once and copied below, so both stores change an item with the same id.
    // Two calls of makeRequest would give two separate requests and no conflict.
    APIRequest shared = makeRequest("v1");
    ASSERT_TRUE(a->edit([&] { a->addRequest(shared, collection, std::nullopt); }));
    b->reloadIfChanged();
    APIRequest mine = shared;
    mine.name = "ours";
    a->update(mine);
    ASSERT_TRUE(a->saveNow());
    // The file says "ours" and A's memory says "v1", so the undo is itself an unsaved change of
    // this request.
    a->undo();  // back to "v1", not saved yet
    APIRequest theirs = shared;
    theirs.name = "theirs";
    // B's edit first takes over "ours" and then replaces it by "theirs". Compared with the last
    // common state "ours", both sides have now changed the request.
    ASSERT_TRUE(b->edit([&] { b->update(theirs); }));
    // An addition in the same collection that conflicts with nothing; it has to survive although A
    // wins the request next to it.
    ASSERT_TRUE(b->edit([&] { b->addRequest(makeRequest("other"), collection, std::nullopt); }));
    ASSERT_TRUE(a->saveNow());

    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"v1", "other"}));
    bool kept = false;
    // The name "theirs" is no longer in the document, so the version taken before the merge is the
    // only place where it is still looked for.
    for (const auto& v : a->versions().list())
        if (v.reason == "Before external change") kept = kept || requestNames(a->versions().load(v)).count("theirs");
    EXPECT_TRUE(kept);
}

TEST_F(SharedFolderTest, TakeoversWithoutUnsavedChangesTakeOneVersionPerAutosaveSpacing) {
    openTwo();
    auto takeOverVersions = [&] {
        std::size_t n = 0;
        for (const auto& v : a->versions().list()) n += v.reason == "Before external change";
        return n;
    };
    // Every edit but the very first finds a change of the other store, which makes 39 takeovers in
    // 20 rounds. The clock moves only 20 in all, within one spacing, so a single version is
    // expected.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(addTo(*a, "a" + std::to_string(i)));
        ASSERT_TRUE(addTo(*b, "b" + std::to_string(i)));
        clock->advance(1);
    }
    EXPECT_EQ(takeOverVersions(), 1u);
    // Once the spacing has passed, the next takeover takes a version again; A's edit below is one,
    // since B wrote last.
    clock->advance(WorkspaceStore::autoVersionInterval);
    ASSERT_TRUE(addTo(*a, "later"));
    EXPECT_EQ(takeOverVersions(), 2u);

    // Unsaved changes that a takeover takes back and makes again: always a version.
    a->addRequest(makeRequest("unsaved"), collection, std::nullopt);
    ASSERT_TRUE(addTo(*b, "meanwhile"));
    a->reloadIfChanged();
    // Hardly any time has passed since the last version, so the spacing would suppress this one.
    // It is taken nevertheless because A had an unsaved change.
    EXPECT_GT(takeOverVersions(), 2u);
    EXPECT_EQ(requestNames(a->workspace()).count("unsaved"), 1u);
}

TEST_F(SharedFolderTest, TwoStoresRecordingOneRequestLoseNoResponse) {
    openTwo();
    const APIRequest login = makeRequest("Login");
    ASSERT_TRUE(a->edit([&] { a->addRequest(login, collection, std::nullopt); }));
    b->reloadIfChanged();
    // Both have read the (empty) history before either records.
    EXPECT_TRUE(a->responses(login.id).empty());
    // These reads fill both caches with an empty list. Each record then has to be added to what
    // the file holds, since a write from the cache would wipe the other store's records.
    EXPECT_TRUE(b->responses(login.id).empty());
    for (int i = 0; i < 15; ++i) {
        // recordAndFlush returns when the record is written, whereas record leaves the writing to
        // the background. The wait after it keeps the strict order A, B, A, B that the checks
        // below rely on.
        ASSERT_TRUE(a->recordAndFlush(makeResponse(login.id, 200 + i)));
        b->record(makeResponse(login.id, 400 + i));
        b->waitForBackgroundWork();
    }
    auto file = RequestHistory::read(b->histories().filePath(login.id)).responses;
    // Thirty records were made and 25 fit. The dropped ones are 200, 400, 201, 401 and 202, so 402
    // is the oldest left and stands at index 24.
    ASSERT_EQ(file.size(), WorkspaceStore::historyLimit);
    // Newest first, alternating, the oldest five gone.
    EXPECT_EQ(file[0].status, 414);
    EXPECT_EQ(file[1].status, 214);
    EXPECT_EQ(file[24].status, 402);
    // A's list was last refreshed by its own record 214 and lacks B's 414; the reload has to renew
    // histories as well as the document.
    a->reloadIfChanged();
    EXPECT_EQ(a->responses(login.id), file);
}

TEST_F(SharedFolderTest, RecordsOnTwoThreadsAllReachTheFile) {
    openTwo();
    const APIRequest login = makeRequest("Login");
    ASSERT_TRUE(a->edit([&] { a->addRequest(login, collection, std::nullopt); }));
    auto run = [&](WorkspaceStore* store, std::int64_t base) {
        // Twelve records from each store make 24, one below the limit of 25, so a missing record
        // means a lost write and not trimming.
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(store->recordAndFlush(makeResponse(login.id, base + i)));
    };
    std::thread first(run, a, 200);
    std::thread second(run, b, 400);
    first.join();
    second.join();
    auto file = RequestHistory::read(a->histories().filePath(login.id)).responses;
    ASSERT_EQ(file.size(), 24u);
    // The statuses 200 to 211 and 400 to 411 are all different. The set would reveal one record
    // written twice in the place of another, which the count of 24 alone would not.
    std::set<std::int64_t> statuses;
    for (const auto& r : file) statuses.insert(r.status);
    EXPECT_EQ(statuses.size(), 24u);
}

TEST_F(SharedFolderTest, NoHistoryIsWrittenWithoutTheLock) {
    openTwo();
    const APIRequest login = makeRequest("Login");
    ASSERT_TRUE(a->edit([&] { a->addRequest(login, collection, std::nullopt); }));
    ASSERT_TRUE(a->recordAndFlush(makeResponse(login.id, 200)));
    EXPECT_FALSE(a->recordProblem());
    const std::string bytes = readFile(a->histories().filePath(login.id));
    std::filesystem::create_directory(path(".history.lock.tmp"));
    std::filesystem::remove(path(".history.lock"));
    // The directory is made under another name and then renamed, so the lock's name is free only
    // for a moment. The old file has to go first, because a directory cannot be renamed over a
    // file.
    std::filesystem::rename(path(".history.lock.tmp"), path(".history.lock"));

    EXPECT_FALSE(a->recordAndFlush(makeResponse(login.id, 201)));
    ASSERT_TRUE(a->recordProblem());
    // Record failures are reported through recordProblem(), here with the bare reason and without
    // the "Couldn't save workspace" that lastError() puts in front.
    EXPECT_EQ(*a->recordProblem(),
        "the lock file \u201C" + path(".history.lock") + "\u201D could not be taken: Is a directory.");
    EXPECT_EQ(readFile(a->histories().filePath(login.id)), bytes);
    EXPECT_EQ(a->responses(login.id).front().status, 201);  // still shown in this session
}

TEST(HistoryFileLimit, TheOldestRecordsGoPastTheLimitAndTheNewestAlwaysStays) {
    const test::TemporaryFolder folder("dovremark-store");  // removed also when an assertion ends the test
    const std::string file = Files::join(folder.path(), "h.json");
    const std::string lock = Files::join(folder.path(), ".history.lock");
    const UUID id = UUID::random();
    const std::size_t limit = 10'000;
    auto append = [&](std::int64_t status, std::size_t bodySize) {
        // Both limits are passed in: 25 records and 10,000 bytes. The test never makes 25 records,
        // so whatever is dropped goes because of the size.
        return RequestHistory::append(file, lock, makeResponse(id, status, std::string(bodySize, 'x')), {}, 25, nullptr, limit);
    };
    // Ten bodies of 1,500 bytes are 15,000 bytes before anything else is counted, so the file must
    // lose records on the way.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(append(200 + i, 1'500).written);
    auto kept = RequestHistory::read(file).responses;
    EXPECT_LE(readFile(file).size(), limit);
    ASSERT_GE(kept.size(), 2u);
    // The exact number depends on what each record adds around its body, so only a range is
    // checked.
    ASSERT_LT(kept.size(), 10u);
    // Index 0 must be 209, index 1 must be 208 and so on, which also proves that records go from
    // the old end only and leave no gap.
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].status, std::int64_t(209 - i));  // newest, in order
    // A record that alone passes the limit is kept, alone.
    auto big = append(500, 3 * limit);
    // The body alone is 30,000 bytes, three times the limit. Dropping everything older cannot make
    // it fit, yet the newest record is not dropped.
    ASSERT_TRUE(big.written);
    kept = RequestHistory::read(file).responses;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].status, 500);
    // The list that append returns matches what is in the file after trimming, not the list before
    // it.
    EXPECT_EQ(big.responses, kept);
    // And the next small one drops it.
    ASSERT_TRUE(append(201, 10).written);
    kept = RequestHistory::read(file).responses;
    // The big record is now the older one and still too large, so it goes, and the small one stays
    // alone.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].status, 201);
}
