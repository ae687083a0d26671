// Two stores on one folder, failed saves and damaged files: nothing that a store reported as
// saved is lost, and no file that another program wrote is destroyed unseen.
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <set>
#include <thread>

#include "Platform/JSON/StoreJSON.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;

namespace {

std::set<std::string> requestNames(const Workspace& w) {
    std::set<std::string> names;
    for (const auto& c : w.collections)
        for (const auto& r : Tree::allRequests(c.items)) names.insert(r.name);
    return names;
}

Workspace onDisk(const std::string& file) { return decodeWorkspaceDocument(readFile(file)); }

void makeOld(const std::string& file, int secondsAgo) {
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    ::utimes(file.c_str(), times);
}

} // namespace

class SharedFolderTest : public StoreFixture {
protected:
    // A folder holding one collection "C", and two stores opened on it.
    void openTwo() {
        Workspace w;
        w.collections = CowVector<APICollection>({makeCollection("C")});
        collection = w.collections[0].id;
        a = &open(encodeWorkspaceDocument(w));
        b = &openExisting();
    }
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
    b->addRequest(makeRequest("from B"), collection, std::nullopt);
    ASSERT_TRUE(b->saveNow());

    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"from A", "from B"}));
    EXPECT_EQ(requestNames(b->workspace()), (std::set<std::string>{"from A", "from B"}));
    // B can undo its own change, then the change it took over.
    EXPECT_EQ(b->undoLabel(), "New Request");
    b->undo();
    EXPECT_EQ(requestNames(b->workspace()), (std::set<std::string>{"from A"}));
    EXPECT_EQ(b->undoLabel(), "External Change");

    a->reloadIfChanged();
    EXPECT_EQ(requestNames(a->workspace()), (std::set<std::string>{"from A", "from B"}));
}

TEST_F(SharedFolderTest, TheDelayedSaveOfADesktopHostKeepsBothSides) {
    openTwo();
    a->addRequest(makeRequest("typed in the desktop"), collection, std::nullopt);
    EXPECT_TRUE(a->hasPendingSave());
    ASSERT_TRUE(addTo(*b, "from the server"));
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
        seen = b->collection(collection)->items.size();
        b->addRequest(makeRequest("two"), collection, std::nullopt);
    }));
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"one", "two"}));
}

TEST_F(SharedFolderTest, AWriterWithoutTheLockIsCaughtRightBeforeTheRename) {
    openTwo();
    int runs = 0;
    ASSERT_TRUE(a->edit([&] {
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
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))).size(), 2u * perStore);
    b->reloadIfChanged();
    EXPECT_EQ(requestNames(b->workspace()).size(), 2u * perStore);
}

TEST_F(SharedFolderTest, AFailedSaveTakesTheChangeBackSoThatARetryMakesNoDuplicate) {
    openTwo();
    ASSERT_TRUE(addTo(*a, "kept"));
    const Workspace before = a->workspace();
    const std::size_t undoSteps = a->undoCount();
    // A folder in the document's place: the rename fails (permissions do not stop root).
    std::filesystem::remove(path("workspace.json"));
    std::filesystem::create_directory(path("workspace.json"));

    EXPECT_FALSE(addTo(*a, "retried"));
    ASSERT_TRUE(a->lastError());
    EXPECT_TRUE(a->lastError()->starts_with("Couldn't save workspace: "));
    EXPECT_EQ(a->workspace(), before);
    EXPECT_EQ(a->undoCount(), undoSteps);
    EXPECT_EQ(a->undoLabel(), "New Request");

    // A body that fails halfway leaves nothing behind either.
    EXPECT_THROW(a->edit([&] {
        a->addRequest(makeRequest("half"), collection, std::nullopt);
        throw Error("refused");
    }),
        Error);
    EXPECT_EQ(a->workspace(), before);
    EXPECT_EQ(a->undoCount(), undoSteps);

    std::filesystem::remove(path("workspace.json"));
    ASSERT_TRUE(addTo(*a, "retried"));
    const Workspace saved = onDisk(path("workspace.json"));
    EXPECT_EQ(Tree::allRequests(saved.collections[0].items).size(), 2u);
    EXPECT_EQ(requestNames(saved), (std::set<std::string>{"kept", "retried"}));
}

TEST_F(SharedFolderTest, ADocumentThatStopsDecodingIsSetAsideBeforeTheNextSave) {
    openTwo();
    ASSERT_TRUE(addTo(*a, "first"));
    const std::string typo = readFile(path("workspace.json")) + "}";
    writeFile(path("workspace.json"), typo);
    a->reloadIfChanged();
    EXPECT_EQ(requestNames(a->workspace()), (std::set<std::string>{"first"}));  // kept in memory
    ASSERT_TRUE(addTo(*a, "second"));
    EXPECT_EQ(readFile(path("workspace.json.unreadable")), typo);
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"first", "second"}));

    // Another typo, found only by the save: set aside under the next free name.
    writeFile(path("workspace.json"), "{ nope");
    ASSERT_TRUE(addTo(*a, "third"));
    EXPECT_EQ(readFile(path("workspace.json.unreadable")), typo);
    EXPECT_EQ(readFile(path("workspace.json.unreadable-2")), "{ nope");
    EXPECT_EQ(requestNames(onDisk(path("workspace.json"))), (std::set<std::string>{"first", "second", "third"}));
}

TEST_F(SharedFolderTest, StaleTemporaryFilesOfKilledWritesAreRemovedAtOpening) {
    Files::createDirectories(path("history"));
    const std::vector<std::string> stale = {".workspace.json.Ab12Cd.tmp", "history/.X.json.zzzzzz.tmp"};
    const std::vector<std::string> kept = {
        ".workspace.json.Fresh1.tmp",  // a write of another process that is under way
        "notes.tmp",                   // not our pattern
        ".workspace.json.short.tmp",
        "history/.X.json.ab-cd_.tmp",
    };
    for (const auto& name : stale) {
        writeFile(path(name), "partial");
        makeOld(path(name), 120);
    }
    for (const auto& name : kept) {
        writeFile(path(name), "other");
        if (name != kept[0]) makeOld(path(name), 120);
    }
    std::filesystem::create_directory(path(".old.json.Qw12er.tmp"));  // a folder is never ours
    makeOld(path(".old.json.Qw12er.tmp"), 120);
    open();
    for (const auto& name : stale) EXPECT_FALSE(Files::exists(path(name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(Files::exists(path(name))) << name;
    EXPECT_TRUE(Files::isDirectory(path(".old.json.Qw12er.tmp")));
}

// MARK: - Histories

TEST_F(SharedFolderTest, TwoStoresRecordingOneRequestLoseNoResponse) {
    openTwo();
    const APIRequest login = makeRequest("Login");
    ASSERT_TRUE(a->edit([&] { a->addRequest(login, collection, std::nullopt); }));
    b->reloadIfChanged();
    // Both have read the (empty) history before either records.
    EXPECT_TRUE(a->responses(login.id).empty());
    EXPECT_TRUE(b->responses(login.id).empty());
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(a->recordAndFlush(makeResponse(login.id, 200 + i)));
        b->record(makeResponse(login.id, 400 + i));
        b->waitForBackgroundWork();
    }
    auto file = RequestHistory::read(b->historyFileURL(login.id)).responses;
    ASSERT_EQ(file.size(), WorkspaceStore::historyLimit);
    // Newest first, alternating, the oldest five gone.
    EXPECT_EQ(file[0].status, 414);
    EXPECT_EQ(file[1].status, 214);
    EXPECT_EQ(file[24].status, 402);
    a->reloadIfChanged();
    EXPECT_EQ(a->responses(login.id), file);
}

TEST_F(SharedFolderTest, RecordsOnTwoThreadsAllReachTheFile) {
    openTwo();
    const APIRequest login = makeRequest("Login");
    ASSERT_TRUE(a->edit([&] { a->addRequest(login, collection, std::nullopt); }));
    auto run = [&](WorkspaceStore* store, std::int64_t base) {
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(store->recordAndFlush(makeResponse(login.id, base + i)));
    };
    std::thread first(run, a, 200);
    std::thread second(run, b, 400);
    first.join();
    second.join();
    auto file = RequestHistory::read(a->historyFileURL(login.id)).responses;
    ASSERT_EQ(file.size(), 24u);
    std::set<std::int64_t> statuses;
    for (const auto& r : file) statuses.insert(r.status);
    EXPECT_EQ(statuses.size(), 24u);
}
