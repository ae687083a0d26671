// Response histories: the 25 kept, first-use reading, the serial background writer, files that
// cannot be read, pruning, preloading, and the request resolver's scopes and chained lookup.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "Platform/JSON/StoreJSON.h"
#include "Store/RequestHistory.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;

class RequestHistoryTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = &open();
        APIRequest login = makeRequest("Login");
        APIRequest other = makeRequest("Other");
        auto c = store->addCollection(makeCollection("C", {CollectionItem(login), CollectionItem(other)}));
        collection = c.id;
        a = login.id;
        b = other.id;
    }
    std::string file(const UUID& id) const { return store->histories().filePath(id); }
    void writeHistoryFile(const UUID& id, std::size_t count, std::int64_t firstStatus = 100) {
        std::vector<StoredResponse> list;
        for (std::size_t i = 0; i < count; ++i) list.push_back(makeResponse(id, firstStatus + static_cast<std::int64_t>(i)));
        Files::writeAtomically(file(id), RequestHistory::encodeList(ResponseList(std::move(list))));
    }
    WorkspaceStore* store = nullptr;
    UUID collection, a, b;
};

TEST_F(RequestHistoryTest, TwentyFiveAreKeptNewestFirst) {
    for (int i = 0; i < 26; ++i) store->record(makeResponse(a, 200 + i));
    store->waitForBackgroundWork();
    auto list = store->responses(a);
    ASSERT_EQ(list.size(), 25u);
    EXPECT_EQ(list[0].status, 225);
    EXPECT_EQ(list[24].status, 201);  // the oldest (200) is gone
    auto onDisk = RequestHistory::read(file(a));
    EXPECT_EQ(onDisk.responses, list);
    EXPECT_EQ(mode(file(a)), 0600u);
}

TEST_F(RequestHistoryTest, AnOversizedFileIsReadWholeAndCutOnTheNextRecord) {
    writeHistoryFile(a, 30);
    EXPECT_EQ(store->responses(a).size(), 30u);
    ASSERT_TRUE(store->recordAndFlush(makeResponse(a, 999)));
    auto list = store->responses(a);
    ASSERT_EQ(list.size(), 25u);
    EXPECT_EQ(list[0].status, 999);
    EXPECT_EQ(list[1].status, 100);
    EXPECT_EQ(list[24].status, 123);
}

TEST_F(RequestHistoryTest, AMissingFileGivesAnEmptyCachedHistory) {
    EXPECT_TRUE(store->responses(a).empty());
    EXPECT_TRUE(store->history().count(a));
    EXPECT_FALSE(store->histories().lastResponse(a));
    writeHistoryFile(a, 3);  // not read again: the empty list counts as loaded
    EXPECT_TRUE(store->responses(a).empty());
    ASSERT_TRUE(store->recordAndFlush(makeResponse(a)));
    EXPECT_TRUE(std::filesystem::exists(file(a)));
}

TEST_F(RequestHistoryTest, ClearEmptiesTheCacheAndDeletesTheFile) {
    ASSERT_TRUE(store->recordAndFlush(makeResponse(a)));
    store->clearHistory(a);
    EXPECT_FALSE(std::filesystem::exists(file(a)));
    EXPECT_TRUE(store->responses(a).empty());
    EXPECT_TRUE(store->history().count(a));
}

TEST_F(RequestHistoryTest, RecordAndFlushWaitsForQueuedWritesOfTheSameFile) {
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 10; ++i) store->record(makeResponse(a, 300 + i));
        ASSERT_TRUE(store->recordAndFlush(makeResponse(a, 500 + round)));
        // Nothing queued earlier may land after the flushed write.
        store->waitForBackgroundWork();
        auto onDisk = RequestHistory::read(file(a));
        ASSERT_FALSE(onDisk.responses.empty());
        EXPECT_EQ(onDisk.responses[0].status, 500 + round);
        EXPECT_EQ(onDisk.responses, store->responses(a));
    }
}

TEST_F(RequestHistoryTest, AnUndecodableHistoryIsMovedAsideBeforeItIsReplaced) {
    const std::string garbage = "[ this is not a history";
    writeFile(file(a), garbage);
    EXPECT_TRUE(store->responses(a).empty());
    ASSERT_TRUE(store->recordAndFlush(makeResponse(a, 201)));
    EXPECT_EQ(readFile(file(a) + ".unreadable"), garbage);
    EXPECT_EQ(RequestHistory::read(file(a)).responses.size(), 1u);

    // The same through the background writer, with a name already taken aside.
    writeFile(file(b), garbage + "2");
    EXPECT_TRUE(store->responses(b).empty());
    writeFile(file(b) + ".unreadable", "older");
    store->record(makeResponse(b));
    store->waitForBackgroundWork();
    EXPECT_EQ(readFile(file(b) + ".unreadable"), "older");
    EXPECT_EQ(readFile(file(b) + ".unreadable-2"), garbage + "2");
}

TEST_F(RequestHistoryTest, AFailedHistoryWriteReportsFalseAndKeepsTheCache) {
    std::filesystem::create_directory(file(a));  // a folder in the way
    EXPECT_FALSE(store->recordAndFlush(makeResponse(a, 201)));
    ASSERT_EQ(store->responses(a).size(), 1u);
    EXPECT_FALSE(store->lastError());
}

TEST_F(RequestHistoryTest, LatestCachedVersusTheResolversLookup) {
    store->recordAndFlush(makeResponse(a, 200, R"({"token":"old"})"));
    store->recordAndFlush(makeResponse(a, 0, "", std::string("timed out")));
    EXPECT_EQ(store->cachedLatestResponse(a)->error, "timed out");
    auto resolver = store->resolver(*store->request(b));
    auto found = resolver.responseLookup()("Login");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200);
    EXPECT_FALSE(store->cachedLatestResponse(UUID::random()));
}

TEST_F(RequestHistoryTest, TheResolverSeesOnlyWhatWasCachedWhenItWasBuilt) {
    store->recordAndFlush(makeResponse(a, 200, "first"));
    auto resolver = store->resolver(*store->request(b));
    store->recordAndFlush(makeResponse(a, 201, "second"));
    EXPECT_EQ(resolver.responseLookup()("Login")->body, "first");
    EXPECT_EQ(store->resolver(*store->request(b)).responseLookup()("Login")->body, "second");
}

// Responses recorded before the store opened (an earlier session, the desktop client) count:
// the lookup reads a history that is not cached from its file, once per resolver, and leaves
// the store's cache alone.
TEST_F(RequestHistoryTest, TheResolverReadsAnUncachedHistoryFromItsFileOnFirstLookup) {
    std::vector<StoredResponse> list{makeResponse(a, 0, "", std::string("refused")),
        makeResponse(a, 200, R"({"token":"from-disk"})")};
    Files::writeAtomically(file(a), RequestHistory::encodeList(ResponseList(std::move(list))));
    auto lookup = store->resolver(*store->request(b)).responseLookup();
    EXPECT_FALSE(store->history().count(a));
    auto found = lookup("Login");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->body, R"({"token":"from-disk"})");
    EXPECT_FALSE(store->history().count(a)) << "the lookup does not fill the store's cache";

    writeHistoryFile(a, 1, 299);  // read once: this resolver keeps what it read
    EXPECT_EQ(lookup("Login")->body, R"({"token":"from-disk"})");
    EXPECT_EQ(store->resolver(*store->request(b)).responseLookup()("Login")->status, 299);

    // A cached history wins over its file, an empty one included.
    EXPECT_TRUE(store->responses(b).empty());
    writeHistoryFile(b, 1);
    EXPECT_FALSE(store->resolver(*store->request(a)).responseLookup()("Other"));
}

TEST_F(RequestHistoryTest, TheResolversFileReadWaitsForAQueuedWrite) {
    for (int round = 0; round < 10; ++round) {
        store->record(makeResponse(a, 200 + round));
        // Deleting the request takes its history out of the cache, its write still queued;
        // undoing brings the request back.
        store->deleteItem(a);
        store->undo();
        ASSERT_TRUE(store->request(a));
        EXPECT_FALSE(store->history().count(a));
        auto found = store->resolver(*store->request(b)).responseLookup()("Login");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->status, 200 + round);
    }
}

TEST_F(RequestHistoryTest, OnlyTheFirstNamesakeOfTheSameCollectionCounts) {
    APIRequest twin = makeRequest("Login");
    store->addRequest(twin, collection, std::nullopt);
    store->recordAndFlush(makeResponse(twin.id));
    auto lookup = store->resolver(*store->request(b)).responseLookup();
    EXPECT_FALSE(lookup("Login"));  // the first Login has no history
    EXPECT_FALSE(lookup("Nobody"));

    APIRequest elsewhere = makeRequest("Elsewhere");
    auto other = store->addCollection(makeCollection("Other", {CollectionItem(elsewhere)}));
    store->recordAndFlush(makeResponse(a));
    EXPECT_FALSE(store->resolver(elsewhere).responseLookup()("Login"));
    (void)other;
}

TEST_F(RequestHistoryTest, ResolverScopesAreTheEnvironmentThenTheCollection) {
    APICollection c = *store->collection(collection);
    c.variables = KeyValues{KeyValue::make("shared", "from collection"), KeyValue::make("own", "c")};
    c.baseURL = "https://api.example.com";
    store->update(c);
    store->addEnvironment(makeEnvironment("Env", {KeyValue::make("shared", "from environment")}));

    auto resolver = store->resolver(*store->request(a));
    ASSERT_EQ(resolver.scopes().size(), 2u);
    EXPECT_EQ(resolver.scopes()[0][0].value, "from environment");
    EXPECT_EQ(resolver.scopes()[1].size(), 3u);  // two rows and the derived baseUrl
    EXPECT_EQ(resolver.scopes()[1][2].key, "baseUrl");

    // An active environment without rows is still a scope; a request in no collection gets
    // only that, and never a chained value.
    store->addEnvironment(makeEnvironment("Empty"));
    store->setActiveEnvironment(store->workspace().environments[1].id);
    APIRequest loose = makeRequest("Loose");
    auto looseResolver = store->resolver(loose);
    ASSERT_EQ(looseResolver.scopes().size(), 1u);
    EXPECT_TRUE(looseResolver.scopes()[0].empty());
    EXPECT_FALSE(looseResolver.responseLookup()("Login"));
    EXPECT_EQ(looseResolver.now(), clock->now());
}

TEST_F(RequestHistoryTest, PruneDeletesOldFilesOfRequestsThatAreGone) {
    writeHistoryFile(a, 1);
    const UUID gone = UUID::random();
    const UUID recent = UUID::random();
    writeHistoryFile(gone, 1);
    writeHistoryFile(recent, 1);
    writeFile(Files::join(store->histories().folderPath(), "stray.txt"), "x");
    writeFile(Files::join(store->histories().folderPath(), "boundary.json"), "x");
    Folder folder = makeFolder("F");
    store->addFolder(folder, collection, std::nullopt);
    writeHistoryFile(folder.id, 1);  // a folder has no history: its id does not protect a file
    auto setAge = [&](const std::string& path, double seconds) {
        auto date = clock->now() - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    setAge(file(a), 10 * 86400);
    setAge(file(gone), 86401);
    setAge(file(recent), 3600);
    setAge(file(folder.id), 86401);
    setAge(Files::join(store->histories().folderPath(), "stray.txt"), 90000);
    setAge(Files::join(store->histories().folderPath(), "boundary.json"), 86400);
    // Entries of other kinds: an old folder with files in it goes whole, a recent one stays; an
    // old link to a folder goes, the folder it points to and its files stay.
    namespace fs = std::filesystem;
    const fs::path history(store->histories().folderPath());
    fs::create_directories(history / "old.d" / "inner");
    writeFile((history / "old.d" / "inner" / "x.json").string(), "x");
    setAge((history / "old.d").string(), 90000);
    fs::create_directories(history / "new.d");
    writeFile((history / "new.d" / "x.json").string(), "x");
    const fs::path outside = history.parent_path() / "outside";
    fs::create_directories(outside);
    writeFile((outside / "keep.json").string(), "x");
    setAge(outside.string(), 90000);
    fs::create_directory_symlink(outside, history / "link");
    store->pruneOrphanedHistory(86400);
    store->waitForBackgroundWork();
    EXPECT_FALSE(fs::exists(history / "old.d"));
    EXPECT_TRUE(fs::exists(history / "new.d" / "x.json"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(history / "link")));
    EXPECT_TRUE(fs::exists(outside / "keep.json"));
    EXPECT_TRUE(std::filesystem::exists(file(a)));
    EXPECT_FALSE(std::filesystem::exists(file(gone)));
    EXPECT_TRUE(std::filesystem::exists(file(recent)));
    EXPECT_FALSE(std::filesystem::exists(file(folder.id)));
    EXPECT_FALSE(std::filesystem::exists(Files::join(store->histories().folderPath(), "stray.txt")));
    EXPECT_TRUE(std::filesystem::exists(Files::join(store->histories().folderPath(), "boundary.json")));
}

TEST_F(RequestHistoryTest, PreloadMergesThroughTheQueueAndTheCacheWins) {
    writeHistoryFile(a, 2);
    writeHistoryFile(b, 3);
    store->preloadHistory();
    store->waitForBackgroundWork();
    EXPECT_FALSE(store->history().count(a));  // merged only when the main queue runs
    store->recordAndFlush(makeResponse(b, 777));
    queue->runPending();
    EXPECT_EQ(store->history().at(a).size(), 2u);
    EXPECT_EQ(store->history().at(b).size(), 4u);
    EXPECT_EQ(store->history().at(b)[0].status, 777);
}

TEST(RequestHistoryFile, NamesAndRoundTrip) {
    const UUID id = *UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_EQ(RequestHistory::fileName(id), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.json");
    ResponseList list(std::vector<StoredResponse>{makeResponse(id, 200, std::string("\x00\xFF binary", 9))});
    EXPECT_EQ(RequestHistory::decodeList(RequestHistory::encodeList(list)), list);
    EXPECT_THROW(RequestHistory::decodeList("{}"), StoreJSON::DecodingError);
}

TEST_F(RequestHistoryTest, TheLookupSharesTheRecordAndARecordLaterNeverChangesIt) {
    store->recordAndFlush(makeResponse(a, 200, R"({"token":"first"})"));
    auto held = store->resolver(*store->request(b)).responseLookup()("Login");
    ASSERT_TRUE(held);
    EXPECT_EQ(held.get(), &store->history().at(a)[0]);  // the record itself, not a copy

    // Parsing the held record, then recording more responses, which rewrites the history list:
    // the held record keeps its bytes, and a resolver built now reads the new newest one.
    auto token = [&](const VariableResolver& r) { return r.resolve("{{@Login.body.token}}"); };
    EXPECT_EQ(token(store->resolver(*store->request(b))), "first");
    for (int i = 0; i < 30; ++i) store->recordAndFlush(makeResponse(a, 200, R"({"token":"n)" + std::to_string(i) + "\"}"));
    EXPECT_EQ(held->body, R"({"token":"first"})");
    EXPECT_EQ(token(store->resolver(*store->request(b))), "n29");
    store->clearHistory(a);
    store->recordAndFlush(makeResponse(a, 200, R"({"token":"after clearing"})"));
    EXPECT_EQ(token(store->resolver(*store->request(b))), "after clearing");
}

TEST_F(RequestHistoryTest, AFlushedRecordIsNotReadBackButAnOutsideWriteIsTaken) {
    ASSERT_TRUE(store->recordAndFlush(makeResponse(a, 201)));
    ASSERT_TRUE(store->recordAndFlush(makeResponse(a, 202)));
    int reads = 0;
    auto subscription = store->subscribe([&](WorkspaceStore::Property p, ChangePhase phase) {
        if (p == WorkspaceStore::Property::history && phase == ChangePhase::didChange) ++reads;
    });
    store->reloadIfChanged();
    EXPECT_EQ(reads, 0);  // the file holds what the cache holds
    EXPECT_EQ(store->responses(a)[0].status, 202);

    writeHistoryFile(a, 3, 700);  // another writer
    store->reloadIfChanged();
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(store->responses(a).size(), 3u);
    EXPECT_EQ(store->responses(a)[0].status, 700);
    // And a record after it builds on what that writer left.
    ASSERT_TRUE(store->recordAndFlush(makeResponse(a, 203)));
    store->reloadIfChanged();
    EXPECT_EQ(reads, 2);  // the record itself, not a read back
    EXPECT_EQ(RequestHistory::read(file(a)).responses, store->responses(a));
    EXPECT_EQ(store->responses(a).size(), 4u);
}

TEST_F(RequestHistoryTest, AnAppendReadsTheFileUnlessItIsTheOneTheCacheKnows) {
    const std::string path = Files::join(folder, "B.json");
    const std::string lock = Files::join(folder, ".lock");
    const UUID id = UUID::random();
    auto first = RequestHistory::append(path, lock, makeResponse(id, 201), {}, 25);
    ASSERT_TRUE(first.written);
    ASSERT_TRUE(first.identity);
    EXPECT_EQ(first.identity, Files::identity(path));

    // Bytes changed in place with the date put back: to the identity, the file is the one the
    // cache knows, and the cache is taken without reading it.
    std::string bytes = readFile(path);
    const std::size_t at = bytes.find("201");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 3, "202");
    {
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const std::int64_t ns = first.identity->mtimeNanoseconds;
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    ASSERT_EQ(Files::identity(path), first.identity);
    auto second = RequestHistory::append(path, lock, makeResponse(id, 203), first.responses, 25, nullptr,
        RequestHistory::fileByteLimit, first.identity);
    ASSERT_TRUE(second.written);
    ASSERT_EQ(second.responses.size(), 2u);
    EXPECT_EQ(second.responses[1].status, 201);

    // A file the cache does not know (here: written since) is read, and what it holds is kept.
    auto third = RequestHistory::append(path, lock, makeResponse(id, 204), first.responses, 25, nullptr,
        RequestHistory::fileByteLimit, first.identity);
    ASSERT_EQ(third.responses.size(), 3u);
    EXPECT_EQ(third.responses[1].status, 203);
    EXPECT_EQ(RequestHistory::read(path).responses, third.responses);
}

TEST_F(RequestHistoryTest, AnAppendAfterItsOwnWriteWritesTheSameBytesAsAFullEncoding) {
    // Each append after the first takes its older records' text from the bytes it wrote last;
    // the file must be byte for byte the encoding of the whole list, past the 25 kept too, with
    // texts that spell the file's own separators.
    const std::string path = Files::join(folder, "C.json");
    const std::string lock = Files::join(folder, ".lock");
    const UUID id = UUID::random();
    ResponseList cached;
    std::optional<Files::ModificationIdentity> identity;
    std::shared_ptr<const RequestHistory::WrittenFile> previous;
    for (int i = 0; i < 30; ++i) {
        StoredResponse r = makeResponse(id, 200 + i, i % 3 == 0 ? "" : "line\n  },\n  {" + std::to_string(i));
        r.headers = KeyValues{KeyValue::make("X-Odd", "\n  }\n]"), KeyValue::make("X-N", std::to_string(i))};
        if (i % 4 == 1) r.error = "failed\n  }";
        auto result = RequestHistory::append(
            path, lock, r, cached, 25, nullptr, RequestHistory::fileByteLimit, identity, previous.get());
        ASSERT_TRUE(result.written);
        const std::string onDisk = readFile(path);
        ASSERT_EQ(onDisk, RequestHistory::encodeList(result.responses)) << i;
        ASSERT_TRUE(result.file);
        EXPECT_EQ(result.file->bytes, onDisk);
        EXPECT_EQ(result.file->recordEnds.size(), result.responses.size());
        EXPECT_EQ(RequestHistory::read(path).responses, result.responses);
        cached = result.responses;
        identity = result.identity;
        previous = result.file;
    }
    ASSERT_EQ(cached.size(), 25u);
    EXPECT_EQ(cached[0].status, 229);

    // A byte limit that the whole list passes: the records are written again, the oldest cut.
    const std::size_t limit = RequestHistory::encodeList(ResponseList(std::vector<StoredResponse>(
                                  cached.vector().begin(), cached.vector().begin() + 5)))
                                  .size();
    auto cut = RequestHistory::append(
        path, lock, makeResponse(id, 999), cached, 25, nullptr, limit, identity, previous.get());
    ASSERT_TRUE(cut.written);
    EXPECT_LE(cut.responses.size(), 5u);
    EXPECT_EQ(cut.responses[0].status, 999);
    EXPECT_EQ(readFile(path), RequestHistory::encodeList(cut.responses));
}

TEST_F(RequestHistoryTest, AHistoryOfLargeRecordsIsWrittenAsItIsEncodedAndCutToTheByte) {
    // Records whose history passes the size kept for the next append are written in runs as they
    // are encoded: the file must still be the encoding of the whole list, and a byte limit must
    // keep exactly the records that fit.
    const std::string path = Files::join(folder, "L.json");
    const std::string lock = Files::join(folder, ".lock");
    const UUID id = UUID::random();
    auto large = [&](std::int64_t status) {
        std::string body(400'000 + static_cast<std::size_t>(status % 3), '\0');
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(status)) & 0xFF);
        StoredResponse r = makeResponse(id, status, std::move(body));
        r.headers = KeyValues{KeyValue::make("X-Odd", "\n  }\n]")};
        r.requestBody = "{\"n\":" + std::to_string(status) + "}";
        return r;
    };
    auto withHead = [](const StoredResponse& head, const ResponseList& rest, std::size_t count) {
        std::vector<StoredResponse> list{head};
        list.insert(list.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(count));
        return ResponseList(std::move(list));
    };
    RequestHistory::AppendResult last;
    for (int i = 0; i < 5; ++i) {
        last = RequestHistory::append(
            path, lock, large(200 + i), last.responses, 25, nullptr, RequestHistory::fileByteLimit, last.identity);
        ASSERT_TRUE(last.written) << last.problem;
        ASSERT_EQ(last.responses.size(), static_cast<std::size_t>(i + 1));
        const std::string onDisk = readFile(path);
        ASSERT_EQ(onDisk, RequestHistory::encodeList(last.responses)) << i;
        EXPECT_EQ(RequestHistory::read(path).responses, last.responses);
        if (onDisk.size() > RequestHistory::keptWrittenFileLimit) {
            EXPECT_FALSE(last.file);
        }
    }
    // One byte short of the new record and three older ones: two older ones stay (from the cache).
    const StoredResponse n = large(300);
    const std::size_t three = RequestHistory::encodeList(withHead(n, last.responses, 3)).size();
    const ResponseList older = last.responses;
    last = RequestHistory::append(path, lock, n, last.responses, 25, nullptr, three - 1, last.identity);
    ASSERT_TRUE(last.written);
    EXPECT_EQ(last.responses, withHead(n, older, 2));
    EXPECT_EQ(readFile(path), RequestHistory::encodeList(last.responses));
    // Exactly the size of the new record and the two in the file: all stay (read from the file).
    const StoredResponse m = large(301);
    const std::size_t exact = RequestHistory::encodeList(withHead(m, last.responses, 2)).size();
    const ResponseList before = last.responses;
    last = RequestHistory::append(path, lock, m, {}, 25, nullptr, exact);
    ASSERT_TRUE(last.written);
    EXPECT_EQ(last.responses, withHead(m, before, 2));
    EXPECT_EQ(readFile(path).size(), exact);
    // A record larger than the limit alone is kept, alone.
    last = RequestHistory::append(path, lock, large(302), last.responses, 25, nullptr, 1'000, last.identity);
    ASSERT_TRUE(last.written);
    ASSERT_EQ(last.responses.size(), 1u);
    EXPECT_EQ(readFile(path), RequestHistory::encodeList(last.responses));
}

// A flushed record is in its file when the call returns, before the folder's sync (which the
// writer's thread makes afterwards); a queued folder sync holds up no wait for a file, repeated
// requests while one is queued are one sync, and a folder that cannot be opened is no error.
TEST_F(RequestHistoryTest, AFlushedRecordsFolderSyncRunsOffTheCallersPath) {
    HistoryWriter writer;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    writer.enqueue("blocker", [released] { released.wait(); });  // the writer's thread is busy
    for (int i = 0; i < 3; ++i) writer.syncFolderSoon(folder);
    writer.syncFolderSoon(Files::join(folder, "missing"));

    const std::string path = Files::join(folder, "A.json");
    StoredResponse response = makeResponse(UUID::random(), 201);
    auto result = RequestHistory::append(path, Files::join(folder, ".lock"), response, {}, 25, &writer);
    ASSERT_TRUE(result.written);  // with the writer still blocked: the file is whole and in place
    auto onDisk = RequestHistory::read(path);
    ASSERT_EQ(onDisk.responses.size(), 1u);
    EXPECT_EQ(onDisk.responses[0], response);

    auto waited = std::async(std::launch::async, [&] { writer.waitFor(path); });
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.set_value();
    writer.waitAll();
}
